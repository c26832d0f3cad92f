#include "BenchmarkSupport.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

// What a DAW's audio thread sees: the time of single processBlock calls of the whole processor,
// as a fraction of the real time the block lasts. A fraction near or above 1 is a dropout. Times
// are the audio thread's own CPU time, so other processes on the machine do not inflate them.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr double measuredSeconds = 10.0;
constexpr int rebuildBlockSize = 64;
constexpr int rebuildRepeats = 40;

const juce::AudioBuffer<float>& programme()
{
    static const auto buffer = benchsupport::makeProgramme (sampleRate);
    return buffer;
}

void setPlainValue (RaspletAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A processor with the given codec at 48 kHz stereo, and a host-style block fed from the programme. */
struct TimedProcessor
{
    TimedProcessor (int codecIndex, int blockSizeToUse)
        : blockSize (blockSizeToUse), block (benchsupport::numChannels, blockSizeToUse)
    {
        setPlainValue (processor, "codec", (float) codecIndex);
        processor.setPlayConfigDetails (benchsupport::numChannels, benchsupport::numChannels, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Processes the next block of the programme; returns its CPU time in seconds. */
    double processNextBlock()
    {
        if (position + blockSize > programme().getNumSamples())
            position = 0;

        for (int ch = 0; ch < benchsupport::numChannels; ++ch)
            block.copyFrom (ch, 0, programme(), ch, position, blockSize);

        position += blockSize;
        midi.clear();

        const auto start = benchsupport::threadCpuSeconds();
        processor.processBlock (block, midi);
        const auto seconds = benchsupport::threadCpuSeconds() - start;

        benchmark::DoNotOptimize (block.getReadPointer (0));
        return seconds;
    }

    void play (double seconds)
    {
        for (int i = 0; i < (int) (seconds * sampleRate / blockSize); ++i)
            processNextBlock();
    }

    double getBlockSeconds() const { return blockSize / sampleRate; }

    const int blockSize;
    RaspletAudioProcessor processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int position = 0;
};

/** Args: codec index, block size. Every block of ten seconds of stereo programme, timed alone. */
void processBlockShareOfRealTime (benchmark::State& state)
{
    TimedProcessor timed ((int) state.range (0), (int) state.range (1));
    timed.play (1.0);

    std::vector<double> seconds;
    seconds.reserve ((size_t) (measuredSeconds * sampleRate / timed.blockSize) + 1);

    for (auto _ : state)
        for (int i = 0; i < (int) (measuredSeconds * sampleRate / timed.blockSize); ++i)
            seconds.push_back (timed.processNextBlock());

    benchsupport::reportBlockShares (state, seconds, timed.getBlockSeconds());
}

/** A setting of the whole plug-in: a codec with some of its parameters moved from their defaults. */
struct State
{
    int codec = 0;
    std::vector<std::pair<juce::String, float>> values;
};

void select (RaspletAudioProcessor& processor, const State& state)
{
    setPlainValue (processor, "codec", (float) state.codec);
    for (const auto& spec : codecTable()[(size_t) state.codec].parameters)
        setPlainValue (processor, spec.id, spec.defaultValue);
    for (const auto& [id, value] : state.values)
        setPlainValue (processor, id, value);
}

/** The changes that need a new stage: every codec's rebuilding settings moved to the far end of
    their range, and a switch from every codec to the next one. */
std::vector<std::pair<State, State>> stageChanges()
{
    std::vector<std::pair<State, State>> changes;
    const auto& codecs = codecTable();

    for (int codec = 0; codec < (int) codecs.size(); ++codec)
    {
        const auto& descriptor = codecs[(size_t) codec];
        auto stage = descriptor.createStage();
        stage->prepare ({ 48000.0, rebuildBlockSize, 2 }, descriptor.defaultSettings());

        for (const auto& spec : descriptor.parameters)
        {
            const auto farEnd = std::abs (spec.defaultValue - spec.minimum) > std::abs (spec.defaultValue - spec.maximum) ? spec.minimum : spec.maximum;
            if (! stage->takeSettings (descriptor.settingsWith ({ { spec.id, farEnd } })))
                changes.push_back ({ State { codec, {} }, State { codec, { { spec.id, farEnd } } } });
            stage->takeSettings (descriptor.defaultSettings());
        }
    }

    for (int codec = 0; codec < (int) codecs.size(); ++codec)
        changes.push_back ({ State { codec, {} }, State { (codec + 1) % (int) codecs.size(), {} } });

    return changes;
}

juce::String describe (const State& state)
{
    auto text = codecTable()[(size_t) state.codec].name;
    for (const auto& [id, value] : state.values)
        text << " " << id << "=" << value;
    return text;
}

double median (std::vector<double> values) { return benchsupport::percentile (std::move (values), 0.5); }

/**
    Arg: index into stageChanges(), then the host rate. What a change that needs a new stage costs
    the audio thread at 64-sample blocks. Each repeat changes the setting (to, then back), and
    times every block from the change until the new stage has taken over and its fade is over,
    while the worker builds in the background (between blocks the thread sleeps a little, as an
    audio thread waits for its next block; only the blocks' own CPU time is counted). Reported,
    as shares of a block's duration: the block in which the change arrives, and all the blocks of
    the change, against steady blocks of the two settings (median and maximum of each).
*/
void settingChangeShareOf64SampleBlock (benchmark::State& state)
{
    static const auto changes = stageChanges();
    const auto& [from, to] = changes[(size_t) state.range (0)];
    const auto rate = (double) state.range (1);
    state.SetLabel ((describe (from) + " -> " + describe (to)).toStdString());

    const auto input = benchsupport::makeProgramme (rate, 4.0);
    juce::AudioBuffer<float> block (benchsupport::numChannels, rebuildBlockSize);
    juce::MidiBuffer midi;

    auto makeProcessor = [&] (const State& setting) {
        auto processor = std::make_unique<RaspletAudioProcessor>();
        select (*processor, setting);
        processor->setPlayConfigDetails (benchsupport::numChannels, benchsupport::numChannels, rate, rebuildBlockSize);
        processor->prepareToPlay (rate, rebuildBlockSize);
        return processor;
    };

    int position = 0;
    auto timeBlock = [&] (RaspletAudioProcessor& processor) {
        if (position + rebuildBlockSize > input.getNumSamples())
            position = 0;
        for (int ch = 0; ch < benchsupport::numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, position, rebuildBlockSize);
        position += rebuildBlockSize;

        const auto start = benchsupport::threadCpuSeconds();
        processor.processBlock (block, midi);
        return benchsupport::threadCpuSeconds() - start;
    };

    // Steady blocks of both settings, from processors that never change.
    std::vector<double> steady;
    for (const auto* setting : { &from, &to })
    {
        auto processor = makeProcessor (*setting);
        for (int i = 0; i < (int) (rate / rebuildBlockSize); ++i)
            timeBlock (*processor);
        for (int i = 0; i < (int) (2.0 * rate / rebuildBlockSize); ++i)
            steady.push_back (timeBlock (*processor));
    }

    auto processor = makeProcessor (from);
    for (int i = 0; i < (int) (0.5 * rate / rebuildBlockSize); ++i)
        timeBlock (*processor);

    std::vector<double> changeBlocks, allBlocks;
    for (auto _ : state)
    {
        for (int repeat = 0; repeat < rebuildRepeats; ++repeat)
        {
            select (*processor, repeat % 2 == 0 ? to : from);

            for (int i = 0;; ++i)
            {
                const auto seconds = timeBlock (*processor);
                allBlocks.push_back (seconds);
                if (i == 0)
                    changeBlocks.push_back (seconds);
                if (! processor->engine.isChangingStage() || i > 20000)
                    break;
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }

            for (int i = 0; i < (int) (0.1 * rate / rebuildBlockSize); ++i)
                timeBlock (*processor);
        }
    }

    const auto blockSeconds = rebuildBlockSize / rate;
    state.counters["changeBlockMedian"] = median (changeBlocks) / blockSeconds;
    state.counters["changeBlockMax"] = *std::max_element (changeBlocks.begin(), changeBlocks.end()) / blockSeconds;
    state.counters["changeMedian"] = median (allBlocks) / blockSeconds;
    state.counters["changeMax"] = *std::max_element (allBlocks.begin(), allBlocks.end()) / blockSeconds;
    state.counters["steadyMedian"] = median (steady) / blockSeconds;
    state.counters["steadyMax"] = *std::max_element (steady.begin(), steady.end()) / blockSeconds;
}

BENCHMARK (processBlockShareOfRealTime)
    ->ArgNames ({ "codec", "block" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) codecTable().size() - 1, 1), { 64, 512 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (settingChangeShareOf64SampleBlock)
    ->ArgNames ({ "change", "rate" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) stageChanges().size() - 1, 1), { 48000, 192000 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
} // namespace
