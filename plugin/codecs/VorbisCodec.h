#pragma once

#include "FrameCodecScheme.h"

#include <vorbis/codec.h>

#include <atomic>

/**
    Vorbis round trip at the host rate: a VBR encoder whose packets go straight into a decoder,
    with no Ogg stream in between. The three header packets are handed to the decoder when the
    pipeline is built; every audio packet is decoded as soon as the bitrate manager releases it.

    The output runs primingSamples behind the input: 60 ms, or more where the stream's block sizes
    make the decoded signal lag further, so the output queue never runs short. Any change of a
    (quantised) setting tears the whole pipeline down and builds it again, so the output restarts
    with its priming zeros and may take a new latency.
*/
class VorbisCodec
{
public:
    static constexpr int queueSize = 65536;
    /** The largest block size the Vorbis format allows. */
    static constexpr int longestBlockSize = 8192;

    VorbisCodec() = default;
    ~VorbisCodec();

    void prepare (double sampleRate, int numChannels);
    void process (juce::AudioBuffer<float>& buffer);

    /** Back to the start of the stream after the host released resources; the encoder keeps its state. */
    void reset();

    int getLatencySamples() const noexcept { return primingSamples; }

    /** The latency at a rate before the stream's block sizes are known: 60 ms. */
    static int minimumLatencySamples (double sampleRate) noexcept;

    /** How far the decoded signal can fall behind the input for a stream with these block sizes. */
    static int pipelineLagSamples (int shortBlock, int longBlock) noexcept;

    /** The longest latency any setting can need at this rate; room the dry path must have. */
    static int longestLatencySamples (double sampleRate) noexcept;

    /** Tears down, then builds encoder and decoder from the cached settings and primes the output. */
    void buildPipeline();

    /** Frees all library state, if there is any. */
    void teardownPipeline();

    /** Empties every output queue and queues primingSamples zeros. */
    void primeOutputSilence();

    /** VBR quality, -0.1 to 1, used in steps of 0.02. */
    std::atomic<float> quality { 0.3f };
    /** Encoder lowpass, 500 to 20000 Hz, used in steps of 250 Hz. */
    std::atomic<float> lowpassHz { 8000.0f };
    /** Impulse-block bias, -15 to 0 dB, used in steps of 0.5 dB. */
    std::atomic<float> impulseBlockBias { 0.0f };

private:
    void rebuildIfSettingsChanged();

    vorbis_info encInfo {};
    vorbis_info decInfo {};
    vorbis_comment encComment {};
    vorbis_comment decComment {};
    vorbis_dsp_state encDsp {};
    vorbis_dsp_state decDsp {};
    vorbis_block encBlock {};
    vorbis_block decBlock {};
    bool ready = false;
    double sampleRate = 44100.0;
    int numChannels = 2;
    // Outside every quantised range, so the first comparison always finds a change.
    float cachedQuality = -1000.0f;
    float cachedLowpassHz = -1000.0f;
    float cachedImpulseBlockBias = -1000.0f;
    int primingSamples = 0;
    juce::OwnedArray<FrameCodecScheme::ChannelOutput> channels;
    juce::HeapBlock<float> silence;

    JUCE_DECLARE_NON_COPYABLE (VorbisCodec)
};
