/*
 * Turns the stage's raw parameter values into libsbc settings and runs SbcCore inside the
 * resampling frame pipeline. prepare() picks the codec rate, sizes the scratch, finds the latency
 * the slowest frame geometry needs and opens the core. takeSettings() later changes only the
 * bitpool live and reports whether the other settings still match the built stream. codeFrame()
 * downsamples, codes and writes back each frame using built and streamChannels, which prepare()
 * sets.
 */
#include "SbcCodec.h"

#include "CodecTable.h"
#include "SettingValues.h"

#include <cmath>

namespace
{
constexpr SbcCore::Allocation allocations[] = { SbcCore::Allocation::loudness, SbcCore::Allocation::snr };
constexpr SbcCore::ChannelMode channelModes[] = { SbcCore::ChannelMode::mono, SbcCore::ChannelMode::dualChannel,
                                                  SbcCore::ChannelMode::stereo, SbcCore::ChannelMode::jointStereo };

// The bitpool is left out because it changes live through setBitpool, so only these four fields
// decide whether the stream must be rebuilt.
bool sameStream (const SbcCore::Settings& a, const SbcCore::Settings& b) noexcept
{
    return a.subbands == b.subbands && a.blocks == b.blocks && a.allocation == b.allocation && a.channelMode == b.channelMode;
}
} // namespace

std::vector<ParameterSpec> SbcCodec::parameters()
{
    return { ParameterSpec::integer ("sbcBitpool", "SBC Bitpool", 2, 250, 53),
             ParameterSpec::choice ("sbcSubbands", "SBC Subbands", { "4", "8" }, 1),
             ParameterSpec::choice ("sbcBlocks", "SBC Blocks", { "4", "8", "12", "16" }, 3),
             ParameterSpec::choice ("sbcAllocation", "SBC Allocation", { "Loudness", "SNR" }, 0),
             ParameterSpec::choice ("sbcChannelMode", "SBC Channel Mode", { "Mono", "Dual Channel", "Stereo", "Joint Stereo" }, 3) };
}

SbcCodec::Settings SbcCodec::Settings::from (const CodecSettings& raw) noexcept
{
    Settings settings;
    settings.stream.bitpool = SettingValues::truncateToInt (raw[bitpoolSetting]);
    settings.stream.subbands = SettingValues::tableEntry (subbandValues, raw[subbandsSetting]);
    settings.stream.blocks = SettingValues::tableEntry (blockValues, raw[blocksSetting]);
    settings.stream.allocation = SettingValues::tableEntry (allocations, raw[allocationSetting]);
    settings.stream.channelMode = SettingValues::tableEntry (channelModes, raw[channelModeSetting]);
    return settings;
}

int SbcCodec::codecRateFor (double hostRate) noexcept
{
    for (const auto rate : sbcRates)
        if ((double) rate == hostRate)
            return rate;

    // A host rate missing from the table, such as 96000, falls back to the last entry, 48000.
    return sbcRates[std::size (sbcRates) - 1];
}

int SbcCodec::clampedBitpool (int bitpool) const noexcept
{
    // The limit depends on the built mode and streamChannels, so these must be set before this is
    // called; joint stereo with 8 subbands allows 250 (32 x 8 capped), while mono with 4 subbands
    // allows 64.
    return juce::jlimit (SbcCore::minBitpool, SbcCore::maxBitpoolFor (built, streamChannels), bitpool);
}

void SbcCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    const auto rate = codecRateFor (spec.sampleRate);
    prepareStreams (spec, maxFrameSize);

    firstChannel.calloc (maxFrameSize);
    for (int ch = 0; ch < getNumChannels(); ++ch)
        channelOutput[(size_t) ch].calloc (maxFrameSize);

    // Every geometry reports the longest total of them all.
    auto longestTotal = 0.0;
    for (const auto subbands : subbandValues)
        for (const auto blocks : blockValues)
        {
            SbcCore probe;
            SbcCore::Settings geometry;
            geometry.subbands = subbands;
            geometry.blocks = blocks;
            // The lowest bitpool lets a one-channel probe pass open()'s checks for every geometry;
            // the frame size depends only on subbands and blocks, and the delay only on subbands.
            geometry.bitpool = SbcCore::minBitpool;

            if (probe.open (geometry, rate, 1))
                longestTotal = juce::jmax (longestTotal, shortestTotalFor (spec.sampleRate, rate, probe.getFrameSize(), probe.getDelaySamples()));
        }

    const auto settings = Settings::from (raw);
    built = settings.stream;
    // Only a stereo input in a non-mono mode codes two stream channels; a mono input or mono mode
    // codes one.
    streamChannels = getNumChannels() == 2 && built.channelMode != SbcCore::ChannelMode::mono ? 2 : 1;
    built.bitpool = clampedBitpool (built.bitpool);

    // A library that refused to build the codec leaves the stage passing audio through.
    core.open (built, rate, streamChannels);

    // With the core closed, frames are still cut at subbands x blocks, and getDelaySamples()
    // returns 0.
    const auto samplesPerFrame = core.isOpen() ? core.getFrameSize() : built.subbands * built.blocks;
    startStreams (rate, samplesPerFrame, core.getDelaySamples(), juce::roundToInt (longestTotal));
}

bool SbcCodec::takeSettings (const CodecSettings& raw)
{
    const auto settings = Settings::from (raw);
    // Only the bitpool reaches the running encoder; a false return tells the caller that the other
    // settings differ from the built stream.
    core.setBitpool (clampedBitpool (settings.stream.bitpool));
    return sameStream (settings.stream, built);
}

void SbcCodec::codeFrame (Frame& frame)
{
    const auto samplesPerFrame = frame.getFrameSize();
    const auto hostChannels = getNumChannels();
    // The second input stays null unless a two-channel stream fills it; for a mono host, inputs[0]
    // is replaced by the downsampled channel.
    const float* inputs[] = { firstChannel.get(), nullptr };
    float* outputs[] = { channelOutput[0].get(), channelOutput[1].get() };

    // The last channel is read where the pipeline downsampled it; a first one before it is kept.
    if (hostChannels == 2)
        std::copy_n (frame.downsampleChannel (0), samplesPerFrame, firstChannel.get());

    const auto* last = frame.downsampleChannel (hostChannels - 1);

    // Mono mode on a stereo input codes the mix of both channels.
    if (hostChannels > streamChannels)
    {
        // firstChannel becomes (left + right) / 2, the single input of the mono stream.
        juce::FloatVectorOperations::add (firstChannel, last, samplesPerFrame);
        juce::FloatVectorOperations::multiply (firstChannel, 0.5f, samplesPerFrame);
    }
    else
    {
        inputs[hostChannels - 1] = last;
    }

    // A frame that failed becomes silence of full length, so the stream keeps its timing.
    if (core.codeFrame (inputs, outputs, false) != samplesPerFrame)
        for (int ch = 0; ch < streamChannels; ++ch)
            std::fill_n (outputs[ch], samplesPerFrame, 0.0f);

    // With one stream channel, jmin sends output 0 to every host channel.
    for (int ch = 0; ch < hostChannels; ++ch)
        frame.writeDecoded (ch, outputs[juce::jmin (ch, streamChannels - 1)], samplesPerFrame);
}
