#pragma once

#include "CodecStage.h"
#include "SampleFifo.h"
#include "VorbisCore.h"

#include <memory>
#include <vector>

struct ParameterSpec;

/**
    Vorbis round trip at the host rate through VorbisCore.

    The output runs primingSamples behind the input: 60 ms, or more where the stream's block sizes
    make the decoded signal lag further, so the output queue never runs short. The decoder adds no
    delay of its own. The (quantised) settings are the stage's own: a new step needs a new stage.
*/
class VorbisCodec : public CodecStage
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        qualitySetting,
        lowpassSetting,
        impulseBlockBiasSetting
    };

    static constexpr int queueSize = 65536;
    /** The largest block size the Vorbis format allows. */
    static constexpr int longestBlockSize = 8192;

    /** The settings as the codec uses them, before the pipeline quantises them. */
    struct Settings
    {
        /** VBR quality, used within -0.1 to 1 in steps of 0.02. */
        float quality = 0.0f;
        /** Encoder lowpass, used within 500 to 20000 Hz in steps of 250 Hz. */
        float lowpassHz = 0.0f;
        /** Impulse-block bias, used within -15 to 0 dB in steps of 0.5 dB. */
        float impulseBlockBias = 0.0f;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& block) override;
    int getLatencySamples() const noexcept override { return primingSamples; }
    bool isReady() const override { return core.isOpen(); }
    int getQueuedOutputSamples() const override;
    void readQueuedOutput (juce::AudioBuffer<float>& block) override;

    /** The latency at a rate before the stream's block sizes are known: 60 ms. */
    static int minimumLatencySamples (double sampleRate) noexcept;

    /** How far the decoded signal can fall behind the input for a stream with these block sizes. */
    static int pipelineLagSamples (int shortBlock, int longBlock) noexcept;

    /** The longest latency any setting can need at this rate; room the dry path must have. */
    static int longestLatencySamples (double sampleRate) noexcept;

private:
    /** The settings in the steps the pipeline uses them in. */
    static Settings quantised (const Settings& settings) noexcept;

    void primeOutputs() noexcept;

    VorbisCore core;
    double sampleRate = 44100.0;
    int numChannels = 2;
    Settings built;
    int primingSamples = 0;
    std::vector<std::unique_ptr<SampleFifo>> outputs;
};
