/*
 * Compares the Speex and Codec2 adapters, run through benchsupport::Stage at a host rate, against
 * each library's core driven directly at its own rate. Each plain baseline opens one core per
 * channel and codes whole frames of a two-second programme. compareInAlternation gives the adapter
 * a programme made at the host rate and the baseline one made at the codec rate, both of the same
 * length, so each side handles the same stretch of audio.
 */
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
        // All cores are opened in one mode, so the first core's frame size holds for every
        // channel.
        frameSize = cores[0].getFrameSize();
        frame.resize ((size_t) frameSize);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        // Only whole frames are coded; a trailing part shorter than frameSize is skipped.
        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto* input = clip.getReadPointer (ch, start);
                // Input is scaled up by 32768 before coding and back down afterwards; the Codec2
                // baseline passes the clip's samples unscaled.
                for (int i = 0; i < frameSize; ++i)
                    frame[(size_t) i] = input[i] * 32768.0f;

                // DoNotOptimize keeps the compiler from dropping calls whose results nothing else
                // reads.
                benchmark::DoNotOptimize (cores[ch].codeFrame (frame.data(), false));

                for (auto& sample : frame)
                    sample *= 1.0f / 32768.0f;
                benchmark::DoNotOptimize (frame.data());
            }
        }
    }

private:
    SpeexCore cores[numChannels];
    // The constructor overwrites this with the core's frame size.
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

    // modeRates is indexed by the same mode index, so the range arguments must stay within its
    // table.
    compareInAlternation (state, speex, plain, hostRate, SpeexCore::modeRates[modeIndex]);
}

/** Args: host sample rate, index of the mode parameter's choice. */
void codec2AdapterAgainstPlainLibcodec2 (benchmark::State& state)
{
    const auto hostRate = (double) state.range (0);
    const auto modeChoice = (int) state.range (1);

    benchsupport::Stage codec2 ("Codec2", { { "codec2Mode", (float) modeChoice } }, hostRate);
    // The argument is a choice index of the mode parameter; Codec2Core::modes turns it into the
    // library's mode for the baseline.
    PlainCodec2RoundTrip plain { Codec2Core::modes[modeChoice] };

    compareInAlternation (state, codec2, plain, hostRate, Codec2Core::codecRate);
}

// Two host rates times three modes give six runs, each run through repeatedComparison.
BENCHMARK (speexAdapterAgainstPlainLibspeex)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100 }, { 0, 1, 2 } })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

// Two host rates times two mode choices give four runs.
BENCHMARK (codec2AdapterAgainstPlainLibcodec2)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100 }, { 0, 6 } })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

} // namespace
