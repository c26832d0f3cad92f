/*
 * Carries measurements from the audio thread to the editor: a smoothed level of how far the output
 * departs from the input, and a decimated scope of dry and wet samples that passes through a
 * single-writer, single-reader FIFO into two ring buffers. prepare must run first, since it sets
 * the decimation and empties the FIFO.
 */
#include "EngineMeters.h"

EngineMeters::EngineMeters()
{
    scopeDry.clear();
    scopeWet.clear();
}

void EngineMeters::prepare (double newSampleRate) noexcept
{
    sampleRate.store (newSampleRate);
    // Aims at about 12000 scope points a second: at 48 kHz every 4th sample is kept, at 44.1 kHz
    // round(3.675) also gives 4.
    scopeDecimation = juce::jmax (juce::roundToInt (newSampleRate / 12000.0), 1);
    scopeFifo.reset();
    differenceLevel.store (0.0f);
}

void EngineMeters::publishDifference (double differenceRms) noexcept
{
    const auto rms = (float) differenceRms;
    const auto previous = differenceLevel.load();
    // A one-pole smoother that scales the RMS by 4 and clamps the result to 0..1: an RMS of 0.25
    // starting from 0 gives 0.2, and then 0.36 on the next block.
    differenceLevel.store (juce::jmin (1.0f, juce::jmax (0.0f, 0.2f * (4.0f * rms) + 0.8f * previous)));
}

void EngineMeters::feedScope (const float* dry, const float* wet, int numSamples) noexcept
{
    // Even a block shorter than the decimation step yields one point; when the FIFO has less room,
    // fewer points are written and the rest are dropped.
    const auto numPoints = juce::jmax (numSamples / scopeDecimation, 1);
    const auto scope = scopeFifo.write (numPoints);
    auto* dryRing = scopeDry.getWritePointer (0);
    auto* wetRing = scopeWet.getWritePointer (0);
    int point = 0;

    auto writeRange = [&] (int start, int size) {
        for (int k = 0; k < size; ++k, ++point)
        {
            dryRing[start + k] = dry[point * scopeDecimation];
            wetRing[start + k] = wet[point * scopeDecimation];
        }
    };

    writeRange (scope.startIndex1, scope.blockSize1);
    writeRange (scope.startIndex2, scope.blockSize2);
}

int EngineMeters::readScope (float* dryOut, float* wetOut, int maxPoints) noexcept
{
    // Returns how many points were copied, at most maxPoints, so both output arrays need room for
    // maxPoints values.
    const auto scope = scopeFifo.read (juce::jmax (0, maxPoints));
    const auto* dryRing = scopeDry.getReadPointer (0);
    const auto* wetRing = scopeWet.getReadPointer (0);

    std::copy_n (dryRing + scope.startIndex1, scope.blockSize1, dryOut);
    std::copy_n (wetRing + scope.startIndex1, scope.blockSize1, wetOut);
    std::copy_n (dryRing + scope.startIndex2, scope.blockSize2, dryOut + scope.blockSize1);
    std::copy_n (wetRing + scope.startIndex2, scope.blockSize2, wetOut + scope.blockSize1);

    return scope.blockSize1 + scope.blockSize2;
}
