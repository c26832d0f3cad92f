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
} // namespace testhelpers
