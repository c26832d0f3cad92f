/*
 * Checks the AAC stage against libavcodec's AAC coder driven one frame at a time through AacCore.
 * Each round-trip case processes a signal through the stage in host-sized blocks, then predicts
 * the same output from the plain library stream delayed by the stage's own priming, and requires
 * the two to agree within 1e-6. Further tests pin the latency reported at each host rate for every
 * bitrate and lowpass, the clamping of hot and non-finite input, the delay after a reset and above
 * 96 kHz, and which settings the stage refuses to take on the fly.
 */
#include "codecs/AacCodec.h"

#include "LibraryStreamPrediction.h"
#include "SpeechAndDelay.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

namespace
{
using namespace testhelpers;

/** libavcodec's AAC encoder and decoder driven directly through their core, one call per frame. */
juce::AudioBuffer<float> plainAacRoundTrip (const juce::AudioBuffer<float>& input, double sampleRate, int bitrateKbps, int lowpassHz,
                                            int primingSamples)
{
    // The core takes the lowpass in Hz, not the stage's choice index, so callers map the index
    // through AacCodec::lowpassHzValues first; a failed open is reported without ending the test.
    AacCore core;
    EXPECT_TRUE (core.open ({ bitrateKbps, lowpassHz }, (int) sampleRate, input.getNumChannels()));

    // Input and output frame sizes are both one AAC frame, so every callback codes exactly one
    // frame; the frame index is ignored and the last flag is false on every call.
    return predictFromLibraryStream (input, AacCore::samplesPerFrame, AacCore::samplesPerFrame, primingSamples,
                                     [&] (int, const float* const* inputs, float* const* outputs) { return core.codeFrame (inputs, outputs, false); });
}

// One round-trip case: lowpassChoice is the index the aacLowpass parameter takes, and blockSize is
// the host block the stage is fed in.
struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    int bitrateKbps;
    int lowpassChoice;
};

// Lets the test framework name a failing case by its name field instead of dumping its bytes.
void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class AacRoundTripAtCodecRate : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (AacRoundTripAtCodecRate, MatchesPlainLibavcodecDelayedByTheLatency)
{
    const auto& c = GetParam();
    auto signal = TestSignals::makeMusicLike (c.numChannels, (int) (2.0 * c.sampleRate), c.sampleRate);
    // A copy of the untouched input, since processInBlocks overwrites signal with the stage's
    // output.
    const auto input = signal;

    StageUnderTest aac ("AAC", { { "aacBitrate", (float) c.bitrateKbps }, { "aacLowpass", (float) c.lowpassChoice } }, c.sampleRate, c.numChannels);
    ASSERT_TRUE (aac->isReady());
    // The priming is read from the stage and handed to the prediction, so both streams are delayed
    // by the same amount.
    const auto priming = aac.getPrimingSamples();
    processInBlocks (signal, c.blockSize, [&] (auto& block) { aac.process (block); });

    const auto expected = plainAacRoundTrip (input, c.sampleRate, c.bitrateKbps, AacCodec::lowpassHzValues[c.lowpassChoice], priming);

    // Half a second past the latency must carry sound above 0.01 RMS, so a silent stage can't
    // match a silent prediction.
    ASSERT_GT (rms (expected.getReadPointer (0, aac.getLatencySamples()), (int) c.sampleRate / 2), 0.01);
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

// Every lowpass choice, the bitrate's ends, mono and stereo, blocks shorter and longer than a frame.
INSTANTIATE_TEST_SUITE_P (Cases, AacRoundTripAtCodecRate,
                          ::testing::Values (RoundTripCase { "defaultsStereoBlocksShorterThanAFrame", 48000.0, 2, 300, 128, 0 },
                                             RoundTripCase { "monoBlocksLongerThanAFrame", 44100.0, 1, 2500, 128, 1 },
                                             RoundTripCase { "lowestBitrateStereo", 44100.0, 2, 512, 32, 2 },
                                             RoundTripCase { "highestBitrateStereo", 48000.0, 2, 1024, 320, 3 },
                                             RoundTripCase { "monoBlocksOf64", 44100.0, 1, 64, 64, 4 },
                                             RoundTripCase { "stereoBlocksOf4000", 48000.0, 2, 4000, 96, 5 },
                                             RoundTripCase { "stereoOddBlocks", 44100.0, 2, 777, 192, 6 },
                                             RoundTripCase { "lowpassAboveTheRatesNyquist", 8000.0, 2, 512, 320, 7 },
                                             RoundTripCase { "highestRate", 96000.0, 1, 1500, 256, 7 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (AacCodec, HotAndNonFiniteInputCodesAsItsClampSoNoFrameIsLost)
{
    // libavcodec refuses a frame with samples of about 1e10 and up; the stage clamps them first.
    constexpr double sampleRate = 48000.0;
    auto signal = TestSignals::makeMusicLike (2, 48000, sampleRate);
    for (int i = 10000; i < 12000; ++i)
    {
        // Channel 0 switches every 40 samples between 1e20 and -1e30; channel 1 is infinity on
        // every third sample and NaN otherwise.
        signal.setSample (0, i, (i / 40) % 2 == 0 ? 1.0e20f : -1.0e30f);
        signal.setSample (1, i, i % 3 == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN());
    }

    auto clamped = signal;
    for (int i = 10000; i < 12000; ++i)
    {
        // The expected clamp keeps the sign of finite hot samples at maxInputMagnitude and turns
        // both infinity and NaN into silence.
        clamped.setSample (0, i, (i / 40) % 2 == 0 ? AacCodec::maxInputMagnitude : -AacCodec::maxInputMagnitude);
        clamped.setSample (1, i, 0.0f);
    }

    StageUnderTest aac ("AAC", {}, sampleRate, 2);
    processInBlocks (signal, 512, [&] (auto& block) { aac.process (block); });

    // The stage was built with default settings, so this prediction holds only while those code
    // the same as 128 kbps with a lowpass of 0.
    const auto expected = plainAacRoundTrip (clamped, sampleRate, 128, 0, aac.getPrimingSamples());
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

struct RateCase
{
    double hostRate;
    int codecRate;
    /** The priming (two frames and 16) plus the encoder's padding of 1024 and both interpolators. */
    int expectedLatency;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.hostRate << " Hz";
}

class AacAtHostRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (AacAtHostRate, CodesAtAnAacRateWithOneLatencyForEverySetting)
{
    const auto [hostRate, codecRate, expectedLatency] = GetParam();
    // The host rate maps to the rate the codec runs at; native rates map to themselves, 50 kHz to
    // 64 kHz and rates above 96 kHz to 96 kHz.
    EXPECT_EQ (AacCodec::codecRateFor (hostRate), codecRate);

    // Three bitrates across the range and every lowpass: the reported latency must not depend on
    // either.
    for (const auto bitrate : { 32.0f, 128.0f, 320.0f })
        for (int lowpass = 0; lowpass < (int) std::size (AacCodec::lowpassHzValues); ++lowpass)
        {
            StageUnderTest aac ("AAC", { { "aacBitrate", bitrate }, { "aacLowpass", (float) lowpass } }, hostRate, 2);
            EXPECT_TRUE (aac->isReady()) << bitrate << " kbps, lowpass " << lowpass;
            EXPECT_EQ (aac.getLatencySamples(), expectedLatency) << bitrate << " kbps, lowpass " << lowpass;
        }
}

INSTANTIATE_TEST_SUITE_P (Rates, AacAtHostRate,
                          ::testing::Values (RateCase { 8000.0, 8000, 3092 }, RateCase { 22050.0, 22050, 3092 },
                                             RateCase { 44100.0, 44100, 3092 }, RateCase { 48000.0, 48000, 3092 },
                                             RateCase { 96000.0, 96000, 3092 },
                                             // (2048 x 50 / 64 + 16) + (1026 x 50 / 64 + 2) = 1600 + 16 + 801.6 + 2
                                             RateCase { 50000.0, 64000, 2420 },
                                             // (4096 + 16) + (2052 + 2), and at 176.4 kHz the same at a ratio of 1.8375
                                             RateCase { 192000.0, 96000, 6166 }, RateCase { 176400.0, 96000, 5667 }));

TEST (AacCodec, ResampledAbove96kHzTheSoundLagsByTheLatency)
{
    // The latency test covers the rates AAC has; above them the stream is resampled both ways.
    for (const auto sampleRate : { 192000.0, 176400.0 })
    {
        SCOPED_TRACE (sampleRate);
        const auto numSamples = (int) (2.0 * sampleRate);
        const auto input = speechAt (sampleRate, 2, numSamples, 0.1f);
        auto output = input;

        // The fifth argument is the block size the stage is prepared for, matching the blocks fed
        // below.
        StageUnderTest aac ("AAC", {}, sampleRate, 2, 512);
        processInBlocks (output, 512, [&] (auto& block) { aac.process (block); });

        double height = 0.0;
        const auto latency = aac.getLatencySamples();
        // The search starts halfway in, once the stage has settled, and looks for lags up to 50 ms
        // beyond the reported latency.
        const auto measured = measureDelay (input.getReadPointer (0), output.getReadPointer (0), numSamples / 2, numSamples / 2 - 1,
                                            latency + (int) (0.05 * sampleRate), &height);
        // A correlation peak above 0.5 shows the found lag is a real match, not noise.
        EXPECT_GT (height, 0.5);
        EXPECT_NEAR (measured, latency, 1.0);
    }
}

TEST (AacCodec, AfterAResetTheSoundLagsByTheLatencyAgain)
{
    // The encoder keeps the frame it holds back through a reset; its output must not shift the stream.
    constexpr double sampleRate = 44100.0;
    const auto numSamples = (int) (2.0 * sampleRate);
    const auto speech = speechAt (sampleRate, 2, numSamples, 0.1f);

    StageUnderTest aac ("AAC", {}, sampleRate, 2, 512);
    // 12345 = 12 x 1024 + 57, so the reset falls part-way through a frame.
    auto before = TestSignals::makeNoise (2, 12345, 0.1f, 7);
    processInBlocks (before, 512, [&] (auto& block) { aac.process (block); });
    aac->reset();

    auto output = speech;
    processInBlocks (output, 512, [&] (auto& block) { aac.process (block); });

    // The priming after the reset must be silent, so nothing coded before it reaches the new
    // output.
    EXPECT_TRUE (startsWithZeros (output, aac.getPrimingSamples()));
    const auto latency = aac.getLatencySamples();
    const auto measured = measureDelay (speech.getReadPointer (0), output.getReadPointer (0), numSamples / 2, numSamples / 2 - 1, latency + 2048);
    EXPECT_NEAR (measured, latency, 1.0);
}

TEST (AacCodec, BitrateAndLowpassNeedANewStage)
{
    StageUnderTest aac ("AAC", {}, 48000.0, 2);
    const auto& codec = codecTable()[(size_t) codecIndex ("AAC")];

    EXPECT_TRUE (aac->takeSettings (codec.defaultSettings()));
    // As the test expects, 128.7 counts as the same setting as the defaults while 129 does not, so
    // fractions of a kbps below the next whole one are dropped.
    EXPECT_TRUE (aac->takeSettings (codec.settingsWith ({ { "aacBitrate", 128.7f } })));
    EXPECT_FALSE (aac->takeSettings (codec.settingsWith ({ { "aacBitrate", 129.0f } })));
    EXPECT_FALSE (aac->takeSettings (codec.settingsWith ({ { "aacLowpass", 1.0f } })));
}
} // namespace
