#pragma once

#include "EngineMeters.h"
#include "EngineSettings.h"
#include "PacketLossSimulator.h"
#include "codecs/CodecStage.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/**
    The real-time signal path: dry copy, drive, the selected codec's round trip, packet loss,
    dry path aligned to the codec latency, mix, output gain, meters.

    The engine holds one stage per row of the codec table and knows them only through their
    interface. The processor hands it the settings and the musical position before every block.
*/
class CodecEngine
{
public:
    CodecEngine();
    ~CodecEngine();

    /** Allocates everything and builds every codec from the settings; not on the audio thread. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, const EngineSettings& settings);

    /** Back to freshly primed streams after the host released resources; nothing is freed. */
    void reset();

    /** The settings for the next block. */
    void setSettings (const EngineSettings& settings);

    /** The next block's musical position in quarter notes, for tempo-synced loss. */
    void setPpqPosition (double positionInQuarterNotes) noexcept { packetLoss.setPpqPosition (positionInQuarterNotes); }

    /** One block in place, on the audio thread. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Latency of the selected codec in samples at the host rate. */
    int getLatencySamples() const;

    /** What the editor reads. */
    EngineMeters& getMeters() noexcept { return meters; }

    /** The stage of a codec table row, for tests and benchmarks that look inside. */
    CodecStage& getStage (int codecIndex) noexcept { return *stages[(size_t) codecIndex]; }

    /** The loss simulator, for tests that look inside. */
    const PacketLossSimulator& getPacketLoss() const noexcept { return packetLoss; }

private:
    double mixWithAlignedDry (juce::AudioBuffer<float>& buffer, int latencySamples, float wetProportion, float outputGain);

    using DryDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

    std::vector<std::unique_ptr<CodecStage>> stages;
    PacketLossSimulator packetLoss;
    EngineMeters meters;
    EngineSettings settings;
    juce::AudioBuffer<float> dryBuffer;
    DryDelay dryDelay[2] { DryDelay { 0 }, DryDelay { 0 } };
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (CodecEngine)
};
