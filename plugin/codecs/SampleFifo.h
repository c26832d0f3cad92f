#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    A single-producer, single-consumer queue of one channel's samples with its own storage,
    allocated once. A queue of capacity n holds at most n - 1 samples.
*/
class SampleFifo
{
public:
    explicit SampleFifo (int capacity) : fifo (capacity), storage ((size_t) capacity, true) {}

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }

    /** Appends as many samples as fit; the rest are dropped. */
    void push (const float* source, int numSamples) noexcept;

    /** Appends channel `channel` of interleaved frames, as many as fit. */
    void pushInterleaved (const float* interleaved, int numChannels, int channel, int numFrames) noexcept;

    /** Copies up to numSamples from the head without consuming them; returns how many. */
    int peek (float* destination, int numSamples) const noexcept;

    /** Consumes up to numSamples from the head. */
    void discard (int numSamples) noexcept { fifo.finishedRead (juce::jlimit (0, getNumReady(), numSamples)); }

    /** Moves numSamples out; whatever the queue could not supply is written as zeros. */
    void readOrSilence (float* destination, int numSamples) noexcept;

    /** Empties the queue. */
    void reset() noexcept { fifo.reset(); }

    /** Empties the queue and fills it with numSamples zeros (as many as fit). */
    void primeWithSilence (int numSamples) noexcept;

    /** Appends zeros until the queue holds numSamples (as many as fit). */
    void topUpWithSilence (int numSamples) noexcept;

private:
    void appendSilence (int numSamples) noexcept;

    juce::AbstractFifo fifo;
    juce::HeapBlock<float> storage;

    JUCE_DECLARE_NON_COPYABLE (SampleFifo)
};
