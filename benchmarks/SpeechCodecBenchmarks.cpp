#include "BenchmarkSupport.h"
#include "codecs/Codec2Codec.h"
#include "codecs/SpeexCodec.h"

#include <benchmark/benchmark.h>
#include <codec2/codec2.h>
#include <speex/speex.h>

#include <memory>
#include <vector>

namespace
{
constexpr int numChannels = benchsupport::numChannels;
constexpr int blockSize = benchsupport::blockSize;
constexpr double clipSeconds = 2.0;

const SpeexMode* speexMode (int modeIndex)
{
    return modeIndex == 2 ? &speex_uwb_mode : modeIndex == 1 ? &speex_wb_mode
                                                             : &speex_nb_mode;
}

double speexRate (int modeIndex)
{
    return modeIndex == 2 ? 32000.0 : modeIndex == 1 ? 16000.0
                                                     : 8000.0;
}

/** The baseline: libspeex alone at its own rate, one encoder, decoder and bit buffer per channel. */
class PlainSpeexRoundTrip
{
public:
    explicit PlainSpeexRoundTrip (int modeIndex)
    {
        for (auto& channel : channels)
        {
            channel.encoder = speex_encoder_init (speexMode (modeIndex));
            channel.decoder = speex_decoder_init (speexMode (modeIndex));
            speex_bits_init (&channel.bits);
            int quality = 8, complexity = 3;
            speex_encoder_ctl (channel.encoder, SPEEX_SET_QUALITY, &quality);
            speex_encoder_ctl (channel.encoder, SPEEX_SET_COMPLEXITY, &complexity);
            speex_encoder_ctl (channel.encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
        }
        frame.resize ((size_t) frameSize);
    }

    ~PlainSpeexRoundTrip()
    {
        for (auto& channel : channels)
        {
            speex_encoder_destroy (channel.encoder);
            speex_decoder_destroy (channel.decoder);
            speex_bits_destroy (&channel.bits);
        }
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto& channel = channels[ch];
                const auto* input = clip.getReadPointer (ch, start);
                for (int i = 0; i < frameSize; ++i)
                    frame[(size_t) i] = input[i] * 32768.0f;

                speex_bits_reset (&channel.bits);
                speex_encode (channel.encoder, frame.data(), &channel.bits);
                speex_bits_rewind (&channel.bits);
                benchmark::DoNotOptimize (speex_decode (channel.decoder, &channel.bits, frame.data()));

                for (auto& sample : frame)
                    sample *= 1.0f / 32768.0f;
                benchmark::DoNotOptimize (frame.data());
            }
        }
    }

private:
    struct Channel
    {
        void* encoder = nullptr;
        void* decoder = nullptr;
        SpeexBits bits {};
    };

    Channel channels[numChannels];
    int frameSize = 160;
    std::vector<float> frame;
};

/** The baseline: libcodec2 alone at 8 kHz, one state per channel, on 16-bit frames. */
class PlainCodec2RoundTrip
{
public:
    explicit PlainCodec2RoundTrip (int mode)
    {
        for (auto& state : states)
            state = codec2_create (mode);
        frameSize = codec2_samples_per_frame (states[0]);
        pcm.resize ((size_t) frameSize);
        bits.resize ((size_t) codec2_bytes_per_frame (states[0]));
    }

    ~PlainCodec2RoundTrip()
    {
        for (auto* state : states)
            codec2_destroy (state);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + frameSize <= clip.getNumSamples(); start += frameSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto* input = clip.getReadPointer (ch, start);
                for (int i = 0; i < frameSize; ++i)
                    pcm[(size_t) i] = (short) juce::jlimit (-32768.0f, 32767.0f, input[i] * 32767.0f);

                codec2_encode (states[ch], bits.data(), pcm.data());
                codec2_decode (states[ch], pcm.data(), bits.data());

                float decoded = 0.0f;
                for (auto sample : pcm)
                    decoded += (float) sample / 32768.0f;
                benchmark::DoNotOptimize (decoded);
            }
        }
    }

private:
    CODEC2* states[numChannels] {};
    int frameSize = 160;
    std::vector<short> pcm;
    std::vector<unsigned char> bits;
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

    SpeexCodec speex;
    speex.modeIndex = modeIndex;
    speex.prepare (hostRate, numChannels);
    PlainSpeexRoundTrip plain { modeIndex };

    compareInAlternation (state, speex, plain, hostRate, speexRate (modeIndex));
}

/** Args: host sample rate, libcodec2 mode. */
void codec2AdapterAgainstPlainLibcodec2 (benchmark::State& state)
{
    const auto hostRate = (double) state.range (0);
    const auto mode = (int) state.range (1);

    Codec2Codec codec2;
    codec2.mode = mode;
    codec2.prepare (hostRate, numChannels);
    PlainCodec2RoundTrip plain { mode };

    compareInAlternation (state, codec2, plain, hostRate, Codec2Codec::codecRate);
}

/**
    What a mode change costs the audio thread at 48 kHz stereo: the rebuild that recreates the codec
    states and restarts the stream, as a percentage of the time one 512-sample block lasts. Each
    iteration times the change from the first mode to the second, then goes back untimed.
*/
template <typename Adapter, typename SetMode>
void timeModeChanges (benchmark::State& state, Adapter& adapter, SetMode&& setMode)
{
    constexpr double sampleRate = 48000.0;
    const auto fromMode = (int) state.range (0);
    const auto toMode = (int) state.range (1);

    setMode (fromMode);
    adapter.prepare (sampleRate, numChannels);

    auto changeCpuSeconds = 0.0;

    for (auto _ : state)
    {
        setMode (toMode);
        const auto start = benchsupport::threadCpuSeconds();
        adapter.rebuildCodecIfNeeded();
        changeCpuSeconds += benchsupport::threadCpuSeconds() - start;

        setMode (fromMode);
        adapter.rebuildCodecIfNeeded();
    }

    const auto secondsPerChange = changeCpuSeconds / (double) state.iterations();
    state.counters["changeMicroseconds"] = 1.0e6 * secondsPerChange;
    state.counters["percentOf512BlockAt48k"] = 100.0 * secondsPerChange / (blockSize / sampleRate);
}

void speexModeChange (benchmark::State& state)
{
    SpeexCodec speex;
    timeModeChanges (state, speex, [&] (int mode) { speex.modeIndex = mode; });
}

void codec2ModeChange (benchmark::State& state)
{
    Codec2Codec codec2;
    timeModeChanges (state, codec2, [&] (int mode) { codec2.mode = mode; });
}

BENCHMARK (speexAdapterAgainstPlainLibspeex)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);

BENCHMARK (codec2AdapterAgainstPlainLibcodec2)
    ->ArgNames ({ "hostRate", "mode" })
    ->ArgsProduct ({ { 48000, 44100 }, { CODEC2_MODE_3200, CODEC2_MODE_700C } })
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
    ->Args ({ CODEC2_MODE_3200, CODEC2_MODE_700C })
    ->Args ({ CODEC2_MODE_700C, CODEC2_MODE_3200 })
    ->Args ({ CODEC2_MODE_1600, CODEC2_MODE_1400 })
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace
