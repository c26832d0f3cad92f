/*
 * Codes every host channel through its own Codec2Core at Codec2Core::codecRate, with streams sized
 * for the longest frame of any mode. prepare() computes one latency covering every mode, opens
 * each channel's core in the chosen mode and starts the streams with that mode's frame and delay.
 * takeSettings() reports false for any mode other than the one built, and codeFrame() codes each
 * channel in place.
 */
#include "Codec2Codec.h"

#include "CodecTable.h"
#include "SettingValues.h"

#include <algorithm>
#include <cmath>

std::vector<ParameterSpec> Codec2Codec::parameters()
{
    return { ParameterSpec::choice ("codec2Mode", "Codec2 Mode", { "3200 bps", "2400 bps", "1600 bps", "1400 bps", "1300 bps", "1200 bps", "700C bps" }, 0) };
}

Codec2Codec::Settings Codec2Codec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (Codec2Core::modes, raw[modeSetting]) };
}

void Codec2Codec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    const auto longestFrame = Codec2Core::longestFrameOfModes();
    prepareStreams (spec, longestFrame);

    // Every mode reports the longest total of them all.
    auto longestTotal = 0.0;
    for (size_t m = 0; m < std::size (Codec2Core::modes); ++m)
        if (const auto modeFrameSize = Codec2Core::frameSizeOfMode (Codec2Core::modes[m]); modeFrameSize > 0)
            longestTotal = juce::jmax (longestTotal, shortestTotalFor (spec.sampleRate, Codec2Core::codecRate, modeFrameSize, Codec2Core::delaySamples[m]));

    builtMode = Settings::from (raw).mode;
    const auto modeIndex = (size_t) (std::find (std::begin (Codec2Core::modes), std::end (Codec2Core::modes), builtMode) - std::begin (Codec2Core::modes));

    for (int ch = 0; ch < getNumChannels(); ++ch)
        cores[(size_t) ch].open (builtMode);

    // A core that failed to open still gives the streams a 160-sample frame; codeFrame() then
    // writes silence for it.
    const auto builtFrameSize = cores[0].isOpen() ? cores[0].getFrameSize() : 160;
    startStreams (Codec2Core::codecRate, builtFrameSize, Codec2Core::delaySamples[modeIndex], juce::roundToInt (longestTotal));
}

bool Codec2Codec::takeSettings (const CodecSettings& raw)
{
    return Settings::from (raw).mode == builtMode;
}

void Codec2Codec::codeFrame (Frame& frame)
{
    const auto samplesInFrame = frame.getFrameSize();

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        auto& core = cores[(size_t) ch];
        auto* samples = frame.downsampleChannel (ch);

        if (core.isOpen())
            core.codeFrame (samples, samples);
        else
            std::fill_n (samples, samplesInFrame, 0.0f);

        frame.writeDecoded (ch, samples, samplesInFrame);
    }
}
