/*
 * Checks a Lagrange resampler against JUCE's LagrangeInterpolator. Noise is fed in chunks of
 * random length, each chunk's output buffer is sized by getMaxOutputsFrom, and the joined outputs
 * must match what JUCE gives, in one call, for the same number of outputs. A second test checks
 * that equal rates give an exact two-sample delay, and that reset makes a second pass repeat the
 * first.
 */
#include "codecs/LagrangeResampler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
struct RatePair
{
    double inputRateHz, outputRateHz;
};

std::vector<float> makeNoise (int numSamples)
{
    // A fixed seed makes the noise the same on every run, so any failure can be reproduced.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> amplitude (-1.0f, 1.0f);
    std::vector<float> noise ((size_t) numSamples);
    for (auto& sample : noise)
        sample = amplitude (random);
    return noise;
}

/** The reference: JUCE's Lagrange interpolator asked for the same number of outputs in one go. */
std::vector<float> resampleWithJuce (const std::vector<float>& input, double speedRatio, int numOutputs)
{
    juce::LagrangeInterpolator interpolator;
    std::vector<float> padded (input);
    // The resampler may emit an output or two more than input.size() / speedRatio. The 16 trailing
    // zeros keep the interpolator's reads for those last outputs inside the buffer.
    padded.resize (input.size() + 16, 0.0f);
    std::vector<float> output ((size_t) numOutputs);
    // speedRatio is the number of input samples consumed per output, for example 48000 / 8000 = 6.
    interpolator.process (speedRatio, padded.data(), output.data(), numOutputs);
    return output;
}
} // namespace

TEST (LagrangeResampler, MatchesJucesInterpolatorHoweverTheInputIsCut)
{
    // Whole rates with short and long periods, both directions, unity, and rates that are not whole.
    const RatePair pairs[] = {
        { 48000.0, 8000.0 }, { 8000.0, 48000.0 }, { 44100.0, 8000.0 }, { 8000.0, 44100.0 },
        { 16000.0, 48000.0 }, { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 22050.0, 16000.0 },
        { 192000.0, 8000.0 }, { 8000.0, 192000.0 }, { 48000.0, 48000.0 }, { 47999.5, 8000.0 }, { 8000.0, 44100.7 },
    };

    const auto input = makeNoise (20000);
    std::mt19937 random (11);
    // Zero-length chunks are included. This generator is not reseeded between rate pairs, so each
    // pair is cut at different points.
    std::uniform_int_distribution<int> chunkLength (0, 700);

    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (juce::String (pair.inputRateHz) + " -> " + juce::String (pair.outputRateHz) + " Hz");
        LagrangeResampler resampler;
        resampler.setRates (pair.inputRateHz, pair.outputRateHz);

        std::vector<float> output;
        for (int start = 0; start < (int) input.size();)
        {
            // The last chunk is clipped to what remains. For example, at start 19800 a draw of 500
            // gives 200.
            const auto length = juce::jmin (chunkLength (random), (int) input.size() - start);
            // getMaxOutputsFrom is the bound that process must never exceed; the next assert
            // checks it.
            std::vector<float> chunk ((size_t) resampler.getMaxOutputsFrom (length));
            const auto written = resampler.process (input.data() + start, length, chunk.data());
            ASSERT_LE (written, (int) chunk.size());
            output.insert (output.end(), chunk.begin(), chunk.begin() + written);
            start += length;
        }

        // Every output the input completes, and no more.
        const auto expectedCount = (double) input.size() * pair.outputRateHz / pair.inputRateHz;
        // For 48 kHz to 8 kHz this expects about 20000 × 8000 / 48000 ≈ 3333.3 outputs, allowing
        // two either way.
        EXPECT_NEAR ((double) output.size(), expectedCount, 2.0);

        // The reference is asked for exactly as many outputs as the resampler produced, so every
        // output is compared.
        const auto expected = resampleWithJuce (input, pair.inputRateHz / pair.outputRateHz, (int) output.size());
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_NEAR (output[i], expected[i], 2.0e-6f) << "output " << i;
    }
}

// At unity ratio the resampler must pass samples through unchanged, only shifted by two, and reset
// must restore its starting state.
TEST (LagrangeResampler, AtEqualRatesIsATwoSampleDelayAndRewindsOnReset)
{
    const auto input = makeNoise (1000);
    LagrangeResampler resampler;
    resampler.setRates (44100.0, 44100.0);

    for (int pass = 0; pass < 2; ++pass)
    {
        std::vector<float> output (input.size() + 2);
        // Cutting after 3 samples makes the two-sample history cross a call boundary. The second
        // call writes where the first stopped.
        auto written = resampler.process (input.data(), 3, output.data());
        written += resampler.process (input.data() + 3, (int) input.size() - 3, output.data() + written);
        ASSERT_EQ (written, (int) input.size());

        EXPECT_EQ (output[0], 0.0f);
        EXPECT_EQ (output[1], 0.0f);
        // Exact equality: output[2] must be input[0], and so on to the end.
        for (size_t i = 2; i < input.size(); ++i)
            ASSERT_EQ (output[i], input[i - 2]) << "pass " << pass << " sample " << i;

        // The second pass must reproduce the first bit for bit, including the two leading zeros.
        resampler.reset();
    }
}
