/*
 * Tests the Speex stage against libspeex driven directly through SpeexCore, with one
 * PlainSpeexChannel per channel. The parameterised round trip runs the stage at a mode's own rate
 * and changes quality and packet loss partway. It expects output matching a frame-by-frame
 * prediction delayed by the stage's priming, with the loss decision made once per frame and shared
 * by all channels. Other tests check the latency at host rates, that level and narrowband
 * bandwidth survive coding, and that identical channels stay identical.
 */
#include "codecs/SpeexCodec.h"

#include "PacketLossSimulator.h"
#include "SpeechAndDelay.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace testhelpers;

/** One channel through libspeex driven directly through its core, as the stage drives it. */
class PlainSpeexChannel
{
public:
    // Each channel owns a separate SpeexCore. A failed open is flagged, but construction
    // continues.
    PlainSpeexChannel (int modeIndex, int quality, int complexity)
    {
        EXPECT_TRUE (core.open (modeIndex));
        core.setQuality (quality);
        core.setComplexity (complexity);
        // Read after open, because the frame size depends on the mode.
        frameSize = core.getFrameSize();
    }

    void setQuality (int quality) { core.setQuality (quality); }

    /** Codes one frame of full-scale-1 samples in place; a lost frame is decoded without bits. */
    void codeFrame (float* samples, bool lost)
    {
        // Samples are scaled to 16-bit full scale for the core and back again, so the stage's
        // level convention is reproduced.
        std::vector<float> scaled ((size_t) frameSize);
        for (int i = 0; i < frameSize; ++i)
            scaled[(size_t) i] = samples[i] * 32768.0f;

        // A nonzero result fails the test and returns from this function before the samples are
        // written back.
        ASSERT_EQ (core.codeFrame (scaled.data(), lost), 0);

        for (int i = 0; i < frameSize; ++i)
            samples[i] = scaled[(size_t) i] / 32768.0f;
    }

    // Public so that the test can size its switch point from it.
    int frameSize = 0;

private:
    SpeexCore core;
};

/** Speech on every channel, with a little noise that differs per channel so crosstalk would show. */
juce::AudioBuffer<float> makeStereoSpeech (int numChannels, int numSamples, double sampleRate)
{
    auto signal = TestSignals::makeSpeechLike (numChannels, numSamples, sampleRate, 0.1f);
    // Seed 77 gives different low-level noise on each channel, so a mix between channels would
    // change the output.
    const auto noise = TestSignals::makeNoise (numChannels, numSamples, 0.01f, 77);
    for (int ch = 0; ch < numChannels; ++ch)
        signal.addFrom (ch, 0, noise, ch, 0, numSamples);
    return signal;
}

struct Setting
{
    // set is given to the stage; sent is what libspeex should receive after clamping. For example,
    // quality 15 is sent as 10, complexity 40 as 10, and complexity -7 as 0.
    int set, sent;
};

struct RoundTripCase
{
    const char* name;
    int modeIndex;
    int numChannels;
    int blockSize;
    Setting quality, complexity, qualityAfterSwitch;
    // Zero leaves packet loss off after the switch.
    float lossDensityAfterSwitch;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpeexRoundTripAtCodecRate : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (SpeexRoundTripAtCodecRate, MatchesPlainLibspeexDelayedByTheLatency)
{
    const auto& testCase = GetParam();
    const auto rate = SpeexCore::modeRates[testCase.modeIndex];
    // Two and a half seconds at the mode's own rate, so no resampling is involved.
    const auto numSamples = (int) (2.5 * rate);

    auto signal = makeStereoSpeech (testCase.numChannels, numSamples, rate);
    const auto input = signal;

    // One independent core per channel, so the prediction codes each channel on its own.
    std::vector<std::unique_ptr<PlainSpeexChannel>> plain;
    for (int ch = 0; ch < testCase.numChannels; ++ch)
        plain.push_back (std::make_unique<PlainSpeexChannel> (testCase.modeIndex, testCase.quality.sent, testCase.complexity.sent));
    const auto frameSize = plain.front()->frameSize;

    constexpr int switchFrame = 40;
    // A frame is cut as soon as a whole one waits, so exactly switchFrame frames are coded before this.
    const auto samplesBeforeSwitch = switchFrame * frameSize + 8;

    // Loss is enabled only when a density is given.
    const auto lossAfterSwitch = lossSettings (testCase.lossDensityAfterSwitch > 0.0f, testCase.lossDensityAfterSwitch);
    PacketLossSimulator adapterLoss, referenceLoss;
    // The stage's simulator gets the same settings at the switch. The test relies on both drawing
    // the same drop sequence from then on.
    referenceLoss.setSettings (lossAfterSwitch);

    StageUnderTest speex ("Speex",
                          { { "speexMode", (float) testCase.modeIndex },
                            { "speexQuality", (float) testCase.quality.set },
                            { "speexComplexity", (float) testCase.complexity.set } },
                          rate, testCase.numChannels);
    speex->setPacketLossSimulator (&adapterLoss);
    const auto latency = speex.getPrimingSamples();
    // The priming must cover at least a whole frame plus 16 samples.
    ASSERT_GE (latency, frameSize + 16);

    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, samplesBeforeSwitch,
                                          numSamples - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, testCase.blockSize, [&] (auto& block) { speex.process (block); });
    // Quality and loss change together, between the two halves.
    speex.set ("speexQuality", (float) testCase.qualityAfterSwitch.set);
    adapterLoss.setSettings (lossAfterSwitch);
    processInBlocks (afterSwitch, testCase.blockSize, [&] (auto& block) { speex.process (block); });

    juce::AudioBuffer<float> expected (testCase.numChannels, numSamples);
    auto lost = false;
    predictUnityRatioSegment (input, 0, numSamples, frameSize, latency, expected, [&] (int frameIndex, int ch, float* samples) {
        // Channel 0 decides each frame's settings and loss, so every channel of a frame shares
        // them.
        if (ch == 0)
        {
            if (frameIndex == switchFrame)
                for (auto& channel : plain)
                    channel->setQuality (testCase.qualityAfterSwitch.sent);
            // shouldDropPacket is consulted once per frame, and only from the switch frame on.
            lost = frameIndex >= switchFrame && referenceLoss.shouldDropPacket();
        }
        plain[(size_t) ch]->codeFrame (samples, lost);
    });

    // Half a second after the latency must carry signal, so a silent prediction cannot make the
    // comparison trivial.
    ASSERT_GT (rms (expected.getReadPointer (0, latency), (int) rate / 2), 0.01);
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, SpeexRoundTripAtCodecRate,
                          ::testing::Values (RoundTripCase { "narrowbandBlocksShorterThanAFrame", 0, 2, 100, { 8, 8 }, { 3, 3 }, { 4, 4 }, 0.0f },
                                             RoundTripCase { "widebandBlocksOfOneFrame", 1, 2, 320, { 8, 8 }, { 3, 3 }, { 2, 2 }, 0.0f },
                                             RoundTripCase { "ultraWidebandMonoLongBlocks", 2, 1, 1500, { 6, 6 }, { 5, 5 }, { 10, 10 }, 0.0f },
                                             RoundTripCase { "settingsBeyondTheRangeCodeAsItsLimits", 0, 2, 512, { 15, 10 }, { 40, 10 }, { -3, 0 }, 0.0f },
                                             RoundTripCase { "widebandMonoWithNegativeComplexity", 1, 1, 512, { 8, 8 }, { -7, 0 }, { 8, 8 }, 0.0f },
                                             RoundTripCase { "everyFrameLostIsConcealedFrameByFrame", 0, 2, 512, { 8, 8 }, { 3, 3 }, { 8, 8 }, 1.0f },
                                             RoundTripCase { "halfTheFramesLostTogetherInBothChannels", 1, 2, 700, { 8, 8 }, { 3, 3 }, { 8, 8 }, 0.5f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct HostRateCase
{
    double sampleRate;
    int expectedLatency;
};

void PrintTo (const HostRateCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz";
}

class SpeexAtHostRate : public ::testing::TestWithParam<HostRateCase>
{
};

TEST_P (SpeexAtHostRate, EveryModeReportsTheLongestModesLatencyAndSoundsAfterIt)
{
    const auto [sampleRate, expectedLatency] = GetParam();
    // 40 blocks of 512 samples is 20480 samples.
    const auto numSamples = 40 * 512;

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE ("mode " + juce::String (mode));
        StageUnderTest speex ("Speex", { { "speexMode", (float) mode } }, sampleRate, 2);
        // Every mode reports one latency. At 48 kHz it is 976 + 511 × 1.5 + 2 = 1744.5, truncated
        // to 1744; at 44.1 kHz it is 898 + 511 × 1.378125 + 2 ≈ 1604.
        EXPECT_EQ (speex.getLatencySamples(), expectedLatency);

        auto signal = makeStereoSpeech (2, numSamples, sampleRate);
        processInBlocks (signal, 512, [&] (auto& block) { speex.process (block); });

        // Output before the priming ends must be silent.
        EXPECT_TRUE (startsWithZeros (signal, speex.getPrimingSamples()));
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GT (rms (signal.getReadPointer (ch, expectedLatency), numSamples - expectedLatency), 0.03);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, SpeexAtHostRate,
                          // Set by ultra-wideband: 976 or 898 of priming, plus (349 + 160 + 2) x rate / 32 kHz + 2.
                          ::testing::Values (HostRateCase { 48000.0, 1744 }, HostRateCase { 44100.0, 1604 }));

TEST (SpeexCodec, SpeechKeepsItsLevelAndNarrowbandStaysBelowFourKilohertz)
{
    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        const auto numSamples = (int) (3.0 * sampleRate);
        const auto input = TestSignals::makeSpeechLike (1, numSamples, sampleRate, 0.1f);
        // The input's share above 4 kHz is the yardstick for the wideband mode.
        const auto inputShareAbove = energyShareAbove (input.getReadPointer (0), numSamples, sampleRate, 4000.0);

        for (const auto modeIndex : { 0, 1 })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, mode " + juce::String (modeIndex));
            StageUnderTest speex ("Speex", { { "speexMode", (float) modeIndex }, { "speexQuality", 8.0f } }, sampleRate, 1);

            auto signal = input;
            processInBlocks (signal, 512, [&] (auto& block) { speex.process (block); });

            const auto latency = speex.getLatencySamples();
            // Measuring starts half a second in, and the output is offset by the latency so that
            // it lines up with the input.
            const auto start = (int) (0.5 * sampleRate);
            const auto length = numSamples - start - latency;
            const auto* out = signal.getReadPointer (0, start + latency);
            const auto levelDb = juce::Decibels::gainToDecibels (rms (out, length) / rms (input.getReadPointer (0, start), length));
            const auto shareAbove = energyShareAbove (out, length, sampleRate, 4000.0);

            // Level within 3 dB of the input.
            EXPECT_NEAR (levelDb, 0.0, 3.0);
            if (modeIndex == 0)
                EXPECT_LT (shareAbove, 0.01);
            else
                EXPECT_GT (shareAbove, 0.25 * inputShareAbove);
        }
    }
}

TEST (SpeexCodec, IdenticalStereoChannelsStayIdentical)
{
    // Wideband at a host rate of 44.1 kHz, with two channels.
    StageUnderTest speex ("Speex", { { "speexMode", 1.0f } }, 44100.0, 2);

    // The test relies on makeSpeechLike writing the same speech to both channels.
    auto signal = TestSignals::makeSpeechLike (2, 44100, 44100.0);
    processInBlocks (signal, 441, [&] (auto& block) { speex.process (block); });

    ASSERT_GT (rms (signal.getReadPointer (0, 22050), 22050), 0.03);
    juce::AudioBuffer<float> left (signal.getArrayOfWritePointers(), 1, 0, 44100);
    juce::AudioBuffer<float> right (signal.getArrayOfWritePointers() + 1, 1, 0, 44100);
    // Zero tolerance: identical channels must come out bit for bit identical.
    expectSameSamples (right, left, 0.0f);
}
} // namespace
