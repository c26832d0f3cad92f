/*
 * Checks the Codec2 stage against libcodec2 driven directly through Codec2Core, one core per
 * channel. At 8 kHz the stage's output must equal a prediction built frame by frame from those
 * cores and delayed by the stage's priming. Further tests require every mode to report one latency
 * at 44.1 and 48 kHz and to produce speech after it, identical channels and repeated renders to
 * come out sample for sample the same despite the library's random phases, and the core to clamp
 * samples beyond full scale to 16 bits.
 */
#include "codecs/Codec2Codec.h"

#include "StageHelpers.h"
#include "TestHelpers.h"

#include <codec2/codec2.h>

namespace
{
using namespace testhelpers;

/** The mode parameter's choice index of a libcodec2 mode number. */
float modeChoice (int libraryMode)
{
    // A mode not in Codec2Core::modes gives the list's size, an index one past its last choice.
    const auto* begin = std::begin (Codec2Core::modes);
    return (float) (std::find (begin, std::end (Codec2Core::modes), libraryMode) - begin);
}

/** One channel through libcodec2 driven directly through its core, with a phase generator of its
    own as each channel of the stage has, so both draw the same phases. */
class PlainCodec2Channel
{
public:
    explicit PlainCodec2Channel (int mode) { restart (mode); }

    // Reopens the core in the given mode and rereads the frame size, which depends on the mode.
    void restart (int mode)
    {
        EXPECT_TRUE (core.open (mode));
        frameSize = core.getFrameSize();
    }

    // Codes one frame in place: the decoded frame overwrites its input.
    void codeFrame (float* samples) { core.codeFrame (samples, samples); }

    int frameSize = 0;

private:
    Codec2Core core;
};

/** A square wave that sits at exactly +1.5 and -1.5, beyond full scale on both sides. */
juce::AudioBuffer<float> makeOverdrivenSquare (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (i / 40) % 2 == 0 ? 1.5f : -1.5f);
    return buffer;
}

struct RoundTripCase
{
    const char* name;
    int numChannels;
    int blockSize;
    int mode;
    bool overdriven;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class Codec2RoundTripAt8k : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (Codec2RoundTripAt8k, MatchesPlainLibcodec2DelayedByTheLatency)
{
    const auto& testCase = GetParam();
    constexpr double rate = 8000.0;
    // Three seconds at 8 kHz.
    constexpr int numSamples = 24000;

    auto signal = testCase.overdriven ? makeOverdrivenSquare (testCase.numChannels, numSamples)
                                      : TestSignals::makeSpeechLike (testCase.numChannels, numSamples, rate, 0.15f);
    // Halving the second channel makes the stereo channels differ, so a mix-up between them shows
    // as a mismatch.
    if (testCase.numChannels > 1)
        signal.applyGain (1, 0, numSamples, 0.5f);
    const auto input = signal;

    // One plain core per channel, so each draws its own phases as each channel of the stage does.
    std::vector<std::unique_ptr<PlainCodec2Channel>> plain;
    for (int ch = 0; ch < testCase.numChannels; ++ch)
        plain.push_back (std::make_unique<PlainCodec2Channel> (testCase.mode));
    // Every plain core is opened in the same mode, so the first one's frame size holds for all.
    const auto frameSize = plain.front()->frameSize;

    StageUnderTest codec2 ("Codec2", { { "codec2Mode", modeChoice (testCase.mode) } }, rate, testCase.numChannels);
    const auto priming = codec2.getPrimingSamples();
    // The priming must cover at least one frame plus 16 samples of margin.
    ASSERT_GE (priming, frameSize + 16);

    processInBlocks (signal, testCase.blockSize, [&] (auto& block) { codec2.process (block); });

    juce::AudioBuffer<float> expected (testCase.numChannels, numSamples);
    // At 8 kHz nothing is resampled, so the prediction codes whole frames of each channel with
    // that channel's own core, shifted by the priming.
    predictUnityRatioSegment (input, 0, numSamples, frameSize, priming, expected,
                              [&] (int, int ch, float* samples) { plain[(size_t) ch]->codeFrame (samples); });

    // The second half must carry sound above 0.02 RMS, so silent outputs can't match trivially.
    ASSERT_GT (rms (expected.getReadPointer (0, numSamples / 2), numSamples / 2), 0.02);
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Codec2RoundTripAt8k,
                          ::testing::Values (RoundTripCase { "mode3200StereoBlocksShorterThanAFrame", 2, 100, CODEC2_MODE_3200, false },
                                             RoundTripCase { "mode700CMonoBlocksLongerThanAFrame", 1, 512, CODEC2_MODE_700C, false },
                                             RoundTripCase { "inputBeyondFullScaleIsLimitedTo16Bits", 2, 160, CODEC2_MODE_3200, true },
                                             RoundTripCase { "mode1400StereoBlocksOfAFrame", 2, 320, CODEC2_MODE_1400, false }),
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

class Codec2AtHostRate : public ::testing::TestWithParam<HostRateCase>
{
};

TEST_P (Codec2AtHostRate, EveryModeReportsTheLongestModesLatencyAndProducesSpeechAfterIt)
{
    const auto [sampleRate, expectedLatency] = GetParam();
    const auto numSamples = 40 * 512;

    for (const auto mode : Codec2Core::modes)
    {
        SCOPED_TRACE ("mode " + juce::String (mode));
        StageUnderTest codec2 ("Codec2", { { "codec2Mode", modeChoice (mode) } }, sampleRate, 2);
        // At 48 kHz, 3426 = 1920 (40 ms) + 16 of priming, plus (246 + 2) x 6 + 2 = 1490; at 44.1
        // kHz, 1764 + 16 plus (246 + 2) x 5.5125 + 2, about 1369.
        EXPECT_EQ (codec2.getLatencySamples(), expectedLatency);

        auto signal = TestSignals::makeSpeechLike (2, numSamples, sampleRate, 0.15f);
        processInBlocks (signal, 512, [&] (auto& block) { codec2.process (block); });

        // Every mode's priming is silent, even for modes with shorter frames than 700C.
        EXPECT_TRUE (startsWithZeros (signal, codec2.getPrimingSamples()));
        EXPECT_TRUE (allFinite (signal));
        // Both channels must carry sound above 0.03 RMS after the latency, so no mode goes silent.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_GT (rms (signal.getReadPointer (ch, expectedLatency), numSamples - expectedLatency), 0.03);
    }
}

// Set by 700C: 40 ms frames and 246 samples of its own delay, (246 + 2) x rate / 8 kHz + 2 on top
// of the priming.
INSTANTIATE_TEST_SUITE_P (Rates, Codec2AtHostRate,
                          ::testing::Values (HostRateCase { 48000.0, 3426 }, HostRateCase { 44100.0, 3149 }));

TEST (Codec2Codec, ChannelsAreCodedIndependentlyAndRendersRepeat)
{
    // Identical channels must come out identical, and a second instance must repeat the first,
    // even though libcodec2 synthesises with random phases.
    for (const auto mode : { CODEC2_MODE_3200, CODEC2_MODE_1300, CODEC2_MODE_700C })
    {
        SCOPED_TRACE ("mode " + juce::String (mode));
        const auto input = TestSignals::makeSpeechLike (2, 48000, 48000.0, 0.15f);
        juce::AudioBuffer<float> renders[2];

        // Each render uses a fresh stage fed the same input in 480-sample blocks, so a second
        // instance must repeat the first exactly.
        for (auto& render : renders)
        {
            StageUnderTest codec2 ("Codec2", { { "codec2Mode", modeChoice (mode) } }, 48000.0, 2);
            render = input;
            processInBlocks (render, 480, [&] (auto& block) { codec2.process (block); });
        }

        ASSERT_GT (rms (renders[0].getReadPointer (0, 24000), 24000), 0.03);
        // These buffers refer to channel 0 and channel 1 of the first render without copying them.
        juce::AudioBuffer<float> left (renders[0].getArrayOfWritePointers(), 1, 0, 48000);
        juce::AudioBuffer<float> right (renders[0].getArrayOfWritePointers() + 1, 1, 0, 48000);
        expectSameSamples (right, left, 0.0f);
        expectSameSamples (renders[1], renders[0], 0.0f);
    }
}

TEST (Codec2Core, SamplesBeyondFullScaleAreClampedTo16Bits)
{
    // In at x 32767 with a clamp: 1.5 codes as 32767, as 1.0 does, and -1.5 as -32768, as
    // -32768 / 32767 does; a wrap-around would code them as something else entirely.
    constexpr int numSamples = 3200;
    std::vector<float> overdriven (numSamples), atTheLimits (numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto high = (i / 40) % 2 == 0;
        overdriven[(size_t) i] = high ? 1.5f : -1.5f;
        // -32768 / 32767 scaled by 32767 gives -32768 exactly, the lowest 16-bit value.
        atTheLimits[(size_t) i] = high ? 1.0f : -32768.0f / 32767.0f;
    }

    for (auto* signal : { &overdriven, &atTheLimits })
    {
        Codec2Core core;
        ASSERT_TRUE (core.open (CODEC2_MODE_3200));
        // Only whole frames are coded, in place; any tail shorter than a frame keeps its input,
        // which is identical in both signals.
        for (int start = 0; start + core.getFrameSize() <= numSamples; start += core.getFrameSize())
            core.codeFrame (signal->data() + start, signal->data() + start);
    }

    // The coded output must carry sound, so equal silence can't pass the comparison below.
    EXPECT_GT (rms (overdriven.data(), numSamples), 0.1);
    // Each sample must match exactly: clamped 1.5 and -1.5 code as the limits themselves.
    for (int i = 0; i < numSamples; ++i)
        ASSERT_EQ (overdriven[(size_t) i], atTheLimits[(size_t) i]) << i;
}
} // namespace
