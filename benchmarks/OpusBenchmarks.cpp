#include "BenchmarkSupport.h"
#include "codecs/OpusCore.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr int blockSize = 512;
constexpr int frameSize = 960;
constexpr double clipSeconds = 2.0;

/** The baseline: libopus alone at 48 kHz through its core with the stage's settings, one encode and decode per frame. */
class PlainOpusRoundTrip
{
public:
    explicit PlainOpusRoundTrip (int bitrate)
    {
        core.open (numChannels);
        core.setBitrate (bitrate);
        core.setComplexity (5);
        core.setBandwidth (OPUS_AUTO);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int i = 0; i < frameSize; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    interleavedIn[(size_t) (i * numChannels + ch)] = clip.getSample (ch, start + i);

            const auto bytes = core.encodeFrame (interleavedIn.data(), frameSize);
            const auto decoded = bytes > 0 ? core.decodeFrame (false, interleavedOut.data(), frameSize) : 0;
            benchmark::DoNotOptimize (decoded);
            benchmark::DoNotOptimize (interleavedOut.data());
        }
    }

private:
    OpusCore core;
    std::vector<float> interleavedIn = std::vector<float> (numChannels * frameSize);
    std::vector<float> interleavedOut = std::vector<float> (numChannels * frameSize);
};

/**
    The Opus stage at the host rate in 512-sample stereo blocks, timed in alternation with the
    plain libopus round trip of the same music at 48 kHz, so both see the same machine load.
    Args: host sample rate, bitrate in bit/s.
*/
void opusAdapterAgainstPlainLibopus (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto bitrate = (int) state.range (1);

    const auto hostClip = benchsupport::makeProgramme (sampleRate, clipSeconds);
    const auto clipAt48k = benchsupport::makeProgramme (48000.0, clipSeconds);

    benchsupport::Stage opus ("Opus", { { "opusBitrate", (float) bitrate }, { "opusComplexity", 5.0f }, { "opusFrameSize", 3.0f } }, sampleRate);

    PlainOpusRoundTrip plain { bitrate };

    benchsupport::compareInAlternation (state, opus, hostClip, plain, clipAt48k, clipSeconds);
}

BENCHMARK (opusAdapterAgainstPlainLibopus)
    ->ArgNames ({ "hostRate", "bitrate" })
    ->ArgsProduct ({ { 48000, 44100 }, { 6000, 64000 } })
    ->MinTime (3.0)
    ->Apply (benchsupport::repeatedComparison);
} // namespace
