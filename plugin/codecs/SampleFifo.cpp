/*
 * Implements the queue over a juce::AbstractFifo, which hands out at most two index regions per
 * write or read, split where the storage wraps; each method copies or fills both regions in turn.
 * Every write is first cut to the free space, so extra input is dropped instead of overwriting
 * unread samples, and negative counts are treated as zero.
 */
#include "SampleFifo.h"

void SampleFifo::push (const float* source, int numSamples) noexcept
{
    const auto region = fifo.write (juce::jmin (juce::jmax (0, numSamples), fifo.getFreeSpace()));
    std::copy_n (source, region.blockSize1, storage.get() + region.startIndex1);
    std::copy_n (source + region.blockSize1, region.blockSize2, storage.get() + region.startIndex2);
}

void SampleFifo::pushInterleaved (const float* interleaved, int numChannels, int channel, int numFrames) noexcept
{
    const auto region = fifo.write (juce::jmin (juce::jmax (0, numFrames), fifo.getFreeSpace()));
    auto frame = 0;

    for (int i = 0; i < region.blockSize1; ++i)
        storage[region.startIndex1 + i] = interleaved[(frame++) * numChannels + channel];
    for (int i = 0; i < region.blockSize2; ++i)
        storage[region.startIndex2 + i] = interleaved[(frame++) * numChannels + channel];
}

int SampleFifo::peek (float* destination, int numSamples) const noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (juce::jmax (0, numSamples), start1, size1, start2, size2);

    std::copy_n (storage.get() + start1, size1, destination);
    std::copy_n (storage.get() + start2, size2, destination + size1);
    return size1 + size2;
}

void SampleFifo::readOrSilence (float* destination, int numSamples) noexcept
{
    const auto copied = peek (destination, numSamples);
    fifo.finishedRead (copied);
    // Only the tail the queue could not supply is zeroed, and jmax keeps that range empty for a
    // negative count; for example, with 10 ready and 16 asked, 10 are copied and 6 zeros follow.
    std::fill (destination + copied, destination + juce::jmax (copied, numSamples), 0.0f);
}

void SampleFifo::primeWithSilence (int numSamples) noexcept
{
    fifo.reset();
    appendSilence (numSamples);
}

void SampleFifo::topUpWithSilence (int numSamples) noexcept
{
    // When the queue already holds more than numSamples, the difference is negative and
    // appendSilence clamps it to nothing.
    appendSilence (numSamples - getNumReady());
}

void SampleFifo::appendSilence (int numSamples) noexcept
{
    const auto region = fifo.write (juce::jmin (juce::jmax (0, numSamples), fifo.getFreeSpace()));
    std::fill_n (storage.get() + region.startIndex1, region.blockSize1, 0.0f);
    std::fill_n (storage.get() + region.startIndex2, region.blockSize2, 0.0f);
}
