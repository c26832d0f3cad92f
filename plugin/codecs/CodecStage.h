#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

class PacketLossSimulator;

/** The most parameters one codec has; a codec's settings are its parameters' raw values in its own order. */
inline constexpr int maxParametersPerCodec = 6;

/**
    One codec's parameter values, as the parameters hold them: the plain value of a number, the
    index of a choice, 0 or 1 for a switch. Each codec reads its own entries in the order its
    parameter list gives them; unused entries are ignored.
*/
using CodecSettings = std::array<float, maxParametersPerCodec>;

/** What a stage is prepared for. */
struct StageSpec
{
    double sampleRate = 44100.0;
    int maximumBlockSize = 512;
    /** 1 or 2. */
    int numChannels = 2;
};

/**
    One codec's round trip as the engine runs it: every block is encoded, decoded straight back
    and returned in place, the output running getLatencySamples() behind the input.

    A stage is built for one set of settings: prepare allocates and builds the codec, off the audio
    thread. Settings the codec can follow on the fly it takes before every block; a change of any
    other setting makes the engine build a new stage in the background and cross-fade to it.
    A stage the library refused to build is not ready and leaves the block as it came.
*/
class CodecStage
{
public:
    virtual ~CodecStage() = default;

    /** Allocates everything the stage needs at this rate and builds its codec for these settings. */
    virtual void prepare (const StageSpec& spec, const CodecSettings& settings) = 0;

    /** Takes what the codec follows on the fly; false when any other setting differs from the ones
        it was built with, so that only a new stage can take them. Called on the audio thread. */
    virtual bool takeSettings (const CodecSettings& settings) = 0;

    /** Back to a freshly primed stream after the host released resources; nothing is freed. */
    virtual void reset() = 0;

    /** One block in place: the decoded signal, or the block untouched while the stage is not ready. */
    virtual void process (juce::AudioBuffer<float>& block) = 0;

    /**
        How far the output runs behind the input, in samples at the host rate: the silence the output
        starts with plus the codec's own delay, rounded to the nearest sample. It is the same for
        every setting of the codec except those that are a choice of latency themselves.
    */
    virtual int getLatencySamples() const = 0;

    /** True when the decoder conceals a lost frame itself, so the engine's sample-level loss is skipped. */
    virtual bool concealsLostFrames() const { return false; }

    /** False while the library refuses to build the codec. */
    virtual bool isReady() const = 0;

    /** The engine's loss simulator, for stages that conceal lost frames; null means none is lost. */
    virtual void setPacketLossSimulator (PacketLossSimulator*) {}

    /** Output already decoded and waiting, per channel; 0 for a stage that keeps no queue. */
    virtual int getQueuedOutputSamples() const { return 0; }

    /** Moves the next block's worth of queued output into the block without coding anything,
        zeros where the queue runs short. */
    virtual void readQueuedOutput (juce::AudioBuffer<float>& block) { block.clear(); }
};
