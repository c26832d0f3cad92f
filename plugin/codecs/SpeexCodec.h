#pragma once

#include "FrameCodecScheme.h"

#include <speex/speex_bits.h>

#include <atomic>

class PacketLossSimulator;

/**
    Speex round trip at the mode's own rate (8, 16 or 32 kHz) whatever the host rate: every
    channel is its own mono stream with its own encoder, decoder and bit buffer. Lost frames,
    decided once per frame for all channels by the engine's packet-loss simulator, are still
    encoded but decoded without bits, so the decoder conceals them.

    The output runs primingSamples behind the input; a change of mode restarts the stream.
*/
class SpeexCodec
{
public:
    /** Longest frame of any mode (ultra-wideband), in codec-rate samples. */
    static constexpr int maxFrameSize = 640;
    /** Lowest codec rate (narrowband); with maxFrameSize it bounds the host samples per frame. */
    static constexpr double lowestCodecRate = 8000.0;

    SpeexCodec() = default;
    ~SpeexCodec();

    void prepare (double sampleRate, int numChannels);
    void process (juce::AudioBuffer<float>& buffer);

    /** Back to the start of the stream after the host released resources; the codec keeps its state. */
    void reset();

    int getLatencySamples() const noexcept { return primingSamples; }

    /** Builds the codec states after prepare or a mode change and sends quality and complexity. */
    void rebuildCodecIfNeeded();

    static void pushSamples (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* source, int numSamples)
    {
        FrameCodecScheme::pushSamples (fifo, storage, source, numSamples);
    }

    /** The engine's simulator, asked once per frame; null means no frame is ever lost. */
    void setPacketLossSimulator (PacketLossSimulator* simulator) noexcept { packetLoss = simulator; }

    /** 0 narrowband (8 kHz), 1 wideband (16 kHz), 2 ultra-wideband (32 kHz). */
    std::atomic<int> modeIndex { 0 };
    /** 0 to 10; values outside are sent as the nearer limit. */
    std::atomic<int> quality { 8 };
    /** 0 to 10; values outside are sent as the nearer limit. */
    std::atomic<int> complexity { 3 };

private:
    struct ChannelState
    {
        ~ChannelState();

        juce::LagrangeInterpolator downsampler;
        juce::LagrangeInterpolator upsampler;
        juce::AudioBuffer<float> inputBuffer { 1, FrameCodecScheme::queueSize };
        juce::AbstractFifo inputFifo { FrameCodecScheme::queueSize };
        juce::AudioBuffer<float> decodedBuffer { 1, FrameCodecScheme::queueSize };
        juce::AbstractFifo decodedFifo { FrameCodecScheme::queueSize };
        juce::AudioBuffer<float> outputBuffer { 1, FrameCodecScheme::queueSize };
        juce::AbstractFifo outputFifo { FrameCodecScheme::queueSize };

        void destroyCodec() noexcept;

        void* encoder = nullptr;
        void* decoder = nullptr;
        SpeexBits bits {};
        bool bitsInitialised = false;
    };

    /** False when libspeex refused to build channel 0's codec; blocks then pass through unchanged. */
    bool hasCodec() const noexcept;
    void codeFrame (FrameCodecScheme::ResamplingFrame<ChannelState>& frameToCode);

    juce::OwnedArray<ChannelState> channels;
    PacketLossSimulator* packetLoss = nullptr;
    double sampleRate = 44100.0;
    int numChannels = 2;
    bool needsBitsInit = true;
    bool forceRebuild = true;
    int currentMode = 0;
    int frameSize = 160;
    double codecRate = 8000.0;
    int primingSamples = 0;
    juce::HeapBlock<float> hostInput, frame, decodedScratch, upsampled;
    juce::HeapBlock<float> silence;

    JUCE_DECLARE_NON_COPYABLE (SpeexCodec)
};
