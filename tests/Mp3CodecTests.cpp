/*
 * Tests the MP3 stage against LAME feeding an mpg123 feed decoder, both driven directly. In the
 * round trip, PlainMp3Stream codes the same samples in the same block sizes as the stage. Its
 * decoded stream, placed after the priming and the interpolator's two samples, must match the
 * stage's output to 1e-6. Further tests check that every host rate stays audible without gaps,
 * that lowpass, ATH offset and bitrate values are stepped and bounded as expected, and that
 * preparing eight instances at once calls mpg123_init a single time. The calls are counted by
 * interposing that function.
 */
#include "codecs/Mp3Codec.h"

#include "StageHelpers.h"
#include "TestHelpers.h"

#include <mpg123.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

// Counts how often the decoder library's global set-up runs, then hands over to the real one.
static std::atomic<int> mpg123InitCalls { 0 };

// Defining the symbol in the test executable interposes it on the library's definition; dlsym with
// RTLD_NEXT then finds the next definition in lookup order, the library's own.
extern "C" int mpg123_init (void)
{
    // Counted before forwarding, so every call counts even when the real function cannot be found.
    mpg123InitCalls.fetch_add (1);
    using Init = int (*)();
    // A function-local static is initialised once even under concurrent first calls. If the lookup
    // fails, MPG123_ERR is returned instead of calling through a null pointer.
    static const auto realInit = reinterpret_cast<Init> (dlsym (RTLD_NEXT, "mpg123_init"));
    return realInit != nullptr ? realInit() : MPG123_ERR;
}

namespace
{
using namespace testhelpers;

struct Mp3Settings
{
    int bitrateKbps;
    float lowpassHz;
    float athOffsetDb;
};

/** The stage's parameters for these settings; a bitrate the menu lacks is given as an index below its first entry. */
ParameterValues parametersOf (const Mp3Settings& settings)
{
    // A bitrate found in the menu becomes its index, for example the first entry gives 0. The
    // settings test expects 8 kbit/s, sent as -5, to code exactly like 32.
    const auto* begin = std::begin (Mp3Codec::bitrateValues);
    const auto* found = std::find (begin, std::end (Mp3Codec::bitrateValues), settings.bitrateKbps);
    const auto bitrateChoice = found != std::end (Mp3Codec::bitrateValues) ? (float) (found - begin) : -5.0f;
    return { { "mp3Bitrate", bitrateChoice }, { "mp3Lowpass", settings.lowpassHz }, { "mp3AthOffset", settings.athOffsetDb } };
}

/** LAME at constant bitrate feeding an mpg123 feed decoder at the stream's rate, driven directly through their cores. */
class PlainMp3Stream
{
public:
    // The decoder opens at the encoder's stream rate, not the host rate, so it decodes what LAME
    // actually produced.
    PlainMp3Stream (int numChannelsToUse, double sampleRateToUse, const Mp3Settings& settings)
        : numChannels (numChannelsToUse), sampleRate (sampleRateToUse), decoded ((size_t) numChannelsToUse)
    {
        EXPECT_TRUE (encoder.open (sampleRate, numChannels, { settings.bitrateKbps, (int) settings.lowpassHz, settings.athOffsetDb, 0 }));
        EXPECT_TRUE (decoder.open (encoder.getStreamRate(), numChannels));
    }

    /**
        Encodes input samples [start, start + numSamples) and decodes the bytes that come out until
        the decoder stops answering OK: it wants more input, or announces the stream's format.
    */
    void code (const juce::AudioBuffer<float>& input, int start, int numSamples)
    {
        // Interleaved layout puts sample i of channel ch at i x numChannels + ch; for stereo,
        // sample 3 of the right channel sits at index 7.
        std::vector<float> interleaved ((size_t) (numSamples * numChannels));
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) (i * numChannels + ch)] = input.getSample (ch, start + i);

        // Sized by the encoder's own worst-case bound, so one call's output always fits.
        std::vector<unsigned char> bytes ((size_t) LameEncoder::maximumBytesFor (numSamples));
        const auto numBytes = encoder.encode (interleaved.data(), numSamples, bytes.data(), (int) bytes.size());
        // A failed ASSERT here returns from code only, and the test carries on with its failure
        // recorded.
        ASSERT_GE (numBytes, 0);

        // LAME may hold samples back and emit no bytes yet, so there is nothing to decode on this
        // call.
        if (numBytes == 0)
            return;

        // The callback gets interleaved frames and appends them per channel. Because decoded only
        // grows, it holds the whole stream decoded so far across all calls.
        decoder.decode (bytes.data(), numBytes, [this] (const float* frames, int numFrames) {
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numFrames; ++i)
                    decoded[(size_t) ch].push_back (frames[i * numChannels + ch]);
        });
    }

    const int numChannels;
    const double sampleRate;
    /** Everything decoded from the current stream, per channel. */
    std::vector<std::vector<float>> decoded;

private:
    LameEncoder encoder;
    Mpg123Decoder decoder;
};

struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    int largestBlock;
    Mp3Settings settings;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class Mp3RoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (Mp3RoundTrip, MatchesPlainLameIntoMpg123BehindTheLatency)
{
    const auto& c = GetParam();

    auto signal = TestSignals::makeMusicLike (c.numChannels, (int) (2.5 * c.sampleRate), c.sampleRate);
    const auto input = signal;

    // largestBlock is the block size the stage is prepared for; the blocksLongerThanPrepared case
    // then feeds blocks of 3000 against 512.
    StageUnderTest mp3 ("MP3", parametersOf (c.settings), c.sampleRate, c.numChannels, c.largestBlock);
    auto& stage = dynamic_cast<Mp3Codec&> (*mp3);

    // These settings keep the stream at the host rate, where the interpolator is a plain delay of
    // two samples, so the output is the library's decoded stream sample for sample.
    ASSERT_EQ (stage.getStreamRate(), (int) c.sampleRate);
    EXPECT_EQ (mp3.getLatencySamples(), Mp3Codec::latencySamplesAt (c.sampleRate));
    // Latency splits into priming, the codec's own delay at the stream rate, and the
    // interpolator's two samples.
    EXPECT_EQ (stage.getPrimingSamples() + Mp3Codec::codingDelayAtStreamRate + 2, mp3.getLatencySamples());

    PlainMp3Stream plain { c.numChannels, c.sampleRate, c.settings };
    // The mutable init-capture start tracks the position in the signal. The plain stream codes
    // those samples from the untouched input before the stage overwrites the block in place.
    processInBlocks (signal, c.blockSize, [&, start = 0] (auto& block) mutable {
        plain.code (input, start, block.getNumSamples());
        start += block.getNumSamples();
        mp3.process (block);
    });

    juce::AudioBuffer<float> expected (c.numChannels, input.getNumSamples());
    expected.clear();
    // The coding delay is left out here because it is already inside the library's decoded stream,
    // so only priming and the two interpolator samples precede it.
    const auto outputStart = stage.getPrimingSamples() + 2;
    for (int ch = 0; ch < c.numChannels; ++ch)
        for (size_t i = 0; i < plain.decoded[(size_t) ch].size() && outputStart + (int) i < input.getNumSamples(); ++i)
            expected.setSample (ch, outputStart + (int) i, plain.decoded[(size_t) ch][i]);

    // Checks one second from the middle of the 2.5-second signal, so the comparison is not of
    // silence.
    ASSERT_GT (rms (expected.getReadPointer (0, input.getNumSamples() / 2), (int) c.sampleRate), 0.05);
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Mp3RoundTrip,
                          ::testing::Values (RoundTripCase { "stereoAt48kIn512", 48000.0, 2, 512, 512, { 192, 20000.0f, 0.0f } },
                                             RoundTripCase { "stereoAt44k1In441", 44100.0, 2, 441, 441, { 128, 16000.0f, -6.0f } },
                                             RoundTripCase { "monoAt48kIn441", 48000.0, 1, 441, 441, { 96, 20000.0f, 0.0f } },
                                             RoundTripCase { "blocksOf32", 44100.0, 2, 32, 32, { 192, 18000.0f, 0.0f } },
                                             RoundTripCase { "blocksLongerThanPrepared", 48000.0, 2, 3000, 512, { 320, 20000.0f, 10.0f } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

/** Longest run of exact zeros in any channel within [start, end): a queue that ran dry. */
int longestZeroRun (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    auto longest = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto run = 0;
        for (int i = start; i < end; ++i)
        {
            run = buffer.getSample (ch, i) == 0.0f ? run + 1 : 0;
            longest = juce::jmax (longest, run);
        }
    }
    return longest;
}

TEST (Mp3Codec, EveryHostRateIsAudibleWithoutGapsAtDefaultAndExtremeSettings)
{
    struct Case
    {
        const char* description;
        Mp3Settings settings;
    };

    const Case cases[] = {
        { "defaults", { 96, 11000.0f, 0.0f } },
        { "32 kbit/s, 20 kHz, ATH -30 dB: the most held back", { 32, 20000.0f, -30.0f } },
        { "320 kbit/s, 2 kHz, ATH 20 dB: the lowest stream rate", { 320, 2000.0f, 20.0f } },
    };

    // Eleven host rates times three settings cases gives 33 stages, each checked for audibility
    // and gaps.
    for (const auto sampleRate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, " + c.description);
            StageUnderTest mp3 ("MP3", parametersOf (c.settings), sampleRate, 2, 512);

            auto output = TestSignals::makeMusicLike (2, (int) (1.5 * sampleRate), sampleRate);
            processInBlocks (output, 512, [&] (auto& block) { mp3.process (block); });

            // The first channel-0 sample of magnitude 0.01 or more marks where audible output
            // begins.
            auto signalStart = 0;
            while (signalStart < output.getNumSamples() && std::abs (output.getSample (0, signalStart)) < 0.01f)
                ++signalStart;

            const auto lastHalfSecond = (int) (0.5 * sampleRate);
            ASSERT_GT (rms (output.getReadPointer (0, output.getNumSamples() - lastHalfSecond), lastHalfSecond), 0.05);
            // Nothing audible may come out before the priming has passed.
            ASSERT_GE (signalStart, dynamic_cast<Mp3Codec&> (*mp3).getPrimingSamples());
            // After the start, fewer than 8 exact zeros in a row in any channel, or a queue ran
            // dry.
            EXPECT_LT (longestZeroRun (output, signalStart, output.getNumSamples()), 8);
        }
    }
}

// Each case's given settings must code bit for bit like actsAs and differ from differsFrom in over
// 1000 samples. This pins 1000 Hz to 2000 Hz, 11130 Hz to 11250 Hz rather than 11000, -2.5 dB to
// -3 dB and 40 dB to 20 dB.
TEST (Mp3Codec, SettingsAreUsedInTheirStepsAndRanges)
{
    struct Case
    {
        const char* description;
        Mp3Settings given, actsAs, differsFrom;
    };

    const Case cases[] = {
        { "lowpass 1000 Hz", { 96, 1000.0f, 0.0f }, { 96, 2000.0f, 0.0f }, { 96, 2250.0f, 0.0f } },
        { "lowpass 11130 Hz", { 96, 11130.0f, 0.0f }, { 96, 11250.0f, 0.0f }, { 96, 11000.0f, 0.0f } },
        { "ATH offset -2.5 dB", { 96, 11000.0f, -2.5f }, { 96, 11000.0f, -3.0f }, { 96, 11000.0f, -2.0f } },
        { "ATH offset 40 dB", { 96, 11000.0f, 40.0f }, { 96, 11000.0f, 20.0f }, { 96, 11000.0f, 19.0f } },
        { "bitrate below the menu", { 8, 11000.0f, 0.0f }, { 32, 11000.0f, 0.0f }, { 40, 11000.0f, 0.0f } },
    };

    // Quiet enough that the threshold of hearing decides what is coded.
    auto input = TestSignals::makeMusicLike (2, 48000, 48000.0);
    // At this gain the threshold of hearing, and so the ATH offset, changes what the encoder
    // codes.
    input.applyGain (0.003f);

    // Each call builds a fresh stage, so two renders of equal settings are compared from the same
    // starting state.
    auto render = [&] (const Mp3Settings& settings) {
        StageUnderTest mp3 ("MP3", parametersOf (settings), 48000.0, 2, 512);
        auto output = input;
        processInBlocks (output, 512, [&] (auto& block) { mp3.process (block); });
        return output;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto given = render (c.given);
        const auto neighbour = render (c.differsFrom);
        // Guards against comparing silence: the first half second must carry an RMS above 0.0002.
        ASSERT_GT (rms (given.getReadPointer (0, 24000), 24000), 0.0002);
        expectSameSamples (given, render (c.actsAs), 0.0f);

        auto differences = 0;
        for (int i = 0; i < given.getNumSamples(); ++i)
            differences += given.getSample (0, i) != neighbour.getSample (0, i) ? 1 : 0;
        EXPECT_GT (differences, 1000);
    }
}

TEST (Mp3Codec, InstancesPreparedTogetherOnManyThreadsInitialiseTheDecoderLibraryOnce)
{
    constexpr int numThreads = 8;
    // A start barrier: each thread decrements, then spins until all have, so the stages are built
    // as close together as possible.
    std::atomic<int> notYetStarted { numThreads };
    std::vector<double> outputLevels (numThreads, 0.0);
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&, t] {
            const auto sampleRate = t % 2 == 0 ? 48000.0 : 44100.0;
            notYetStarted.fetch_sub (1);
            while (notYetStarted.load() > 0)
                std::this_thread::yield();

            // The counter is never reset, so the final check demands one call to mpg123_init in
            // the whole process, including any MP3 stages made by earlier tests in it.
            StageUnderTest mp3 ("MP3", {}, sampleRate, 2, 512);
            auto signal = TestSignals::makeSine (2, (int) sampleRate / 2, 440.0, sampleRate, 0.5f);
            processInBlocks (signal, 512, [&] (auto& block) { mp3.process (block); });
            // A 0.5 amplitude sine has an RMS near 0.354; the second half must exceed 0.2 in every
            // instance.
            outputLevels[(size_t) t] = rms (signal.getReadPointer (0, signal.getNumSamples() / 2), signal.getNumSamples() / 2);
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (mpg123InitCalls.load(), 1);
    for (int t = 0; t < numThreads; ++t)
        EXPECT_GT (outputLevels[(size_t) t], 0.2) << "instance " << t;
}
} // namespace
