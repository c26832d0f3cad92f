#pragma once

#include "CodecStage.h"
#include "Mp3Core.h"
#include "SampleFifo.h"

#include <memory>
#include <vector>

struct ParameterSpec;

/**
    MP3 round trip at the host rate: LAME's bytes go straight into mpg123, which is forced to
    deliver float samples at the host rate.

    The output runs primingSamples behind the input (plus the libraries' own coding delay). A
    change of a (quantised) setting rebuilds the encoder only: the decoder starts a new stream with
    the new encoder's bytes, the queued output keeps playing, and the queue is topped up with
    zeros for the input the old encoder still held, so the new stream lands as far behind the
    input as the first one did.

    Above the highest rate mpg123 can be forced to, it decodes at an integer fraction of the host
    rate and the adapter interpolates up to the host rate.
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

    static constexpr int queueSize = 131072;
    /** The highest output rate mpg123 accepts to be forced to. */
    static constexpr int highestDecoderRate = 96000;
    /** mpg123's forced-rate conversion refuses to raise a stream's rate by more than this. */
    static constexpr int largestDecoderUpsampling = 8;
    /** Constant bitrates in kbit/s for the bitrate choices. */
    static constexpr int bitrateValues[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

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

    void setSettings (const CodecSettings& settings) override;
    void prepare (const StageSpec& spec) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& block) override;
    int getLatencySamples() const noexcept override { return primingSamples; }
    bool isReady() const override { return encoderReady && decoder.isOpen(); }

private:
    /** Output queue per channel, with the decoder-rate queue and interpolator used above 96 kHz. */
    struct Channel
    {
        explicit Channel (int decodedQueueSize) : decoded (decodedQueueSize) {}

        juce::LagrangeInterpolator upsampler;
        SampleFifo decoded;
        SampleFifo output { queueSize };
    };

    void rebuildIfSettingsChanged();
    void buildEncoder();
    void startNewStream();
    void codeChunk (const juce::AudioBuffer<float>& block, int start, int numSamples);
    void primeOutputs() noexcept;

    bool decodesBelowHostRate() const noexcept { return decoderRate != (int) sampleRate; }

    LameEncoder encoder;
    Mpg123Decoder decoder;
    bool encoderReady = false;
    bool prepared = false;
    double sampleRate = 44100.0;
    int numChannels = 2;
    int decoderRate = 44100;
    Settings settings;
    int builtBitrateKbps = -1;
    float builtLowpassHz = -1000.0f, builtAthOffsetDb = -1000.0f;
    int primingSamples = 0;
    std::vector<std::unique_ptr<Channel>> channels;
    int samplesPerChunk = 64;
    juce::HeapBlock<float> interleavedInput;
    juce::HeapBlock<unsigned char> mp3Buffer;
    int mp3BufferSize = 0;
    juce::HeapBlock<float> decodedScratch, upsampled;
};
