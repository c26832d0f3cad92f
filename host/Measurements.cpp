#include "Measurements.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace Measurements
{
namespace
{
constexpr int oversampling = 4;

/** Samples on each side of an interpolated point. 32 taps with a Kaiser window (beta 8) keep the
    response flat to about 0.42 of the sample rate, close to what loudness meters use. */
constexpr int halfTaps = 16;
constexpr double kaiserBeta = 8.0;

using PhaseTaps = std::array<float, 2 * halfTaps>;
using InterpolatorTaps = std::array<PhaseTaps, oversampling - 1>;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 50 && term > 1.0e-12 * sum; ++k)
    {
        term *= juce::square (x / (2.0 * k));
        sum += term;
    }

    return sum;
}

/** Phase p interpolates the point p / oversampling after sample n from the samples
    n - halfTaps + 1 ... n + halfTaps. Phase 0 would be the sample itself, so it is left out. */
InterpolatorTaps makeInterpolatorTaps()
{
    InterpolatorTaps taps {};

    for (int phase = 1; phase < oversampling; ++phase)
    {
        auto& phaseTaps = taps[(size_t) phase - 1];
        const auto fraction = (double) phase / oversampling;
        double sum = 0.0;

        for (int j = 0; j < 2 * halfTaps; ++j)
        {
            const auto distance = fraction - (j - (halfTaps - 1));
            const auto sinc = std::sin (juce::MathConstants<double>::pi * distance) / (juce::MathConstants<double>::pi * distance);
            const auto window = besselI0 (kaiserBeta * std::sqrt (1.0 - juce::square (distance / halfTaps))) / besselI0 (kaiserBeta);
            phaseTaps[(size_t) j] = (float) (sinc * window);
            sum += sinc * window;
        }

        // Unity gain at DC, so a constant signal does not read higher between its samples.
        for (auto& tap : phaseTaps)
            tap = (float) (tap / sum);
    }

    return taps;
}

float toDb (double gain)
{
    return gain > 0.0 ? (float) (20.0 * std::log10 (gain)) : -std::numeric_limits<float>::infinity();
}
} // namespace

float truePeakDb (const juce::AudioBuffer<float>& audio)
{
    static const auto taps = makeInterpolatorTaps();
    constexpr int chunkSize = 4096;

    const auto numSamples = audio.getNumSamples();
    auto peak = audio.getMagnitude (0, numSamples);

    // Zeros on both sides stand for the silence before and after the signal.
    std::vector<float> padded ((size_t) numSamples + 2 * halfTaps, 0.0f);
    std::array<float, chunkSize> interpolated;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        std::copy_n (audio.getReadPointer (channel), numSamples, padded.begin() + halfTaps);

        for (const auto& phaseTaps : taps)
        {
            for (int start = 0; start < numSamples; start += chunkSize)
            {
                const auto length = juce::jmin (chunkSize, numSamples - start);
                std::fill_n (interpolated.begin(), length, 0.0f);

                // Tap by tap over the whole chunk, which the compiler can vectorise.
                for (size_t j = 0; j < phaseTaps.size(); ++j)
                {
                    const auto tap = phaseTaps[j];
                    const auto* samples = padded.data() + start + j + 1;

                    for (int i = 0; i < length; ++i)
                        interpolated[(size_t) i] += tap * samples[i];
                }

                for (int i = 0; i < length; ++i)
                    peak = juce::jmax (peak, std::abs (interpolated[(size_t) i]));
            }
        }
    }

    return toDb (peak);
}

juce::int64 countOvers (const juce::AudioBuffer<float>& audio)
{
    juce::int64 overs = 0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const auto* samples = audio.getReadPointer (channel);

        for (int i = 0; i < audio.getNumSamples(); ++i)
            overs += std::abs (samples[i]) > 1.0f ? 1 : 0;
    }

    return overs;
}

std::optional<int> findDelaySamples (const juce::AudioBuffer<float>& dry,
                                     const juce::AudioBuffer<float>& wet,
                                     int maxDelaySamples)
{
    const auto numChannels = juce::jmin (dry.getNumChannels(), wet.getNumChannels());
    const auto dryLength = dry.getNumSamples();
    const auto wetLength = wet.getNumSamples();

    if (numChannels == 0 || dryLength == 0 || wetLength == 0)
        return {};

    const auto maxDelay = juce::jlimit (0, wetLength - 1, maxDelaySamples);

    // The correlation is summed over segments of the dry signal, each against the wet signal from
    // the same start and maxDelay samples further, so an FFT of segment plus maxDelay gives every
    // lag from 0 to maxDelay without wrapping around.
    const auto wantedSegment = juce::jmin (dryLength, juce::jmax (1 << 16, 3 * (maxDelay + 1)));
    const auto fftOrder = juce::jmax (1, (int) std::ceil (std::log2 ((double) wantedSegment + maxDelay)));
    const auto fftSize = 1 << fftOrder;
    const auto segmentLength = fftSize - maxDelay;

    juce::dsp::FFT fft (fftOrder);
    std::vector<float> dryBins (2 * (size_t) fftSize), wetBins (2 * (size_t) fftSize);
    std::vector<double> correlation ((size_t) maxDelay + 1, 0.0);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (int start = 0; start < dryLength; start += segmentLength)
        {
            const auto dryCount = juce::jmin (segmentLength, dryLength - start);
            const auto wetCount = juce::jlimit (0, wetLength - start, dryCount + maxDelay);

            std::fill (dryBins.begin(), dryBins.end(), 0.0f);
            std::fill (wetBins.begin(), wetBins.end(), 0.0f);
            std::copy_n (dry.getReadPointer (channel, start), dryCount, dryBins.begin());

            if (wetCount > 0)
                std::copy_n (wet.getReadPointer (channel, start), wetCount, wetBins.begin());

            fft.performRealOnlyForwardTransform (dryBins.data(), true);
            fft.performRealOnlyForwardTransform (wetBins.data(), true);

            auto* dryComplex = reinterpret_cast<std::complex<float>*> (dryBins.data());
            const auto* wetComplex = reinterpret_cast<const std::complex<float>*> (wetBins.data());

            for (int bin = 0; bin <= fftSize / 2; ++bin)
                dryComplex[bin] = std::conj (dryComplex[bin]) * wetComplex[bin];

            fft.performRealOnlyInverseTransform (dryBins.data());

            for (int lag = 0; lag <= maxDelay; ++lag)
                correlation[(size_t) lag] += dryBins[(size_t) lag];
        }
    }

    const auto best = std::max_element (correlation.begin(), correlation.end());

    if (! (*best > 0.0))
        return {};

    return (int) std::distance (correlation.begin(), best);
}

std::optional<int> findDelaySamples (const juce::AudioBuffer<float>& dry,
                                     const juce::AudioBuffer<float>& wet,
                                     int minDelaySamples,
                                     int maxDelaySamples)
{
    if (minDelaySamples >= 0)
        return findDelaySamples (dry, wet, maxDelaySamples);

    // Wet running ahead by up to -minDelaySamples is wet behind by less once silence leads it.
    const auto lead = -minDelaySamples;
    juce::AudioBuffer<float> delayedWet (wet.getNumChannels(), wet.getNumSamples() + lead);
    delayedWet.clear();

    for (int channel = 0; channel < wet.getNumChannels(); ++channel)
        delayedWet.copyFrom (channel, lead, wet, channel, 0, wet.getNumSamples());

    const auto found = findDelaySamples (dry, delayedWet, maxDelaySamples + lead);

    if (! found)
        return {};

    return *found - lead;
}

juce::AudioBuffer<float> makeDifference (const juce::AudioBuffer<float>& dry,
                                         const juce::AudioBuffer<float>& wet,
                                         int delaySamples)
{
    const auto numChannels = juce::jmin (dry.getNumChannels(), wet.getNumChannels());
    const auto length = juce::jmax (0, juce::jmin (dry.getNumSamples(), wet.getNumSamples() - delaySamples));
    const auto silentStart = juce::jlimit (0, length, -delaySamples);
    juce::AudioBuffer<float> difference (numChannels, length);

    for (int channel = 0; channel < numChannels && length > 0; ++channel)
    {
        difference.clear (channel, 0, silentStart);
        difference.copyFrom (channel, silentStart, wet, channel, delaySamples + silentStart, length - silentStart);
        difference.addFrom (channel, 0, dry, channel, 0, length, -1.0f);
    }

    return difference;
}
} // namespace Measurements
