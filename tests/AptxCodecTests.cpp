/*
 * Checks the aptX stage against libfreeaptx driven directly through AptxCore: for both variants,
 * mono and stereo, blocks shorter and longer than the stage's 128-sample frame, and input beyond
 * full scale, the stage's output must equal the plain library stream delayed by the stage's
 * priming. Other tests require one latency of 238 at every rate and variant, require the sound to
 * lag by exactly that latency after a reset, and expect a variant change to be refused on the fly.
 */
#include "codecs/AptxCodec.h"

#include "LibraryStreamPrediction.h"
#include "SpeechAndDelay.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

namespace
{
using namespace testhelpers;

/** A square wave at exactly +1.5 and -1.5 on every channel, beyond full scale on both sides. */
juce::AudioBuffer<float> makeOverdrivenSquare (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, ((i + 17 * ch) / 40) % 2 == 0 ? 1.5f : -1.5f);
    return buffer;
}

struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    int variantChoice;
    bool overdriven;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class AptxRoundTripAtHostRate : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (AptxRoundTripAtHostRate, MatchesPlainLibfreeaptxDelayedByTheLatency)
{
    const auto& c = GetParam();
    // One second of samples at whichever rate the case runs.
    const auto numSamples = (int) c.sampleRate;
    auto signal = c.overdriven ? makeOverdrivenSquare (c.numChannels, numSamples) : TestSignals::makeMusicLike (c.numChannels, numSamples, c.sampleRate);
    const auto input = signal;

    // The variant choice is the index into AptxCodec::variants that the core below opens with.
    StageUnderTest aptx ("aptX", { { "aptxVariant", (float) c.variantChoice } }, c.sampleRate, c.numChannels);
    ASSERT_TRUE (aptx->isReady());
    processInBlocks (signal, c.blockSize, [&] (auto& block) { aptx.process (block); });

    // libfreeaptx through its core, four samples a call, with its first 90 samples withheld.
    AptxCore core;
    ASSERT_TRUE (core.open ({ AptxCodec::variants[c.variantChoice] }, (int) c.sampleRate, c.numChannels));
    // The stage's frame of codedFrameSize samples and the core's samplesPerFrame per call are
    // passed separately; the callback ignores the frame index and passes false on every call.
    const auto expected = predictFromLibraryStream (input, AptxCodec::codedFrameSize, AptxCore::samplesPerFrame, aptx.getPrimingSamples(),
                                                    [&] (int, const float* const* inputs, float* const* outputs) { return core.codeFrame (inputs, outputs, false); });

    // Half a second past the latency must carry sound above 0.05 RMS, so silent outputs can't
    // match trivially.
    ASSERT_GT (rms (expected.getReadPointer (0, aptx.getLatencySamples()), numSamples / 2), 0.05);
    EXPECT_TRUE (allFinite (signal));
    // Exact agreement to 1e-6 also covers the overdriven case, where the stage and the plain core
    // must clamp alike.
    expectSameSamples (signal, expected, 1.0e-6f);
}

// Both variants, mono and stereo, blocks shorter and longer than the stage's frame of 128.
INSTANTIATE_TEST_SUITE_P (Cases, AptxRoundTripAtHostRate,
                          ::testing::Values (RoundTripCase { "aptxStereoBlocksShorterThanAFrame", 48000.0, 2, 100, 0, false },
                                             RoundTripCase { "aptxMonoBlocksLongerThanAFrame", 44100.0, 1, 1000, 0, false },
                                             RoundTripCase { "aptxHdStereoBlocksLongerThanAFrame", 44100.0, 2, 512, 1, false },
                                             RoundTripCase { "aptxHdMonoBlocksOf64", 48000.0, 1, 64, 1, false },
                                             RoundTripCase { "aptxAt96kHz", 96000.0, 2, 4096, 0, false },
                                             RoundTripCase { "inputBeyondFullScaleIsClampedTo24Bits", 48000.0, 2, 256, 1, true }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (AptxCodec, BothVariantsReportOneLatencyAtEveryRate)
{
    // 128 of frame, 90 withheld and 16 of margin, plus the interpolators' 2 + 2: nothing is resampled.
    for (const auto sampleRate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int variant = 0; variant < 2; ++variant)
        {
            StageUnderTest aptx ("aptX", { { "aptxVariant", (float) variant } }, sampleRate, 2);
            EXPECT_TRUE (aptx->isReady());
            // 238 = 128 + 90 + 16 + 2 + 2.
            EXPECT_EQ (aptx.getLatencySamples(), 238) << sampleRate << " Hz, variant " << variant;
        }
}

TEST (AptxCodec, AfterAResetTheSoundLagsByTheLatencyAgain)
{
    // The decoder keeps 90 samples of the old input through a reset; they must not shift the stream.
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE ("variant " + juce::String (variant));
        constexpr double sampleRate = 48000.0;
        const auto numSamples = (int) sampleRate;
        const auto speech = speechAt (sampleRate, 2, numSamples, 0.1f);

        StageUnderTest aptx ("aptX", { { "aptxVariant", (float) variant } }, sampleRate, 2, 512);
        // 5000 = 39 x 128 + 8, so the reset falls part-way through a frame.
        auto before = TestSignals::makeNoise (2, 5000, 0.1f, 7);
        processInBlocks (before, 512, [&] (auto& block) { aptx.process (block); });
        aptx->reset();

        auto output = speech;
        processInBlocks (output, 512, [&] (auto& block) { aptx.process (block); });

        // The priming after the reset must be silent, so none of the 90 samples kept from before
        // it reach the output.
        EXPECT_TRUE (startsWithZeros (output, aptx.getPrimingSamples()));
        const auto latency = aptx.getLatencySamples();
        const auto measured = measureDelay (speech.getReadPointer (0), output.getReadPointer (0), numSamples / 2, numSamples / 2 - 1, latency + 200);
        EXPECT_NEAR (measured, latency, 1.0);
    }
}

TEST (AptxCodec, AnotherVariantNeedsANewStage)
{
    StageUnderTest aptx ("aptX", {}, 48000.0, 2);
    const auto& codec = codecTable()[(size_t) codecIndex ("aptX")];

    EXPECT_TRUE (aptx->takeSettings (codec.defaultSettings()));
    // The default variant is taken in place, but choice 1 needs a new stage.
    EXPECT_FALSE (aptx->takeSettings (codec.settingsWith ({ { "aptxVariant", 1.0f } })));
}
} // namespace
