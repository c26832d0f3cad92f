#pragma once

#include "TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

/**
    What the harness feeds the plug-in around its samples, hostile and ordinary: the blocks
    themselves, their sizes, the sample rates and channel layouts it prepares for and the transport
    it reports. Every draw comes from the caller's generator, so a seed replays a run.
*/
namespace fuzz
{
/** The largest block the harness prepares for or plays. */
inline constexpr int largestBlock = 4096;

enum class InputKind
{
    silence,
    clearedBuffer,
    noise,
    dc,
    subnormal,
    beyondFullScale,
    sine,
    nonFinite
};

/** Draws the kind of the next block: mostly noise and sine, now and then each hostile kind. */
InputKind drawInputKind (juce::Random& rng);

/** Fills blocks with one kind of input after another; the ordinary sine goes on across blocks. */
class InputGenerator
{
public:
    /** Fills the block with one kind of input; returns whether every sample is finite. */
    bool fill (juce::AudioBuffer<float>& block, InputKind kind, juce::Random& rng);

private:
    // About 440 Hz at 48 kHz.
    TestSignals::SineOscillator sine { 0.7f, 0.0575 };
};

/** A common host rate, or now and then any whole rate from 8 to 192 kHz. */
double drawSampleRate (juce::Random& rng);

/** A block size up to largest: powers of two, a few samples, or anything in between. */
int drawBlockSize (juce::Random& rng, int largest);

/** A block size to play; beyond the prepared maximum only where the target allows it. */
int drawPlayBlockSize (juce::Random& rng, int preparedMaximum, bool allowBeyondPreparedMaximum);

/** One or two channels. */
int drawNumChannels (juce::Random& rng);

/** Sets a mono or stereo layout on the main input and output; returns whether the instance took it. */
bool setLayout (juce::AudioProcessor& instance, int numChannels);

/** A transport that tells whatever the audio thread last made up, including nonsense. */
class FuzzPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    /** Moves on by a block of numSamples, or makes up a missing or nonsensical position. */
    void scramble (juce::Random& rng, int numSamples, double sampleRate);

private:
    juce::Optional<PositionInfo> position;
    double bpm = 120.0, ppq = 0.0;
};
} // namespace fuzz
