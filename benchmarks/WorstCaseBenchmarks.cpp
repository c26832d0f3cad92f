#include "BenchmarkSupport.h"
#include "PluginProcessor.h"

#include <algorithm>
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

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, std::ceil (fraction * (double) values.size()) - 1.0);
    return values[index];
}

void reportFractions (benchmark::State& state, const std::vector<double>& seconds, double blockSeconds)
{
    state.counters["median"] = percentile (seconds, 0.5) / blockSeconds;
    state.counters["p99"] = percentile (seconds, 0.99) / blockSeconds;
    state.counters["max"] = *std::max_element (seconds.begin(), seconds.end()) / blockSeconds;
}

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

    reportFractions (state, seconds, timed.getBlockSeconds());
}

struct SettingChange
{
    const char* name;
    int codecIndex;
    const char* parameterId;
    float from, to;
};

/** Each change the audio thread answers with a rebuild in the next block. The unchanged case is
    the baseline: an ordinary 64-sample block of the same codec. */
const SettingChange settingChanges[] = {
    { "opus frame size 20 -> 10 ms", 0, "opusFrameSize", 3.0f, 2.0f },
    { "opus frame size 2.5 -> 60 ms", 0, "opusFrameSize", 0.0f, 5.0f },
    { "vorbis quality 0.1 -> 0.5", 1, "vorbisQuality", 0.1f, 0.5f },
    { "vorbis lowpass 5 -> 12 kHz", 1, "vorbisLowpass", 5000.0f, 12000.0f },
    { "mp3 bitrate 96 -> 128 kbps", 2, "mp3Bitrate", 6.0f, 8.0f },
    { "mp3 lowpass 11 -> 16 kHz", 2, "mp3Lowpass", 11000.0f, 16000.0f },
    { "speex narrowband -> wideband", 3, "speexMode", 0.0f, 1.0f },
    { "speex wideband -> ultra-wideband", 3, "speexMode", 1.0f, 2.0f },
    { "codec2 3200 -> 700C", 4, "codec2Mode", 0.0f, 6.0f },
    { "codec2 700C -> 3200", 4, "codec2Mode", 6.0f, 0.0f },
};

/**
    Arg: index into settingChanges, then 0 for the change or 1 for the unchanged baseline. Each
    repeat changes the setting (alternately to and back), times the 64-sample block at 48 kHz that
    takes the change, then plays on untimed until the stream has settled.
*/
void settingChangeShareOf64SampleBlock (benchmark::State& state)
{
    const auto& change = settingChanges[state.range (0)];
    const auto changes = state.range (1) == 0;
    state.SetLabel (juce::String (change.name + juce::String (changes ? "" : " (unchanged)")).toStdString());

    TimedProcessor timed (change.codecIndex, rebuildBlockSize);
    setPlainValue (timed.processor, change.parameterId, change.from);
    timed.play (0.5);

    std::vector<double> seconds;

    for (auto _ : state)
    {
        for (int repeat = 0; repeat < rebuildRepeats; ++repeat)
        {
            if (changes)
                setPlainValue (timed.processor, change.parameterId, repeat % 2 == 0 ? change.to : change.from);

            seconds.push_back (timed.processNextBlock());
            timed.play (0.1);
        }
    }

    reportFractions (state, seconds, timed.getBlockSeconds());
}

BENCHMARK (processBlockShareOfRealTime)
    ->ArgNames ({ "codec", "block" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6, 7 }, { 64, 512 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (settingChangeShareOf64SampleBlock)
    ->ArgNames ({ "change", "unchanged" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, (int) std::size (settingChanges) - 1, 1), { 0, 1 } })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
} // namespace
