#pragma once

#include "CodecStage.h"
#include "LagrangeResampler.h"
#include "Mp3Core.h"
#include "SampleFifo.h"

#include <memory>
#include <vector>

struct ParameterSpec;

/**
    MP3 round trip: LAME takes the host-rate input and picks the MPEG stream's rate from the
    lowpass, its bytes go straight into mpg123, which decodes at the stream's rate, and the decoded
    signal is interpolated back to the host rate.

    The (quantised) settings are the stage's own: a new step needs a new stage. Every setting
    reports the same latency at a host rate: the priming covers the most LAME and mpg123 hold back
    for any stream, and the codecs' own delay (1105 samples at the stream's rate) is counted in.
*/
class Mp3Codec : public CodecStage
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        bitrateSetting,
        lowpassSetting,
        athOffsetSetting
    };

    /** Constant bitrates in kbit/s for the bitrate choices. */
    static constexpr int bitrateValues[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    /** LAME's encoder delay and mpg123's decoder delay together, in samples at the stream's rate. */
    static constexpr int codingDelayAtStreamRate = 576 + 529;

    /** The settings as the codec uses them, before the encoder limits and quantises them. */
    struct Settings
    {
        /** Constant bitrate in kbit/s, used within 32 to 320. */
        int bitrateKbps = 96;
        /** Encoder lowpass, used within 2000 to 20000 Hz in steps of 250 Hz. */
        float lowpassHz = 11000.0f;
        /** Lowering of the absolute threshold of hearing, used within -30 to 20 dB in whole decibels. */
        float athOffsetDb = 0.0f;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    /** The latency at this host rate, the same for every setting. */
    static int latencySamplesAt (double sampleRate) noexcept;

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& block) override;
    int getLatencySamples() const noexcept override { return latencySamples; }
    bool isReady() const override { return encoder.isOpen() && decoder.isOpen(); }
    int getQueuedOutputSamples() const override;
    void readQueuedOutput (juce::AudioBuffer<float>& block) override;

    /** The zeros the output starts with; the rest of the latency is the coding delay. */
    int getPrimingSamples() const noexcept { return primingSamples; }

    /** The MPEG stream's rate LAME picked, 0 while not ready. */
    int getStreamRate() const noexcept { return streamRate; }

private:
    struct Channel
    {
        explicit Channel (int queueSize) : decoded (queueSize), output (queueSize) {}

        LagrangeResampler upsampler;
        SampleFifo decoded;
        SampleFifo output;
    };

    static Settings quantised (const Settings& settings) noexcept;

    void codeChunk (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void primeOutputs() noexcept;

    LameEncoder encoder;
    Mpg123Decoder decoder;
    Settings built;
    double sampleRate = 44100.0;
    int numChannels = 2;
    int streamRate = 0;
    int latencySamples = 0;
    int primingSamples = 0;
    std::vector<std::unique_ptr<Channel>> channels;
    int samplesPerChunk = 64;
    juce::HeapBlock<float> interleavedInput;
    juce::HeapBlock<unsigned char> mp3Buffer;
    int mp3BufferSize = 0;
    juce::HeapBlock<float> decodedScratch, upsampled;
};
