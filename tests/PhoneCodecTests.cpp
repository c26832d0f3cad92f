#include "codecs/AmrNbCore.h"
#include "codecs/AmrWbCore.h"
#include "codecs/G722Core.h"
#include "codecs/GsmCore.h"

#include "PacketLossSimulator.h"
#include "SpeechAndDelay.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <functional>
#include <map>

namespace
{
using namespace testhelpers;

/** One channel through a library, driven directly through its core. */
class PlainChannel
{
public:
    virtual ~PlainChannel() = default;
    virtual int getFrameSize() const = 0;
    virtual int getDelaySamples() const = 0;
    /** Switches to the mode of a mode choice from the next frame on. */
    virtual void switchToMode (int modeChoice) = 0;
    /** Codes one frame in place; a lost frame is still encoded but concealed by the decoder. */
    virtual void codeFrame (float* samples, bool lost) = 0;
};

/** The library's own settings for a choice of the codec's first parameter, as the library numbers them. */
template <typename Core>
typename Core::Settings librarySettings (int choice);

template <>
AmrNbCore::Settings librarySettings<AmrNbCore> (int choice)
{
    return { static_cast<AmrNbCore::Mode> (choice) };
}

template <>
AmrWbCore::Settings librarySettings<AmrWbCore> (int choice)
{
    return { static_cast<AmrWbCore::Mode> (choice) };
}

template <>
GsmCore::Settings librarySettings<GsmCore> (int)
{
    return {};
}

template <>
G722Core::Settings librarySettings<G722Core> (int choice)
{
    const int bitsPerSecond[] = { 64000, 56000, 48000 };
    return { bitsPerSecond[choice] };
}

template <typename Core>
class PlainCoreChannel : public PlainChannel
{
public:
    explicit PlainCoreChannel (int modeChoice) { EXPECT_TRUE (core.open (librarySettings<Core> (modeChoice))); }

    int getFrameSize() const override { return core.getFrameSize(); }
    int getDelaySamples() const override { return core.getDelaySamples(); }

    void switchToMode (int modeChoice) override
    {
        if constexpr (std::is_same_v<Core, AmrNbCore> || std::is_same_v<Core, AmrWbCore>)
            EXPECT_TRUE (core.setSettings (librarySettings<Core> (modeChoice)));
        else
            ADD_FAILURE() << "only AMR switches modes on the fly";
    }

    void codeFrame (float* samples, bool lost) override { ASSERT_EQ (core.codeFrame (samples, samples, lost), core.getFrameSize()); }

private:
    Core core;
};

/** What the tests know of each phone codec, independently of its stage. */
struct PhoneCodec
{
    const char* name;
    double codecRate;
    /** The first (and only) parameter, or null. */
    const char* parameterId;
    int numChoices;
    /** Whether the stage takes frame-level loss, which its decoder conceals. */
    bool concealsLoss;
    /** Highest frequency the codec's band reaches. */
    double bandTopHz;
    std::function<std::unique_ptr<PlainChannel> (int choice)> makePlainChannel;
};

const PhoneCodec& phoneCodec (const juce::String& name)
{
    static const PhoneCodec codecs[] = {
        { "AMR-NB", 8000.0, "amrnbMode", 8, true, 4000.0, [] (int c) { return std::make_unique<PlainCoreChannel<AmrNbCore>> (c); } },
        { "AMR-WB", 16000.0, "amrwbMode", 9, true, 8000.0, [] (int c) { return std::make_unique<PlainCoreChannel<AmrWbCore>> (c); } },
        { "GSM", 8000.0, nullptr, 1, false, 4000.0, [] (int c) { return std::make_unique<PlainCoreChannel<GsmCore>> (c); } },
        { "G.722", 16000.0, "g722Bitrate", 3, false, 8000.0, [] (int c) { return std::make_unique<PlainCoreChannel<G722Core>> (c); } },
    };

    for (const auto& codec : codecs)
        if (name == codec.name)
            return codec;

    ADD_FAILURE() << "no phone codec " << name;
    return codecs[0];
}

const char* const phoneCodecNames[] = { "AMR-NB", "AMR-WB", "GSM", "G.722" };

ParameterValues withChoice (const PhoneCodec& codec, int choice)
{
    if (codec.parameterId == nullptr)
        return {};
    return { { codec.parameterId, (float) choice } };
}

/** Real speech on every channel, the second one quieter and with a little noise of its own, so crosstalk would show. */
juce::AudioBuffer<float> makeTwoSpeakers (int numChannels, int numSamples, double sampleRate)
{
    auto signal = speechAt (sampleRate, numChannels, numSamples, 0.1f);
    if (numChannels > 1)
    {
        signal.applyGain (1, 0, numSamples, 0.5f);
        const auto noise = TestSignals::makeNoise (1, numSamples, 0.01f, 77);
        signal.addFrom (1, 0, noise, 0, 0, numSamples);
    }
    return signal;
}

struct RoundTripCase
{
    const char* codec;
    int choice;
    int numChannels;
    int blockSize;
    /** From switchFrame on: the choice the stage switches to, and the share of frames lost. */
    int choiceAfterSwitch;
    float lossDensityAfterSwitch;
    std::string name;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<RoundTripCase> roundTripCases()
{
    std::vector<RoundTripCase> cases;
    auto add = [&] (const char* codec, int choice, int channels, int block, int after, float loss, std::string what) {
        cases.push_back ({ codec, choice, channels, block, after, loss,
                           juce::String (codec).removeCharacters ("-.").toStdString() + "_" + what });
    };

    // Every mode in stereo with blocks shorter than a frame and in mono with blocks longer than one.
    for (const auto* name : phoneCodecNames)
        for (int choice = 0; choice < phoneCodec (name).numChoices; ++choice)
        {
            add (name, choice, 2, 100, choice, 0.0f, "choice" + std::to_string (choice) + "StereoBlocksOf100");
            add (name, choice, 1, 1500, choice, 0.0f, "choice" + std::to_string (choice) + "MonoBlocksOf1500");
        }

    add ("AMR-NB", 7, 2, 100, 0, 0.0f, "switchFrom12k2To4k75OnTheFly");
    add ("AMR-WB", 0, 1, 700, 8, 0.0f, "switchFrom6k6To23k85OnTheFly");
    add ("AMR-NB", 7, 2, 512, 7, 1.0f, "everyFrameLostIsConcealed");
    add ("AMR-NB", 3, 2, 700, 3, 0.5f, "halfTheFramesLostTogetherInBothChannels");
    add ("AMR-WB", 2, 2, 512, 2, 1.0f, "everyFrameLostIsConcealed");
    add ("AMR-WB", 6, 2, 333, 6, 0.5f, "halfTheFramesLostTogetherInBothChannels");
    // These decoders cannot conceal, so the stage ignores frame-level loss and leaves it to the engine.
    add ("GSM", 0, 2, 512, 0, 1.0f, "frameLossIsLeftToTheEngine");
    add ("G.722", 1, 2, 512, 1, 1.0f, "frameLossIsLeftToTheEngine");
    return cases;
}

class PhoneRoundTripAtCodecRate : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (PhoneRoundTripAtCodecRate, MatchesThePlainLibraryDelayedByThePriming)
{
    const auto& testCase = GetParam();
    const auto& codec = phoneCodec (testCase.codec);
    const auto rate = codec.codecRate;
    const auto numSamples = (int) (2.5 * rate);

    auto signal = makeTwoSpeakers (testCase.numChannels, numSamples, rate);
    const auto input = signal;

    std::vector<std::unique_ptr<PlainChannel>> plain;
    for (int ch = 0; ch < testCase.numChannels; ++ch)
        plain.push_back (codec.makePlainChannel (testCase.choice));
    const auto frameSize = plain.front()->getFrameSize();

    constexpr int switchFrame = 40;
    // A frame is cut as soon as a whole one waits, so exactly switchFrame frames are coded before this.
    const auto samplesBeforeSwitch = switchFrame * frameSize + 8;

    const auto lossAfterSwitch = lossSettings (testCase.lossDensityAfterSwitch > 0.0f, testCase.lossDensityAfterSwitch);
    PacketLossSimulator adapterLoss, referenceLoss;
    referenceLoss.setSettings (lossAfterSwitch);

    StageUnderTest stage (testCase.codec, withChoice (codec, testCase.choice), rate, testCase.numChannels);
    EXPECT_EQ (stage->concealsLostFrames(), codec.concealsLoss);
    stage->setPacketLossSimulator (&adapterLoss);
    const auto priming = stage.getPrimingSamples();
    ASSERT_GE (priming, frameSize + 16);

    juce::AudioBuffer<float> beforeSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, 0, samplesBeforeSwitch);
    juce::AudioBuffer<float> afterSwitch (signal.getArrayOfWritePointers(), testCase.numChannels, samplesBeforeSwitch,
                                          numSamples - samplesBeforeSwitch);
    processInBlocks (beforeSwitch, testCase.blockSize, [&] (auto& block) { stage.process (block); });
    if (codec.parameterId != nullptr)
        stage.set (codec.parameterId, (float) testCase.choiceAfterSwitch);
    adapterLoss.setSettings (lossAfterSwitch);
    processInBlocks (afterSwitch, testCase.blockSize, [&] (auto& block) { stage.process (block); });

    juce::AudioBuffer<float> expected (testCase.numChannels, numSamples);
    auto lost = false;
    predictUnityRatioSegment (input, 0, numSamples, frameSize, priming, expected, [&] (int frameIndex, int ch, float* samples) {
        if (ch == 0)
        {
            if (frameIndex == switchFrame && testCase.choiceAfterSwitch != testCase.choice)
                for (auto& channel : plain)
                    channel->switchToMode (testCase.choiceAfterSwitch);
            lost = codec.concealsLoss && frameIndex >= switchFrame && referenceLoss.shouldDropPacket();
        }
        plain[(size_t) ch]->codeFrame (samples, lost);
    });

    ASSERT_GT (rms (expected.getReadPointer (0, priming), (int) rate / 2), 0.02);
    EXPECT_TRUE (allFinite (signal));
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, PhoneRoundTripAtCodecRate, ::testing::ValuesIn (roundTripCases()),
                          [] (const auto& testInfo) { return testInfo.param.name; });

struct HostRateLatency
{
    const char* codec;
    double sampleRate;
    int expectedLatency;
};

TEST (PhoneCodecs, EveryModeReportsOneLatencyAtEachHostRate)
{
    // A 20 ms frame at the host rate plus 16 of priming, then (codec delay + 2) x host / codec rate + 2,
    // rounded: AMR-NB delays by 40 samples at 8 kHz, AMR-WB by 95 at 16 kHz, GSM by none, G.722 by 22 at 16 kHz.
    const HostRateLatency cases[] = {
        { "AMR-NB", 44100.0, 1132 },
        { "AMR-NB", 48000.0, 1230 },
        { "AMR-NB", 96000.0, 2442 },
        { "AMR-WB", 44100.0, 1167 },
        { "AMR-WB", 48000.0, 1269 },
        { "AMR-WB", 96000.0, 2520 },
        { "GSM", 44100.0, 911 },
        { "GSM", 48000.0, 990 },
        { "GSM", 96000.0, 1962 },
        { "G.722", 44100.0, 966 },
        { "G.722", 48000.0, 1050 },
        { "G.722", 96000.0, 2082 },
    };

    for (const auto& c : cases)
    {
        const auto& codec = phoneCodec (c.codec);
        for (int choice = 0; choice < codec.numChoices; ++choice)
        {
            SCOPED_TRACE (juce::String (c.codec) + " at " + juce::String (c.sampleRate) + " Hz, choice " + juce::String (choice));
            StageUnderTest stage (c.codec, withChoice (codec, choice), c.sampleRate, 2, 512);
            EXPECT_TRUE (stage->isReady());
            EXPECT_EQ (stage.getLatencySamples(), c.expectedLatency);
        }
    }
}

TEST (PhoneCodecs, G722TakesItsBitRateOnlyInANewStage)
{
    // spandsp fixes the bit rate when a stream starts; AMR's modes are covered on the fly above.
    const auto built = codecSettings ("G.722", { { "g722Bitrate", 0.0f } });
    auto stage = makePreparedStage ("G.722", built, 48000.0, 2);

    EXPECT_TRUE (stage->takeSettings (built));
    EXPECT_FALSE (stage->takeSettings (codecSettings ("G.722", { { "g722Bitrate", 2.0f } })));
    EXPECT_FALSE (stage->takeSettings (codecSettings ("G.722", { { "g722Bitrate", 1.0f } })));
}

/** Output level against input level in dB, over the same stretch of speech from half a second in. */
double levelDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delaySamples, double sampleRate)
{
    const auto start = (int) (0.5 * sampleRate);
    const auto length = input.getNumSamples() - start - delaySamples;
    return juce::Decibels::gainToDecibels (rms (output.getReadPointer (0, start + delaySamples), length) / rms (input.getReadPointer (0, start), length));
}

/** The library's own level change on the passage at its own rate, with no resampling at all, for every choice. */
std::vector<double> plainLibraryLevelsDb (const PhoneCodec& codec)
{
    const auto numSamples = (int) (4.0 * codec.codecRate);
    const auto speech = speechAt (codec.codecRate, 1, numSamples, 0.1f);
    std::vector<double> levels;

    for (int choice = 0; choice < codec.numChoices; ++choice)
    {
        auto output = speech;
        auto plain = codec.makePlainChannel (choice);

        for (int start = 0; start + plain->getFrameSize() <= numSamples; start += plain->getFrameSize())
            plain->codeFrame (output.getWritePointer (0, start), false);

        levels.push_back (levelDb (speech, output, plain->getDelaySamples(), codec.codecRate));
    }

    return levels;
}

TEST (PhoneCodecs, SpeechStaysInTheCodecsBandAtItsLevel)
{
    std::map<juce::String, std::vector<double>> libraryLevelsDb;
    for (const auto* name : phoneCodecNames)
        libraryLevelsDb[name] = plainLibraryLevelsDb (phoneCodec (name));

    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        const auto numSamples = (int) (4.0 * sampleRate);
        const auto speech = speechAt (sampleRate, 1, numSamples, 0.1f);

        for (const auto* name : phoneCodecNames)
        {
            const auto& codec = phoneCodec (name);

            // The level is compared on speech that keeps to the band the codec carries (as much of it
            // as the passage has at the codec's own rate). Whatever lies above, the codec cannot keep,
            // and the interpolator down to the codec rate folds it back into the band, where a coder
            // at a low bit rate spends bits on it: full-band speech comes out up to 0.45 dB quieter
            // still in the lowest AMR-NB modes. The band itself is checked on the full-band speech.
            const auto inBandSpeech = speechAt (sampleRate, 1, numSamples, 0.1f, 0.45 * codec.codecRate);

            for (int choice = 0; choice < codec.numChoices; ++choice)
            {
                SCOPED_TRACE (juce::String (name) + " at " + juce::String (sampleRate) + " Hz, choice " + juce::String (choice));
                StageUnderTest stage (name, withChoice (codec, choice), sampleRate, 1, 512);
                const auto latency = stage.getLatencySamples();

                auto output = speech;
                processInBlocks (output, 512, [&] (auto& block) { stage.process (block); });
                const auto start = (int) (0.5 * sampleRate);
                EXPECT_LT (energyShareAbove (output.getReadPointer (0, start + latency), numSamples - start - latency, sampleRate, codec.bandTopHz), 0.01);

                StageUnderTest freshStage (name, withChoice (codec, choice), sampleRate, 1, 512);
                auto inBandOutput = inBandSpeech;
                processInBlocks (inBandOutput, 512, [&] (auto& block) { freshStage.process (block); });
                const auto stageLevelDb = levelDb (inBandSpeech, inBandOutput, latency, sampleRate);
                const auto libraryLevelDb = libraryLevelsDb[name][(size_t) choice];

                // The resampling around the codec changes the level next to nothing.
                EXPECT_NEAR (stageLevelDb, libraryLevelDb, 0.25);

                // AMR-NB at 4.75 kbit/s loses 1.2 dB of this passage by itself, at its own rate: the one
                // mode whose level only the library decides.
                if (libraryLevelDb < -1.0)
                    EXPECT_TRUE (juce::String (name) == "AMR-NB" && choice == 0) << "the library alone loses " << libraryLevelDb << " dB";
                else
                    EXPECT_NEAR (stageLevelDb, 0.0, 1.0);
            }
        }
    }
}

/** A frame's worth of a square wave between two levels, on any core. */
template <typename Core>
std::vector<float> codeSquare (int choice, float high, float low)
{
    Core core;
    EXPECT_TRUE (core.open (librarySettings<Core> (choice)));
    const auto frameSize = core.getFrameSize();
    std::vector<float> samples ((size_t) (20 * frameSize));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 20) % 2 == 0 ? high : low;

    for (size_t start = 0; start < samples.size(); start += (size_t) frameSize)
        EXPECT_EQ (core.codeFrame (samples.data() + start, samples.data() + start, false), frameSize);
    return samples;
}

template <typename Core>
void expectOverdriveCodesAsFullScale (int choice)
{
    // In at x 32767 with a clamp: 1.5 codes as 32767, as 1.0 does, and -1.5 as -32768, as
    // -32768 / 32767 does; a wrap-around would code them as something else entirely. A NaN codes as silence.
    const auto overdriven = codeSquare<Core> (choice, 1.5f, -1.5f);
    const auto atTheLimits = codeSquare<Core> (choice, 1.0f, -32768.0f / 32767.0f);
    const auto notANumber = codeSquare<Core> (choice, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    const auto silence = codeSquare<Core> (choice, 0.0f, 0.0f);

    EXPECT_GT (rms (overdriven.data(), (int) overdriven.size()), 0.1);
    EXPECT_EQ (overdriven, atTheLimits);
    EXPECT_EQ (notANumber, silence);
}

TEST (PhoneCodecs, SamplesBeyondFullScaleAreClampedTo16Bits)
{
    {
        SCOPED_TRACE ("AMR-NB");
        expectOverdriveCodesAsFullScale<AmrNbCore> (7);
    }
    {
        SCOPED_TRACE ("AMR-WB");
        expectOverdriveCodesAsFullScale<AmrWbCore> (8);
    }
    {
        SCOPED_TRACE ("GSM");
        expectOverdriveCodesAsFullScale<GsmCore> (0);
    }
    {
        SCOPED_TRACE ("G.722");
        expectOverdriveCodesAsFullScale<G722Core> (0);
    }
}
} // namespace
