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

/** Fails at the first sample that differs by more than the tolerance (NaN always differs). */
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
} // namespace testhelpers
