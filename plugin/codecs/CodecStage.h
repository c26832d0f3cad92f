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

    setSettings comes before prepare and before every block; a stage takes what it can on the
    fly and rebuilds what it cannot. A stage that could not build its codec is not ready and
    leaves the block as it came.
*/
class CodecStage
{
public:
    virtual ~CodecStage() = default;

    /** The codec's current parameter values. */
    virtual void setSettings (const CodecSettings& settings) = 0;

    /** Allocates everything the stage needs at this rate and builds its codec from the last settings. */
    virtual void prepare (const StageSpec& spec) = 0;

    /** Back to a freshly primed stream after the host released resources; nothing is freed. */
    virtual void reset() = 0;

    /** One block in place: the decoded signal, or the block untouched while the stage is not ready. */
    virtual void process (juce::AudioBuffer<float>& block) = 0;

    /** How far the output runs behind the input, in samples at the host rate. */
    virtual int getLatencySamples() const = 0;

    /** True when the decoder conceals a lost frame itself, so the engine's sample-level loss is skipped. */
    virtual bool concealsLostFrames() const { return false; }

    /** False while the library refuses to build the codec. */
    virtual bool isReady() const = 0;

    /** The engine's loss simulator, for stages that conceal lost frames; null means none is lost. */
    virtual void setPacketLossSimulator (PacketLossSimulator*) {}
};
