/*
 * Adapts OpusCore to the resampling frame scheme. prepare sizes every buffer for the longest
 * frame, opens the core, and fixes the frame size and the latency. After that, each whole 48 kHz
 * frame is interleaved, encoded, possibly dropped, decoded and split back into channels for
 * upsampling. Live settings go straight to the encoder, so the frame size is the only setting that
 * ties a stage to its build.
 */
#include "OpusCodec.h"

#include "CodecTable.h"
#include "PacketLossSimulator.h"
#include "SettingValues.h"

#include <cmath>

std::vector<ParameterSpec> OpusCodec::parameters()
{
    // Bitrate runs from 500 to 128000 bps with a default of 6000; the frame-size default, index 3,
    // is the 20 ms choice, 960 samples at 48 kHz.
    return { ParameterSpec::number ("opusBitrate", "Opus Bitrate", 500.0f, 128000.0f, 1.0f, 0.3f, 6000.0f, "bps"),
             ParameterSpec::integer ("opusComplexity", "Opus Complexity", 0, 10, 5),
             ParameterSpec::choice ("opusFrameSize", "Opus Frame Size", { "2.5 ms", "5 ms", "10 ms", "20 ms", "40 ms", "60 ms" }, 3),
             ParameterSpec::choice ("opusBandwidth", "Opus Bandwidth", { "Auto", "Narrowband", "Mediumband", "Wideband", "Super-wideband", "Fullband" }, 0) };
}

OpusCodec::Settings OpusCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::truncateToInt (raw[bitrateSetting]),
             SettingValues::truncateToInt (raw[complexitySetting]),
             SettingValues::tableEntry (frameSizeSamplesAt48k, raw[frameSizeSetting]),
             SettingValues::tableEntry (bandwidthValues, raw[bandwidthSetting]) };
}

void OpusCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    const auto settings = Settings::from (raw);
    // Scratch is sized for the 2880-sample frame, and the interleaved buffers hold two channels of
    // it, so every frame-size choice fits.
    prepareStreams (spec, maxFrameSizeAt48k);
    interleavedInput.malloc (2 * maxFrameSizeAt48k);
    interleavedOutput.malloc (2 * maxFrameSizeAt48k);

    // A library that refused to build the codec leaves the stage passing audio through.
    core.open (getNumChannels());
    // When open failed, each setter skips the closed encoder.
    sendEncoderSettings (settings);

    builtFrameSize = settings.frameSizeAt48k;
    const auto lookahead = (double) core.getLookaheadSamples();
    // The shortest total is one frame's minimum priming plus the coding delay. For example, a
    // 100-sample lookahead at a 96 kHz host rate gives a coding delay of (100 + 2) × 2 + 2 = 206
    // host samples.
    const auto latency = juce::roundToInt (shortestTotalFor (spec.sampleRate, OpusCore::codecRate, builtFrameSize, lookahead));
    startStreams (OpusCore::codecRate, builtFrameSize, lookahead, latency);
}

bool OpusCodec::takeSettings (const CodecSettings& raw)
{
    const auto settings = Settings::from (raw);
    sendEncoderSettings (settings);
    // The live settings are already sent; false tells the caller this stage cannot follow a
    // changed frame size.
    return settings.frameSizeAt48k == builtFrameSize;
}

void OpusCodec::sendEncoderSettings (const Settings& settings) noexcept
{
    core.setBitrate (settings.bitrate);
    core.setComplexity (settings.complexity);
    core.setBandwidth (settings.bandwidth);
}

void OpusCodec::codeFrame (Frame& frame)
{
    const auto samplesPerChannel = frame.getFrameSize();
    const auto interleavedChannels = getNumChannels();

    for (int ch = 0; ch < interleavedChannels; ++ch)
    {
        // Each call refills the same scratch, so its samples are copied out before the next
        // channel is read.
        const auto* downsampled = frame.downsampleChannel (ch);

        for (int i = 0; i < samplesPerChannel; ++i)
            interleavedInput[i * interleavedChannels + ch] = downsampled[i];
    }

    const auto packetBytes = core.encodeFrame (interleavedInput, samplesPerChannel);
    auto decodedSamples = 0;

    // No loss decision is drawn for a frame that could not be encoded.
    if (packetBytes >= 1)
    {
        const auto lost = packetLoss != nullptr && packetLoss->shouldDropPacket();
        decodedSamples = core.decodeFrame (lost, interleavedOutput, samplesPerChannel);
    }

    // A failed frame becomes silence of full length, so the stream keeps its timing.
    if (decodedSamples < 1)
    {
        std::fill_n (interleavedOutput.get(), samplesPerChannel * interleavedChannels, 0.0f);
        decodedSamples = samplesPerChannel;
    }

    auto* deinterleaved = getFrameScratch();

    for (int ch = 0; ch < interleavedChannels; ++ch)
    {
        for (int i = 0; i < decodedSamples; ++i)
            deinterleaved[i] = interleavedOutput[i * interleavedChannels + ch];

        // writeDecoded upsamples these samples straight into the channel's output queue.
        frame.writeDecoded (ch, deinterleaved, decodedSamples);
    }
}
