/*
 * Measures the Vorbis and MP3 stages against their libraries driven directly through the same
 * cores, on one clip at the host rate. Each benchmark builds a Stage from the table with settings
 * matching the constants here and a plain round trip opened with the same values, then hands both
 * to the shared alternating timer. Because the plain side reads the same clip at the same rate, no
 * resampling separates the two timings.
 */
#include "BenchmarkSupport.h"
#include "codecs/Mp3Core.h"
#include "codecs/VorbisCore.h"

#include <vector>

namespace
{
using benchsupport::blockSize;
using benchsupport::numChannels;

// Clip length also scales the audio seconds the shared timer reports per iteration.
constexpr double clipSeconds = 2.0;
// Passed both to the stage's vorbisQuality setting and to the plain core, so the two code at the
// same quality.
constexpr float vorbisQuality = 0.1f;
constexpr int mp3BitrateKbps = 96;
// Shared by the stage's mp3Lowpass setting and the plain encoder.
constexpr int mp3LowpassHz = 11000;

/** libvorbis alone through its core, one call sequence per block. */
class PlainVorbisRoundTrip
{
public:
    // The 5000 Hz figure matches the stage's vorbisLowpass value given below.
    explicit PlainVorbisRoundTrip (double sampleRate) { core.open (numChannels, sampleRate, vorbisQuality, 5000.0f, 0.0f); }

    void run (const juce::AudioBuffer<float>& clip)
    {
        // Only whole 512-sample blocks are coded: 2 s at 48 kHz is 96000 samples, giving 187
        // blocks and dropping the last 256 samples.
        for (int start = 0; start + blockSize <= clip.getNumSamples(); start += blockSize)
        {
            auto** analysis = core.beginWrite (blockSize);
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy_n (clip.getReadPointer (ch, start), blockSize, analysis[ch]);

            // Touching the last decoded sample in the callback keeps the decode from being
            // optimised away.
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
            // Planar channels become interleaved frames: sample i of channel ch lands at i * 2 +
            // ch.
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    interleaved[(size_t) (i * numChannels + ch)] = clip.getSample (ch, start + i);

            const auto bytes = encoder.encode (interleaved.data(), blockSize, mp3Bytes.data(), (int) mp3Bytes.size());
            // The encoder can return no bytes while it buffers input, and then there is nothing to
            // decode for this block.
            if (bytes > 0)
                decoder.decode (mp3Bytes.data(), bytes, [] (const float* decoded, int) { benchmark::DoNotOptimize (decoded); });
        }
    }

private:
    LameEncoder encoder;
    Mpg123Decoder decoder;
    // Both buffers are sized once here, so no allocation falls inside the timed loop; the output
    // holds the most bytes one block can encode to.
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
    // The same clip serves both sides, since these libraries run at the host rate.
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

// Three seconds per run, then the shared setup reports five repetitions in milliseconds as
// aggregates only.
BENCHMARK (vorbisAdapterAgainstPlainLibvorbis)
    ->ArgName ("hostRate")
    ->Arg (48000)
    ->Arg (44100)
    ->MinTime (3.0)
    ->Apply (benchsupport::repeatedComparison);

BENCHMARK (mp3AdapterAgainstPlainLameIntoMpg123)
    ->ArgName ("hostRate")
    ->Arg (48000)
    ->Arg (44100)
    ->MinTime (3.0)
    ->Apply (benchsupport::repeatedComparison);

} // namespace
