#include "BenchmarkSupport.h"
#include "codecs/AacCodec.h"
#include "codecs/AptxCodec.h"
#include "codecs/Lc3Codec.h"
#include "codecs/SbcCodec.h"

#include <algorithm>
#include <vector>

// The codecs headphones speak over Bluetooth (AAC also streams): each adapter against its plain
// library round trip, and the stage alone in 64-sample blocks.
namespace
{
using benchsupport::numChannels;

constexpr double clipSeconds = 2.0;

/** Codes a clip frame by frame through a core, straight from the clip's channels. */
template <typename Core>
void runFrames (Core& core, const juce::AudioBuffer<float>& clip, int frameSize, juce::AudioBuffer<float>& decoded)
{
    for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
    {
        const float* inputs[] = { clip.getReadPointer (0, start), clip.getReadPointer (numChannels - 1, start) };
        benchmark::DoNotOptimize (core.codeFrame (inputs, decoded.getArrayOfWritePointers(), false));
        benchmark::DoNotOptimize (decoded.getReadPointer (0));
    }
}

/** The baseline: libavcodec's AAC alone at the codec rate through its core, with the defaults. */
class PlainAacRoundTrip
{
public:
    explicit PlainAacRoundTrip (int sampleRate) { core.open ({}, sampleRate, numChannels); }
    void run (const juce::AudioBuffer<float>& clip) { runFrames (core, clip, AacCore::samplesPerFrame, decoded); }

private:
    AacCore core;
    juce::AudioBuffer<float> decoded { numChannels, AacCore::samplesPerFrame };
};

/** The baseline: libsbc alone at the codec rate through its core, with the defaults. */
class PlainSbcRoundTrip
{
public:
    explicit PlainSbcRoundTrip (int sampleRate) { core.open ({}, sampleRate, numChannels); }
    void run (const juce::AudioBuffer<float>& clip) { runFrames (core, clip, core.getFrameSize(), decoded); }

private:
    SbcCore core;
    juce::AudioBuffer<float> decoded { numChannels, SbcCodec::maxFrameSize };
};

/** The baseline: libfreeaptx alone through its core, four samples a call. */
class PlainAptxRoundTrip
{
public:
    explicit PlainAptxRoundTrip (int variantChoice) { core.open ({ AptxCodec::variants[variantChoice] }, 48000, numChannels); }
    void run (const juce::AudioBuffer<float>& clip) { runFrames (core, clip, AptxCore::samplesPerFrame, decoded); }

private:
    AptxCore core;
    juce::AudioBuffer<float> decoded { numChannels, AptxCore::samplesPerFrame };
};

/** The baseline: liblc3 alone at the codec rate through its core, 10 ms frames at 96 kbit/s per channel. */
class PlainLc3RoundTrip
{
public:
    explicit PlainLc3RoundTrip (int sampleRate) { core.open ({ 10000, 96 }, sampleRate, numChannels); }
    void run (const juce::AudioBuffer<float>& clip) { runFrames (core, clip, core.getFrameSize(), decoded); }

private:
    Lc3Core core;
    juce::AudioBuffer<float> decoded { numChannels, Lc3Codec::maxFrameSize };
};

/** Programme at the host rate through the adapter against the same programme at the codec rate through the library. */
template <typename Plain>
void compareAtRates (benchmark::State& state, const juce::String& codecName, Plain& plain, double hostRate, double codecRate)
{
    benchsupport::Stage stage (codecName, {}, hostRate);
    benchsupport::compareInAlternation (state, stage, benchsupport::makeProgramme (hostRate, clipSeconds), plain,
                                        benchsupport::makeProgramme (codecRate, clipSeconds), clipSeconds);
}

/** Arg: host sample rate, at which AAC codes. */
void aacAdapterAgainstPlainLibavcodec (benchmark::State& state)
{
    const auto hostRate = (int) state.range (0);
    PlainAacRoundTrip plain { AacCodec::codecRateFor (hostRate) };
    compareAtRates (state, "AAC", plain, hostRate, AacCodec::codecRateFor (hostRate));
}

/** Arg: host sample rate, at which SBC codes. */
void sbcAdapterAgainstPlainLibsbc (benchmark::State& state)
{
    const auto hostRate = (int) state.range (0);
    PlainSbcRoundTrip plain { SbcCodec::codecRateFor (hostRate) };
    compareAtRates (state, "SBC", plain, hostRate, SbcCodec::codecRateFor (hostRate));
}

/** Args: host sample rate, variant choice (0 aptX, 1 aptX HD). */
void aptxAdapterAgainstPlainLibfreeaptx (benchmark::State& state)
{
    const auto hostRate = (double) state.range (0);
    const auto variant = (int) state.range (1);
    PlainAptxRoundTrip plain { variant };
    benchsupport::Stage stage ("aptX", { { "aptxVariant", (float) variant } }, hostRate);
    const auto clip = benchsupport::makeProgramme (hostRate, clipSeconds);
    benchsupport::compareInAlternation (state, stage, clip, plain, clip, clipSeconds);
}

/** Arg: host sample rate; at 44.1 kHz LC3 codes at 48 kHz. */
void lc3AdapterAgainstPlainLiblc3 (benchmark::State& state)
{
    const auto hostRate = (int) state.range (0);
    PlainLc3RoundTrip plain { Lc3Codec::codecRateFor (hostRate) };
    compareAtRates (state, "LC3", plain, hostRate, Lc3Codec::codecRateFor (hostRate));
}

/**
    Arg: index into the codec names below. The stage alone at 48 kHz stereo in 64-sample blocks:
    every block of ten seconds of programme timed alone on this thread's CPU clock, as a share of
    the block's duration (median, 99th percentile and the worst).
*/
void stageShareOf64SampleBlock (benchmark::State& state)
{
    static const char* const codecs[] = { "AAC", "SBC", "aptX", "LC3" };
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;
    constexpr double blockSeconds = blockSize / sampleRate;
    state.SetLabel (codecs[state.range (0)]);

    const auto programme = benchsupport::makeProgramme (sampleRate, 10.0);
    benchsupport::Stage stage (codecs[state.range (0)], {}, sampleRate, numChannels, blockSize);
    juce::AudioBuffer<float> block (numChannels, blockSize);
    std::vector<double> seconds;
    seconds.reserve ((size_t) (programme.getNumSamples() / blockSize));

    // One block of the programme through the stage, timed alone.
    auto processBlockAt = [&] (int start) {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, programme, ch, start, blockSize);

        const auto begin = benchsupport::threadCpuSeconds();
        stage.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        return benchsupport::threadCpuSeconds() - begin;
    };

    // A second of it first, as a stage the engine takes over has been warmed up.
    for (int start = 0; start + blockSize <= (int) sampleRate; start += blockSize)
        processBlockAt (start);

    for (auto _ : state)
        for (int start = 0; start + blockSize <= programme.getNumSamples(); start += blockSize)
            seconds.push_back (processBlockAt (start));

    benchsupport::reportBlockShares (state, seconds, blockSeconds);
}

BENCHMARK (aacAdapterAgainstPlainLibavcodec)
    ->ArgNames ({ "hostRate" })
    ->Args ({ 48000 })
    ->Args ({ 44100 })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (sbcAdapterAgainstPlainLibsbc)
    ->ArgNames ({ "hostRate" })
    ->Args ({ 48000 })
    ->Args ({ 44100 })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (aptxAdapterAgainstPlainLibfreeaptx)
    ->ArgNames ({ "hostRate", "variant" })
    ->ArgsProduct ({ { 48000, 44100 }, { 0, 1 } })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (lc3AdapterAgainstPlainLiblc3)
    ->ArgNames ({ "hostRate" })
    ->Args ({ 48000 })
    ->Args ({ 44100 })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (stageShareOf64SampleBlock)
    ->ArgNames ({ "codec" })
    ->DenseRange (0, 3)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
} // namespace
