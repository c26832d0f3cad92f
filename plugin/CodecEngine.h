#pragma once

#include "AudioHistory.h"
#include "EngineMeters.h"
#include "EngineSettings.h"
#include "PacketLossSimulator.h"
#include "StageBuilder.h"
#include "codecs/CodecStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/**
    The real-time signal path: dry copy, drive, the selected codec's round trip, packet loss, dry
    path aligned to the latency, mix (or the difference from the input), output gain, bypass and
    meters.

    The engine runs one codec stage at a time, created from the codec table and known only through
    its interface. When the codec or a setting the stage cannot take on the fly changes, a new stage
    is built in the background, warmed up on the recent input, and cross-faded to at a block
    boundary; the old one is destroyed in the background too. Rendering offline, the change is
    built on the calling thread in the first block that sees it, so renders repeat exactly.
*/
class CodecEngine
{
public:
    /** What the outputs fade over: a codec change, and bypass switched on or off. */
    static constexpr double crossfadeSeconds = 0.005;
    /** How long a change waits for the outgoing stage to have its fade-out already decoded, and
        for the worker to have fed the new one right up to the current block. */
    static constexpr double longestWaitForFadeOutSeconds = 0.1;
    /** How long a change waits for the worker to catch up at all: a host that runs faster than
        real time without saying so can outpace it, and the change must happen all the same. */
    static constexpr double longestWaitForWorkerSeconds = 0.5;
    /** How much input the delay lines keep, at least. */
    static constexpr double historySeconds = 2.0;

    CodecEngine();
    ~CodecEngine();

    /** Allocates everything and builds the selected codec from the settings; not on the audio thread. */
    void prepare (double sampleRate, int maximumBlockSize, int numChannels, const EngineSettings& settings);

    /** Back to a freshly primed stream after the host released resources; nothing is freed. */
    void reset();

    /** The settings for the next block. */
    void setSettings (const EngineSettings& settings);

    /** The next block's musical position in quarter notes, for tempo-synced loss. */
    void setPpqPosition (double positionInQuarterNotes) noexcept { packetLoss.setPpqPosition (positionInQuarterNotes); }

    /** Whether the host renders offline, where changes are built in the block that sees them. */
    void setNonRealtime (bool isNonRealtime) noexcept { nonRealtime = isNonRealtime; }

    /** Bypassed, the output is the input delayed by the latency; switching fades. */
    void setBypassed (bool shouldBeBypassed) noexcept { bypassTarget = shouldBeBypassed ? 1.0f : 0.0f; }

    /** One block in place, on the audio thread. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Latency of the stage playing, in samples at the host rate: what the host is told and the dry
        path is delayed by. */
    int getLatencySamples() const noexcept;

    /** What the editor reads. */
    EngineMeters& getMeters() noexcept { return meters; }

    /** The loss simulator, for tests that look inside. */
    const PacketLossSimulator& getPacketLoss() const noexcept { return packetLoss; }

    /** Whether a change of stage is under way: asked for, waited for, or fading. */
    bool isChangingStage() const noexcept { return outgoing != nullptr || builder.isBusy(); }

private:
    void processChunk (juce::AudioBuffer<float>& buffer);
    void updateStage (int numSamples);
    void handOver (std::unique_ptr<CodecStage> stage, int codecIndex);
    void retire (std::unique_ptr<CodecStage>& stage);
    double mixAndOutput (juce::AudioBuffer<float>& buffer, int numChannels);

    StageBuilder builder;
    std::unique_ptr<CodecStage> active, outgoing, retiring;
    int activeIndex = -1;
    int requestedIndex = 0;
    int outgoingLatency = 0;
    bool outgoingDrains = false;
    int fadeSamples = 240, fadePosition = 0, fadeLength = 0;
    int samplesWaited = 0;

    PacketLossSimulator packetLoss;
    EngineMeters meters;
    EngineSettings settings;
    AudioHistory dryHistory, drivenHistory;
    juce::AudioBuffer<float> dryBlock, outgoingBlock, alignedDry, alignedDriven, catchUpBlock;
    double sampleRate = 44100.0;
    int maximumBlockSize = 512;
    bool nonRealtime = false;
    float bypassTarget = 0.0f, bypassGain = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (CodecEngine)
};
