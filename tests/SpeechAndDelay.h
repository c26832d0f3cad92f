#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** Real speech for tests (a spoken passage that espeak-ng writes at build time), the delay
    between two signals by cross-correlation, and how much of a signal lies above a frequency. */
namespace testhelpers
{
/** The spoken passage as the build wrote it: mono, 16-bit, at its own rate. */
struct Recording
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

inline const Recording& spokenPassage()
{
    static const Recording recording = [] {
        Recording result;
        juce::MemoryBlock data;
        if (! juce::File (RASPLET_TEST_SPEECH).loadFileAsData (data) || data.getSize() < 44)
            return result;

        // A canonical 16-bit mono WAV: the chunks are walked to the "data" one.
        const auto* bytes = static_cast<const unsigned char*> (data.getData());
        auto readInt = [&] (size_t at, int size) {
            unsigned value = 0;
            for (int i = size - 1; i >= 0; --i)
                value = (value << 8) | bytes[at + (size_t) i];
            return value;
        };

        result.sampleRate = (double) readInt (24, 4);
        for (size_t at = 12; at + 8 <= data.getSize();)
        {
            const auto size = (size_t) readInt (at + 4, 4);
            if (std::memcmp (bytes + at, "data", 4) == 0)
            {
                const auto count = juce::jmin (size, data.getSize() - at - 8) / 2;
                for (size_t i = 0; i < count; ++i)
                    result.samples.push_back ((float) (int16_t) readInt (at + 8 + 2 * i, 2) / 32768.0f);
                break;
            }
            at += 8 + size + (size & 1);
        }
        return result;
    }();
    return recording;
}

/**
    The passage at another rate (band-limited to the lower of the two Nyquist rates, so that a
    rate below its own does not alias, and to bandwidthHz where one is given), repeated to at
    least numSamples and scaled to the RMS level, on every channel.
*/
inline juce::AudioBuffer<float> speechAt (double sampleRate, int numChannels, int numSamples, float rmsLevel = 0.1f,
                                          double bandwidthHz = 0.0)
{
    const auto& passage = spokenPassage();
    EXPECT_FALSE (passage.samples.empty()) << "no spoken passage at " << RASPLET_TEST_SPEECH;
    juce::AudioBuffer<float> result (numChannels, numSamples);
    result.clear();
    if (passage.samples.empty())
        return result;

    auto source = passage.samples;
    const auto cutoffHz = juce::jmin (0.45 * sampleRate, bandwidthHz > 0.0 ? bandwidthHz : passage.sampleRate);
    if (cutoffHz < 0.45 * passage.sampleRate)
    {
        // A windowed-sinc lowpass before dropping samples, or where only a band is wanted.
        const auto cutoff = cutoffHz / passage.sampleRate;
        constexpr int halfLength = 64;
        std::vector<float> taps (2 * halfLength + 1);
        for (int k = -halfLength; k <= halfLength; ++k)
        {
            const auto x = juce::MathConstants<double>::pi * k;
            const auto sinc = k == 0 ? 2.0 * cutoff : std::sin (2.0 * cutoff * x) / x;
            const auto window = 0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * k / (halfLength + 1));
            taps[(size_t) (k + halfLength)] = (float) (sinc * window);
        }
        std::vector<float> filtered (source.size(), 0.0f);
        for (size_t i = 0; i < source.size(); ++i)
        {
            double sum = 0.0;
            for (int k = -halfLength; k <= halfLength; ++k)
            {
                const auto j = (long) i + k;
                if (j >= 0 && j < (long) source.size())
                    sum += (double) taps[(size_t) (k + halfLength)] * source[(size_t) j];
            }
            filtered[i] = (float) sum;
        }
        source = std::move (filtered);
    }

    const auto ratio = passage.sampleRate / sampleRate;
    const auto converted = (int) std::floor ((double) source.size() / ratio) - 8;
    std::vector<float> speech ((size_t) juce::jmax (converted, 1));
    juce::LagrangeInterpolator interpolator;
    interpolator.process (ratio, source.data(), speech.data(), (int) speech.size());

    double sum = 0.0;
    for (auto x : speech)
        sum += (double) x * x;
    const auto gain = sum > 0.0 ? rmsLevel / (float) std::sqrt (sum / (double) speech.size()) : 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            result.setSample (ch, i, gain * speech[(size_t) i % speech.size()]);
    return result;
}

/**
    Where output best matches input: the lag, in samples and to a fraction of one, of the peak of
    their cross-correlation over [start, start + length) of the output, searched from 0 to maxLag.
    The cross-spectrum is partly whitened first (its magnitude raised to 1 - whitening), so that the
    peak is sharp and a codec's colouring of the low end, where speech has most of its energy,
    cannot pull it; whitening 0 is the plain correlation.
    The plain normalised correlation at that lag (1 for an exact copy) goes to peakHeight when asked for.
*/
inline double measureDelay (const float* input, const float* output, int start, int length, int maxLag,
                            double* peakHeight = nullptr, double whitening = 0.5)
{
    const auto order = juce::jmax (1, (int) std::ceil (std::log2 ((double) (length + maxLag) * 2.0)));
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<juce::dsp::Complex<float>> a ((size_t) size), b ((size_t) size), spectrumA ((size_t) size), spectrumB ((size_t) size);

    // The output window against the input from maxLag before it.
    const auto inputStart = start - maxLag;
    for (int i = 0; i < length + maxLag; ++i)
    {
        const auto at = inputStart + i;
        a[(size_t) i] = at >= 0 ? input[at] : 0.0f;
    }
    for (int i = 0; i < length; ++i)
        b[(size_t) i] = output[start + i];

    fft.perform (a.data(), spectrumA.data(), false);
    fft.perform (b.data(), spectrumB.data(), false);
    for (size_t k = 0; k < (size_t) size; ++k)
    {
        const auto cross = std::conj (spectrumA[k]) * spectrumB[k];
        const auto magnitude = std::pow ((double) std::abs (cross), whitening);
        spectrumA[k] = magnitude > 1.0e-30 ? cross / (float) magnitude : juce::dsp::Complex<float> {};
    }
    fft.perform (spectrumA.data(), a.data(), true);

    // a[m] now holds sum_i output[start + i] * input[inputStart + i - m], at circular lag m; the
    // delay d aligns output[start + i] with input[start + i - d], that is m = d - maxLag mod size.
    auto correlationAt = [&] (int delay) { return (double) a[(size_t) ((delay - maxLag + size) % size)].real(); };

    int best = 0;
    for (int delay = 1; delay <= maxLag; ++delay)
        if (correlationAt (delay) > correlationAt (best))
            best = delay;

    if (peakHeight != nullptr)
    {
        double product = 0.0, outputEnergy = 0.0, inputEnergy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const auto at = start + i - best;
            const auto x = at >= 0 ? (double) input[at] : 0.0;
            product += x * output[start + i];
            outputEnergy += (double) output[start + i] * output[start + i];
            inputEnergy += x * x;
        }
        *peakHeight = outputEnergy > 0.0 && inputEnergy > 0.0 ? product / std::sqrt (outputEnergy * inputEnergy) : 0.0;
    }

    if (best == 0 || best == maxLag)
        return best;

    const auto left = correlationAt (best - 1), centre = correlationAt (best), right = correlationAt (best + 1);
    const auto curvature = left - 2.0 * centre + right;
    return curvature < 0.0 ? best + 0.5 * (left - right) / curvature : (double) best;
}

/** Share of the signal's energy above cutoffHz, from half-overlapping Hann-windowed spectra. */
inline double energyShareAbove (const float* data, int numSamples, double sampleRate, double cutoffHz)
{
    constexpr int order = 12;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> work (2 * size);
    double above = 0.0, total = 0.0;

    for (int start = 0; start + size <= numSamples; start += size / 2)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        std::copy_n (data + start, size, work.begin());
        window.multiplyWithWindowingTable (work.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (work.data());

        for (int bin = 1; bin <= size / 2; ++bin)
        {
            const auto power = (double) work[(size_t) bin] * work[(size_t) bin];
            total += power;
            if (bin * sampleRate / size > cutoffHz)
                above += power;
        }
    }

    return total > 0.0 ? above / total : 0.0;
}
} // namespace testhelpers
