/*
 * Draws the hostile and ordinary inputs the harness feeds a plug-in, each from the caller's
 * juce::Random so that a seed replays the same sequence: the kind of each block and its samples,
 * sample rates, block sizes, channel counts and a scrambled transport. InputGenerator keeps one
 * sine oscillator across calls so the ordinary signal stays continuous between blocks, while every
 * other kind is written fresh. setLayout applies the same mono or stereo set to the first input
 * and output bus and reports whether the instance accepted it.
 */
#include "FuzzInputs.h"

#include <cmath>
#include <limits>

namespace fuzz
{
namespace
{
// Rates that hosts commonly use; drawSampleRate picks from these three times in four.
constexpr double commonSampleRates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0,
                                         48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
} // namespace

InputKind drawInputKind (juce::Random& rng)
{
    // Shares out of 100: silence 10, clearedBuffer 5, noise 20, dc 10, subnormal 10,
    // beyondFullScale 10, sine 25, nonFinite 10.
    const auto roll = rng.nextInt (100);

    if (roll < 10)
        return InputKind::silence;
    if (roll < 15)
        return InputKind::clearedBuffer;
    if (roll < 35)
        return InputKind::noise;
    if (roll < 45)
        return InputKind::dc;
    if (roll < 55)
        return InputKind::subnormal;
    if (roll < 65)
        return InputKind::beyondFullScale;
    if (roll < 90)
        return InputKind::sine;
    return InputKind::nonFinite;
}

// Only nonFinite returns false; every other kind, including subnormal and ±10 samples, is finite.
bool InputGenerator::fill (juce::AudioBuffer<float>& block, InputKind kind, juce::Random& rng)
{
    const auto numSamples = block.getNumSamples();
    const auto numChannels = block.getNumChannels();

    switch (kind)
    {
        case InputKind::silence:
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::clear (block.getWritePointer (ch), numSamples);
            return true;

        case InputKind::clearedBuffer:
            block.clear();
            return true;

        case InputKind::noise:
            TestSignals::fillNoise (block, 1.0f, rng);
            return true;

        case InputKind::dc:
        {
            // Half the time exactly +1 or -1, otherwise uniform in [-1, 1).
            const auto level = rng.nextBool() ? (rng.nextBool() ? 1.0f : -1.0f) : 2.0f * rng.nextFloat() - 1.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), level, numSamples);
            return true;
        }

        // Multiples of the smallest denormal from -500 to 499, so the block mixes signs and
        // includes the occasional exact zero.
        case InputKind::subnormal:
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, std::numeric_limits<float>::denorm_min() * (float) (rng.nextInt (1000) - 500));
            return true;

        case InputKind::beyondFullScale:
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, rng.nextBool() ? 10.0f : -10.0f);
            return true;

        case InputKind::sine:
            sine.fill (block);
            return true;

        case InputKind::nonFinite:
        {
            const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity() };

            for (int ch = 0; ch < numChannels; ++ch)
            {
                // One channel in four is poisoned throughout; the rest get a NaN or infinity at
                // about one sample in eight, among samples in [-1, 1).
                const auto wholeChannel = rng.nextInt (4) == 0;
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, wholeChannel || rng.nextInt (8) == 0 ? poison[rng.nextInt (3)] : 2.0f * rng.nextFloat() - 1.0f);
            }

            // A one-sample block must still carry a bad sample.
            block.setSample (rng.nextInt (numChannels), rng.nextInt (numSamples), poison[rng.nextInt (3)]);
            return false;
        }
    }

    return true;
}

double drawSampleRate (juce::Random& rng)
{
    // nextInt (184001) yields 0..184000, so the rate is any whole number from 8000 to 192000 Hz.
    if (rng.nextInt (4) == 0)
        return 8000.0 + (double) rng.nextInt (184001);
    return commonSampleRates[rng.nextInt ((int) std::size (commonSampleRates))];
}

int drawBlockSize (juce::Random& rng, int largest)
{
    // Powers of two three times in ten, one to eight samples once in ten, otherwise uniform; every
    // result lies in 1..largest.
    const auto roll = rng.nextInt (10);

    // 1 << 0..12 spans 1 to 4096 and is then clamped to largest.
    if (roll < 3)
        return juce::jmin (largest, 1 << rng.nextInt (13));
    if (roll < 4)
        return juce::jmin (largest, 1 + rng.nextInt (8));
    return 1 + rng.nextInt (largest);
}

int drawPlayBlockSize (juce::Random& rng, int preparedMaximum, bool allowBeyondPreparedMaximum)
{
    // One draw in five may go up to largestBlock, past what prepareToPlay was told.
    if (allowBeyondPreparedMaximum && rng.nextInt (5) == 0)
        return drawBlockSize (rng, largestBlock);
    return drawBlockSize (rng, preparedMaximum);
}

int drawNumChannels (juce::Random& rng)
{
    return rng.nextBool() ? 2 : 1;
}

bool setLayout (juce::AudioProcessor& instance, int numChannels)
{
    auto layout = instance.getBusesLayout();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    // Returns false before touching the layout when either main bus is missing.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.getChannelSet (true, 0) = set;
    layout.getChannelSet (false, 0) = set;
    return instance.setBusesLayout (layout);
}

void FuzzPlayHead::scramble (juce::Random& rng, int numSamples, double sampleRate)
{
    const auto roll = rng.nextInt (100);

    // One call in five reports no position at all.
    if (roll < 20)
    {
        position = {};
        return;
    }

    PositionInfo info;
    const double oddValues[] = { 0.0, -1.0, 1.0e300, -1.0e300, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity() };
    const auto odd = [&] { return oddValues[rng.nextInt ((int) std::size (oddValues))]; };

    if (roll < 90)
    {
        // The tempo is redrawn from 20 to 300 bpm one time in ten, otherwise kept. ppq advances by
        // the beats in this block: 512 samples at 48000 Hz and 120 bpm add 512 / 48000 * 2 ≈
        // 0.0213.
        bpm = rng.nextInt (10) == 0 ? 20.0 + 280.0 * rng.nextDouble() : bpm;
        ppq += (double) numSamples / sampleRate * bpm / 60.0;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
    }
    else
    {
        // One call in ten sets tempo and position each with probability one half, from zero, -1,
        // ±1e300, NaN or infinity; isPlaying stays unset here.
        if (rng.nextBool())
            info.setBpm (odd());
        if (rng.nextBool())
            info.setPpqPosition (odd());
    }

    position = info;
}
} // namespace fuzz
