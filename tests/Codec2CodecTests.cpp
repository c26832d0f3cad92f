#include "codecs/Codec2Codec.h"

#include "TestHelpers.h"

#include <codec2/codec2.h>

namespace
{
using namespace testhelpers;

/** One channel through libcodec2 driven directly: one state encodes and decodes 16-bit frames. */
class PlainCodec2Channel
{
public:
    explicit PlainCodec2Channel (int mode) { restart (mode); }
    ~PlainCodec2Channel() { codec2_destroy (state); }

    void restart (int mode)
    {
        if (state != nullptr)
            codec2_destroy (state);
        state = codec2_create (mode);
        frameSize = codec2_samples_per_frame (state);
        phases = {};
    }

    void codeFrame (float* samples)
    {
        std::vector<short> pcm ((size_t) frameSize);
        std::vector<unsigned char> bits ((size_t) codec2_bytes_per_frame (state));

        for (int i = 0; i < frameSize; ++i)
            pcm[(size_t) i] = (short) juce::jlimit (-32768.0f, 32767.0f, samples[i] * 32767.0f);

        const Codec2Codec::ScopedPhaseGenerator scopedPhases (phases);
        codec2_encode (state, bits.data(), pcm.data());
        codec2_decode (state, pcm.data(), bits.data());

        for (int i = 0; i < frameSize; ++i)
            samples[i] = pcm[(size_t) i] / 32768.0f;
    }

    int frameSize = 0;

private:
    CODEC2* state = nullptr;
    // A generator of its own, as each channel of the adapter has, so both draw the same phases.
    Codec2Codec::PhaseGenerator phases;

    JUCE_DECLARE_NON_COPYABLE (PlainCodec2Channel)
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
                                      : makeSpeechLike (testCase.numChannels, numSamples, rate, 0.15f);
    if (testCase.numChannels > 1)
        signal.applyGain (1, 0, numSamples, 0.5f);
    const auto input = signal;

    std::vector<std::unique_ptr<PlainCodec2Channel>> plain;
    for (int ch = 0; ch < testCase.numChannels; ++ch)
        plain.push_back (std::make_unique<PlainCodec2Channel> (testCase.mode));
    const auto frameSize = plain.front()->frameSize;

    // The change comes between two blocks, after however many frames were cut by then.
    const auto samplesBeforeSwitch = 30 * testCase.blockSize;

    Codec2Codec codec2;
    codec2.mode = testCase.mode;
    codec2.prepare (rate, testCase.numChannels);
    const auto latency = codec2.getLatencySamples();
    ASSERT_EQ (latency, frameSize + 16);

    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, samplesBeforeSwitch,
                                          numSamples - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, testCase.blockSize, [&] (auto& block) { codec2.process (block); });
    codec2.mode = testCase.modeAfterSwitch;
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

    auto signal = makeSpeechLike (2, segmentLength * (int) std::size (modes), sampleRate, 0.15f);

    Codec2Codec codec2;
    codec2.prepare (sampleRate, 2);

    for (int segment = 0; segment < (int) std::size (modes); ++segment)
    {
        const auto [mode, frameSize] = modes[segment];
        SCOPED_TRACE ("mode " + juce::String (mode));
        const auto expectedLatency = frameSize == 160 ? latencyFor160 : latencyFor320;
        codec2.mode = mode;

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
        const auto input = makeSpeechLike (2, 48000, 48000.0, 0.15f);
        juce::AudioBuffer<float> renders[2];

        for (auto& render : renders)
        {
            Codec2Codec codec2;
            codec2.mode = mode;
            codec2.prepare (48000.0, 2);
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
} // namespace
