/*
 * Tests the packet-loss simulator: drop decisions at the density extremes, decisions that replay
 * the same seeded generator in every instance, one decision per tempo slot when synced, and
 * concealment that repeats the last good packet with falling gain. Decisions are checked against a
 * local generator with the same seed, so each test can tell exactly how many draws the simulator
 * used. Audio tests call prepare first so the packet length is known. Settings changes only take
 * effect at packet boundaries.
 */
#include "PacketLossSimulator.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

namespace
{
// Each new simulator starts its generator from this seed, so separately created instances are
// expected to give identical sequences.
constexpr juce::int64 simulatorSeed = 0xC0DEC0DE;

/** Draws the same sequence the simulator does, so tests can tell exactly which draws were consumed. */
struct ReferenceDraws
{
    // A draw strictly below the density counts as a drop. Since nextFloat stays below 1, density 0
    // never drops and density 1 always does.
    bool next (float density) { return random.nextFloat() < density; }
    juce::Random random { simulatorSeed };
};

// Defaults to free-running decisions at sync rate index 2, which the synced test treats as one
// slot per quarter note.
void enable (PacketLossSimulator& s, float density, bool sync = false, int rateIndex = 2)
{
    s.setSettings (testhelpers::lossSettings (true, density, sync, rateIndex));
}
} // namespace

TEST (PacketLoss, DensityZeroNeverDropsAndOneAlwaysDrops)
{
    PacketLossSimulator never, always;
    enable (never, 0.0f);
    enable (always, 1.0f);
    for (int i = 0; i < 10000; ++i)
    {
        ASSERT_FALSE (never.shouldDropPacket());
        ASSERT_TRUE (always.shouldDropPacket());
    }

    PacketLossSimulator disabled;
    disabled.setSettings (testhelpers::lossSettings (false, 1.0f));
    // Being disabled overrides density 1, so there is no drop and no dropped state.
    EXPECT_FALSE (disabled.shouldDropPacket());
    EXPECT_FALSE (disabled.isPacketDropped());
}

TEST (PacketLoss, FreeRunningDecisionsFollowTheSeededGeneratorInEveryInstance)
{
    PacketLossSimulator first, second;
    enable (first, 0.5f);
    enable (second, 0.5f);
    ReferenceDraws reference;

    int drops = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const auto expected = reference.next (0.5f);
        ASSERT_EQ (first.shouldDropPacket(), expected) << i;
        ASSERT_EQ (second.shouldDropPacket(), expected) << i;
        drops += expected ? 1 : 0;
    }
    // 2000 draws at density 0.5 should give about 1000 drops, with a tolerance of 100.
    EXPECT_NEAR (drops, 1000, 100);
}

TEST (PacketLoss, SyncedDecisionsDrawOncePerSlot)
{
    PacketLossSimulator s;
    enable (s, 0.5f, true, 2); // one slot per quarter note
    ReferenceDraws reference;

    // PPQ 0.9 and 1.1 fall in quarter-note slots 0 and 1. Each slot uses exactly one draw, however
    // many times it is asked.
    s.setPpqPosition (0.9);
    const auto slotZero = reference.next (0.5f);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ (s.shouldDropPacket(), slotZero);

    s.setPpqPosition (1.1);
    const auto slotOne = reference.next (0.5f);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ (s.shouldDropPacket(), slotOne);

    // Switching sync off draws freely; back on inside the same slot reuses the stored decision.
    enable (s, 0.5f, false, 2);
    // Free-running mode uses a fresh draw on each call, which also moves the shared sequence past
    // slot one's draw.
    EXPECT_EQ (s.shouldDropPacket(), reference.next (0.5f));
    enable (s, 0.5f, true, 2);
    // Turning sync back on at an unchanged position finds the same slot and returns its stored
    // decision without drawing, so the next free draw is the next one in the sequence.
    EXPECT_EQ (s.shouldDropPacket(), slotOne);
    enable (s, 0.5f, false, 2);
    EXPECT_EQ (s.shouldDropPacket(), reference.next (0.5f));
}

TEST (PacketLoss, StandingPositionHoldsOneDecision)
{
    PacketLossSimulator s;
    s.prepare (48000.0, 1);
    enable (s, 0.5f, true, 6);
    // The position never moves, so all 1000 later calls stay in one slot and must repeat the first
    // decision.
    s.setPpqPosition (3.0);

    const auto first = s.shouldDropPacket();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (s.shouldDropPacket(), first);
}

TEST (PacketLoss, LostPacketsRepeatTheLastGoodOneWithDecayingGain)
{
    PacketLossSimulator s;
    s.prepare (48000.0, 2);
    // A packet is 20 ms: 48000 × 0.02 = 960 samples.
    ASSERT_EQ (s.getPacketLengthSamples(), 960);

    // One packet gets through while the simulator is off...
    auto good = TestSignals::makeNoise (2, 960, 0.5f, 99);
    auto kept = good;
    s.process (kept);
    for (int i = 0; i < 960; ++i)
        ASSERT_EQ (kept.getSample (0, i), good.getSample (0, i));

    // ...then every packet is lost, in blocks that straddle the packet grid.
    enable (s, 1.0f);
    juce::AudioBuffer<float> lost (2, 960 * 4);
    lost.clear();
    // Blocks of 700 samples start at 0, 700, 1400 and so on, so most packet boundaries fall inside
    // a block.
    testhelpers::processInBlocks (lost, 700, [&] (juce::AudioBuffer<float>& b) { s.process (b); });

    // Each lost packet repeats the stored one at 0.55 times the previous gain: 1, 0.55, 0.55² =
    // 0.3025, 0.55³ = 0.166375.
    const float gains[] = { 1.0f, 0.55f, 0.3025f, 0.166375f };
    for (int packet = 0; packet < 4; ++packet)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 960; ++i)
                ASSERT_NEAR (lost.getSample (ch, packet * 960 + i), gains[packet] * good.getSample (ch, i), 1e-6f)
                    << "packet " << packet << " channel " << ch << " sample " << i;
}

TEST (PacketLoss, SettingsTakeEffectAtTheNextPacketBoundary)
{
    PacketLossSimulator s;
    s.prepare (44100.0, 1);
    const auto packet = s.getPacketLengthSamples();
    // 44100 × 0.02 = 882 samples.
    ASSERT_EQ (packet, 882);

    auto good = TestSignals::makeNoise (1, packet, 0.5f, 5);
    s.process (good);

    enable (s, 1.0f);
    juce::AudioBuffer<float> block (1, 100);
    block.clear();
    // With density 1 the packet that starts here is dropped, and its first 100 samples are
    // concealed.
    s.process (block);
    EXPECT_TRUE (s.isPacketDropped());

    // Switched off in the middle of a concealed packet: it is still concealed to its end.
    s.setSettings (testhelpers::lossSettings (false, 1.0f));
    // The first 882 − 100 = 782 samples finish the concealed packet, copying the good packet from
    // its sample 100 on at gain 1. The 50 samples after that start a new packet, where the
    // disabled settings apply and the sine passes through unchanged.
    auto rest = TestSignals::makeSine (1, packet - 100 + 50, 100.0, 44100.0, 0.9f);
    const auto original = rest;
    s.process (rest);
    for (int i = 0; i < packet - 100; ++i)
        ASSERT_EQ (rest.getSample (0, i), good.getSample (0, 100 + i)) << i;
    for (int i = packet - 100; i < rest.getNumSamples(); ++i)
        ASSERT_EQ (rest.getSample (0, i), original.getSample (0, i)) << i;
    EXPECT_FALSE (s.isPacketDropped());
}

TEST (PacketLoss, StereoChannelsAreConcealedAtTheSamePackets)
{
    PacketLossSimulator s;
    s.prepare (48000.0, 2);
    enable (s, 0.5f);

    // A signal that never repeats: a concealed sample can only come from the stored packet.
    juce::AudioBuffer<float> block (2, 960 * 40);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, 1.0f + (float) i + ch * 0.5f);
    const auto input = block;
    // Blocks of 512 samples do not line up with 960-sample packets, so both channels must keep one
    // decision across block edges.
    testhelpers::processInBlocks (block, 512, [&] (juce::AudioBuffer<float>& b) { s.process (b); });

    int concealedPackets = 0;
    for (int p = 0; p < 40; ++p)
    {
        // Checking the first sample of each packet is enough, because the ramp never repeats and a
        // packet is either concealed or passed as a whole.
        const auto left = block.getSample (0, p * 960) != input.getSample (0, p * 960);
        const auto right = block.getSample (1, p * 960) != input.getSample (1, p * 960);
        ASSERT_EQ (left, right) << "packet " << p;
        concealedPackets += left ? 1 : 0;
    }
    // At density 0.5 over 40 packets the count should be near 20. These bounds only rule out never
    // dropping and always dropping.
    EXPECT_GT (concealedPackets, 5);
    EXPECT_LT (concealedPackets, 35);
}
