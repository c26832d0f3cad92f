#include "Measurements.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
/** wet is dry delayed by delaySamples and scaled, over the same length. */
juce::AudioBuffer<float> delayedCopy (const juce::AudioBuffer<float>& dry, int delaySamples, float gain)
{
    juce::AudioBuffer<float> wet (dry.getNumChannels(), dry.getNumSamples());
    wet.clear();

    for (int channel = 0; channel < dry.getNumChannels(); ++channel)
        wet.addFrom (channel, delaySamples, dry, channel, 0, dry.getNumSamples() - delaySamples, gain);

    return wet;
}
} // namespace

TEST (TrueDelay, FindsTheDelayOfADelayedCopyOfNoiseExactly)
{
    struct Case
    {
        int numChannels, numSamples, delaySamples, minDelaySamples, maxDelaySamples;
        float gain;
    };

    const Case cases[] = {
        { 1, 48000, 0, 0, 4800, 1.0f },
        { 2, 48000, 1, 0, 4800, 1.0f },
        { 2, 48000, 1234, 0, 4800, 0.25f },
        { 1, 48000, 4800, 0, 4800, 1.0f },     // at the very end of the search
        { 2, 300000, 5000, 0, 17000, 1.0f },   // spans several correlation segments
        { 2, 48000, -300, -4800, 4800, 1.0f }, // the output runs ahead of the input
        { 1, 48000, -4800, -4800, 100, 0.5f }, // at the very start of the search
        { 2, 100000, 2, -24000, 24000, 1.0f }, // a compensated output's search
    };

    for (size_t index = 0; index < std::size (cases); ++index)
    {
        const auto& c = cases[index];
        const auto seed = (juce::int64) (100 + index);
        SCOPED_TRACE ("delay " + juce::String (c.delaySamples) + ", " + juce::String (c.numSamples) + " samples, seed " + juce::String (seed));

        // A wet signal ahead of the dry one is the dry one delayed the other way round.
        const auto noise = TestSignals::makeNoise (c.numChannels, c.numSamples, 0.5f, seed);
        const auto dry = c.delaySamples >= 0 ? noise : delayedCopy (noise, -c.delaySamples, 1.0f);
        const auto wet = c.delaySamples >= 0 ? delayedCopy (noise, c.delaySamples, c.gain) : delayedCopy (noise, 0, c.gain);

        const auto found = c.minDelaySamples < 0 ? Measurements::findDelaySamples (dry, wet, c.minDelaySamples, c.maxDelaySamples)
                                                 : Measurements::findDelaySamples (dry, wet, c.maxDelaySamples);
        ASSERT_TRUE (found.has_value());
        EXPECT_EQ (*found, c.delaySamples);

        // Aligned by that delay, an unscaled copy leaves nothing but the samples it lacks: at the
        // end when it runs behind, at the start (wet counts as silent there) when it runs ahead.
        const auto difference = Measurements::makeDifference (dry, wet, c.delaySamples);
        ASSERT_EQ (difference.getNumSamples(), c.numSamples - juce::jmax (0, c.delaySamples));
        ASSERT_EQ (difference.getNumChannels(), c.numChannels);
        const auto lacking = juce::jmax (0, -c.delaySamples);

        if (c.gain == 1.0f)
        {
            EXPECT_EQ (difference.getMagnitude (lacking, difference.getNumSamples() - lacking), 0.0f);
        }
    }
}

TEST (TrueDelay, IsNotFoundWhereThereIsNothingToCorrelate)
{
    const auto noise = TestSignals::makeNoise (2, 4800, 0.5f, 7);
    juce::AudioBuffer<float> silence (2, 4800), empty (2, 0);
    silence.clear();

    EXPECT_FALSE (Measurements::findDelaySamples (silence, noise, 480).has_value());
    EXPECT_FALSE (Measurements::findDelaySamples (noise, silence, 480).has_value());
    EXPECT_FALSE (Measurements::findDelaySamples (empty, empty, 480).has_value());
}

TEST (TruePeak, FindsCrestsBetweenSamplesAndNeverReadsBelowTheSamplePeak)
{
    constexpr double sampleRateHz = 48000.0;
    const auto quarterRate = sampleRateHz / 4.0;
    const auto pi = juce::MathConstants<double>::pi;

    struct Case
    {
        const char* name;
        double frequencyHz, phase;
        float samplePeakDb, truePeakDb;
    };

    const Case cases[] = {
        // Four samples per cycle at 45, 135, 225 and 315 degrees: every sample 3 dB under the crest.
        { "quarter rate, off the crests", quarterRate, pi / 4.0, -3.01f, 0.0f },
        { "quarter rate, on the crests", quarterRate, pi / 2.0, 0.0f, 0.0f },
        { "slow sine", 997.0, 0.3, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> sine (1, (int) sampleRateHz);

        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (0, i, (float) std::sin (testhelpers::twoPi * c.frequencyHz * i / sampleRateHz + c.phase));

        // Short fades, so the start and end are not steps that ring.
        sine.applyGainRamp (0, 0, 480, 0.0f, 1.0f);
        sine.applyGainRamp (0, sine.getNumSamples() - 480, 480, 1.0f, 0.0f);

        const auto samplePeakDb = juce::Decibels::gainToDecibels (sine.getMagnitude (0, sine.getNumSamples()), -1000.0f);
        const auto truePeakDb = Measurements::truePeakDb (sine);

        EXPECT_NEAR (samplePeakDb, c.samplePeakDb, 0.05f);
        EXPECT_NEAR (truePeakDb, c.truePeakDb, 0.05f);
        EXPECT_GE (truePeakDb, samplePeakDb);
    }

    juce::AudioBuffer<float> silence (2, 100), empty (2, 0);
    silence.clear();
    EXPECT_TRUE (std::isinf (Measurements::truePeakDb (silence)));
    EXPECT_TRUE (std::isinf (Measurements::truePeakDb (empty)));
}
