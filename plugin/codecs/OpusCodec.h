#pragma once

#include "FrameCodecScheme.h"

#include <atomic>

struct OpusEncoder;
struct OpusDecoder;
class PacketLossSimulator;

/**
    Opus round trip at 48 kHz whatever the host rate: one encoder and one decoder carry all
    channels as a single mono or stereo stream. Lost frames, decided once per frame by the
    engine's packet-loss simulator, are concealed by the decoder itself.

    The output runs primingSamples behind the input; a change of frame size restarts the stream.
*/
class OpusCodec
{
public:
    static constexpr int codecRate = 48000;
    static constexpr int maxFrameSizeAt48k = 2880;
    static constexpr int maxPacketBytes = 4000;

    OpusCodec() = default;
    ~OpusCodec();

    void prepare (double sampleRate, int numChannels);
    void process (juce::AudioBuffer<float>& buffer);

    /** Back to the start of the stream after the host released resources; the codec keeps its state. */
    void reset();

    int getLatencySamples() const noexcept { return primingSamples; }

    /** Builds the codec after prepare, sends the per-block encoder settings and restarts the stream on a new frame size. */
    void rebuildCodecIfNeeded();

    static void pushSamples (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* source, int numSamples)
    {
        FrameCodecScheme::pushSamples (fifo, storage, source, numSamples);
    }

    /** The engine's simulator, asked once per frame; null means no frame is ever lost. */
    void setPacketLossSimulator (PacketLossSimulator* simulator) noexcept { packetLoss = simulator; }

    std::atomic<int> bitrate { 8000 };
    std::atomic<int> complexity { 5 };
    /** 120, 240, 480, 960, 1920 or 2880. */
    std::atomic<int> frameSizeAt48k { 960 };
    /** OPUS_AUTO or OPUS_BANDWIDTH_NARROWBAND to OPUS_BANDWIDTH_FULLBAND. */
    std::atomic<int> bandwidth { -1000 };

private:
    struct ChannelState
    {
        juce::LagrangeInterpolator downsampler;
        juce::LagrangeInterpolator upsampler;
        juce::AudioBuffer<float> inputBuffer { 1, FrameCodecScheme::queueSize };
        juce::AbstractFifo inputFifo { FrameCodecScheme::queueSize };
        juce::AudioBuffer<float> decodedBuffer { 1, FrameCodecScheme::queueSize };
        juce::AbstractFifo decodedFifo { FrameCodecScheme::queueSize };
        juce::AudioBuffer<float> outputBuffer { 1, FrameCodecScheme::queueSize };
        juce::AbstractFifo outputFifo { FrameCodecScheme::queueSize };
    };

    /** False when libopus refused to build the codec; blocks then pass through unchanged. */
    bool hasCodec() const noexcept { return encoder != nullptr && decoder != nullptr; }
    void codeFrame (FrameCodecScheme::ResamplingFrame<ChannelState>& frameToCode);
    void destroyCodec() noexcept;

    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    PacketLossSimulator* packetLoss = nullptr;
    double sampleRate = 44100.0;
    int numChannels = 2;
    bool needsRebuild = true;
    int frameSize = 960;
    int primingSamples = 0;
    juce::OwnedArray<ChannelState> channels;
    juce::HeapBlock<float> hostInput, frame, decodedScratch, upsampled;
    juce::HeapBlock<float> interleavedInput, interleavedOutput;
    juce::HeapBlock<unsigned char> packet;
    juce::HeapBlock<float> silence;

    JUCE_DECLARE_NON_COPYABLE (OpusCodec)
};
