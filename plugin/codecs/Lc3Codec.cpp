/*
 * Runs each host channel through an LC3 encode and decode at a rate LC3 supports, relying on the
 * resampling frame base class to cut the stream into frames. prepare picks the codec rate, sizes
 * per-channel buffers for the longest frame, probes both frame durations for the longest total
 * latency and then opens the core with the chosen settings. takeSettings passes the bitrate on
 * every block and reports whether the built frame duration still holds. codeFrame copies the
 * downsampled channels in, codes them as one frame and hands the decoded samples back.
 */
#include "Lc3Codec.h"

#include "CodecTable.h"
#include "PacketLossSimulator.h"
#include "SettingValues.h"

#include <cmath>

std::vector<ParameterSpec> Lc3Codec::parameters()
{
    return { ParameterSpec::choice ("lc3FrameDuration", "LC3 Frame Duration", { "7.5 ms", "10 ms" }, 1),
             ParameterSpec::number ("lc3Bitrate", "LC3 Bitrate", (float) minBitrateKbps, (float) maxBitrateKbps, 1.0f, 0.5f, 96.0f, "kbps") };
}

Lc3Codec::Settings Lc3Codec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (frameDurationUsValues, raw[frameDurationSetting]),
             juce::jlimit (minBitrateKbps, maxBitrateKbps, SettingValues::truncateToInt (raw[bitrateSetting])) };
}

// Only an exact match counts: a host at 44100 Hz is not in the table, so it codes at 48000 and is
// resampled.
int Lc3Codec::codecRateFor (double hostRate) noexcept
{
    for (const auto rate : lc3Rates)
        if ((double) rate == hostRate)
            return rate;

    return lc3Rates[std::size (lc3Rates) - 1];
}

void Lc3Codec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    const auto rate = codecRateFor (spec.sampleRate);
    // Sized for the longest frame, so the same buffers serve either frame duration.
    prepareStreams (spec, maxFrameSize);

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        channelInput[(size_t) ch].calloc (maxFrameSize);
        channelOutput[(size_t) ch].calloc (maxFrameSize);
    }

    // Both frame durations report the longer total of the two.
    auto longestTotal = 0.0;
    // Each probe is a one-channel core at the lowest bitrate; a duration whose probe fails to open
    // adds nothing, so the total stays 0 if both fail.
    for (const auto durationUs : frameDurationUsValues)
    {
        Lc3Core probe;
        if (probe.open ({ durationUs, minBitrateKbps }, rate, 1))
            longestTotal = juce::jmax (longestTotal, shortestTotalFor (spec.sampleRate, rate, probe.getFrameSize(), probe.getDelaySamples()));
    }

    // A library that refused to build the codec leaves the stage passing audio through.
    const auto settings = Settings::from (raw);
    builtFrameDurationUs = settings.frameDurationUs;
    core.open ({ settings.frameDurationUs, settings.bitrateKbps }, rate, getNumChannels());

    // A closed core reports a delay of 0, and the streams still run with the longest frame size.
    const auto samplesPerFrame = core.isOpen() ? core.getFrameSize() : maxFrameSize;
    startStreams (rate, samplesPerFrame, core.getDelaySamples(), juce::roundToInt (longestTotal));
}

bool Lc3Codec::takeSettings (const CodecSettings& raw)
{
    const auto settings = Settings::from (raw);
    // Settings::from already clamps to 16..320, so the core accepts it unless closed.
    core.setBitrate (settings.bitrateKbps);
    // False when the frame duration differs from the one the streams were built with.
    return settings.frameDurationUs == builtFrameDurationUs;
}

void Lc3Codec::codeFrame (Frame& frame)
{
    const auto samplesPerFrame = frame.getFrameSize();
    const auto hostChannels = getNumChannels();

    for (int ch = 0; ch < hostChannels; ++ch)
        std::copy_n (frame.downsampleChannel (ch), samplesPerFrame, channelInput[(size_t) ch].get());

    // One decision for the whole frame, so the channels of a stereo stream drop together.
    const auto lost = packetLoss != nullptr && packetLoss->shouldDropPacket();

    // Both buffers are always named; the core reads only as many channels as it was opened with.
    const float* inputs[] = { channelInput[0].get(), channelInput[1].get() };
    float* outputs[] = { channelOutput[0].get(), channelOutput[1].get() };

    // A frame that failed becomes silence of full length, so the stream keeps its timing.
    if (core.codeFrame (inputs, outputs, lost) != samplesPerFrame)
        for (int ch = 0; ch < hostChannels; ++ch)
            std::fill_n (outputs[ch], samplesPerFrame, 0.0f);

    for (int ch = 0; ch < hostChannels; ++ch)
        frame.writeDecoded (ch, outputs[ch], samplesPerFrame);
}
