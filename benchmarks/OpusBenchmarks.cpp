#include "BenchmarkSupport.h"
#include "codecs/OpusCore.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr int blockSize = 512;
constexpr int frameSize = 960;
constexpr double clipSeconds = 2.0;

/** A few drifting partials over a noise floor, different in each channel, so the encoder has real work. */
juce::AudioBuffer<float> makeMusicLikeClip (double sampleRate)
{
    const auto numSamples = (int) (clipSeconds * sampleRate);
    juce::AudioBuffer<float> clip (numChannels, numSamples);
    juce::Random random (42);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            auto value = 0.02 * (2.0 * random.nextDouble() - 1.0);
            for (const auto hz : { 110.0, 220.5, 441.0, 1320.0, 3100.0 })
                value += 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (1.0 + 0.003 * std::sin (5.0 * t)) * t + ch) * (0.6 + 0.4 * std::sin (2.0 * t + hz));
            clip.setSample (ch, i, (float) value);
        }
    }
    return clip;
}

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

    const auto hostClip = makeMusicLikeClip (sampleRate);
    const auto clipAt48k = makeMusicLikeClip (48000.0);

    benchsupport::Stage opus ("Opus", { { "opusBitrate", (float) bitrate }, { "opusComplexity", 5.0f }, { "opusFrameSize", 3.0f } }, sampleRate);

    PlainOpusRoundTrip plain { bitrate };

    benchsupport::compareInAlternation (state, opus, hostClip, plain, clipAt48k, clipSeconds);
}

BENCHMARK (opusAdapterAgainstPlainLibopus)
    ->ArgNames ({ "hostRate", "bitrate" })
    ->ArgsProduct ({ { 48000, 44100 }, { 6000, 64000 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (3.0)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace
