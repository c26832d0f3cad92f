#include "AudioHistory.h"

void AudioHistory::prepare (int newNumChannels, int minimumCapacity, int newMaximumBlockSize)
{
    numChannels = juce::jmax (1, newNumChannels);
    maximumBlockSize = juce::jmax (1, newMaximumBlockSize);
    capacity = juce::nextPowerOfTwo (juce::jmax (minimumCapacity, 1024, 2 * maximumBlockSize));
    mask = capacity - 1;
    ring.reset (new std::atomic<float>[(size_t) numChannels * (size_t) capacity]);
    clear();
}

void AudioHistory::clear() noexcept
{
    for (size_t i = 0; i < (size_t) numChannels * (size_t) capacity; ++i)
        ring[i].store (0.0f, std::memory_order_relaxed);

    writePosition.store (0, std::memory_order_release);
}

void AudioHistory::write (const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    jassert (numSamples <= maximumBlockSize);
    numSamples = juce::jmin (numSamples, maximumBlockSize);

    const auto position = writePosition.load (std::memory_order_relaxed);

    // A reader that sees any sample of this block also sees the position published before it,
    // which is what its overwrite check counts from.
    std::atomic_thread_fence (std::memory_order_release);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* destination = channelStart (ch);
        const auto* source = ch < block.getNumChannels() ? block.getReadPointer (ch) : nullptr;

        for (int i = 0; i < numSamples; ++i)
            destination[(position + i) & mask].store (source != nullptr ? source[i] : 0.0f, std::memory_order_relaxed);
    }

    writePosition.store (position + numSamples, std::memory_order_release);
}

void AudioHistory::copyOut (int channel, int64_t from, float* destination, int numSamples) const noexcept
{
    const auto* source = channelStart (channel);

    for (int i = 0; i < numSamples; ++i)
        destination[i] = source[(from + i) & mask].load (std::memory_order_relaxed);
}

void AudioHistory::readDelayed (int channel, float* destination, int numSamples, int delaySamples) const noexcept
{
    const auto from = writePosition.load (std::memory_order_relaxed) - numSamples - delaySamples;

    // Positions before the clear were never written: the ring's zeros stand for them, as long as
    // the delay stays within the ring.
    copyOut (juce::jmin (channel, numChannels - 1), from, destination, numSamples);
}

bool AudioHistory::copyRange (int64_t from, int numSamples, juce::AudioBuffer<float>& destination) const noexcept
{
    // The writer may be part way through the block after the position it last published, so a
    // stretch is only safe while it lies a whole block clear of being lapped.
    auto stillInRing = [this, from] (int64_t written) { return written + maximumBlockSize - from <= capacity; };

    const auto written = getWritePosition();

    if (from + numSamples > written || ! stillInRing (written))
        return false;

    for (int ch = 0; ch < juce::jmin (numChannels, destination.getNumChannels()); ++ch)
    {
        if (from >= 0)
        {
            copyOut (ch, from, destination.getWritePointer (ch), numSamples);
        }
        else
        {
            const auto beforeStart = (int) juce::jmin ((int64_t) numSamples, -from);
            std::fill_n (destination.getWritePointer (ch), beforeStart, 0.0f);
            copyOut (ch, from + beforeStart, destination.getWritePointer (ch, beforeStart), numSamples - beforeStart);
        }
    }

    std::atomic_thread_fence (std::memory_order_acquire);
    return stillInRing (writePosition.load (std::memory_order_relaxed));
}
