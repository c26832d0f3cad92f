#pragma once

#include "CodecTable.h"
#include "codecs/LagrangeResampler.h"
#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace benchsupport
{
inline constexpr int blockSize = 512;
inline constexpr int numChannels = 2;

/** The shared music-like test signal in stereo, seconds long (ten unless given). */
inline juce::AudioBuffer<float> makeProgramme (double sampleRate, double seconds = 10.0)
{
    return TestSignals::makeMusicLike (numChannels, (int) (sampleRate * seconds), sampleRate);
}

/** The clip taken to another rate the way a codec stage takes its input there, so a library
    working at that rate codes the same audio as the stage does. */
inline juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& clip, double fromRateHz, double toRateHz)
{
    LagrangeResampler resampler;
    resampler.setRates (fromRateHz, toRateHz);
    juce::AudioBuffer<float> result (clip.getNumChannels(), resampler.getMaxOutputsFrom (clip.getNumSamples()));
    int numSamples = 0;

    for (int ch = 0; ch < clip.getNumChannels(); ++ch)
    {
        resampler.reset();
        numSamples = resampler.process (clip.getReadPointer (ch), clip.getNumSamples(), result.getWritePointer (ch));
    }

    result.setSize (clip.getNumChannels(), numSamples, true);
    return result;
}

/** CPU time of the calling thread, for timing two things in alternation within one iteration. */
inline double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

/** The value below which the given fraction of the values lie (the nearest rank). */
inline double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, std::ceil (fraction * (double) values.size()) - 1.0);
    return values[index];
}

/** Reports blocks' processing times as shares of a block's duration: median, 99th percentile and the worst. */
inline void reportBlockShares (benchmark::State& state, const std::vector<double>& seconds, double blockSeconds)
{
    state.counters["median"] = percentile (seconds, 0.5) / blockSeconds;
    state.counters["p99"] = percentile (seconds, 0.99) / blockSeconds;
    state.counters["max"] = *std::max_element (seconds.begin(), seconds.end()) / blockSeconds;
}

/** How an adapter is compared with its plain library: in milliseconds, five repetitions, reported
    as their mean, median and spread. */
inline void repeatedComparison (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
}

/** Reports how many seconds of audio one CPU second processes. */
inline void reportAudioRate (benchmark::State& state, double sampleRate, int64_t framesProcessed)
{
    state.counters["audio_s_per_cpu_s"] = benchmark::Counter ((double) framesProcessed / sampleRate, benchmark::Counter::kIsRate);
}

/** Pairs a benchmark with the baseline it is compared against; the ratio is printed after the run. */
void compareWithBaseline (const std::string& benchmarkName, const std::string& baselineName);

/**
    Runs `process` over the programme block by block, copying each block first as a host would
    hand it over, and reports the audio rate.
*/
template <typename Process>
void runBlocks (benchmark::State& state, const juce::AudioBuffer<float>& programme, double sampleRate, Process&& process)
{
    juce::AudioBuffer<float> block (programme.getNumChannels(), blockSize);
    int position = 0;
    int64_t frames = 0;

    for (auto _ : state)
    {
        if (position + blockSize > programme.getNumSamples())
            position = 0;
        for (int ch = 0; ch < programme.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, programme, ch, position, blockSize);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position += blockSize;
        frames += blockSize;
    }

    reportAudioRate (state, sampleRate, frames);
}
/** A codec's stage from the table with some settings, handed them before every block as the engine does. */
class Stage
{
public:
    Stage (const juce::String& codecName, const std::vector<std::pair<juce::String, float>>& values, double sampleRate,
           int numChannelsToUse = numChannels, int maximumBlockSize = blockSize)
        : descriptor (*findCodec (codecName)),
          settings (descriptor.settingsWith (values)),
          stage (descriptor.createStage())
    {
        stage->prepare ({ sampleRate, maximumBlockSize, numChannelsToUse }, settings);
    }

    void process (juce::AudioBuffer<float>& block)
    {
        stage->takeSettings (settings);
        stage->process (block);
    }

private:
    const CodecDescriptor& descriptor;
    CodecSettings settings;
    std::unique_ptr<CodecStage> stage;
};

/** Feeds a whole clip through an adapter in host-sized stereo blocks, copying each block first. */
template <typename Adapter>
void runAdapter (Adapter& adapter, const juce::AudioBuffer<float>& clip, juce::AudioBuffer<float>& block)
{
    for (int start = 0; start + block.getNumSamples() <= clip.getNumSamples(); start += block.getNumSamples())
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, clip, ch, start, block.getNumSamples());

        adapter.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}

/**
    Times an adapter over hostClip and the plain library round trip over plainClip in alternation
    within every iteration, on this thread's CPU clock, so both see the same machine load. Reports
    each one's audio seconds per CPU second and the adapter's cost over the plain round trip.
*/
template <typename Adapter, typename PlainRoundTrip>
void compareInAlternation (benchmark::State& state, Adapter& adapter, const juce::AudioBuffer<float>& hostClip,
                           PlainRoundTrip& plain, const juce::AudioBuffer<float>& plainClip, double clipSeconds)
{
    juce::AudioBuffer<float> block (hostClip.getNumChannels(), blockSize);
    auto adapterCpuSeconds = 0.0;
    auto plainCpuSeconds = 0.0;

    for (auto _ : state)
    {
        const auto start = threadCpuSeconds();
        runAdapter (adapter, hostClip, block);
        const auto adapterDone = threadCpuSeconds();
        plain.run (plainClip);
        const auto plainDone = threadCpuSeconds();

        adapterCpuSeconds += adapterDone - start;
        plainCpuSeconds += plainDone - adapterDone;
    }

    const auto audioSeconds = clipSeconds * (double) state.iterations();
    state.counters["adapterAudioSecPerCpuSec"] = audioSeconds / adapterCpuSeconds;
    state.counters["plainAudioSecPerCpuSec"] = audioSeconds / plainCpuSeconds;
    state.counters["adapterCostOverPlain"] = adapterCpuSeconds / plainCpuSeconds;
}
} // namespace benchsupport
