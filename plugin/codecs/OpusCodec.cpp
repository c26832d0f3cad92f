#include "OpusCodec.h"

#include "PacketLossSimulator.h"

#include <opus/opus.h>

OpusCodec::~OpusCodec()
{
    destroyCodec();
}

void OpusCodec::destroyCodec() noexcept
{
    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
    if (decoder != nullptr)
        opus_decoder_destroy (decoder);

    encoder = nullptr;
    decoder = nullptr;
}

void OpusCodec::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);
    needsRebuild = true;

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.add (new ChannelState());

    const auto longestHostFrame = (int) std::ceil (sampleRate / codecRate * maxFrameSizeAt48k);
    hostInput.malloc (longestHostFrame + 64);
    frame.malloc (maxFrameSizeAt48k);
    decodedScratch.malloc (FrameCodecScheme::queueSize);
    upsampled.malloc (FrameCodecScheme::queueSize);
    interleavedInput.malloc (2 * maxFrameSizeAt48k);
    interleavedOutput.malloc (2 * maxFrameSizeAt48k);
    packet.malloc (maxPacketBytes);
    silence.free();
    silence.calloc (longestHostFrame + 16);

    frameSize = frameSizeAt48k.load();
    rebuildCodecIfNeeded();

    primingSamples = FrameCodecScheme::resamplingPrimingSamples (sampleRate, codecRate, frameSize);
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}

void OpusCodec::rebuildCodecIfNeeded()
{
    if (needsRebuild)
    {
        needsRebuild = false;
        destroyCodec();

        int error = OPUS_OK;
        encoder = opus_encoder_create (codecRate, numChannels, OPUS_APPLICATION_AUDIO, &error);

        if (error != OPUS_OK || encoder == nullptr)
        {
            destroyCodec();
            return;
        }

        decoder = opus_decoder_create (codecRate, numChannels, &error);

        if (error != OPUS_OK || decoder == nullptr)
        {
            destroyCodec();
            return;
        }

        // Both are valid requests the library always accepts; VBR is its default anyway.
        opus_encoder_ctl (encoder, OPUS_SET_VBR (1));
        opus_encoder_ctl (encoder, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
    }

    if (encoder != nullptr)
    {
        // A value the library refuses leaves its previous setting in force, which is all we want.
        opus_encoder_ctl (encoder, OPUS_SET_BITRATE (bitrate.load()));
        opus_encoder_ctl (encoder, OPUS_SET_COMPLEXITY (complexity.load()));
        opus_encoder_ctl (encoder, OPUS_SET_BANDWIDTH (bandwidth.load()));
    }

    const auto requestedFrameSize = frameSizeAt48k.load();

    if (requestedFrameSize == frameSize)
        return;

    // The scratch buffers hold at most the longest Opus frame.
    jassert (requestedFrameSize > 0 && requestedFrameSize <= maxFrameSizeAt48k);

    // The encoder and decoder take the new length on their next call; only the stream restarts.
    frameSize = requestedFrameSize;
    FrameCodecScheme::resetStreams (channels);
    primingSamples = FrameCodecScheme::resamplingPrimingSamples (sampleRate, codecRate, frameSize);
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}

void OpusCodec::process (juce::AudioBuffer<float>& buffer)
{
    rebuildCodecIfNeeded();

    if (! hasCodec())
        return;

    const FrameCodecScheme::ResamplingScratch scratch { hostInput.get(), frame.get(), decodedScratch.get(), upsampled.get() };

    FrameCodecScheme::runResamplingPipeline (channels, buffer, scratch, sampleRate, codecRate, frameSize,
                                             [this] (auto& frameToCode) { codeFrame (frameToCode); });
}

void OpusCodec::codeFrame (FrameCodecScheme::ResamplingFrame<ChannelState>& frameToCode)
{
    const auto samplesPerChannel = frameToCode.getFrameSize();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* downsampled = frameToCode.downsampleChannel (ch);

        for (int i = 0; i < samplesPerChannel; ++i)
            interleavedInput[i * numChannels + ch] = downsampled[i];
    }

    const auto packetBytes = opus_encode_float (encoder, interleavedInput, samplesPerChannel, packet, maxPacketBytes);
    auto decodedSamples = 0;

    // No loss decision is drawn for a frame that could not be encoded.
    if (packetBytes >= 1)
    {
        const auto lost = packetLoss != nullptr && packetLoss->shouldDropPacket();
        decodedSamples = opus_decode_float (decoder, lost ? nullptr : packet.get(), lost ? 0 : packetBytes,
                                            interleavedOutput, samplesPerChannel, 0);
    }

    // A failed frame becomes silence of full length, so the stream keeps its timing.
    if (decodedSamples < 1)
    {
        std::fill_n (interleavedOutput.get(), samplesPerChannel * numChannels, 0.0f);
        decodedSamples = samplesPerChannel;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int i = 0; i < decodedSamples; ++i)
            frame[i] = interleavedOutput[i * numChannels + ch];

        frameToCode.writeDecoded (ch, frame, decodedSamples);
    }
}

void OpusCodec::reset()
{
    FrameCodecScheme::resetStreams (channels);
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}
