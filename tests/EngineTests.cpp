/*
 * Tests CodecEngine end to end through EngineFixture, which prepares the engine lazily on the
 * first block or latency query and hands it the fixture's settings before every block. Meter and
 * scope readings come back through EngineMeters. The tests check the gain and mix arithmetic
 * against a mu-law round trip, exact silence at -100 dB, empty blocks, difference-meter decay,
 * scope decimation and ring capacity, latency and the dry path's matching delay, and how packet
 * loss is applied by each kind of coder.
 */
#include "CodecEngine.h"
#include "StageHelpers.h"
#include "TestHelpers.h"
#include "codecs/G711Codec.h"
#include "codecs/SpeexCodec.h"

namespace
{
// Index 5 in the codec table; the mix test checks its wet output against
// G711Codec::muLawRoundTrip.
constexpr int muLaw = 5;
/** An index past the codec table: no codec stage at all. */
constexpr int noCodecStage = 1000;

// Wraps an engine, its settings and the stream format. Tests change settings between blocks and
// call process, which applies them.
struct EngineFixture
{
    // Defaults to 48 kHz, blocks of 512 and stereo, the format most tests assume without passing
    // it.
    explicit EngineFixture (double sampleRateToUse = 48000.0, int blockSizeToUse = 512, int numChannelsToUse = 2)
        : sampleRate (sampleRateToUse), blockSize (blockSizeToUse), numChannels (numChannelsToUse)
    {
        // As an offline render: every change is taken in the block that sees it.
        engine.setNonRealtime (true);
    }

    /** Prepares the engine with the settings as they stand, as a host's prepare would. */
    void prepare()
    {
        // Prepares with the settings as they stand, so latency reported here already reflects the
        // chosen codec; prepared stops process and latency from preparing a second time.
        engine.prepare (sampleRate, blockSize, numChannels, settings);
        prepared = true;
    }

    /** Hands the fixture's settings to the engine and processes the block; the first block
        prepares the engine with the settings made so far. */
    void process (juce::AudioBuffer<float>& block)
    {
        // Settings set before the first block reach prepare, not only setSettings, so the very
        // first block already runs the chosen coder.
        if (! prepared)
            prepare();

        // Sent every block, so a change made between two blocks is taken up in the next one, at
        // once because the engine runs non-realtime.
        engine.setSettings (settings);
        engine.process (block);
    }

    int latency()
    {
        if (! prepared)
            prepare();

        return engine.getLatencySamples();
    }

    float differenceLevel() { return engine.getMeters().getDifferenceLevel(); }
    bool dropActive() { return engine.getMeters().isPacketDropActive(); }

    // Reads up to maxPoints dry/wet pairs and trims both vectors to the count actually read; wet,
    // when given, receives the processed points.
    std::vector<float> drainScope (int maxPoints = EngineMeters::scopeFifoSize, std::vector<float>* wet = nullptr)
    {
        std::vector<float> dry ((size_t) maxPoints), wetPoints ((size_t) maxPoints);
        const auto count = engine.getMeters().readScope (dry.data(), wetPoints.data(), maxPoints);
        dry.resize ((size_t) count);
        wetPoints.resize ((size_t) count);
        if (wet != nullptr)
            *wet = wetPoints;
        return dry;
    }

    /** A heavily driven mu-law block leaves a clear difference between processed and dry. */
    float raiseDifferenceLevel()
    {
        // Always a 2-channel, 512-sample, 48 kHz sine, whatever format the fixture was built with.
        settings.codecIndex = muLaw;
        settings.driveDb = 24.0f;
        auto block = TestSignals::makeSine (2, 512, 300.0, 48000.0, 0.5f);
        process (block);
        return differenceLevel();
    }

    const double sampleRate;
    const int blockSize, numChannels;
    bool prepared = false;
    EngineSettings settings = EngineSettings::defaults();
    CodecEngine engine;
};
} // namespace

TEST (EngineMix, OutputIsGainTimesMixOfCodedWetAndDry)
{
    struct Case
    {
        float mix, driveDb, outputDb;
    };

    // Mix 0 is all dry and 1 all wet; 1.5 is clamped to 1 below, so that case expects 10^(2/20) ≈
    // 1.26 times the wet signal alone.
    for (auto c : { Case { 0.0f, 6.0f, -3.0f }, Case { 1.0f, 6.0f, -3.0f }, Case { 0.3f, 0.0f, 0.0f }, Case { 1.5f, 0.0f, 2.0f } })
    {
        SCOPED_TRACE ("mix " + juce::String (c.mix));
        EngineFixture f;
        f.settings.codecIndex = muLaw;
        f.settings.mix = c.mix;
        f.settings.driveDb = c.driveDb;
        f.settings.outputGainDb = c.outputDb;

        const auto input = TestSignals::makeSine (2, 512, 200.0, 48000.0, 0.4f);
        auto block = input;
        f.process (block);

        const auto drive = std::pow (10.0f, c.driveDb / 20.0f);
        const auto output = std::pow (10.0f, c.outputDb / 20.0f);
        // Drive scales only the coder's input and never the dry share; output gain scales the sum.
        // For example, 6 dB of drive multiplies x by about 1.995 before the round trip.
        const auto wetShare = juce::jlimit (0.0f, 1.0f, c.mix);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const auto x = input.getSample (ch, i);
                const auto wet = G711Codec::muLawRoundTrip (x * drive);
                ASSERT_NEAR (block.getSample (ch, i), output * (wetShare * wet + (1.0f - wetShare) * x), 1e-5f) << ch << ":" << i;
            }
    }
}

TEST (EngineGains, MinusOneHundredDecibelsIsExactSilence)
{
    struct Case
    {
        float driveDb, outputDb;
        bool silent;
    };

    const auto input = TestSignals::makeSine (2, 256, 300.0, 48000.0, 0.5f);

    // The first three cases are at or below -100 dB and must give exact zeros; the last two are 1
    // dB above and must not.
    for (auto c : { Case { 0.0f, -100.0f, true }, Case { -100.0f, 0.0f, true }, Case { -120.0f, 0.0f, true },
                    Case { 0.0f, -99.0f, false }, Case { -99.0f, 0.0f, false } })
    {
        SCOPED_TRACE (juce::String (c.driveDb) + " dB drive, " + juce::String (c.outputDb) + " dB output");
        EngineFixture f;
        // Without a codec stage, only the two gains shape the signal.
        f.settings.codecIndex = noCodecStage;
        f.settings.driveDb = c.driveDb;
        f.settings.outputGainDb = c.outputDb;
        auto block = input;
        f.process (block);
        EXPECT_EQ (block.getMagnitude (0, 256) == 0.0f, c.silent);
    }
}

TEST (EngineBlocks, ZeroSampleBlockChangesNothing)
{
    EngineFixture f;
    const auto level = f.raiseDifferenceLevel();
    ASSERT_GT (level, 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    f.process (empty);
    EXPECT_EQ (f.differenceLevel(), level);
    // 512 samples at 48 kHz, decimated by 4, left 128 points; the empty block adds none.
    EXPECT_EQ (f.drainScope().size(), 128u);
}

TEST (EngineDifference, FallsByFourFifthsPerBlockWhenWetEqualsDry)
{
    EngineFixture f;
    auto level = f.raiseDifferenceLevel();
    ASSERT_GT (level, 0.0f);
    ASSERT_LE (level, 1.0f);

    for (int block = 0; block < 4; ++block)
    {
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        f.process (silence);
        // With silence, each block scales the level by 0.8; a level of 0.5 becomes 0.4, then 0.32.
        EXPECT_NEAR (f.differenceLevel(), 0.8f * level, 1e-7f);
        level = f.differenceLevel();
    }
}

TEST (EngineScope, DecimatesTheFirstChannelOnceEveryFewSamples)
{
    struct Case
    {
        double sampleRate;
        int blockSize, expectedPoints, decimation;
    };

    // 512 samples at decimation 4 give 128 points; a 3-sample block gives only the point at sample
    // 0; at 96 kHz, decimation 8 gives 64.
    for (auto c : { Case { 44100.0, 512, 128, 4 }, Case { 48000.0, 3, 1, 4 }, Case { 96000.0, 512, 64, 8 } })
    {
        SCOPED_TRACE (c.sampleRate);
        // Prepared for 512-sample blocks, even where the case then processes a shorter one.
        EngineFixture f (c.sampleRate, 512);
        f.settings.codecIndex = noCodecStage;
        f.settings.outputGainDb = 6.0f;
        f.prepare();
        EXPECT_EQ (f.engine.getMeters().getScopeDecimation(), c.decimation);

        auto block = TestSignals::makeNoise (2, c.blockSize, 0.5f, 7);
        const auto input = block;
        f.process (block);

        std::vector<float> wet;
        const auto dry = f.drainScope (4096, &wet);
        ASSERT_EQ ((int) dry.size(), c.expectedPoints);
        for (int j = 0; j < c.expectedPoints; ++j)
        {
            // Point j is sample j times the decimation on channel 0. The 6 dB gain makes dry and
            // wet differ, so a swapped pair would fail.
            EXPECT_EQ (dry[(size_t) j], input.getSample (0, j * c.decimation));
            EXPECT_EQ (wet[(size_t) j], block.getSample (0, j * c.decimation));
        }
    }
}

TEST (EngineScope, HoldsAtMost32767UnreadPointsAndReadsOldestFirst)
{
    EngineFixture f (48000.0, 4096);
    f.settings.codecIndex = noCodecStage;

    // 40 blocks of 4096 samples offer 40960 points; only the first 32767 fit.
    for (int b = 0; b < 40; ++b)
    {
        juce::AudioBuffer<float> block (1, 4096);
        for (int i = 0; i < 4096; ++i)
            block.setSample (0, i, (float) (b * 1024 + i / 4) / 65536.0f);
        f.process (block);
    }

    const auto points = f.drainScope();
    // The ring keeps the oldest 32767 points and drops the later ones, so point j must equal
    // j/65536.
    ASSERT_EQ (points.size(), 32767u);
    for (size_t j = 0; j < points.size(); ++j)
        ASSERT_EQ (points[j], (float) j / 65536.0f) << j;

    // Once read, the ring accepts new points again, across its wrap-around.
    juce::AudioBuffer<float> block (1, 400);
    block.clear();
    f.process (block);
    // 400 samples at decimation 4 give 100 points.
    EXPECT_EQ (f.drainScope().size(), 100u);
}

TEST (EngineCoders, SampleLevelCodersHaveNoLatencyAndDoNotDelayTheDryPath)
{
    for (int codec : { 5, 6, 7 })
    {
        SCOPED_TRACE (codec);
        EngineFixture f;
        f.settings.codecIndex = codec;
        // With mix 0 the output is the dry path alone, so any dry delay would show as a changed
        // sample.
        f.settings.mix = 0.0f;
        EXPECT_EQ (f.latency(), 0);

        const auto input = TestSignals::makeSine (2, 512, 500.0, 48000.0, 0.5f);
        auto block = input;
        f.process (block);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (block.getSample (1, i), input.getSample (1, i));
    }
}

TEST (EnginePacketLoss, SampleLevelStageRunsAfterTheCodersAndPublishesItsDecision)
{
    EngineFixture f (48000.0, 960);
    f.settings.codecIndex = muLaw;
    f.settings.loss.enabled = true;
    f.settings.loss.density = 1.0f;

    auto block = TestSignals::makeSine (2, 960, 500.0, 48000.0, 0.5f);
    f.process (block);
    // Density 1 drops every packet; nothing has been stored yet, so the repeated packet is
    // silence.
    EXPECT_TRUE (f.dropActive());
    // Every packet lost from the start conceals with the still empty stored packet.
    EXPECT_EQ (block.getMagnitude (0, 960), 0.0f);

    f.settings.loss.enabled = false;
    auto next = TestSignals::makeSine (2, 960, 500.0, 48000.0, 0.5f);
    f.process (next);
    EXPECT_FALSE (f.dropActive());
    EXPECT_GT (next.getMagnitude (0, 960), 0.4f);
}

TEST (EngineMix, DryPathIsDelayedByTheCodecLatencyAndJumpsWhenTheCodecChanges)
{
    for (int numChannels : { 1, 2 })
    {
        SCOPED_TRACE (numChannels);
        EngineFixture f (48000.0, 512, numChannels);
        f.settings.codecIndex = 0;
        f.settings.mix = 0.0f;
        f.settings.outputGainDb = -6.0f;
        const auto latency = f.latency();
        // Mix 0 leaves only the dry path, which is delayed by the full codec latency so that it
        // lines up with the wet path.
        ASSERT_EQ (latency, 1292);

        auto signal = TestSignals::makeNoise (numChannels, 512 * 8, 0.5f, 3);
        const auto input = signal;
        testhelpers::processInBlocks (signal, 512, [&] (juce::AudioBuffer<float>& b) { f.process (b); });

        const auto gain = std::pow (10.0f, -6.0f / 20.0f);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
            {
                // The first 1292 output samples are zeros, then the input from 1292 samples
                // earlier at -6 dB, about 0.501 times its level.
                const auto expected = i < latency ? 0.0f : gain * input.getSample (ch, i - latency);
                ASSERT_FLOAT_EQ (signal.getSample (ch, i), expected) << ch << ":" << i;
            }

        // Switching to a coder without latency: the dry path is no longer delayed once the
        // cross-fade between the two delays is over.
        f.settings.codecIndex = muLaw;
        auto block = TestSignals::makeNoise (numChannels, 512, 0.5f, 4);
        const auto fresh = block;
        f.process (block);
        EXPECT_EQ (f.latency(), 0);
        const auto fadeLength = juce::roundToInt (CodecEngine::crossfadeSeconds * 48000.0);
        // Samples inside the cross-fade mix the old and new delays, so only those after it are
        // checked.
        for (int i = fadeLength; i < 512; ++i)
            ASSERT_FLOAT_EQ (block.getSample (0, i), gain * fresh.getSample (0, i)) << i;
    }
}

TEST (EnginePacketLoss, SpeexConcealsLostFramesInItsDecoderAndShowsTheDrop)
{
    // The loss starts after clean speech, where the decoder has something to conceal with; a
    // sample-level stage after it would turn the output into repeats of one packet instead.
    constexpr int blockSize = 480;
    constexpr int lossFromBlock = 60;
    EngineFixture f (48000.0, blockSize);
    f.settings.codecIndex = 3;
    f.settings.loss.density = 1.0f;
    const auto latency = f.latency();
    ASSERT_EQ (latency, 1744);

    PacketLossSimulator loss;
    loss.prepare (48000.0, 2);
    SpeexCodec speex;
    // The reference is a standalone Speex codec with its own loss simulator attached. Output equal
    // to it at zero tolerance shows the engine adds no sample-level loss stage for Speex.
    speex.prepare ({ 48000.0, blockSize, 2 }, testhelpers::codecSettings ("Speex"));
    speex.setPacketLossSimulator (&loss);

    auto signal = TestSignals::makeSpeechLike (2, 100 * blockSize, 48000.0);
    auto expected = signal;

    for (int b = 0; b < 100; ++b)
    {
        const auto lossOn = b >= lossFromBlock;
        f.settings.loss.enabled = lossOn;
        loss.setSettings (testhelpers::lossSettings (lossOn, 1.0f));

        // Both buffers refer to slices of the long signals, so processing writes straight into
        // signal and expected.
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
        juce::AudioBuffer<float> reference (expected.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
        f.process (block);
        speex.process (reference);
        // A frame is cut about every second block, so the first decision under loss may come later.
        if (b > lossFromBlock + 2)
        {
            ASSERT_TRUE (f.dropActive()) << "block " << b;
        }
    }

    // Over 1920 samples from the start of loss plus the latency, the reference must not be silent,
    // so the exact match below is not between two silent outputs.
    ASSERT_GT (testhelpers::rms (expected.getReadPointer (0, lossFromBlock * blockSize + latency), 1920), 0.01);
    testhelpers::expectSameSamples (signal, expected, 0.0f);
}

TEST (EnginePacketLoss, Codec2IsFollowedByTheSampleLevelStage)
{
    // With every packet lost from the start, that stage only has its empty stored packet to repeat.
    EngineFixture f (48000.0, 960);
    f.settings.codecIndex = 4;
    f.settings.loss.enabled = true;
    f.settings.loss.density = 1.0f;
    // Asserted before any block, so this latency is the one given at prepare.
    ASSERT_EQ (f.latency(), 3426);

    for (int b = 0; b < 20; ++b)
    {
        auto block = TestSignals::makeSpeechLike (2, 960, 48000.0, 0.2f);
        f.process (block);
        EXPECT_TRUE (f.dropActive());
        ASSERT_EQ (block.getMagnitude (0, 960), 0.0f) << "block " << b;
    }

    f.settings.loss.enabled = false;
    auto signal = TestSignals::makeSpeechLike (2, 20 * 960, 48000.0, 0.2f);
    testhelpers::processInBlocks (signal, 960, [&] (auto& block) { f.process (block); });
    // Measured over the last 10 blocks, well past the 3426-sample latency, once clean packets
    // reach the output.
    EXPECT_GT (testhelpers::rms (signal.getReadPointer (0, 10 * 960), 10 * 960), 0.02);
}

TEST (EnginePacketLoss, LibraryCodecsWithoutConcealmentRepeatAndFadeWholePackets)
{
    constexpr int vorbis = 1, mp3 = 2;
    constexpr int packetLength = 960;

    for (int codec : { vorbis, mp3 })
    {
        SCOPED_TRACE ("codec " + juce::String (codec));
        const auto input = TestSignals::makeMusicLike (2, 48000 * 3, 48000.0);

        // Both run the same codec on the same input; only one of them loses packets afterwards.
        auto render = [&] (float lossDensity) {
            EngineFixture f;
            f.settings.codecIndex = codec;
            f.settings.loss.enabled = lossDensity > 0.0f;
            f.settings.loss.density = lossDensity;
            auto output = input;
            testhelpers::processInBlocks (output, 512, [&] (juce::AudioBuffer<float>& b) { f.process (b); });
            return output;
        };
        const auto coded = render (0.0f);
        // The same codec runs on the same input, without loss and then with half the packets lost,
        // so any lossy packet can be compared with a coded one.
        const auto lossy = render (0.5f);

        auto samePacket = [&] (int packet, int sourcePacket, float gain) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < packetLength; ++i)
                    if (std::abs (lossy.getSample (ch, packet * packetLength + i) - gain * coded.getSample (ch, sourcePacket * packetLength + i)) > 1e-6f)
                        return false;
            return true;
        };

        int lastKept = -1, lostInARow = 0, kept = 0, lost = 0;
        EngineFixture probe;
        probe.settings.codecIndex = codec;
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        probe.process (silence);
        // Packets before this index are silent in both renders and would count as kept; with a
        // latency of 2000, for example, counting starts at packet 3.
        const auto firstAudiblePacket = probe.latency() / packetLength + 1;

        for (int packet = 0; packet < input.getNumSamples() / packetLength; ++packet)
        {
            if (samePacket (packet, packet, 1.0f))
            {
                lastKept = packet;
                lostInARow = 0;
                // A packet equal to its coded counterpart resets the run of losses and becomes the
                // one later losses repeat.
                kept += packet >= firstAudiblePacket ? 1 : 0;
                continue;
            }

            ++lostInARow;
            lost += packet >= firstAudiblePacket ? 1 : 0;
            ASSERT_GE (lastKept, 0) << "packet " << packet;
            // The first loss in a run repeats the last kept packet at full level, the second at
            // 0.55, the third at 0.3025.
            ASSERT_TRUE (samePacket (packet, lastKept, std::pow (0.55f, (float) (lostInARow - 1))))
                << "packet " << packet << " is neither coded nor the last kept one " << lastKept << " faded";
        }

        // Three seconds hold 150 packets; both counts above 40 show that losses occurred and that
        // real packets came through.
        EXPECT_GT (lost, 40);
        EXPECT_GT (kept, 40);
    }
}
