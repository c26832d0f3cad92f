/*
 * Checks the LC3 stage against liblc3 driven directly through Lc3Core. The round-trip suite runs a
 * music-like signal through the stage in blocks and changes the bitrate and packet loss after
 * frame 80. It then rebuilds the expected output with predictFromLibraryStream, calling a core
 * with the same change at the same frame and the same loss settings, and requires equality to
 * 1e-6. A second suite checks the codec rate picked for each host rate and that both frame
 * durations report one shared latency. A last test checks which settings the stage takes in place.
 */
#include "codecs/Lc3Codec.h"

#include "LibraryStreamPrediction.h"
#include "PacketLossSimulator.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

namespace
{
using namespace testhelpers;

// One round-trip case: frameDurationChoice indexes Lc3Codec::frameDurationUsValues, the bitrates
// apply before and after the switch frame, and a loss density of 0 turns loss off after the
// switch.
struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    int frameDurationChoice;
    int bitrateKbps, bitrateAfterSwitch;
    float lossDensityAfterSwitch;
};

// Lets googletest show a failing case by its name rather than by its bytes.
void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lc3RoundTripAtCodecRate : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (Lc3RoundTripAtCodecRate, MatchesPlainLiblc3DelayedByTheLatency)
{
    const auto& c = GetParam();
    // The same index is handed to the stage as lc3FrameDuration, so the reference core and the
    // stage code frames of one length.
    const auto frameDurationUs = Lc3Codec::frameDurationUsValues[c.frameDurationChoice];

    Lc3Core core;
    ASSERT_TRUE (core.open ({ frameDurationUs, c.bitrateKbps }, (int) c.sampleRate, c.numChannels));
    // Used as both the adapter's frame and the library's call length, since at a host rate equal
    // to the codec rate they coincide.
    const auto frameSize = core.getFrameSize();

    auto signal = TestSignals::makeMusicLike (c.numChannels, (int) (2.0 * c.sampleRate), c.sampleRate);
    const auto input = signal;

    // With frames of 480 samples, for instance, the stage sees 80 x 480 + 8 = 38408 samples before
    // the bitrate and loss change.
    constexpr int switchFrame = 80;
    // A frame is cut once frame + 8 samples wait, so exactly switchFrame frames are coded before this.
    const auto samplesBeforeSwitch = switchFrame * frameSize + 8;

    // The reference simulator gets the loss settings now but is only consulted from the switch
    // frame on, while the adapter's simulator gets them only at the switch.
    const auto lossAfterSwitch = lossSettings (c.lossDensityAfterSwitch > 0.0f, c.lossDensityAfterSwitch);
    PacketLossSimulator adapterLoss, referenceLoss;
    referenceLoss.setSettings (lossAfterSwitch);

    StageUnderTest lc3 ("LC3", { { "lc3FrameDuration", (float) c.frameDurationChoice }, { "lc3Bitrate", (float) c.bitrateKbps } }, c.sampleRate, c.numChannels);
    ASSERT_TRUE (lc3->isReady());
    lc3->setPacketLossSimulator (&adapterLoss);

    // These buffers refer to the signal's own channels without copying, so the stage overwrites
    // the signal in place, and the untouched copy in input feeds the prediction.
    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), c.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), c.numChannels, samplesBeforeSwitch,
                                          signal.getNumSamples() - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, c.blockSize, [&] (auto& block) { lc3.process (block); });
    // Changing the bitrate between the two halves puts the change after exactly switchFrame coded
    // frames, matching the reference's switch.
    lc3.set ("lc3Bitrate", (float) c.bitrateAfterSwitch);
    adapterLoss.setSettings (lossAfterSwitch);
    processInBlocks (afterSwitch, c.blockSize, [&] (auto& block) { lc3.process (block); });

    const auto expected = predictFromLibraryStream (input, frameSize, frameSize, lc3.getPrimingSamples(), [&] (int frameIndex, const float* const* inputs, float* const* outputs) {
        if (frameIndex == switchFrame)
        {
            // Set before coding frame 80, the same point at which the stage's next frame sees the
            // new bitrate.
            EXPECT_TRUE (core.setBitrate (c.bitrateAfterSwitch));
        }
        // The && short-circuits, so the reference simulator draws no decisions before the switch
        // frame.
        const auto lost = frameIndex >= switchFrame && referenceLoss.shouldDropPacket();
        return core.codeFrame (inputs, outputs, lost);
    });

    // Guards against two silent outputs trivially matching: half a second after the latency must
    // carry an RMS above 0.01.
    ASSERT_GT (rms (expected.getReadPointer (0, lc3.getLatencySamples()), (int) c.sampleRate / 2), 0.01);
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

// Both frame durations at every LC3 rate, mono and stereo, blocks shorter and longer than a frame,
// the bitrate's ends and a change on the fly, and lost frames concealed by the decoders.
INSTANTIATE_TEST_SUITE_P (Cases, Lc3RoundTripAtCodecRate,
                          ::testing::Values (RoundTripCase { "defaultsStereoBlocksShorterThanAFrame", 48000.0, 2, 256, 1, 96, 96, 0.0f },
                                             RoundTripCase { "shortFramesMonoBlocksLongerThanAFrame", 48000.0, 1, 1000, 0, 96, 96, 0.0f },
                                             RoundTripCase { "lowestBitrateRisesToTheHighest", 32000.0, 2, 512, 1, 16, 320, 0.0f },
                                             RoundTripCase { "highestBitrateDropsToTheLowest", 24000.0, 2, 100, 0, 320, 16, 0.0f },
                                             RoundTripCase { "shortFramesAt16kHz", 16000.0, 1, 77, 0, 32, 48, 0.0f },
                                             RoundTripCase { "tenMillisecondFramesAt8kHz", 8000.0, 2, 2048, 1, 24, 24, 0.0f },
                                             RoundTripCase { "everyFrameLostIsConcealed", 48000.0, 2, 480, 1, 96, 96, 1.0f },
                                             RoundTripCase { "halfTheFramesLostTogetherInBothChannels", 48000.0, 2, 700, 0, 64, 64, 0.5f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RateCase
{
    double hostRate;
    int codecRate;
    /** The longer total of the two frame durations at the host rate. */
    int expectedLatency;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.hostRate << " Hz";
}

class Lc3AtHostRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (Lc3AtHostRate, CodesAtAnLc3RateWithOneLatencyForBothFrameDurations)
{
    // 44100 and 96000 Hz are expected to code at 48000, and the other rates at themselves.
    const auto [hostRate, codecRate, expectedLatency] = GetParam();
    EXPECT_EQ (Lc3Codec::codecRateFor (hostRate), codecRate);

    // Indices 0 and 1 cover both frame durations, and each must yield the same latency at this
    // host rate.
    for (int duration = 0; duration < 2; ++duration)
    {
        StageUnderTest lc3 ("LC3", { { "lc3FrameDuration", (float) duration } }, hostRate, 2);
        EXPECT_TRUE (lc3->isReady());
        EXPECT_EQ (lc3.getLatencySamples(), expectedLatency) << "frame duration " << duration;
    }
}

// The 10 ms frames set it at every rate: their frame plus 16 of priming, plus lc3_delay_samples and
// the interpolators' 2 + 2 (at 48 kHz 496 + 124 = 620, against 376 + 196 = 572 for 7.5 ms frames).
INSTANTIATE_TEST_SUITE_P (Rates, Lc3AtHostRate,
                          ::testing::Values (RateCase { 8000.0, 8000, 120 }, RateCase { 16000.0, 16000, 220 },
                                             RateCase { 24000.0, 24000, 320 }, RateCase { 32000.0, 32000, 420 },
                                             RateCase { 48000.0, 48000, 620 },
                                             // (ceil (441) + 16) + (122 x 0.91875 + 2) = 457 + 114.09
                                             RateCase { 44100.0, 48000, 571 },
                                             // (960 + 16) + (122 x 2 + 2)
                                             RateCase { 96000.0, 48000, 1222 }));

// takeSettings returning true means the running stage absorbed the change, and false means it
// needs rebuilding. So both bitrate ends must be taken, while frame-duration index 0, which
// differs from the default, must be refused.
TEST (Lc3Codec, TheBitrateIsTakenOnTheFlyAndTheFrameDurationNeedsANewStage)
{
    StageUnderTest lc3 ("LC3", {}, 48000.0, 2);
    const auto& codec = codecTable()[(size_t) codecIndex ("LC3")];

    EXPECT_TRUE (lc3->takeSettings (codec.settingsWith ({ { "lc3Bitrate", 16.0f } })));
    EXPECT_TRUE (lc3->takeSettings (codec.settingsWith ({ { "lc3Bitrate", 320.0f } })));
    EXPECT_FALSE (lc3->takeSettings (codec.settingsWith ({ { "lc3FrameDuration", 0.0f } })));
    EXPECT_TRUE (lc3->concealsLostFrames());
}
} // namespace
