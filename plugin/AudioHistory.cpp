#include "AudioHistory.h"

void AudioHistory::prepare (int numChannels, int minimumCapacity)
{
    capacity = juce::nextPowerOfTwo (juce::jmax (minimumCapacity, 1024));
    mask = capacity - 1;
    ring.setSize (juce::jmax (1, numChannels), capacity);
    clear();
}

void AudioHistory::clear() noexcept
{
    ring.clear();
    writePosition.store (0, std::memory_order_release);
}

void AudioHistory::write (const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    const auto position = writePosition.load (std::memory_order_relaxed);
    const auto start = (int) (position & mask);
    const auto firstPart = juce::jmin (numSamples, capacity - start);

    for (int ch = 0; ch < ring.getNumChannels(); ++ch)
    {
        auto* destination = ring.getWritePointer (ch);

        if (ch < block.getNumChannels())
        {
            const auto* source = block.getReadPointer (ch);
            std::copy_n (source, firstPart, destination + start);
            std::copy_n (source + firstPart, numSamples - firstPart, destination);
        }
        else
        {
            std::fill_n (destination + start, firstPart, 0.0f);
            std::fill_n (destination, numSamples - firstPart, 0.0f);
        }
    }

    writePosition.store (position + numSamples, std::memory_order_release);
}

void AudioHistory::copyOut (int channel, int64_t from, float* destination, int numSamples) const noexcept
{
    const auto* source = ring.getReadPointer (channel);
    const auto start = (int) (from & mask);
    const auto firstPart = juce::jmin (numSamples, capacity - start);
    std::copy_n (source + start, firstPart, destination);
    std::copy_n (source, numSamples - firstPart, destination + firstPart);
}

void AudioHistory::readDelayed (int channel, float* destination, int numSamples, int delaySamples) const noexcept
{
    const auto from = writePosition.load (std::memory_order_relaxed) - numSamples - delaySamples;

    // Positions before the clear were never written: the ring's zeros stand for them, as long as
    // the delay stays within the ring.
    copyOut (juce::jmin (channel, ring.getNumChannels() - 1), from, destination, numSamples);
}

bool AudioHistory::copyRange (int64_t from, int numSamples, juce::AudioBuffer<float>& destination) const noexcept
{
    const auto written = getWritePosition();

    if (from + numSamples > written || written - from > capacity)
        return false;

    for (int ch = 0; ch < juce::jmin (ring.getNumChannels(), destination.getNumChannels()); ++ch)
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

    // The writer may have lapped the ring while this copied.
    return getWritePosition() - from <= capacity;
}
