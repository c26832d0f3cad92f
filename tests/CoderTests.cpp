/*
 * Checks the G.711 companding round trips against reference values, odd symmetry and clamping, and
 * that process applies the selected law to each sample of both channels. It then checks the ADPCM
 * coder against an independent IMA decoder that is fed the codes the coder emits. Finally it
 * confirms that per-channel coder state carries across block boundaries and that reset clears it.
 */
#include "CodecEngine.h"
#include "codecs/AdpcmCodec.h"
#include "codecs/G711Codec.h"
#include "TestHelpers.h"

TEST (G711, RoundTripMatchesIndependentlyComputedValues)
{
    // Reference values from the companding laws evaluated in double precision.
    struct Case
    {
        float x;
        double muLaw, aLaw;
    };
    // Each row pairs an input with its expected mu-law and A-law outputs; 10.0 expects the same
    // values as 4.0 because inputs are clamped at 4.
    const Case cases[] = {
        { 0.0f, 0.0, 0.0 },
        { 5e-05f, 0.0, 0.0 }, // below the mu-law code-0 threshold
        { 8e-05f, 0.0, 0.0 },
        { 0.0114f, 0.0111789782, 0.0112699403 }, // just below 1/A: linear A-law branch
        { 0.0115f, 0.0111789782, 0.0112699403 }, // just above 1/A, same code
        { 0.5f, 0.507681756, 0.492509147 },
        { 1.0f, 1.02207017, 1.02169385 },
        { 2.0f, 1.96607837, 2.03041914 },
        { 4.0f, 3.94680268, 4.03506579 },
        { 10.0f, 3.94680268, 4.03506579 },
    };

    for (const auto& c : cases)
    {
        // Every case runs for the input and its negation, and the negated input expects the
        // negated reference.
        for (auto sign : { 1.0f, -1.0f })
        {
            const auto x = sign * c.x;
            SCOPED_TRACE (x);
            // The tolerance is 2e-6 absolute plus 1e-6 relative to the reference, so for the 4.0
            // row it is about 2e-6 + 3.9e-6.
            EXPECT_NEAR (G711Codec::muLawRoundTrip (x), sign * c.muLaw, 2e-6 + 1e-6 * c.muLaw);
            EXPECT_NEAR (G711Codec::aLawRoundTrip (x), sign * c.aLaw, 2e-6 + 1e-6 * c.aLaw);
        }
    }
}

TEST (G711, OddSymmetryAndClampAtFour)
{
    // The 0.00731 step sweeps from zero past the clamp at 4 up to 6; ASSERT_EQ demands bit-exact
    // symmetry, not closeness.
    for (float x = 0.0f; x < 6.0f; x += 0.00731f)
    {
        ASSERT_EQ (G711Codec::muLawRoundTrip (-x), -G711Codec::muLawRoundTrip (x)) << x;
        ASSERT_EQ (G711Codec::aLawRoundTrip (-x), -G711Codec::aLawRoundTrip (x)) << x;
    }

    // A negative-zero input must come back as positive zero.
    EXPECT_FALSE (std::signbit (G711Codec::muLawRoundTrip (-0.0f)));
    EXPECT_FALSE (std::signbit (G711Codec::aLawRoundTrip (-0.0f)));
    EXPECT_EQ (G711Codec::muLawRoundTrip (4.0f), G711Codec::muLawRoundTrip (10.0f));
    EXPECT_EQ (G711Codec::aLawRoundTrip (-4.0f), G711Codec::aLawRoundTrip (-10.0f));
    // Input 2.0 still maps well above 1.5, so the output is not clamped to unit range.
    EXPECT_GT (G711Codec::muLawRoundTrip (2.0f), 1.5f);
}

TEST (G711, ProcessCodesEveryChannelWithTheSelectedLaw)
{
    auto block = TestSignals::makeNoise (2, 300, 1.5f, 11);
    // The untouched copy lets each output sample be compared with the static round trip of its own
    // input.
    const auto input = block;

    G711Codec codec (G711Law::ALaw);
    codec.process (block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (block.getSample (ch, i), G711Codec::aLawRoundTrip (input.getSample (ch, i)));
}

namespace
{
/** A plain IMA ADPCM decoder written from the standard tables, independent of the coder. */
struct ReferenceImaDecoder
{
    // Step sizes for index 0..88; decode clamps the index so it never leaves this table.
    static constexpr int steps[89] = {
        7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
        50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307,
        337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066,
        2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899,
        15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767
    };
    // Codes whose magnitude bits are 0 to 3 lower the index by one; codes 4 to 7 raise it by 2, 4,
    // 6 or 8.
    static constexpr int indexAdjust[8] = { -1, -1, -1, -1, 2, 4, 6, 8 };

    // Adds step/8 plus step, step/2 or step/4 for bits 4, 2 and 1, and bit 8 makes it negative.
    // From the zero state with nibble 7: step 7 gives 0 + 7 + 3 + 1 = 11, the predictor becomes 11
    // and the index 0 + 8 = 8.
    int decode (int nibble)
    {
        const int step = steps[index];
        int diff = step >> 3;
        if (nibble & 4)
            diff += step;
        if (nibble & 2)
            diff += step >> 1;
        if (nibble & 1)
            diff += step >> 2;
        predictor += (nibble & 8) ? -diff : diff;
        // Keeps the predictor in the signed 16-bit range.
        predictor = std::clamp (predictor, -32768, 32767);
        index = std::clamp (index + indexAdjust[nibble & 7], 0, 88);
        return predictor;
    }

    // Both start at zero to match a default-constructed AdpcmChannelState.
    int predictor = 0, index = 0;
};
} // namespace

TEST (Adpcm, FullScaleStepFromZeroStateGivesCodeSeven)
{
    AdpcmCodec::AdpcmChannelState state;
    int code = -1;
    // From the zero state the step is 7, so full scale gives code 7, predictor 11 and index 8, as
    // traced in decode.
    const auto y = AdpcmCodec::codeSample (1.0f, state, code);
    EXPECT_EQ (code, 7);
    EXPECT_EQ (state.predictor, 11);
    EXPECT_EQ (state.stepIndex, 8);
    EXPECT_EQ (y, 11.0f / 32768.0f);

    AdpcmCodec::AdpcmChannelState silent;
    // Zero input leaves the zero predictor unchanged, so the output is exactly zero.
    EXPECT_EQ (AdpcmCodec::codeSample (0.0f, silent), 0.0f);
}

TEST (Adpcm, ReconstructionEqualsAStandardDecoderFedTheEmittedCodes)
{
    // The seed is put into the trace so a failure can be reproduced.
    const juce::int64 seed = 424242;
    SCOPED_TRACE ("seed " + juce::String (seed));
    auto signal = TestSignals::makeSine (1, 8000, 440.0, 16000.0, 0.8f);
    const auto noise = TestSignals::makeNoise (1, 8000, 0.3f, seed);
    signal.addFrom (0, 0, noise, 0, 0, 8000);
    signal.setSample (0, 4000, 3.0f); // beyond full scale: clamped before coding

    AdpcmCodec::AdpcmChannelState state;
    ReferenceImaDecoder decoder;

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        int code = 0;
        const auto reconstructed = AdpcmCodec::codeSample (signal.getSample (0, i), state, code);
        ASSERT_GE (code, 0);
        ASSERT_LT (code, 16);
        // Exact equality with the lockstep decoder means the coder's reconstruction must use the
        // same integer arithmetic and the same state updates per sample.
        ASSERT_EQ (reconstructed, (float) decoder.decode (code) / 32768.0f) << i;
    }
}

TEST (Adpcm, StatePersistsAcrossBlocksPerChannel)
{
    const auto signal = TestSignals::makeSine (2, 1024, 300.0, 44100.0, 0.6f);

    AdpcmCodec whole;
    auto oneBlock = signal;
    whole.process (oneBlock);

    AdpcmCodec split;
    auto inBlocks = signal;
    // Blocks of 100 over 1024 samples end in a 24-sample block; bit-exact agreement with one whole
    // pass shows each channel's state carries over.
    testhelpers::processInBlocks (inBlocks, 100, [&] (juce::AudioBuffer<float>& b) { split.process (b); });

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (inBlocks.getSample (ch, i), oneBlock.getSample (ch, i));

    AdpcmCodec mono;
    auto monoBlock = TestSignals::makeSine (1, 256, 300.0, 44100.0, 0.6f);
    mono.process (monoBlock);
    // A one-channel buffer advances only channel 0, leaving channel 1's state at zero.
    EXPECT_NE (mono.getState (0).predictor, 0);
    EXPECT_EQ (mono.getState (1).predictor, 0);
    EXPECT_EQ (mono.getState (1).stepIndex, 0);

    mono.reset();
    EXPECT_EQ (mono.getState (0).predictor, 0);
    EXPECT_EQ (mono.getState (0).stepIndex, 0);
}
