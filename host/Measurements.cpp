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

/** A real FFT of 2^order points through a complex FFT of half as many: the even samples go in as
    real parts and the odd ones as imaginary parts, and the two halves' spectra are parted again
    afterwards. JUCE's own real-only transform runs a complex FFT of the full size instead, at
    twice the cost. */
class RealFft
{
public:
    explicit RealFft (int order)
        : size (1 << order),
          half (size / 2),
          fft (order - 1),
          twiddles ((size_t) half),
          packed ((size_t) half),
          transformed ((size_t) half)
    {
        for (int k = 0; k < half; ++k)
            twiddles[(size_t) k] = std::polar (1.0f, (float) (-2.0 * juce::MathConstants<double>::pi * k / size));
    }

    /** The spectrum's bins 0 to size / 2 of size real samples. */
    void forward (const float* signal, std::complex<float>* spectrum)
    {
        for (int n = 0; n < half; ++n)
            packed[(size_t) n] = { signal[2 * n], signal[2 * n + 1] };

        fft.perform (packed.data(), transformed.data(), false);

        for (int k = 0; k <= half; ++k)
        {
            const auto a = transformed[(size_t) (k % half)];
            const auto b = std::conj (transformed[(size_t) ((half - k) % half)]);
            const auto evens = 0.5f * (a + b);
            const auto odds = std::complex<float> (0.0f, -0.5f) * (a - b);
            spectrum[k] = evens + (k < half ? twiddles[(size_t) k] : -1.0f) * odds;
        }
    }

    /** The size real samples whose spectrum's bins 0 to size / 2 these are. */
    void inverse (const std::complex<float>* spectrum, float* signal)
    {
        for (int k = 0; k < half; ++k)
        {
            const auto a = spectrum[k];
            const auto b = std::conj (spectrum[half - k]);
            const auto evens = 0.5f * (a + b);
            const auto odds = 0.5f * (a - b) * std::conj (twiddles[(size_t) k]);
            packed[(size_t) k] = evens + std::complex<float> (0.0f, 1.0f) * odds;
        }

        fft.perform (packed.data(), transformed.data(), true);

        for (int n = 0; n < half; ++n)
        {
            signal[2 * n] = transformed[(size_t) n].real();
            signal[2 * n + 1] = transformed[(size_t) n].imag();
        }
    }

private:
    const int size, half;
    juce::dsp::FFT fft;
    std::vector<std::complex<float>> twiddles, packed, transformed;
};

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
    // lag from 0 to maxDelay without wrapping around. The channels' cross spectra add up before
    // the one inverse transform a segment needs.
    const auto wantedSegment = juce::jmin (dryLength, juce::jmax (1 << 16, 3 * (maxDelay + 1)));
    const auto fftOrder = juce::jmax (2, (int) std::ceil (std::log2 ((double) wantedSegment + maxDelay)));
    const auto fftSize = 1 << fftOrder;
    const auto segmentLength = fftSize - maxDelay;
    const auto numBins = (size_t) fftSize / 2 + 1;

    RealFft fft (fftOrder);
    std::vector<float> samples ((size_t) fftSize), lags ((size_t) fftSize);
    std::vector<std::complex<float>> drySpectrum (numBins), wetSpectrum (numBins), crossSpectrum (numBins);
    std::vector<double> correlation ((size_t) maxDelay + 1, 0.0);

    for (int start = 0; start < dryLength; start += segmentLength)
    {
        const auto dryCount = juce::jmin (segmentLength, dryLength - start);
        const auto wetCount = juce::jlimit (0, wetLength - start, dryCount + maxDelay);
        std::fill (crossSpectrum.begin(), crossSpectrum.end(), std::complex<float>());

        for (int channel = 0; channel < numChannels; ++channel)
        {
            std::fill (samples.begin(), samples.end(), 0.0f);
            std::copy_n (dry.getReadPointer (channel, start), dryCount, samples.begin());
            fft.forward (samples.data(), drySpectrum.data());

            std::fill (samples.begin(), samples.end(), 0.0f);

            if (wetCount > 0)
                std::copy_n (wet.getReadPointer (channel, start), wetCount, samples.begin());

            fft.forward (samples.data(), wetSpectrum.data());

            for (size_t bin = 0; bin < numBins; ++bin)
                crossSpectrum[bin] += std::conj (drySpectrum[bin]) * wetSpectrum[bin];
        }

        fft.inverse (crossSpectrum.data(), lags.data());

        for (int lag = 0; lag <= maxDelay; ++lag)
            correlation[(size_t) lag] += lags[(size_t) lag];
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
