#include "codecs/VorbisCodec.h"

#include "StageHelpers.h"
#include "TestHelpers.h"

#include <vector>

namespace
{
using namespace testhelpers;

// Plain parameter values for the stage: quality, lowpass cutoff in Hz and impulse block bias.
struct VorbisSettings
{
    float quality;
    float lowpassHz;
    float impulseBlockBias;
};

/** The stage's parameters for these settings. */
ParameterValues parametersOf (const VorbisSettings& settings)
{
    return { { "vorbisQuality", settings.quality }, { "vorbisLowpass", settings.lowpassHz }, { "vorbisIblock", settings.impulseBlockBias } };
}

/** libvorbis driven directly through its core, to predict the stage's decoded signal. */
class PlainVorbisStream
{
public:
    // EXPECT rather than ASSERT, so a failed open is reported but construction still completes.
    PlainVorbisStream (int numChannelsToUse, double sampleRate, const VorbisSettings& settings)
        : numChannels (numChannelsToUse), decoded ((size_t) numChannelsToUse)
    {
        EXPECT_TRUE (core.open (numChannels, sampleRate, settings.quality, settings.lowpassHz, settings.impulseBlockBias));
    }

    /** Encodes input samples [start, start + numSamples) and decodes every packet that comes out. */
    void code (const juce::AudioBuffer<float>& input, int start, int numSamples)
    {
        // The core hands out one analysis buffer per channel with room for numSamples; the block
        // must be copied in before endWrite encodes it.
        auto** analysis = core.beginWrite (numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (input.getReadPointer (ch, start), numSamples, analysis[ch]);

        // endWrite calls back with decoded PCM and its sample count; each run is appended to its
        // channel's vector, so decoded grows in stream order.
        core.endWrite (numSamples, [this] (float** pcm, int available) {
            for (int ch = 0; ch < numChannels; ++ch)
                decoded[(size_t) ch].insert (decoded[(size_t) ch].end(), pcm[ch], pcm[ch] + available);
        });
    }

    const int numChannels;
    /** Everything decoded so far, per channel. */
    std::vector<std::vector<float>> decoded;

private:
    VorbisCore core;
};

/**
    What the adapter should output over [segmentStart, segmentEnd) for a stream that (re)started at
    segmentStart: latency zeros, then the plain round trip of that stretch fed in the same blocks.
*/
void writeExpectedSegment (const juce::AudioBuffer<float>& input, int segmentStart, int segmentEnd, int blockSize,
                           int latency, const VorbisSettings& settings, double sampleRate, juce::AudioBuffer<float>& expected)
{
    // A fresh stream for each segment, so the prediction starts from the same empty state as a
    // stage that (re)started at segmentStart.
    PlainVorbisStream plain { input.getNumChannels(), sampleRate, settings };
    // Fed in the same block sizes as the stage, so both see the same sequence of writes.
    for (int start = segmentStart; start < segmentEnd; start += blockSize)
        plain.code (input, start, juce::jmin (blockSize, segmentEnd - start));

    expected.clear (segmentStart, segmentEnd - segmentStart);
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        const auto& stream = plain.decoded[(size_t) ch];
        // Decoded sample k lands at segmentStart + latency + k. Copying stops at the segment end
        // or when the decoded stream runs out, and whatever is left of the segment stays zero.
        for (int i = segmentStart + latency, k = 0; i < segmentEnd && k < (int) stream.size(); ++i, ++k)
            expected.setSample (ch, i, stream[(size_t) k]);
    }
}

// Qualities are whole steps of 0.02 written as the adapter computes them, so that it hands
// libvorbisenc exactly the value the plain stream gets.
const VorbisSettings longBlocks4096 { -3 * 0.02f, 12000.0f, -3.5f };
const VorbisSettings longBlocks2048 { 5 * 0.02f, 6000.0f, 0.0f };
const VorbisSettings highQuality { 25 * 0.02f, 16000.0f, -1.0f };

// One round-trip configuration; latency is the value the stage must report, checked before any
// audio is played.
struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    VorbisSettings settings;
    // A latency of 3072 samples would be only 32 ms at 96 kHz, so the 96 kHz case expects 5760,
    // which is 60 ms.
    int latency;
};

// Lets gtest print a case by its name alone.
void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class VorbisRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (VorbisRoundTrip, MatchesPlainLibvorbisDelayedByTheLatency)
{
    const auto& c = GetParam();

    // 2.5 seconds of music-like material; input keeps an untouched copy, because processing is in
    // place.
    auto signal = TestSignals::makeMusicLike (c.numChannels, (int) (2.5 * c.sampleRate), c.sampleRate);
    const auto input = signal;

    StageUnderTest vorbis ("Vorbis", parametersOf (c.settings), c.sampleRate, c.numChannels, c.blockSize);
    ASSERT_EQ (vorbis.getLatencySamples(), c.latency);

    processInBlocks (signal, c.blockSize, [&] (auto& block) { vorbis.process (block); });

    juce::AudioBuffer<float> expected (c.numChannels, input.getNumSamples());
    writeExpectedSegment (input, 0, input.getNumSamples(), c.blockSize, c.latency, c.settings, c.sampleRate, expected);

    // Guards against a vacuous pass: one second of expected output after the latency must carry
    // more than 0.05 RMS.
    ASSERT_GT (rms (expected.getReadPointer (0, c.latency), (int) c.sampleRate), 0.05);
    // The stage must reproduce the plain libvorbis round trip to within 1e-6.
    expectSameSamples (signal, expected, 1.0e-6f);
}

// The decoded signal lags the input by up to half a long block plus the encoder's lookahead:
// 3072 samples for 2048-sample long blocks, 6144 for 4096, more than 60 ms at 44.1 and 48 kHz.
INSTANTIATE_TEST_SUITE_P (Cases, VorbisRoundTrip,
                          ::testing::Values (RoundTripCase { "stereoAt48kIn512", 48000.0, 2, 512, longBlocks2048, 3072 },
                                             RoundTripCase { "stereoAt44k1In441LongBlocks", 44100.0, 2, 441, longBlocks4096, 6144 },
                                             RoundTripCase { "monoAt48kIn441HighQuality", 48000.0, 1, 441, highQuality, 3072 },
                                             RoundTripCase { "stereoAt44k1InBlocksLongerThanTheLatency", 44100.0, 2, 7000, longBlocks2048, 3072 },
                                             RoundTripCase { "stereoAt96kIn64KeepsSixtyMilliseconds", 96000.0, 2, 64, longBlocks2048, 5760 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (VorbisCodec, OnlyASettingCrossingIntoANewStepNeedsANewStage)
{
    struct Case
    {
        const char* description;
        VorbisSettings before, after;
        bool needsNewStage;
    };

    // takeSettings returning false is what means a new stage. Quality 0.309 and 0.311 are 15.45
    // and 15.55 steps of 0.02, either side of the rounding point, while 0.301 and 0.309 both round
    // to step 15.
    const Case cases[] = {
        { "quality 0.301 to 0.309", { 0.301f, 5000.0f, 0.0f }, { 0.309f, 5000.0f, 0.0f }, false },
        { "quality 0.309 to 0.311", { 0.309f, 5000.0f, 0.0f }, { 0.311f, 5000.0f, 0.0f }, true },
        { "quality -0.5 to -0.1", { -0.5f, 5000.0f, 0.0f }, { -0.1f, 5000.0f, 0.0f }, false },
        { "lowpass 100 to 620 Hz", { 0.1f, 100.0f, 0.0f }, { 0.1f, 620.0f, 0.0f }, false },
        { "lowpass 620 to 630 Hz", { 0.1f, 620.0f, 0.0f }, { 0.1f, 630.0f, 0.0f }, true },
        { "impulse bias -0.2 to 0", { 0.1f, 5000.0f, -0.2f }, { 0.1f, 5000.0f, 0.0f }, false },
        { "impulse bias -0.2 to -0.3", { 0.1f, 5000.0f, -0.2f }, { 0.1f, 5000.0f, -0.3f }, true },
        { "impulse bias -40 to -15", { 0.1f, 5000.0f, -40.0f }, { 0.1f, 5000.0f, -15.0f }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // A fresh stage prepared with the before settings for each case, so cases cannot affect
        // one another.
        auto stage = makePreparedStage ("Vorbis", codecSettings ("Vorbis", parametersOf (c.before)), 48000.0, 2);
        EXPECT_EQ (stage->takeSettings (codecSettings ("Vorbis", parametersOf (c.after))), ! c.needsNewStage);
    }
}

TEST (VorbisCodec, RefusedHostRateLeavesTheSignalUnprocessed)
{
    // libvorbisenc has no setup for rates above 200 kHz.
    constexpr double sampleRate = 384000.0;

    // No parameters given, so every setting stays at its default.
    StageUnderTest vorbis ("Vorbis", {}, sampleRate, 2);
    // Latency is still reported although the encoder is refused; 23040 samples is 60 ms at 384
    // kHz.
    EXPECT_EQ (vorbis.getLatencySamples(), 23040);

    for (int blockIndex = 0; blockIndex < 10; ++blockIndex)
    {
        // Each block continues the sine at sample offset blockIndex * 1024 and must come back bit
        // for bit unchanged.
        const auto input = TestSignals::makeSine (2, 1024, 1000.0, sampleRate, 0.5f, blockIndex * 1024);
        auto block = input;
        vorbis.process (block);
        expectSameSamples (block, input, 0.0f);
    }
}

TEST (VorbisCodec, ResetRestartsTheOutputWithTheLatencyOfSilence)
{
    constexpr int blockSize = 480;
    StageUnderTest vorbis ("Vorbis", {}, 48000.0, 2);

    // Twenty blocks of 480 samples make 200 ms at 48 kHz; the RMS of the second half shows the
    // stage was producing sound before the reset.
    auto warmUp = TestSignals::makeSine (2, 20 * blockSize, 440.0, 48000.0, 0.5f);
    processInBlocks (warmUp, blockSize, [&] (auto& block) { vorbis.process (block); });
    ASSERT_GT (rms (warmUp.getReadPointer (0, 10 * blockSize), 10 * blockSize), 0.2);

    vorbis->reset();

    // The sine resumes its phase at sample 20 * blockSize, so only the reset can account for zeros
    // at the start.
    auto afterReset = TestSignals::makeSine (2, 20 * blockSize, 440.0, 48000.0, 0.5f, 20 * blockSize);
    processInBlocks (afterReset, blockSize, [&] (auto& block) { vorbis.process (block); });
    EXPECT_TRUE (startsWithZeros (afterReset, vorbis.getLatencySamples()));
    EXPECT_GT (rms (afterReset.getReadPointer (0, 10 * blockSize), 10 * blockSize), 0.2);
}
} // namespace
