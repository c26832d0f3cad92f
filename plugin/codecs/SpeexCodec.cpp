#include "SpeexCodec.h"

#include "CodecTable.h"
#include "PacketLossSimulator.h"
#include "SettingValues.h"

#include <cmath>

std::vector<ParameterSpec> SpeexCodec::parameters()
{
    return { ParameterSpec::choice ("speexMode", "Speex Mode", { "Narrowband (8kHz)", "Wideband (16kHz)", "Ultra-wideband (32kHz)" }, 0),
             ParameterSpec::integer ("speexQuality", "Speex Quality", 0, 10, 8),
             ParameterSpec::integer ("speexComplexity", "Speex Complexity", 0, 10, 3) };
}

SpeexCodec::Settings SpeexCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::choiceIndex (raw[modeSetting], 3),
             SettingValues::truncateToInt (raw[qualitySetting]),
             SettingValues::truncateToInt (raw[complexitySetting]) };
}

void SpeexCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    const auto settings = Settings::from (raw);

    // Sized for the worst mode: the longest frame at the highest host-to-codec ratio.
    prepareStreams (spec, maxFrameSize);

    // Every mode reports the longest total of the three.
    auto longestTotal = 0.0;
    for (int mode = 0; mode < 3; ++mode)
    {
        SpeexCore probe;
        if (probe.open (mode))
            longestTotal = juce::jmax (longestTotal, shortestTotalFor (spec.sampleRate, SpeexCore::modeRates[mode],
                                                                       juce::jlimit (1, maxFrameSize, probe.getFrameSize()),
                                                                       probe.getLookaheadSamples()));
    }

    builtModeIndex = settings.modeIndex;
    for (int ch = 0; ch < getNumChannels(); ++ch)
        cores[(size_t) ch].open (builtModeIndex);

    // The scratch buffers hold at most the longest frame libspeex has.
    const auto modeFrameSize = juce::jlimit (1, maxFrameSize, cores[0].getFrameSize());
    startStreams (SpeexCore::modeRates[builtModeIndex], modeFrameSize, cores[0].getLookaheadSamples(), juce::roundToInt (longestTotal));
    sendEncoderSettings (settings);
}

bool SpeexCodec::takeSettings (const CodecSettings& raw)
{
    const auto settings = Settings::from (raw);
    sendEncoderSettings (settings);
    return settings.modeIndex == builtModeIndex;
}

void SpeexCodec::sendEncoderSettings (const Settings& settings) noexcept
{
    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        cores[(size_t) ch].setQuality (settings.quality);
        cores[(size_t) ch].setComplexity (settings.complexity);
    }
}

void SpeexCodec::codeFrame (Frame& frame)
{
    const auto samplesPerFrame = frame.getFrameSize();

    // One decision for the whole frame, so the channels of a stereo stream drop together.
    const auto lost = packetLoss != nullptr && packetLoss->shouldDropPacket();

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        auto* samples = frame.downsampleChannel (ch);

        // libspeex's float interface expects the 16-bit range; anything beyond is its own business.
        juce::FloatVectorOperations::multiply (samples, 32768.0f, samplesPerFrame);

        // A frame that could not be decoded becomes silence of full length, so the stream keeps its timing.
        if (cores[(size_t) ch].codeFrame (samples, lost) != 0)
            std::fill_n (samples, samplesPerFrame, 0.0f);
        else
            juce::FloatVectorOperations::multiply (samples, 1.0f / 32768.0f, samplesPerFrame);

        frame.writeDecoded (ch, samples, samplesPerFrame);
    }
}
