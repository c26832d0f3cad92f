#include "BenchmarkSupport.h"
#include "codecs/AmrNbCodec.h"
#include "codecs/AmrWbCodec.h"
#include "codecs/G722Codec.h"
#include "codecs/GsmCore.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr int numChannels = benchsupport::numChannels;
constexpr double clipSeconds = 2.0;

/** The baseline: the library alone at its own rate through its core, one stream per channel. */
template <typename Core>
class PlainRoundTrip
{
public:
    explicit PlainRoundTrip (const typename Core::Settings& settings)
    {
        for (auto& core : cores)
            core.open (settings);
        frame.resize ((size_t) cores[0].getFrameSize());
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        const auto frameSize = cores[0].getFrameSize();

        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                benchmark::DoNotOptimize (cores[ch].codeFrame (clip.getReadPointer (ch, start), frame.data(), false));
                benchmark::DoNotOptimize (frame.data());
            }
        }
    }

private:
    Core cores[numChannels];
    std::vector<float> frame;
};

/**
    The codec's stage at the host rate in 512-sample stereo blocks, timed in alternation with the
    plain library round trip of the same music at the codec's rate, so both see the same machine load.
*/
template <typename Core>
void compareWithPlainLibrary (benchmark::State& state, const juce::String& codecName,
                              const std::vector<std::pair<juce::String, float>>& values, const typename Core::Settings& settings)
{
    const auto hostRate = (double) state.range (0);
    benchsupport::Stage stage (codecName, values, hostRate);
    PlainRoundTrip<Core> plain { settings };

    const auto hostClip = benchsupport::makeProgramme (hostRate, clipSeconds);
    benchsupport::compareInAlternation (state, stage, hostClip, plain, benchsupport::resampled (hostClip, hostRate, Core::codecRateHz),
                                        clipSeconds);
}

/** Args: host sample rate, index of the mode choice. */
void amrnbAdapterAgainstPlainLibrary (benchmark::State& state)
{
    const auto choice = (int) state.range (1);
    compareWithPlainLibrary<AmrNbCore> (state, "AMR-NB", { { "amrnbMode", (float) choice } }, { AmrNbCodec::modeOfChoice ((float) choice) });
}

/** Args: host sample rate, index of the mode choice. */
void amrwbAdapterAgainstPlainLibrary (benchmark::State& state)
{
    const auto choice = (int) state.range (1);
    compareWithPlainLibrary<AmrWbCore> (state, "AMR-WB", { { "amrwbMode", (float) choice } }, { AmrWbCodec::modeOfChoice ((float) choice) });
}

/** Args: host sample rate. */
void gsmAdapterAgainstPlainLibrary (benchmark::State& state)
{
    compareWithPlainLibrary<GsmCore> (state, "GSM", {}, {});
}

/** Args: host sample rate, index of the bit-rate choice. */
void g722AdapterAgainstPlainLibrary (benchmark::State& state)
{
    const auto choice = (int) state.range (1);
    compareWithPlainLibrary<G722Core> (state, "G.722", { { "g722Bitrate", (float) choice } }, { G722Codec::bitRates[choice] });
}

// The default of each codec, and the mode whose library runs fastest, where the resampling around
// it weighs most: AMR-NB 5.15 kbit/s, AMR-WB 6.6 kbit/s, G.722 48 kbit/s. At a host rate equal to the
// codec's, the resampling is a plain copy and what remains is the cost of the queues alone.
BENCHMARK (amrnbAdapterAgainstPlainLibrary)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100, 8000 }, { 7, 1 } })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (amrwbAdapterAgainstPlainLibrary)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100, 16000 }, { 2, 0 } })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (gsmAdapterAgainstPlainLibrary)
    ->ArgNames ({ "hostRate" })
    ->Args ({ 48000 })
    ->Args ({ 44100 })
    ->Args ({ 8000 })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (g722AdapterAgainstPlainLibrary)
    ->ArgNames ({ "hostRate", "bitrate" })
    ->ArgsProduct ({ { 48000, 44100, 16000 }, { 0, 2 } })
    ->MinTime (2.0)
    ->Apply (benchsupport::repeatedComparison);
} // namespace
