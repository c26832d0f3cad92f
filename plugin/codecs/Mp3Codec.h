#pragma once

#include "FrameCodecScheme.h"

#include <atomic>

struct lame_global_struct;
struct mpg123_handle_struct;

/**
    MP3 round trip at the host rate: a constant-bitrate LAME encoder whose bytes go straight into
    an mpg123 decoder in feed mode, forced to deliver 32-bit float samples at the host rate.

    The output runs primingSamples behind the input. A change of a (quantised) setting rebuilds
    the encoder only: the decoder carries on with the new encoder's bytes and the queued output
    keeps playing, with no new priming.
*/
class Mp3Codec
{
public:
    static constexpr int queueSize = 131072;
    /** Decoded samples per channel that one decode call may deliver. */
    static constexpr int decodedSamplesPerCall = 4096;

    Mp3Codec() = default;
    ~Mp3Codec();

    /** Also initialises the decoder library, once per process, whichever instance comes first. */
    void prepare (double sampleRate, int numChannels, int largestBlock);
    void process (juce::AudioBuffer<float>& buffer);

    /** Re-primes the output after the host released resources; encoder and decoder keep their state. */
    void reset();

    int getLatencySamples() const noexcept { return primingSamples; }

    /** Closes any encoder and creates and configures a new one from the cached settings. */
    void buildEncoder();

    /** Empties every output queue and queues primingSamples zeros. */
    void primeOutputSilence();

    /** Constant bitrate in kbit/s, used within 32 to 320. */
    std::atomic<int> bitrateKbps { 96 };
    /** Encoder lowpass, 2000 to 20000 Hz, used in steps of 250 Hz. */
    std::atomic<float> lowpassHz { 11000.0f };
    /** Lowering of the absolute threshold of hearing, -30 to 20 dB, used in whole decibels. */
    std::atomic<float> athOffsetDb { 0.0f };

private:
    void rebuildIfSettingsChanged();
    void destroyHandles() noexcept;
    void codeChunk (const juce::AudioBuffer<float>& buffer, int start, int numSamples);

    lame_global_struct* encoder = nullptr;
    mpg123_handle_struct* decoder = nullptr;
    bool encoderReady = false;
    bool decoderReady = false;
    double sampleRate = 44100.0;
    int numChannels = 2;
    int cachedBitrateKbps = -1;
    float cachedLowpassHz = -1000.0f;
    float cachedAthOffsetDb = -1000.0f;
    int primingSamples = 0;
    juce::OwnedArray<FrameCodecScheme::ChannelOutput> channels;
    int samplesPerChunk = 64;
    juce::HeapBlock<float> interleavedInput;
    juce::HeapBlock<unsigned char> mp3Buffer;
    int mp3BufferSize = 0;
    juce::HeapBlock<float> interleavedOutput;
    juce::HeapBlock<float> silence;

    JUCE_DECLARE_NON_COPYABLE (Mp3Codec)
};
