#include "BenchmarkSupport.h"
#include "codecs/Mp3Core.h"
#include "codecs/VorbisCore.h"

#include <vector>

namespace
{
using benchsupport::blockSize;
using benchsupport::numChannels;

constexpr double clipSeconds = 2.0;
constexpr float vorbisQuality = 0.1f;
constexpr int mp3BitrateKbps = 96;
constexpr int mp3LowpassHz = 11000;

/** libvorbis alone through its core, one call sequence per block. */
class PlainVorbisRoundTrip
{
public:
    explicit PlainVorbisRoundTrip (double sampleRate) { core.open (numChannels, sampleRate, vorbisQuality, 5000.0f, 0.0f); }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + blockSize <= clip.getNumSamples(); start += blockSize)
        {
            auto** analysis = core.beginWrite (blockSize);
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy_n (clip.getReadPointer (ch, start), blockSize, analysis[ch]);

            core.endWrite (blockSize, [] (float** pcm, int available) { benchmark::DoNotOptimize (pcm[0][available - 1]); });
        }
    }

private:
    VorbisCore core;
};

/** LAME into mpg123 through their cores, with the stage's settings. */
class PlainMp3RoundTrip
{
public:
    explicit PlainMp3RoundTrip (double sampleRate)
    {
        encoder.open (sampleRate, numChannels, { mp3BitrateKbps, mp3LowpassHz, 0.0f, 0 });
        decoder.open ((int) sampleRate, numChannels);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + blockSize <= clip.getNumSamples(); start += blockSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    interleaved[(size_t) (i * numChannels + ch)] = clip.getSample (ch, start + i);

            const auto bytes = encoder.encode (interleaved.data(), blockSize, mp3Bytes.data(), (int) mp3Bytes.size());
            if (bytes > 0)
                decoder.decode (mp3Bytes.data(), bytes, [] (const float* decoded, int) { benchmark::DoNotOptimize (decoded); });
        }
    }

private:
    LameEncoder encoder;
    Mpg123Decoder decoder;
    std::vector<float> interleaved = std::vector<float> ((size_t) (numChannels * blockSize));
    std::vector<unsigned char> mp3Bytes = std::vector<unsigned char> ((size_t) LameEncoder::maximumBytesFor (blockSize));
};

/**
    The adapter in 512-sample stereo blocks, timed in alternation with the plain library round
    trip of the same clip at the same rate, so both see the same machine load.
*/
template <typename Adapter, typename PlainRoundTrip>
void compareInAlternation (benchmark::State& state, Adapter& adapter, PlainRoundTrip& plain, double sampleRate)
{
    const auto clip = benchsupport::makeProgramme (sampleRate, clipSeconds);
    benchsupport::compareInAlternation (state, adapter, clip, plain, clip, clipSeconds);
}

/** Arg: host sample rate. */
void vorbisAdapterAgainstPlainLibvorbis (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    benchsupport::Stage vorbis ("Vorbis", { { "vorbisQuality", vorbisQuality }, { "vorbisLowpass", 5000.0f } }, sampleRate);
    PlainVorbisRoundTrip plain { sampleRate };
    compareInAlternation (state, vorbis, plain, sampleRate);
}

/** Arg: host sample rate. */
void mp3AdapterAgainstPlainLameIntoMpg123 (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    benchsupport::Stage mp3 ("MP3", { { "mp3Bitrate", 6.0f }, { "mp3Lowpass", (float) mp3LowpassHz } }, sampleRate);
    PlainMp3RoundTrip plain { sampleRate };
    compareInAlternation (state, mp3, plain, sampleRate);
}

/** CPU time of one rebuild on the audio thread, as a share of one 512-sample block at 48 kHz. */
template <typename Rebuild>
void timeRebuilds (benchmark::State& state, Rebuild&& rebuild)
{
    constexpr double blockSecondsAt48k = blockSize / 48000.0;
    auto cpuSeconds = 0.0;

    for (auto _ : state)
    {
        const auto start = benchsupport::threadCpuSeconds();
        rebuild();
        cpuSeconds += benchsupport::threadCpuSeconds() - start;
    }

    state.counters["shareOf512BlockAt48k"] = cpuSeconds / (double) state.iterations() / blockSecondsAt48k;
}

void vorbisPipelineRebuild (benchmark::State& state)
{
    benchsupport::Stage vorbis ("Vorbis", { { "vorbisQuality", vorbisQuality } }, 48000.0);
    auto stepUp = false;
    timeRebuilds (state, [&] {
        stepUp = ! stepUp;
        vorbis.set ("vorbisQuality", vorbisQuality + (stepUp ? 0.02f : 0.0f));
        vorbis.applySettings();
    });
}

/**
    Args: host rate, lowpass (Hz). CPU time of a 512-sample block in which the lowpass moves one
    step, so the whole rebuild runs in it (new encoder, new decoder stream, queue topped up), timed
    in alternation with the same block through an adapter whose settings stay put. At 96 kHz a
    2 kHz lowpass builds the encoder twice: LAME's own stream rate is too low for the decoder.
*/
void mp3BlockWithRebuild (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto lowpassHz = (float) state.range (1);
    const auto clip = benchsupport::makeProgramme (sampleRate, clipSeconds);

    benchsupport::Stage changing ("MP3", { { "mp3Lowpass", lowpassHz } }, sampleRate);
    benchsupport::Stage steady ("MP3", { { "mp3Lowpass", lowpassHz } }, sampleRate);

    juce::AudioBuffer<float> block (numChannels, blockSize);
    auto timeBlock = [&] (benchsupport::Stage& mp3, int start) {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, clip, ch, start, blockSize);

        const auto before = benchsupport::threadCpuSeconds();
        mp3.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        return benchsupport::threadCpuSeconds() - before;
    };

    auto rebuildCpuSeconds = 0.0, steadyCpuSeconds = 0.0;
    int position = 0;
    auto stepUp = false;

    for (auto _ : state)
    {
        if (position + blockSize > clip.getNumSamples())
            position = 0;

        stepUp = ! stepUp;
        changing.set ("mp3Lowpass", lowpassHz + (stepUp ? 250.0f : 0.0f));
        rebuildCpuSeconds += timeBlock (changing, position);
        steadyCpuSeconds += timeBlock (steady, position);
        position += blockSize;
    }

    const auto blockSeconds = blockSize / sampleRate;
    const auto iterations = (double) state.iterations();
    state.counters["rebuildBlockShareOfBlock"] = rebuildCpuSeconds / iterations / blockSeconds;
    state.counters["steadyBlockShareOfBlock"] = steadyCpuSeconds / iterations / blockSeconds;
    state.counters["rebuildOverSteadyBlock"] = rebuildCpuSeconds / steadyCpuSeconds;
}

BENCHMARK (vorbisAdapterAgainstPlainLibvorbis)
    ->ArgName ("hostRate")
    ->Arg (48000)
    ->Arg (44100)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (3.0)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK (mp3AdapterAgainstPlainLameIntoMpg123)
    ->ArgName ("hostRate")
    ->Arg (48000)
    ->Arg (44100)
    ->Unit (benchmark::kMillisecond)
    ->MinTime (3.0)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK (vorbisPipelineRebuild)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (mp3BlockWithRebuild)
    ->ArgNames ({ "hostRate", "lowpassHz" })
    ->Args ({ 48000, 11000 })
    ->Args ({ 96000, 2000 })
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace
