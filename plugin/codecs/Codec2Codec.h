#pragma once

#include "FrameCodecScheme.h"

#include <atomic>
#include <cstdint>

struct CODEC2;

/**
    Codec2 round trip at 8 kHz whatever the host rate: every channel is its own mono stream with
    one libcodec2 state that both encodes and decodes it, on 16-bit samples.

    The output runs primingSamples behind the input; a change of mode restarts the stream. Lost
    packets are not simulated here: the engine's sample-level loss stage follows this one.
*/
class Codec2Codec
{
public:
    static constexpr double codecRate = 8000.0;
    /** Room for one encoded frame of any mode. */
    static constexpr int maxFrameBytes = 256;

    Codec2Codec() = default;
    ~Codec2Codec();

    void prepare (double sampleRate, int numChannels);
    void process (juce::AudioBuffer<float>& buffer);

    /** Back to the start of the stream after the host released resources; the codec keeps its state. */
    void reset();

    int getLatencySamples() const noexcept { return primingSamples; }

    /** Creates the codec states after prepare or a mode change, and retries while channel 0 has none. */
    void rebuildCodecIfNeeded();

    static void pushSamples (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* source, int numSamples)
    {
        FrameCodecScheme::pushSamples (fifo, storage, source, numSamples);
    }

    /** A libcodec2 mode number: 0 to 5 (3200 to 1200 bit/s) or 8 (700C). */
    std::atomic<int> mode { 0 };

    /**
        The random generator libcodec2's speech synthesis draws its phases from. The library keeps
        one for the whole process; this build gives each channel its own (see Codec2Codec.cpp), so a
        channel's output depends only on its own input.
    */
    struct PhaseGenerator
    {
        /** Same sequence as libcodec2's own generator from a fresh process. */
        unsigned long state = 1;

        int next() noexcept;
    };

    /** Makes libcodec2 draw from the given generator on this thread for the lifetime of the object. */
    class ScopedPhaseGenerator
    {
    public:
        explicit ScopedPhaseGenerator (PhaseGenerator& generator) noexcept;
        ~ScopedPhaseGenerator();

    private:
        PhaseGenerator* previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedPhaseGenerator)
    };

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

        CODEC2* handle = nullptr;
        PhaseGenerator phases;
    };

    /** Longest frame of all selectable modes, found by asking libcodec2 for each. */
    static int measureLongestFrame();

    void codeFrame (FrameCodecScheme::ResamplingFrame<ChannelState>& frameToCode);

    juce::OwnedArray<ChannelState> channels;
    double sampleRate = 44100.0;
    int numChannels = 2;
    int currentMode = -1;
    int samplesPerFrame = 160;
    int longestFrame = 320;
    int primingSamples = 0;
    juce::HeapBlock<float> hostInput, frame, decodedScratch, upsampled;
    juce::HeapBlock<int16_t> pcm;
    juce::HeapBlock<unsigned char> bits;
    juce::HeapBlock<float> silence;

    JUCE_DECLARE_NON_COPYABLE (Codec2Codec)
};
