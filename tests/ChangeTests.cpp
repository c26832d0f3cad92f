#include "CodecEngine.h"
#include "PluginProcessor.h"
#include "ProcessorFixture.h"
#include "SpeechAndDelay.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

#include <chrono>
#include <map>
#include <thread>

namespace
{
using namespace testhelpers;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
/** The windows the output's level is followed in: 256 samples, 5.3 ms. */
constexpr int windowSize = 256;

/** A setting of the whole plug-in: a codec with some of its parameters, as plain values. */
struct State
{
    int codec = 0;
    std::vector<std::pair<juce::String, float>> values;

    juce::String describe() const
    {
        auto text = codecTable()[(size_t) codec].name;
        for (const auto& [id, value] : values)
            text << " " << id << "=" << value;
        return text;
    }
};

/** Selects the state's codec with its parameters at their defaults but for the state's own. */
void apply (RaspletAudioProcessor& processor, const State& state)
{
    setParameter (processor, "codec", (float) state.codec);
    for (const auto& spec : codecTable()[(size_t) state.codec].parameters)
        setParameter (processor, spec.id, spec.defaultValue);
    for (const auto& [id, value] : state.values)
        setParameter (processor, id, value);
}

/** A steady input: three tones and a little noise, never repeating. */
juce::AudioBuffer<float> steadyInput (int numSamples)
{
    auto signal = TestSignals::makeNoise (2, numSamples, 0.03f, 99);
    for (const auto hz : { 220.0, 660.0, 1760.0 })
    {
        const auto tone = TestSignals::makeSine (2, numSamples, hz, sampleRate, 0.12f);
        for (int ch = 0; ch < 2; ++ch)
            signal.addFrom (ch, 0, tone, ch, 0, numSamples);
    }
    return signal;
}

std::vector<float> windowLevels (const juce::AudioBuffer<float>& signal, int start, int end)
{
    std::vector<float> levels;
    for (auto at = start; at + windowSize <= end; at += windowSize)
        levels.push_back ((float) rms (signal.getReadPointer (0, at), windowSize));
    return levels;
}

/**
    Every codec, then each of its settings that needs a new stage moved to the other end of its
    range and back. (Settings a stage follows on the fly are the library's own business: a bitrate
    change in mid-stream, say, may swell for a moment as the encoder adapts.)
*/
std::vector<State> automationSequence()
{
    std::vector<State> states;
    const auto& codecs = codecTable();

    for (int codec = 0; codec < (int) codecs.size(); ++codec)
    {
        states.push_back ({ codec, {} });
        const auto& descriptor = codecs[(size_t) codec];
        const auto stage = makePreparedStage (descriptor.name, descriptor.defaultSettings(), sampleRate, 2, blockSize);

        for (const auto& spec : descriptor.parameters)
        {
            const auto farEnd = std::abs (spec.defaultValue - spec.minimum) > std::abs (spec.defaultValue - spec.maximum) ? spec.minimum : spec.maximum;
            const auto changed = descriptor.settingsWith ({ { spec.id, farEnd } });

            if (! stage->takeSettings (changed))
            {
                states.push_back ({ codec, { { spec.id, farEnd } } });
                states.push_back ({ codec, {} });
            }

            stage->takeSettings (descriptor.defaultSettings());
        }
    }

    return states;
}

/** The levels a setting plays the steady input at, once settled: its lowest and highest windows
    (a speech vocoder's windows wander by 20 dB on tones, the others' by a decibel or two). */
struct SteadyLevel
{
    float low = 0.0f, highest = 0.0f;
};

SteadyLevel steadyLevelOf (const State& state)
{
    RaspletAudioProcessor processor;
    apply (processor, state);
    processor.setNonRealtime (true);
    processor.prepareToPlay (sampleRate, blockSize);

    auto signal = steadyInput ((int) (3.5 * sampleRate));
    processInBlocks (signal, blockSize, [&] (auto& block) { processBlock (processor, block); });

    auto levels = windowLevels (signal, processor.getLatencySamples() + (int) (0.5 * sampleRate), signal.getNumSamples());
    std::sort (levels.begin(), levels.end());
    return { levels.front(), levels.back() };
}

float decibels (float level) { return juce::Decibels::gainToDecibels (level, -200.0f); }
} // namespace

TEST (Changes, EverySettingAndCodecChangeUnderAutomationFadesWithoutAGapOrABurst)
{
    // A minute at 64-sample blocks, a change every 40 blocks (53 ms): each change is built in the
    // background while the old stage plays on, then faded to. The blocks come as fast as the
    // machine runs them; while a new stage is being built, each block waits a little, as the audio
    // thread would for its next block, so that the worker gets its turn.
    const auto sequence = automationSequence();
    std::map<juce::String, SteadyLevel> steady;
    for (const auto& state : sequence)
        if (steady.count (state.describe()) == 0)
            steady[state.describe()] = steadyLevelOf (state);

    RaspletAudioProcessor processor;
    apply (processor, sequence.front());
    processor.prepareToPlay (sampleRate, blockSize);

    const auto numSamples = (int) (60.0 * sampleRate);
    const auto input = steadyInput (numSamples);
    auto output = input;

    struct Change
    {
        int at;
        size_t from, to;
    };
    std::vector<Change> changes;
    size_t current = 0;

    processInBlocks (output, blockSize, [&, blockIndex = 0] (auto& block) mutable {
        if (blockIndex++ % 40 == 39 && ! processor.engine.isChangingStage())
        {
            const auto next = (current + 1) % sequence.size();
            apply (processor, sequence[next]);
            changes.push_back ({ (blockIndex - 1) * blockSize, current, next });
            current = next;
        }

        processBlock (processor, block);

        if (processor.engine.isChangingStage())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    });

    ASSERT_GT (changes.size(), sequence.size());

    for (size_t k = 0; k + 1 < changes.size(); ++k)
    {
        const auto& change = changes[k];
        const auto& before = steady[sequence[change.from].describe()];
        const auto& after = steady[sequence[change.to].describe()];
        SCOPED_TRACE (sequence[change.from].describe() + " to " + sequence[change.to].describe() + " at " + juce::String (change.at));

        // From the change up to the next one: the old setting, the fade, the new setting.
        const auto levels = windowLevels (output, change.at, changes[k + 1].at);
        const auto floorDb = decibels (juce::jmin (before.low, after.low)) - 6.0f;
        const auto ceilingDb = decibels (juce::jmax (before.highest, after.highest)) + 1.0f;

        for (size_t w = 0; w < levels.size(); ++w)
        {
            EXPECT_GE (decibels (levels[w]), floorDb) << "window " << w;
            EXPECT_LE (decibels (levels[w]), ceilingDb) << "window " << w;
        }
    }
}

TEST (Changes, SwitchingBackAndForthNeverReplaysOldAudio)
{
    // Opus, MP3 and Opus again, five blocks apart: the second Opus stage starts from the input
    // of now. One that resumed from what an earlier stage held would play input from before.
    const auto opus = codecIndex ("Opus"), mp3 = codecIndex ("MP3");
    const auto numSamples = (int) (6.0 * sampleRate);
    const auto input = TestSignals::makeNoise (2, numSamples, 0.1f, 123);

    RaspletAudioProcessor processor;
    setParameter (processor, "codec", (float) opus);
    setParameter (processor, "opusBitrate", 128000.0f);
    processor.prepareToPlay (sampleRate, blockSize);
    const auto latency = processor.getLatencySamples();

    auto output = input;
    processInBlocks (output, blockSize, [&, blockIndex = 0] (auto& block) mutable {
        // Every five blocks from the first second on: MP3, then back to Opus.
        if (blockIndex >= 750 && blockIndex < 2000 && blockIndex % 5 == 0)
            setParameter (processor, "codec", (float) ((blockIndex / 5) % 2 == 0 ? mp3 : opus));
        if (blockIndex == 2000)
            setParameter (processor, "codec", (float) opus);
        ++blockIndex;
        processBlock (processor, block);

        if (processor.engine.isChangingStage())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    });

    ASSERT_EQ (processor.getLatencySamples(), latency);

    // Once Opus plays steadily again, its output is the input from the latency before: the
    // correlation peaks there, as high as the codec keeps noise's waveform, against a second of
    // earlier input. A stage resuming from old audio would match nothing in that second.
    const auto start = 2000 * blockSize + (int) (0.5 * sampleRate);
    const auto length = (int) sampleRate;
    const auto maxLag = latency + (int) sampleRate;
    double height = 0.0;
    const auto delay = measureDelay (input.getReadPointer (0), output.getReadPointer (0), start, length, maxLag, &height, 0.0);
    EXPECT_NEAR (delay, latency, 1.0);
    EXPECT_GT (height, 0.5);
}

TEST (Changes, OfflineRendersWithTheSameAutomationAreIdentical)
{
    const auto sequence = automationSequence();
    const auto numSamples = (int) (12.0 * sampleRate);
    const auto input = steadyInput (numSamples);

    auto render = [&] {
        RaspletAudioProcessor processor;
        processor.setNonRealtime (true);
        apply (processor, sequence.front());
        processor.prepareToPlay (sampleRate, 256);

        auto output = input;
        processInBlocks (output, 256, [&, blockIndex = 0] (auto& block) mutable {
            if (blockIndex % 10 == 9)
                apply (processor, sequence[(size_t) (blockIndex / 10) % sequence.size()]);
            ++blockIndex;
            processBlock (processor, block);
        });
        return output;
    };

    const auto first = render();
    const auto second = render();
    expectSameSamples (second, first, 0.0f);
}

TEST (Changes, ACodecSwitchHappensEvenWhenTheHostRunsFasterThanRealTime)
{
    // A host that processes as fast as it can without saying it renders offline: at 192 kHz the
    // worker codes Vorbis at its highest quality far slower than the audio thread runs G.711, so
    // it never catches up with the newest block; the switch must happen all the same.
    constexpr double fastRate = 192000.0;
    RaspletAudioProcessor processor;
    setParameter (processor, "codec", (float) codecIndex ("G.711 mu-law"));
    processor.prepareToPlay (fastRate, 512);
    ASSERT_EQ (processor.getLatencySamples(), 0);

    setParameter (processor, "vorbisQuality", 1.0f);
    setParameter (processor, "vorbisLowpass", 20000.0f);
    setParameter (processor, "codec", (float) codecIndex ("Vorbis"));
    auto block = TestSignals::makeNoise (2, 512, 0.1f, 5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    double secondsOfAudio = 0.0;

    while (processor.getLatencySamples() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        processBlock (processor, block);
        secondsOfAudio += 512 / fastRate;
    }

    EXPECT_GT (processor.getLatencySamples(), 0) << "still on G.711 after " << secondsOfAudio << " s of audio";
}
