#include "BenchmarkSupport.h"
#include "PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double scopeTickSeconds = 0.033;

/** A prepared processor whose engine has run real audio, so the scope FIFO and the difference
    level hold what they would in a session. */
struct RunningProcessor
{
    RunningProcessor()
    {
        processor.setPlayConfigDetails (benchsupport::numChannels, benchsupport::numChannels, sampleRate, benchsupport::blockSize);
        processor.prepareToPlay (sampleRate, benchsupport::blockSize);
    }

    /** Plays enough of the programme to fill the scope FIFO to the brim. */
    void fillScopeFifo()
    {
        const auto pointsPerBlock = benchsupport::blockSize / processor.getMeters().getScopeDecimation();
        const auto numBlocks = EngineMeters::scopeFifoSize / pointsPerBlock + 1;
        juce::AudioBuffer<float> block (benchsupport::numChannels, benchsupport::blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < benchsupport::numChannels; ++ch)
                block.copyFrom (ch, 0, programme, ch, (b * benchsupport::blockSize) % (programme.getNumSamples() - benchsupport::blockSize), benchsupport::blockSize);
            processor.processBlock (block, midi);
        }
    }

    const juce::AudioBuffer<float> programme = benchsupport::makeProgramme (sampleRate, 2.0);
    RaspletAudioProcessor processor;
};

/** Reports the measured seconds per call as milliseconds and as a share of the 33 ms scope tick. */
void reportAgainstTick (benchmark::State& state, double seconds, int64_t calls)
{
    const auto secondsPerCall = seconds / (double) juce::jmax<int64_t> (calls, 1);
    state.counters["msPerCall"] = 1000.0 * secondsPerCall;
    state.counters["shareOf33msTick"] = secondsPerCall / scopeTickSeconds;
}

/** One full paint of the editor and all its children at 780 x 690, with live traces and a lit border. */
void BM_EditorPaint (benchmark::State& state)
{
    RunningProcessor running;
    std::unique_ptr<juce::AudioProcessorEditor> editor (running.processor.createEditorIfNeeded());
    running.fillScopeFifo();
    dynamic_cast<RaspletAudioProcessorEditor&> (*editor).timerCallback();

    for (auto* child : editor->getChildren())
        if (auto* scope = dynamic_cast<Visualizer*> (child))
            scope->timerCallback();

    juce::Image canvas (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    double seconds = 0.0;
    int64_t calls = 0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (canvas);
            editor->paintEntireComponent (g, true);
        }
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        ++calls;
    }

    reportAgainstTick (state, seconds, calls);
}

/** The scope alone, as its 30 Hz repaint draws it. */
void BM_ScopePaint (benchmark::State& state)
{
    RunningProcessor running;
    Visualizer scope (running.processor);
    scope.setSize (744, 190);
    running.fillScopeFifo();
    scope.timerCallback();

    juce::Image canvas (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);
    double seconds = 0.0;
    int64_t calls = 0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (canvas);
            scope.paintEntireComponent (g, true);
        }
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        ++calls;
    }

    reportAgainstTick (state, seconds, calls);
}

/** One scope tick that drains a full 512 points from the FIFO; refills happen untimed. */
void BM_ScopeTimerCallbackWithFullFifo (benchmark::State& state)
{
    RunningProcessor running;
    Visualizer scope (running.processor);
    scope.setSize (744, 190);
    scope.stopTimer();

    // The cheapest coder, so the untimed refills between ticks keep the run short.
    auto* codec = running.processor.apvts.getParameter (ParamIDs::codec);
    codec->setValueNotifyingHost (codec->convertTo0to1 (5.0f));

    const auto fullTicksPerFill = (EngineMeters::scopeFifoSize - 1) / Visualizer::traceLength;
    int ticksLeft = 0;
    double seconds = 0.0;
    int64_t calls = 0;

    for (auto _ : state)
    {
        if (ticksLeft == 0)
        {
            running.fillScopeFifo();
            ticksLeft = fullTicksPerFill;
        }

        const auto start = std::chrono::steady_clock::now();
        scope.timerCallback();
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (scope.getWetTrace().data());
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        ++calls;
        --ticksLeft;
    }

    reportAgainstTick (state, seconds, calls);
}

BENCHMARK (BM_EditorPaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_ScopePaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
// A fixed count: each refill plays several seconds of audio, which would dominate a timed minimum.
BENCHMARK (BM_ScopeTimerCallbackWithFullFifo)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (6300)->Repetitions (3);
} // namespace
