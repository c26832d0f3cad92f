#pragma once

#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace testhelpers
{
inline constexpr double twoPi = 6.283185307179586;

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

/** Each interpolator of a frame codec delays by two samples at a ratio of exactly 1. */
inline constexpr int interpolatorDelay = 2;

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

} // namespace testhelpers
