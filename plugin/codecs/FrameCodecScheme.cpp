/*
 * Implements the queue and rate helpers the frame-codec adapters share. Each queue is a juce
 * AbstractFifo over channel 0 of an AudioBuffer, and every copy is split into the two regions the
 * FIFO reports when it wraps. Priming empties a queue and fills it with zeros, so the output
 * starts a fixed number of samples late. resample wraps LagrangeInterpolator.
 */
#include "FrameCodecScheme.h"

#include <cmath>

namespace FrameCodecScheme
{
void pushSamples (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* source, int numSamples)
{
    // Clamping to the free space makes a full queue drop the rest of the samples instead of
    // overwriting unread ones.
    const auto toWrite = juce::jmin (numSamples, fifo.getFreeSpace());

    if (toWrite <= 0)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (toWrite, start1, size1, start2, size2);

    auto* destination = storage.getWritePointer (0);
    std::copy_n (source, size1, destination + start1);
    std::copy_n (source + size1, size2, destination + start2);

    fifo.finishedWrite (size1 + size2);
}

int peekSamples (const juce::AbstractFifo& fifo, const juce::AudioBuffer<float>& storage, float* destination, int numSamples)
{
    int start1, size1, start2, size2;
    // prepareToRead may hand back fewer samples than asked; the returned sum is what was really
    // copied.
    fifo.prepareToRead (juce::jmax (0, numSamples), start1, size1, start2, size2);

    const auto* source = storage.getReadPointer (0);
    std::copy_n (source + start1, size1, destination);
    std::copy_n (source + start2, size2, destination + size1);

    return size1 + size2;
}

void readSamplesOrSilence (juce::AbstractFifo& fifo, const juce::AudioBuffer<float>& storage, float* destination, int numSamples)
{
    const auto copied = peekSamples (fifo, storage, destination, numSamples);
    fifo.finishedRead (copied);
    // jmax keeps the fill range empty when numSamples is negative, since copied is then 0.
    std::fill (destination + copied, destination + juce::jmax (copied, numSamples), 0.0f);
}

void primeWithSilence (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* silence, int primingSamples)
{
    fifo.reset();
    pushSamples (fifo, storage, silence, primingSamples);
}

int resamplingPrimingSamples (double hostRate, double codecRate, int frameSize) noexcept
{
    // For example, at 48 kHz with 160-sample frames at 8 kHz this gives 6 x 160 + 16 = 976
    // samples.
    return (int) std::ceil (hostRate / codecRate * frameSize) + 16;
}

int hostSamplesPerFrame (double hostRate, double codecRate, int frameSize) noexcept
{
    // For the same example, 968 samples: eight fewer than the priming.
    return (int) std::ceil (hostRate / codecRate * frameSize) + 8;
}

int resample (juce::LagrangeInterpolator& interpolator, double speedRatio, const float* input, float* output, int numOutputSamples) noexcept
{
    constexpr int historySize = 5;

    // Ranges shorter than the interpolator's history can't be split this way, so they go through
    // the interpolator whole.
    if (speedRatio != 1.0 || numOutputSamples < historySize)
        return interpolator.process (speedRatio, input, output, numOutputSamples);

    // At unity the interpolator is an exact delay of two samples: it hands back the two samples
    // it still holds, the rest is a copy, and it is left holding the last five inputs, exactly
    // as if it had run over the whole range.
    interpolator.process (1.0, input, output, 2);
    std::copy_n (input, numOutputSamples - 2, output + 2);

    float discarded[historySize];
    interpolator.process (1.0, input + numOutputSamples - historySize, discarded, historySize);
    return numOutputSamples;
}
} // namespace FrameCodecScheme
