/*
 * Tests the SBC stage against libsbc driven directly through SbcCore. A parameterised round trip
 * runs the stage at a codec rate and changes the bitpool partway. It expects output within 1e-6 of
 * a library stream predicted frame by frame, delayed by the stage's priming. Further tests check
 * the latency reported at each host rate for every geometry and mode, that SbcCore's setBitpool
 * mid-stream converges on a coder freshly opened at the clamped bitpool, and that takeSettings
 * accepts a bitpool change but refuses the other settings.
 */
#include "codecs/SbcCodec.h"

#include "LibraryStreamPrediction.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

namespace
{
using namespace testhelpers;

struct Bitpool
{
    // set is the parameter value given to the stage; sent is what libsbc should receive after
    // clamping to the mode's limit. For example, 250 set in dual channel is sent as 128.
    int set, sent;
};

struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    // These are indices into the stage's choice lists. channelModeChoice is also cast straight to
    // SbcCore::ChannelMode, and choice 0 with stereo input means the mix is coded.
    int subbandsChoice, blocksChoice, allocationChoice, channelModeChoice;
    Bitpool bitpool, bitpoolAfterSwitch;
};

// Lets GoogleTest show each case by its name.
void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class SbcRoundTripAtCodecRate : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (SbcRoundTripAtCodecRate, MatchesPlainLibsbcDelayedByTheLatency)
{
    const auto& c = GetParam();
    const auto subbands = SbcCodec::subbandValues[c.subbandsChoice];
    // Samples per frame is subbands times blocks, for example 8 × 16 = 128.
    const auto frameSize = subbands * SbcCodec::blockValues[c.blocksChoice];
    // In mono mode with two input channels, the average of the channels is coded and the decoded
    // mono is copied to both outputs.
    const auto monoMix = c.numChannels == 2 && c.channelModeChoice == 0;

    auto signal = TestSignals::makeMusicLike (c.numChannels, (int) (1.5 * c.sampleRate), c.sampleRate);
    // signal is processed in place, so an untouched copy feeds the prediction.
    const auto input = signal;

    constexpr int switchFrame = 150;
    // A frame is cut once frame + 8 samples wait, so exactly switchFrame frames are coded before this.
    const auto samplesBeforeSwitch = switchFrame * frameSize + 8;
    // Keeping the switch in the first half leaves plenty of post-switch output to compare.
    ASSERT_LT (samplesBeforeSwitch, signal.getNumSamples() / 2);

    StageUnderTest sbc ("SBC",
                        { { "sbcBitpool", (float) c.bitpool.set },
                          { "sbcSubbands", (float) c.subbandsChoice },
                          { "sbcBlocks", (float) c.blocksChoice },
                          { "sbcAllocation", (float) c.allocationChoice },
                          { "sbcChannelMode", (float) c.channelModeChoice } },
                        c.sampleRate, c.numChannels);
    ASSERT_TRUE (sbc->isReady());

    // Both buffers refer to signal's memory, so processing them in place fills signal with the
    // stage's output.
    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), c.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), c.numChannels, samplesBeforeSwitch,
                                          signal.getNumSamples() - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, c.blockSize, [&] (auto& block) { sbc.process (block); });
    // The bitpool changes exactly after switchFrame frames have been cut, the frame at which the
    // reference switches.
    sbc.set ("sbcBitpool", (float) c.bitpoolAfterSwitch.set);
    processInBlocks (afterSwitch, c.blockSize, [&] (auto& block) { sbc.process (block); });

    // libsbc through its core with the bitpool the stage should send it; mono mode codes the mix.
    SbcCore::Settings settings;
    // The reference gets the clamped value, so the stage's clamping is checked too.
    settings.bitpool = c.bitpool.sent;
    settings.subbands = subbands;
    settings.blocks = SbcCodec::blockValues[c.blocksChoice];
    settings.allocation = c.allocationChoice == 0 ? SbcCore::Allocation::loudness : SbcCore::Allocation::snr;
    // The choice index is cast directly, so the order of the choices must match the enum's order.
    settings.channelMode = (SbcCore::ChannelMode) c.channelModeChoice;
    SbcCore core;
    // The core is opened with one channel when mono mode codes a stereo mix.
    ASSERT_TRUE (core.open (settings, (int) c.sampleRate, monoMix ? 1 : c.numChannels));
    std::vector<float> mix ((size_t) frameSize);

    const auto expected = predictFromLibraryStream (input, frameSize, frameSize, sbc.getPrimingSamples(), [&] (int frameIndex, const float* const* inputs, float* const* outputs) {
        // frameIndex counts frames from the stream's start, so switching here matches the stage's
        // switch point.
        if (frameIndex == switchFrame)
            core.setBitpool (c.bitpoolAfterSwitch.sent);
        if (! monoMix)
            return core.codeFrame (inputs, outputs, false);

        for (int i = 0; i < frameSize; ++i)
            mix[(size_t) i] = 0.5f * (inputs[0][i] + inputs[1][i]);
        const float* mono[] = { mix.data() };
        const auto decoded = core.codeFrame (mono, outputs, false);
        // The decoded mono is duplicated to the second output, as the stage is expected to do.
        std::copy_n (outputs[0], frameSize, outputs[1]);
        return decoded;
    });

    // Half a second after the latency must carry signal, so a silent prediction cannot make the
    // comparison trivial.
    ASSERT_GT (rms (expected.getReadPointer (0, sbc.getLatencySamples()), (int) c.sampleRate / 2), 0.01);
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

// Every choice of subbands, blocks, allocation and channel mode, mono input, bitpools beyond a
// mode's limit (sent as the limit) and a bitpool changed on the fly.
INSTANTIATE_TEST_SUITE_P (Cases, SbcRoundTripAtCodecRate,
                          ::testing::Values (RoundTripCase { "defaultsStereoBlocksShorterThanAFrame", 48000.0, 2, 100, 1, 3, 0, 3, { 53, 53 }, { 53, 53 } },
                                             RoundTripCase { "stereoModeFourSubbandsFourBlocks", 44100.0, 2, 1000, 0, 0, 1, 2, { 30, 30 }, { 30, 30 } },
                                             RoundTripCase { "dualChannelBitpoolClampedToItsLimit", 48000.0, 2, 512, 1, 1, 0, 1, { 250, 128 }, { 250, 128 } },
                                             RoundTripCase { "monoModeCodesTheMixOfStereo", 44100.0, 2, 333, 0, 2, 1, 0, { 250, 64 }, { 40, 40 } },
                                             RoundTripCase { "monoInputCodesAsMono", 48000.0, 1, 1000, 1, 2, 0, 3, { 53, 53 }, { 200, 128 } },
                                             RoundTripCase { "lowestBitpoolAt16kHz", 16000.0, 2, 128, 0, 1, 0, 3, { 2, 2 }, { 2, 2 } },
                                             RoundTripCase { "bitpoolDropsOnTheFly", 48000.0, 2, 256, 1, 3, 0, 3, { 53, 53 }, { 20, 20 } },
                                             RoundTripCase { "bitpoolRisesToSbcsCeilingAt32kHz", 32000.0, 2, 700, 1, 3, 1, 3, { 10, 10 }, { 250, 250 } }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RateCase
{
    double hostRate;
    // Host rates that SBC codes directly pass through; 96 kHz and 22.05 kHz both code at 48 kHz.
    int codecRate;
    /** The longest frame's priming (128 + 16) plus 8 subbands' delay of 73 and both interpolators, at the host rate. */
    int expectedLatency;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.hostRate << " Hz";
}

class SbcAtHostRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (SbcAtHostRate, CodesAtAnSbcRateWithOneLatencyForEveryGeometryAndMode)
{
    const auto [hostRate, codecRate, expectedLatency] = GetParam();
    EXPECT_EQ (SbcCodec::codecRateFor (hostRate), codecRate);

    // All 2 × 4 × 4 = 32 geometries and modes must report one latency. At 48 kHz it is (128 + 16)
    // + (73 + 2) + 2 = 221, so changing geometry does not change the reported latency.
    for (int subbands = 0; subbands < 2; ++subbands)
        for (int blocks = 0; blocks < 4; ++blocks)
            for (int mode = 0; mode < 4; ++mode)
            {
                StageUnderTest sbc ("SBC", { { "sbcSubbands", (float) subbands }, { "sbcBlocks", (float) blocks }, { "sbcChannelMode", (float) mode } }, hostRate, 2);
                EXPECT_TRUE (sbc->isReady());
                EXPECT_EQ (sbc.getLatencySamples(), expectedLatency) << "subbands " << subbands << ", blocks " << blocks << ", mode " << mode;
            }
}

INSTANTIATE_TEST_SUITE_P (Rates, SbcAtHostRate,
                          ::testing::Values (RateCase { 16000.0, 16000, 221 }, RateCase { 44100.0, 44100, 221 },
                                             RateCase { 48000.0, 48000, 221 },
                                             // (256 + 16) + (75 x 2 + 2)
                                             RateCase { 96000.0, 48000, 424 },
                                             // (ceil (58.8) + 16) + (75 x 0.459375 + 2) = 75 + 36.45
                                             RateCase { 22050.0, 48000, 111 }));

TEST (SbcCore, ABitpoolSetOnTheFlyCodesAsAFreshStreamAtThatBitpoolUpToTheModesLimit)
{
    struct Case
    {
        SbcCore::ChannelMode mode;
        int numChannels, subbands, blocks, bitpool, effectiveBitpool;
    };

    // effectiveBitpool is the bitpool clamped into the mode's range. For example, 251 gives 250,
    // 200 in stereo with 4 subbands gives 128, and 0 gives 2.
    const Case cases[] = {
        { SbcCore::ChannelMode::jointStereo, 2, 8, 16, 20, 20 },
        { SbcCore::ChannelMode::jointStereo, 2, 8, 4, 251, 250 },
        { SbcCore::ChannelMode::stereo, 2, 4, 8, 200, 128 },
        { SbcCore::ChannelMode::dualChannel, 2, 8, 12, 200, 128 },
        { SbcCore::ChannelMode::jointStereo, 1, 4, 16, 100, 64 },
        { SbcCore::ChannelMode::stereo, 2, 8, 16, 0, 2 },
    };

    // Frame 5 of 30 is where the bitpool changes.
    constexpr int switchFrame = 5, numFrames = 30;
    // The decoder's synthesis keeps ten blocks of history: after that the two streams agree.
    auto settledFrame = [] (int blocks) { return switchFrame + (10 + blocks - 1) / blocks; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numChannels) + " channels, " + juce::String (c.subbands) + "x" + juce::String (c.blocks) + ", bitpool " + juce::String (c.bitpool));
        SbcCore::Settings settings;
        settings.channelMode = c.mode;
        settings.subbands = c.subbands;
        settings.blocks = c.blocks;

        SbcCore live, fresh;
        // live opens with the default bitpool; fresh opens at the clamped bitpool it should end up
        // with.
        ASSERT_TRUE (live.open (settings, 48000, c.numChannels));
        settings.bitpool = c.effectiveBitpool;
        ASSERT_TRUE (fresh.open (settings, 48000, c.numChannels));
        const auto frameSize = live.getFrameSize();

        const auto music = TestSignals::makeMusicLike (c.numChannels, numFrames * frameSize, 48000.0);
        juce::AudioBuffer<float> liveOut (c.numChannels, frameSize), freshOut (c.numChannels, frameSize);
        auto compared = 0;

        for (int frame = 0; frame < numFrames; ++frame)
        {
            if (frame == switchFrame)
            {
                live.setBitpool (c.bitpool);
                // Equal frame sizes right after the switch show the clamped bitpool takes effect
                // from the next frame.
                EXPECT_EQ (live.getFrameBytes(), fresh.getFrameBytes());
            }

            // The second pointer is the last channel, so mono cases pass the same channel twice.
            const float* inputs[] = { music.getReadPointer (0, frame * frameSize), music.getReadPointer (c.numChannels - 1, frame * frameSize) };
            ASSERT_EQ (live.codeFrame (inputs, liveOut.getArrayOfWritePointers(), false), frameSize);
            ASSERT_EQ (fresh.codeFrame (inputs, freshOut.getArrayOfWritePointers(), false), frameSize);

            // Frames before the synthesis history has flushed still differ, so they are skipped.
            if (frame >= settledFrame (c.blocks))
            {
                expectSameSamples (liveOut, freshOut, 0.0f);
                ++compared;
            }
        }

        // At least eleven settled frames must have been compared, so the check cannot pass
        // vacuously.
        EXPECT_GT (compared, 10);
        // The fresh stream must carry signal, so two silent streams cannot agree trivially.
        EXPECT_GT (freshOut.getRMSLevel (0, 0, frameSize), 0.01f);
    }
}

TEST (SbcCodec, OnlyTheBitpoolIsTakenOnTheFly)
{
    StageUnderTest sbc ("SBC", {}, 44100.0, 2);
    const auto& codec = codecTable()[(size_t) codecIndex ("SBC")];

    // A change to the bitpool alone must be accepted.
    EXPECT_TRUE (sbc->takeSettings (codec.settingsWith ({ { "sbcBitpool", 12.0f } })));
    // Each value differs from the default, so every entry is a real change that must be refused.
    const std::pair<const char*, float> otherThanTheDefault[] = { { "sbcSubbands", 0.0f }, { "sbcBlocks", 0.0f }, { "sbcAllocation", 1.0f }, { "sbcChannelMode", 0.0f } };
    for (const auto& [id, value] : otherThanTheDefault)
        EXPECT_FALSE (sbc->takeSettings (codec.settingsWith ({ { id, value } }))) << id;
}
} // namespace
