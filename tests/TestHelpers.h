#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace testhelpers
{
inline constexpr double twoPi = 6.283185307179586;

/** Fills every channel with a sine; channel k is shifted by k quarter periods so channels differ. */
inline void fillSine (juce::AudioBuffer<float>& buffer, double frequencyHz, double sampleRate,
                      float amplitude, int64_t startSample = 0)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (twoPi * frequencyHz * (double) (startSample + i) / sampleRate + ch * 1.5707963));
}

inline juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequencyHz,
                                          double sampleRate, float amplitude, int64_t startSample = 0)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    fillSine (buffer, frequencyHz, sampleRate, amplitude, startSample);
    return buffer;
}

/** White noise from a fixed seed; the seed is part of every failure message via SCOPED_TRACE. */
inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

/** Runs a long buffer through `process` in blocks of the given size, in place. */
template <typename Process>
void processInBlocks (juce::AudioBuffer<float>& signal, int blockSize, Process&& process)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        process (block);
    }
}

/** Each LagrangeInterpolator of a frame codec delays by two samples at a ratio of exactly 1. */
inline constexpr int interpolatorDelay = 2;

/**
    Speech-like test material: a glottal pulse train on a slowly gliding pitch, shaped by
    formant resonators (including a broad one near 5 kHz, as in fricatives) and a syllable-rate
    envelope. Every channel carries the same signal; formants above 0.45 of the rate are left out.
*/
inline juce::AudioBuffer<float> makeSpeechLike (int numChannels, int numSamples, double sampleRate, float rmsLevel = 0.1f)
{
    struct Formant
    {
        double hz, bandwidthHz, gain;
    };
    const Formant formants[] = { { 650.0, 80.0, 1.0 }, { 1150.0, 90.0, 0.6 }, { 2500.0, 120.0, 0.3 }, { 3400.0, 150.0, 0.2 }, { 5200.0, 600.0, 1.5 } };

    std::vector<double> pulses ((size_t) numSamples, 0.0);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRate;
        const auto pitchHz = 120.0 + 25.0 * std::sin (twoPi * 0.7 * t);
        phase += pitchHz / sampleRate;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            pulses[(size_t) i] = 1.0;
        }
    }

    std::vector<float> speech ((size_t) numSamples, 0.0f);
    for (const auto& f : formants)
    {
        if (f.hz > 0.45 * sampleRate)
            continue;
        const auto r = std::exp (-juce::MathConstants<double>::pi * f.bandwidthHz / sampleRate);
        const auto a1 = 2.0 * r * std::cos (twoPi * f.hz / sampleRate), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = (1.0 - r) * pulses[(size_t) i] + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            speech[(size_t) i] += (float) (f.gain * y);
        }
    }

    for (int i = 0; i < numSamples; ++i)
        speech[(size_t) i] *= (float) (0.6 + 0.4 * std::sin (twoPi * 4.0 * i / sampleRate));

    double sum = 0.0;
    for (auto x : speech)
        sum += (double) x * x;
    const auto scale = numSamples > 0 && sum > 0.0 ? rmsLevel / (float) std::sqrt (sum / numSamples) : 0.0f;

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, scale * speech[(size_t) i]);
    return buffer;
}

/**
    What a per-channel frame codec adapter outputs at a host rate equal to its codec rate, where
    resampling is a plain delay: over input samples [segmentStart, segmentEnd) of a stream that
    (re)started at segmentStart, latencySamples zeros, then every frame it cuts from that stretch
    (a frame is cut once frameSize + 8 samples wait), behind both interpolators' delays.

    codeFrame (frameIndex, channel, samples) codes one channel's frame in place with the library
    itself; it is called for channel 0 first in every frame.
*/
template <typename CodeFrame>
void predictUnityRatioSegment (const juce::AudioBuffer<float>& input, int segmentStart, int segmentEnd, int frameSize,
                               int latencySamples, juce::AudioBuffer<float>& expected, CodeFrame&& codeFrame)
{
    const auto framesCut = (segmentEnd - segmentStart - 8) / frameSize;
    const auto outputStart = segmentStart + latencySamples + interpolatorDelay;
    std::vector<float> samples ((size_t) frameSize);

    expected.clear (segmentStart, segmentEnd - segmentStart);

    for (int frameIndex = 0; frameIndex < framesCut; ++frameIndex)
    {
        const auto frameStart = frameIndex * frameSize;

        for (int ch = 0; ch < input.getNumChannels(); ++ch)
        {
            for (int i = 0; i < frameSize; ++i)
            {
                const auto t = segmentStart + frameStart + i - interpolatorDelay;
                samples[(size_t) i] = t >= segmentStart ? input.getSample (ch, t) : 0.0f;
            }

            codeFrame (frameIndex, ch, samples.data());

            for (int i = 0; i < frameSize && outputStart + frameStart + i < segmentEnd; ++i)
                expected.setSample (ch, outputStart + frameStart + i, samples[(size_t) i]);
        }
    }
}

/** Fails at the first sample that differs by more than the tolerance (NaN always differs), naming where. */
inline void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, float tolerance)
{
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (! (std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)) <= tolerance))
            {
                ADD_FAILURE() << "first difference at channel " << ch << ", sample " << i << ": "
                              << actual.getSample (ch, i) << " instead of " << expected.getSample (ch, i);
                return;
            }
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

/** True when every channel starts with numZeros exact zeros. */
inline bool startsWithZeros (const juce::AudioBuffer<float>& buffer, int numZeros)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numZeros; ++i)
            if (buffer.getSample (ch, i) != 0.0f)
                return false;
    return true;
}

inline double rms (const float* data, int numSamples)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];
    return numSamples > 0 ? std::sqrt (sum / numSamples) : 0.0;
}

/** Frequency of the strongest bin of a plain DFT scan between lowHz and highHz, in 1 Hz steps. */
inline double dominantFrequency (const float* data, int numSamples, double sampleRate, double lowHz, double highHz)
{
    double bestHz = lowHz, bestPower = -1.0;
    for (double hz = lowHz; hz <= highHz; hz += 1.0)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            re += data[i] * std::cos (twoPi * hz * i / sampleRate);
            im -= data[i] * std::sin (twoPi * hz * i / sampleRate);
        }
        const auto power = re * re + im * im;
        if (power > bestPower)
        {
            bestPower = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

/** Quiet noise under three partials: something every codec has to work at. */
inline juce::AudioBuffer<float> makeMusicLike (int numChannels, int numSamples, double sampleRate)
{
    auto signal = makeNoise (numChannels, numSamples, 0.05f, 20240611);
    for (const auto hz : { 220.0, 331.0, 1250.0 })
    {
        const auto partial = makeSine (numChannels, numSamples, hz, sampleRate, 0.15f);
        for (int ch = 0; ch < numChannels; ++ch)
            signal.addFrom (ch, 0, partial, ch, 0, numSamples);
    }
    return signal;
}

} // namespace testhelpers
