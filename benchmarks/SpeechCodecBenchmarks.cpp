#include "BenchmarkSupport.h"
#include "codecs/Codec2Core.h"
#include "codecs/SpeexCore.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int numChannels = benchsupport::numChannels;
constexpr int blockSize = benchsupport::blockSize;
constexpr double clipSeconds = 2.0;

/** The baseline: libspeex alone at its own rate through its core, one stream per channel. */
class PlainSpeexRoundTrip
{
public:
    explicit PlainSpeexRoundTrip (int modeIndex)
    {
        for (auto& core : cores)
        {
            core.open (modeIndex);
            core.setQuality (8);
            core.setComplexity (3);
        }
        frameSize = cores[0].getFrameSize();
        frame.resize ((size_t) frameSize);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto* input = clip.getReadPointer (ch, start);
                for (int i = 0; i < frameSize; ++i)
                    frame[(size_t) i] = input[i] * 32768.0f;

                benchmark::DoNotOptimize (cores[ch].codeFrame (frame.data(), false));

                for (auto& sample : frame)
                    sample *= 1.0f / 32768.0f;
                benchmark::DoNotOptimize (frame.data());
            }
        }
    }

private:
    SpeexCore cores[numChannels];
    int frameSize = 160;
    std::vector<float> frame;
};

/** The baseline: libcodec2 alone at 8 kHz through its core, one stream per channel. */
class PlainCodec2RoundTrip
{
public:
    explicit PlainCodec2RoundTrip (int mode)
    {
        for (auto& core : cores)
            core.open (mode);
        frameSize = cores[0].getFrameSize();
        frame.resize ((size_t) frameSize);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                cores[ch].codeFrame (clip.getReadPointer (ch, start), frame.data());
                benchmark::DoNotOptimize (frame.data());
            }
        }
    }

private:
    Codec2Core cores[numChannels];
    int frameSize = 160;
    std::vector<float> frame;
};

/** Programme at the host rate through the adapter against the same programme at the codec rate through the library. */
template <typename Adapter, typename Plain>
void compareInAlternation (benchmark::State& state, Adapter& adapter, Plain& plain, double hostRate, double codecRate)
{
    benchsupport::compareInAlternation (state, adapter, benchsupport::makeProgramme (hostRate, clipSeconds), plain,
                                        benchsupport::makeProgramme (codecRate, clipSeconds), clipSeconds);
}

/** Args: host sample rate, Speex mode index (0 narrowband, 1 wideband, 2 ultra-wideband). */
void speexAdapterAgainstPlainLibspeex (benchmark::State& state)
{
    const auto hostRate = (double) state.range (0);
    const auto modeIndex = (int) state.range (1);

    benchsupport::Stage speex ("Speex", { { "speexMode", (float) modeIndex } }, hostRate);
    PlainSpeexRoundTrip plain { modeIndex };

    compareInAlternation (state, speex, plain, hostRate, SpeexCore::modeRates[modeIndex]);
}

/** Args: host sample rate, index of the mode parameter's choice. */
void codec2AdapterAgainstPlainLibcodec2 (benchmark::State& state)
{
    const auto hostRate = (double) state.range (0);
    const auto modeChoice = (int) state.range (1);

    benchsupport::Stage codec2 ("Codec2", { { "codec2Mode", (float) modeChoice } }, hostRate);
    PlainCodec2RoundTrip plain { Codec2Core::modes[modeChoice] };

    compareInAlternation (state, codec2, plain, hostRate, Codec2Core::codecRate);
}

/**
    What a mode change costs the audio thread at 48 kHz stereo: the rebuild that recreates the codec
    states and restarts the stream, as a percentage of the time one 512-sample block lasts. Each
    iteration times the change from the first mode choice to the second, then goes back untimed.
*/
void timeModeChanges (benchmark::State& state, const char* codecName, const char* modeParameter)
{
    constexpr double sampleRate = 48000.0;
    const auto fromMode = (float) state.range (0);
    const auto toMode = (float) state.range (1);

    benchsupport::Stage stage (codecName, { { modeParameter, fromMode } }, sampleRate);
    auto changeCpuSeconds = 0.0;

    for (auto _ : state)
    {
        stage.set (modeParameter, toMode);
        const auto start = benchsupport::threadCpuSeconds();
        stage.applySettings();
        changeCpuSeconds += benchsupport::threadCpuSeconds() - start;

        stage.set (modeParameter, fromMode);
        stage.applySettings();
    }

    const auto secondsPerChange = changeCpuSeconds / (double) state.iterations();
    state.counters["changeMicroseconds"] = 1.0e6 * secondsPerChange;
    state.counters["percentOf512BlockAt48k"] = 100.0 * secondsPerChange / (blockSize / sampleRate);
}

void speexModeChange (benchmark::State& state) { timeModeChanges (state, "Speex", "speexMode"); }
void codec2ModeChange (benchmark::State& state) { timeModeChanges (state, "Codec2", "codec2Mode"); }

BENCHMARK (speexAdapterAgainstPlainLibspeex)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK (codec2AdapterAgainstPlainLibcodec2)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100 }, { 0, 6 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK (speexModeChange)
    ->ArgNames ({ "from", "to" })
    ->Args ({ 0, 1 })
    ->Args ({ 1, 2 })
    ->Args ({ 2, 0 })
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK (codec2ModeChange)
    ->ArgNames ({ "from", "to" })
    ->Args ({ 0, 6 })
    ->Args ({ 6, 0 })
    ->Args ({ 2, 3 })
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace
