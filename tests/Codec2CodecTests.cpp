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
    const auto* begin = std::begin (Codec2Core::modes);
    return (float) (std::find (begin, std::end (Codec2Core::modes), libraryMode) - begin);
}

/** One channel through libcodec2 driven directly through its core, with a phase generator of its
    own as each channel of the stage has, so both draw the same phases. */
class PlainCodec2Channel
{
public:
    explicit PlainCodec2Channel (int mode) { restart (mode); }

    void restart (int mode)
    {
        EXPECT_TRUE (core.open (mode));
        frameSize = core.getFrameSize();
    }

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
    int mode, modeAfterSwitch;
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
    constexpr int numSamples = 24000;

    auto signal = testCase.overdriven ? makeOverdrivenSquare (testCase.numChannels, numSamples)
                                      : TestSignals::makeSpeechLike (testCase.numChannels, numSamples, rate, 0.15f);
    if (testCase.numChannels > 1)
        signal.applyGain (1, 0, numSamples, 0.5f);
    const auto input = signal;

    std::vector<std::unique_ptr<PlainCodec2Channel>> plain;
    for (int ch = 0; ch < testCase.numChannels; ++ch)
        plain.push_back (std::make_unique<PlainCodec2Channel> (testCase.mode));
    const auto frameSize = plain.front()->frameSize;

    // The change comes between two blocks, after however many frames were cut by then.
    const auto samplesBeforeSwitch = 30 * testCase.blockSize;

    StageUnderTest codec2 ("Codec2", { { "codec2Mode", modeChoice (testCase.mode) } }, rate, testCase.numChannels);
    const auto latency = codec2.getLatencySamples();
    ASSERT_EQ (latency, frameSize + 16);

    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, samplesBeforeSwitch,
                                          numSamples - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, testCase.blockSize, [&] (auto& block) { codec2.process (block); });
    codec2.set ("codec2Mode", modeChoice (testCase.modeAfterSwitch));
    processInBlocks (afterSwitch, testCase.blockSize, [&] (auto& block) { codec2.process (block); });

    juce::AudioBuffer<float> expected (testCase.numChannels, numSamples);
    const auto codeWithPlain = [&] (int, int ch, float* samples) { plain[(size_t) ch]->codeFrame (samples); };

    if (testCase.modeAfterSwitch == testCase.mode)
    {
        predictUnityRatioSegment (input, 0, numSamples, frameSize, latency, expected, codeWithPlain);
    }
    else
    {
        // A mode change starts a fresh libcodec2 stream and a freshly primed output.
        predictUnityRatioSegment (input, 0, samplesBeforeSwitch, frameSize, latency, expected, codeWithPlain);
        for (auto& channel : plain)
            channel->restart (testCase.modeAfterSwitch);
        const auto newFrameSize = plain.front()->frameSize;
        EXPECT_EQ (codec2.getLatencySamples(), newFrameSize + 16);
        predictUnityRatioSegment (input, samplesBeforeSwitch, numSamples, newFrameSize, newFrameSize + 16, expected, codeWithPlain);
        EXPECT_TRUE (startsWithZeros (afterSwitch, newFrameSize + 16));
    }

    ASSERT_GT (rms (expected.getReadPointer (0, numSamples / 2), numSamples / 2), 0.02);
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Codec2RoundTripAt8k,
                          ::testing::Values (RoundTripCase { "mode3200StereoBlocksShorterThanAFrame", 2, 100, CODEC2_MODE_3200, CODEC2_MODE_3200, false },
                                             RoundTripCase { "mode700CMonoBlocksLongerThanAFrame", 1, 512, CODEC2_MODE_700C, CODEC2_MODE_700C, false },
                                             RoundTripCase { "inputBeyondFullScaleIsLimitedTo16Bits", 2, 160, CODEC2_MODE_3200, CODEC2_MODE_3200, true },
                                             RoundTripCase { "changeToAModeOfTheSameFrameLengthRestarts", 2, 256, CODEC2_MODE_1600, CODEC2_MODE_1400, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct HostRateCase
{
    double sampleRate;
    int latencyFor160, latencyFor320;
};

void PrintTo (const HostRateCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz";
}

class Codec2AtHostRate : public ::testing::TestWithParam<HostRateCase>
{
};

TEST_P (Codec2AtHostRate, EveryModeProducesSpeechAfterItsLatencyOfZeros)
{
    const auto [sampleRate, latencyFor160, latencyFor320] = GetParam();
    struct Mode
    {
        int value, frameSize;
    };
    // The selectable modes in menu order, each switched to while the previous one runs.
    const Mode modes[] = { { CODEC2_MODE_3200, 160 }, { CODEC2_MODE_2400, 160 }, { CODEC2_MODE_1600, 320 }, { CODEC2_MODE_1400, 320 }, { CODEC2_MODE_1300, 320 }, { CODEC2_MODE_1200, 320 }, { CODEC2_MODE_700C, 320 } };
    const auto segmentLength = 40 * 512;

    auto signal = TestSignals::makeSpeechLike (2, segmentLength * (int) std::size (modes), sampleRate, 0.15f);

    StageUnderTest codec2 ("Codec2", {}, sampleRate, 2);

    for (int segment = 0; segment < (int) std::size (modes); ++segment)
    {
        const auto [mode, frameSize] = modes[segment];
        SCOPED_TRACE ("mode " + juce::String (mode));
        const auto expectedLatency = frameSize == 160 ? latencyFor160 : latencyFor320;
        codec2.set ("codec2Mode", modeChoice (mode));

        juce::AudioBuffer<float> part (signal.getArrayOfWritePointers(), 2, segment * segmentLength, segmentLength);
        processInBlocks (part, 512, [&] (auto& block) { codec2.process (block); });

        EXPECT_EQ (codec2.getLatencySamples(), expectedLatency);
        EXPECT_TRUE (startsWithZeros (part, expectedLatency));
        EXPECT_TRUE (allFinite (part));
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_GT (rms (part.getReadPointer (ch, expectedLatency), segmentLength - expectedLatency), 0.03);
            // Output ran right up to the change, so the zeros after it are a restart, not a gap.
            EXPECT_GT (rms (part.getReadPointer (ch, segmentLength - 512), 512), 0.005);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, Codec2AtHostRate,
                          ::testing::Values (HostRateCase { 48000.0, 976, 1936 }, HostRateCase { 44100.0, 898, 1780 }));
TEST (Codec2Codec, ChannelsAreCodedIndependentlyAndRendersRepeat)
{
    // Identical channels must come out identical, and a second instance must repeat the first,
    // even though libcodec2 synthesises with random phases.
    for (const auto mode : { CODEC2_MODE_3200, CODEC2_MODE_1300, CODEC2_MODE_700C })
    {
        SCOPED_TRACE ("mode " + juce::String (mode));
        const auto input = TestSignals::makeSpeechLike (2, 48000, 48000.0, 0.15f);
        juce::AudioBuffer<float> renders[2];

        for (auto& render : renders)
        {
            StageUnderTest codec2 ("Codec2", { { "codec2Mode", modeChoice (mode) } }, 48000.0, 2);
            render = input;
            processInBlocks (render, 480, [&] (auto& block) { codec2.process (block); });
        }

        ASSERT_GT (rms (renders[0].getReadPointer (0, 24000), 24000), 0.03);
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
        atTheLimits[(size_t) i] = high ? 1.0f : -32768.0f / 32767.0f;
    }

    for (auto* signal : { &overdriven, &atTheLimits })
    {
        Codec2Core core;
        ASSERT_TRUE (core.open (CODEC2_MODE_3200));
        for (int start = 0; start + core.getFrameSize() <= numSamples; start += core.getFrameSize())
            core.codeFrame (signal->data() + start, signal->data() + start);
    }

    EXPECT_GT (rms (overdriven.data(), numSamples), 0.1);
    for (int i = 0; i < numSamples; ++i)
        ASSERT_EQ (overdriven[(size_t) i], atTheLimits[(size_t) i]) << i;
}
} // namespace
