/*
 * Tests the Opus stage: latency and priming at several rates and frame sizes, and a 48 kHz round
 * trip matched against libopus through OpusCore. It also checks frequency and level at 44.1 kHz,
 * that the plugin processor announces a new latency in the block that takes a new frame size, and
 * that non-finite input codes like silence without spoiling later frames. PlainOpusStream mirrors
 * the adapter's framing: it cuts a frame once frame plus 8 samples wait, delays the input by the
 * interpolator, and encodes then decodes each frame at once. It writes the result after the
 * priming and the second interpolator delay.
 */
#include "codecs/OpusCodec.h"

#include "CodecEngine.h"
#include "PluginProcessor.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

#include <opus/opus.h>

#include <functional>
#include <memory>

namespace
{
using namespace testhelpers;

/** frameSizeSamplesAt48k's index of a frame length, as the frame-size parameter holds it. */
float frameSizeChoice (int frameSizeAt48k)
{
    const auto* begin = std::begin (OpusCodec::frameSizeSamplesAt48k);
    return (float) (std::find (begin, std::end (OpusCodec::frameSizeSamplesAt48k), frameSizeAt48k) - begin);
}

/** libopus driven directly through its core, with the stage's settings, to predict its output at 48 kHz. */
class PlainOpusStream
{
public:
    // Complexity 5 and automatic bandwidth mirror the stage, so both encoders make the same
    // choices.
    PlainOpusStream (int numChannelsToUse, int bitrate)
        : numChannels (numChannelsToUse)
    {
        EXPECT_TRUE (core.open (numChannels));
        core.setComplexity (5);
        core.setBandwidth (OPUS_AUTO);
        setBitrate (bitrate);
    }

    void setBitrate (int bitrate) { core.setBitrate (bitrate); }

    /**
        Writes into `expected` what the adapter outputs over input samples [segmentStart, segmentEnd)
        of a stream that (re)started at segmentStart: its latency of zeros, then every frame it cuts
        from that stretch, behind the two interpolator delays. frameIsLost is called once per frame.
    */
    void codeSegment (const juce::AudioBuffer<float>& input, int segmentStart, int segmentEnd, int frameSize,
                      int latencySamples, juce::AudioBuffer<float>& expected,
                      const std::function<bool (int frameIndex)>& frameIsLost)
    {
        // A frame is cut once frame + 8 samples are waiting.
        const auto framesCut = (segmentEnd - segmentStart - 8) / frameSize;
        // For 72000 samples in 960-sample frames, (72000 - 8) / 960 gives 74 frames cut.
        const auto outputStart = segmentStart + latencySamples + interpolatorDelay;

        std::vector<float> interleavedIn ((size_t) (frameSize * numChannels)), interleavedOut (interleavedIn.size());

        expected.clear (segmentStart, segmentEnd - segmentStart);

        for (int frameIndex = 0; frameIndex < framesCut; ++frameIndex)
        {
            const auto frameStart = frameIndex * frameSize;

            for (int i = 0; i < frameSize; ++i)
            {
                // Shifting back by the interpolator delay models the downsampler, and positions
                // before the segment's start read as zeros, as in a freshly started stream.
                const auto t = segmentStart + frameStart + i - interpolatorDelay;
                for (int ch = 0; ch < numChannels; ++ch)
                    interleavedIn[(size_t) (i * numChannels + ch)] = t >= segmentStart ? input.getSample (ch, t) : 0.0f;
            }

            // Asked before encoding, so a bitrate change made inside the callback already applies
            // to this frame.
            const auto lost = frameIsLost (frameIndex);
            // The frame is always encoded; loss only tells the decoder to conceal it, keeping the
            // encoder's state as in the stage.
            ASSERT_GT (core.encodeFrame (interleavedIn.data(), frameSize), 0);
            const auto decoded = core.decodeFrame (lost, interleavedOut.data(), frameSize);
            ASSERT_EQ (decoded, frameSize);

            // Decoded samples that would land past segmentEnd are dropped, as the stage's output
            // ends there.
            for (int i = 0; i < frameSize && outputStart + frameStart + i < segmentEnd; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    expected.setSample (ch, outputStart + frameStart + i, interleavedOut[(size_t) (i * numChannels + ch)]);
        }
    }

private:
    const int numChannels;
    OpusCore core;
};

struct LatencyCase
{
    double sampleRate;
    int frameSize;
    /** Priming plus libopus's 312 samples of look-ahead and the interpolators' 2 + 2, at the host rate. */
    int expectedLatency;
    int expectedPriming;
};

void PrintTo (const LatencyCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, frame " << c.frameSize;
}

class OpusLatency : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (OpusLatency, CountsTheCodecsOwnDelayAndStartsWithThePrimingOfSilence)
{
    const auto [sampleRate, frameSize, expectedLatency, expectedPriming] = GetParam();

    StageUnderTest opus ("Opus", { { "opusFrameSize", frameSizeChoice (frameSize) }, { "opusBitrate", 64000.0f } }, sampleRate, 2);
    // The expected values fit priming as the frame at the host rate rounded up plus 16, e.g. 960 +
    // 16 = 976 at 48 kHz, or ceil (110.25) + 16 = 127 for 120 at 44.1 kHz. Adding 316 gives 1292.
    ASSERT_EQ (opus.getLatencySamples(), expectedLatency);
    ASSERT_EQ (opus.getPrimingSamples(), expectedPriming);

    // Four frames beyond the latency leave room for audible output after the priming.
    auto signal = TestSignals::makeSine (2, expectedLatency + 4 * frameSize, 1000.0, sampleRate, 0.5f);
    processInBlocks (signal, 512, [&] (auto& block) { opus.process (block); });

    // The priming must come out as exact zeros.
    EXPECT_TRUE (startsWithZeros (signal, expectedPriming));
    EXPECT_GT (rms (signal.getReadPointer (0, expectedLatency), signal.getNumSamples() - expectedLatency), 0.05);
}

// At 44.1 kHz the coding delay is 314 x 44100 / 48000 + 2 = 290.5 samples.
INSTANTIATE_TEST_SUITE_P (Rates, OpusLatency,
                          ::testing::Values (LatencyCase { 48000.0, 960, 1292, 976 },
                                             LatencyCase { 44100.0, 960, 1188, 898 },
                                             LatencyCase { 44100.0, 120, 417, 127 },
                                             LatencyCase { 44100.0, 2880, 2952, 2662 }));

struct RoundTripCase
{
    const char* name;
    int numChannels;
    int blockSize;
    int bitrateAfterSwitch;
    float lossDensityAfterSwitch;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpusRoundTripAt48k : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (OpusRoundTripAt48k, MatchesPlainLibopusDelayedByTheLatency)
{
    const auto& testCase = GetParam();
    constexpr int frameSize = 960;
    constexpr int bitrate = 64000;
    constexpr int switchFrame = 25;
    // A frame is cut as soon as a whole one waits, so exactly switchFrame frames are coded before this.
    constexpr int samplesBeforeSwitch = switchFrame * frameSize + 8;

    auto signal = TestSignals::makeMusicLike (testCase.numChannels, 72000, 48000.0);
    const auto input = signal;

    const auto lossAfterSwitch = lossSettings (testCase.lossDensityAfterSwitch > 0.0f, testCase.lossDensityAfterSwitch);
    PacketLossSimulator adapterLoss, referenceLoss;
    referenceLoss.setSettings (lossAfterSwitch);

    StageUnderTest opus ("Opus", { { "opusBitrate", (float) bitrate }, { "opusFrameSize", frameSizeChoice (frameSize) } }, 48000.0, testCase.numChannels);
    opus->setPacketLossSimulator (&adapterLoss);
    // codeSegment offsets by the priming, not the full latency, because libopus's look-ahead is
    // already inside its decoded output.
    const auto latency = opus.getPrimingSamples();

    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, samplesBeforeSwitch,
                                          signal.getNumSamples() - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, testCase.blockSize, [&] (auto& block) { opus.process (block); });
    opus.set ("opusBitrate", (float) testCase.bitrateAfterSwitch);
    adapterLoss.setSettings (lossAfterSwitch);
    processInBlocks (afterSwitch, testCase.blockSize, [&] (auto& block) { opus.process (block); });

    juce::AudioBuffer<float> expected (testCase.numChannels, input.getNumSamples());
    // Starts at the original bitrate and switches inside the callback at the same frame as the
    // stage.
    PlainOpusStream plain { testCase.numChannels, bitrate };
    plain.codeSegment (input, 0, input.getNumSamples(), frameSize, latency, expected, [&] (int frameIndex) {
        if (frameIndex == switchFrame)
            plain.setBitrate (testCase.bitrateAfterSwitch);
        // The && short-circuits, so the reference simulator draws no decisions before the switch
        // frame.
        return frameIndex >= switchFrame && referenceLoss.shouldDropPacket();
    });

    // One second from the end of the priming must be audible, so the comparison is not of silence.
    ASSERT_GT (rms (expected.getReadPointer (0, latency), 48000), 0.01);
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, OpusRoundTripAt48k,
                          ::testing::Values (RoundTripCase { "blocksShorterThanAFrame", 2, 256, 64000, 0.0f },
                                             RoundTripCase { "blocksOfOneFrame", 2, 960, 64000, 0.0f },
                                             RoundTripCase { "blocksLongerThanAFrameAndNewBitrate", 2, 2000, 12000, 0.0f },
                                             RoundTripCase { "monoIsAOneChannelStream", 1, 441, 64000, 0.0f },
                                             RoundTripCase { "everyFrameLostIsConcealed", 2, 512, 64000, 1.0f },
                                             RoundTripCase { "halfTheFramesLost", 1, 960, 64000, 0.5f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (OpusCodec, SineKeepsFrequencyAndLevelAt44k1)
{
    constexpr double sampleRate = 44100.0;
    constexpr float amplitude = 0.5f;

    StageUnderTest opus ("Opus", { { "opusBitrate", 64000.0f } }, sampleRate, 2);

    auto signal = TestSignals::makeSine (2, 2 * 44100, 1000.0, sampleRate, amplitude);
    processInBlocks (signal, 512, [&] (auto& block) { opus.process (block); });

    // The window runs from 1 s to 1.2 s, well past the 44.1 kHz latency, and the sine's RMS is 0.5
    // / sqrt 2, about 0.354.
    const auto start = 44100;
    const auto length = 8820;
    const auto inputRms = amplitude / std::sqrt (2.0);
    // 441 samples is 10 ms; each of the 20 windows must keep at least half the input level.
    const auto levelWindow = 441;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* out = signal.getReadPointer (ch, start);
        // The dominant frequency is searched between 900 and 1100 Hz and must lie within 3 Hz of 1
        // kHz.
        EXPECT_NEAR (dominantFrequency (out, length, sampleRate, 900.0, 1100.0), 1000.0, 3.0);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (out, length) / inputRms), 0.0, 1.5);

        // A queue running short anywhere would show as a gap.
        for (int i = 0; i + levelWindow <= length; i += levelWindow)
            EXPECT_GT (rms (out + i, levelWindow), 0.5 * inputRms) << "window at " << start + i;
    }
}

TEST (OpusCodec, ProcessorReportsTheNewLatencyWithTheBlockThatTookTheFrameSize)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                reported.push_back (processor->getLatencySamples());
        }
        std::vector<int> reported;
    };

    // Rendering offline, the engine takes the change in the block that sees it.
    RaspletAudioProcessor processor;
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    // At 48 kHz the default frame size gives the same 1292 as the 960-sample latency case.
    ASSERT_EQ (processor.getLatencySamples(), 1292);

    LatencyListener listener;
    processor.addListener (&listener);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    auto processOneBlock = [&] {
        TestSignals::fillSine (block, 440.0, 48000.0, 0.5f);
        processor.processBlock (block, midi);
    };

    // One block is processed first, so the frame-size change arrives in a running stream.
    processOneBlock();

    auto* frameSizeParameter = processor.apvts.getParameter ("opusFrameSize");
    // The parameter takes a normalised value; convertTo0to1 maps choice index 2 onto it.
    frameSizeParameter->setValueNotifyingHost (frameSizeParameter->convertTo0to1 (2.0f));

    processOneBlock();
    EXPECT_EQ (processor.engine.getLatencySamples(), 812);
    EXPECT_EQ (processor.getLatencySamples(), 812);
    // The engine and the processor both report the new latency after the very next block, and the
    // listener heard exactly one change.
    EXPECT_EQ (listener.reported, std::vector<int> { 812 });

    processOneBlock();
    // A further block must not announce the change again.
    EXPECT_EQ (listener.reported, std::vector<int> { 812 });

    // The listener is destroyed before the processor, so it is removed first to leave no pointer
    // to it behind.
    processor.removeListener (&listener);
}

TEST (OpusCodec, NonFiniteInputDoesNotPoisonTheStream)
{
    constexpr int blockSize = 480;
    auto clean = TestSignals::makeMusicLike (2, 60 * blockSize, 48000.0);
    auto poisoned = clean;

    // A whole block of NaN in channel 0 at block 10, then single infinities of both signs in block
    // 12.
    for (int i = 0; i < blockSize; ++i)
        poisoned.setSample (0, 10 * blockSize + i, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (1, 12 * blockSize + 7, std::numeric_limits<float>::infinity());
    poisoned.setSample (0, 12 * blockSize + 9, -std::numeric_limits<float>::infinity());

    // The reference holds exact zeros wherever the poisoned copy holds non-finite values, so equal
    // outputs mean those samples were coded as silence.
    auto withSilenceInstead = clean;
    withSilenceInstead.clear (0, 10 * blockSize, blockSize);
    withSilenceInstead.setSample (1, 12 * blockSize + 7, 0.0f);
    withSilenceInstead.setSample (0, 12 * blockSize + 9, 0.0f);

    for (auto* signal : { &poisoned, &withSilenceInstead })
    {
        // Both runs use one fresh engine each with identical settings, pushed every block, so only
        // the input differs between them.
        auto settings = EngineSettings::defaults();
        settings.codecs[0] = codecSettings ("Opus", { { "opusBitrate", 64000.0f } });
        CodecEngine engine;
        engine.setNonRealtime (true);
        engine.prepare (48000.0, blockSize, 2, settings);
        processInBlocks (*signal, blockSize, [&] (auto& block) {
            engine.setSettings (settings);
            engine.process (block);
        });
    }

    EXPECT_TRUE (allFinite (poisoned));
    expectSameSamples (poisoned, withSilenceInstead, 0.0f);
    // Blocks 40 to 59, well after the poison, must still be audible, showing the stream recovered.
    EXPECT_GT (rms (poisoned.getReadPointer (0, 40 * blockSize), 20 * blockSize), 0.05);
}
} // namespace
