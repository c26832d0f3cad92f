#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

/**
    The last seconds of a signal, per channel, in a ring addressed by absolute sample positions
    counted from the last clear. The audio thread appends each block; it reads the signal back at
    any delay the ring holds (the dry path, the bypass), and a background thread may copy out
    stretches that lie behind the write position (to warm up a new codec stage).
*/
class AudioHistory
{
public:
    /** Allocates room for at least minimumCapacity samples per channel, written in blocks of at
        most maximumBlockSize; not on the audio thread. */
    void prepare (int numChannels, int minimumCapacity, int maximumBlockSize);

    /** Zeros everything and starts counting positions from 0 again; not concurrent with reads. */
    void clear() noexcept;

    /** Audio side: appends numSamples (at most the prepared block size) of the block's first
        channels (missing channels as zeros). */
    void write (const juce::AudioBuffer<float>& block, int numSamples) noexcept;

    /** The position of the next sample to be written: how many have been written since the clear. */
    int64_t getWritePosition() const noexcept { return writePosition.load (std::memory_order_acquire); }

    int getCapacity() const noexcept { return capacity; }

    /** Audio side: numSamples of one channel ending delaySamples before the write position, that is
        the last block written delayed by delaySamples; anything before the clear reads as zeros. */
    void readDelayed (int channel, float* destination, int numSamples, int delaySamples) const noexcept;

    /**
        Copies [from, from + numSamples) of every channel into the destination's first channels.
        Returns false, leaving the destination undefined, when that stretch is not (or no longer)
        in the ring: not yet written, or overwritten (or being overwritten) before the copy finished.
    */
    bool copyRange (int64_t from, int numSamples, juce::AudioBuffer<float>& destination) const noexcept;

private:
    void copyOut (int channel, int64_t from, float* destination, int numSamples) const noexcept;
    std::atomic<float>* channelStart (int channel) const noexcept { return ring.get() + (size_t) channel * (size_t) capacity; }

    // Another thread copies out while the audio thread may be overwriting the same samples (the
    // copy is then thrown away), so every sample is a relaxed atomic: plain moves on any target
    // this builds for, but no data race.
    static_assert (std::atomic<float>::is_always_lock_free);
    std::unique_ptr<std::atomic<float>[]> ring;
    int numChannels = 0;
    int capacity = 0;
    int mask = 0;
    int maximumBlockSize = 0;
    std::atomic<int64_t> writePosition { 0 };
};
