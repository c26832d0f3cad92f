#include "BenchmarkSupport.h"
#include "codecs/Mp3Codec.h"
#include "codecs/VorbisCodec.h"

#include <lame/lame.h>
#include <mpg123.h>
#include <vorbis/vorbisenc.h>

#include <cstdarg>
#include <vector>

namespace
{
using benchsupport::blockSize;
using benchsupport::numChannels;

constexpr double clipSeconds = 2.0;
constexpr float vorbisQuality = 0.1f;
constexpr int mp3BitrateKbps = 96;
constexpr int mp3LowpassHz = 11000;

/** libvorbis alone: analysis, bitrate manager and synthesis, one call sequence per block. */
class PlainVorbisRoundTrip
{
public:
    explicit PlainVorbisRoundTrip (double sampleRate)
    {
        vorbis_info_init (&encInfo);
        vorbis_encode_setup_vbr (&encInfo, numChannels, (long) sampleRate, vorbisQuality);
        auto lowpassKhz = 5.0;
        vorbis_encode_ctl (&encInfo, OV_ECTL_LOWPASS_SET, &lowpassKhz);
        vorbis_encode_setup_init (&encInfo);
        vorbis_analysis_init (&encDsp, &encInfo);
        vorbis_block_init (&encDsp, &encBlock);
        vorbis_comment_init (&comment);

        ogg_packet headers[3];
        vorbis_analysis_headerout (&encDsp, &comment, &headers[0], &headers[1], &headers[2]);
        vorbis_info_init (&decInfo);
        vorbis_comment_init (&decComment);
        for (auto& header : headers)
            vorbis_synthesis_headerin (&decInfo, &decComment, &header);
        vorbis_synthesis_init (&decDsp, &decInfo);
        vorbis_block_init (&decDsp, &decBlock);
    }

    ~PlainVorbisRoundTrip()
    {
        vorbis_block_clear (&encBlock);
        vorbis_dsp_clear (&encDsp);
        vorbis_block_clear (&decBlock);
        vorbis_dsp_clear (&decDsp);
        vorbis_comment_clear (&comment);
        vorbis_comment_clear (&decComment);
        vorbis_info_clear (&encInfo);
        vorbis_info_clear (&decInfo);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + blockSize <= clip.getNumSamples(); start += blockSize)
        {
            auto** analysis = vorbis_analysis_buffer (&encDsp, blockSize);
            for (int ch = 0; ch < numChannels; ++ch)
                std::copy_n (clip.getReadPointer (ch, start), blockSize, analysis[ch]);
            vorbis_analysis_wrote (&encDsp, blockSize);

            ogg_packet packet;
            while (vorbis_analysis_blockout (&encDsp, &encBlock) == 1)
            {
                vorbis_analysis (&encBlock, nullptr);
                vorbis_bitrate_addblock (&encBlock);

                while (vorbis_bitrate_flushpacket (&encDsp, &packet) == 1)
                {
                    if (vorbis_synthesis (&decBlock, &packet) == 0)
                        vorbis_synthesis_blockin (&decDsp, &decBlock);

                    float** pcm = nullptr;
                    int available = 0;
                    while ((available = vorbis_synthesis_pcmout (&decDsp, &pcm)) > 0)
                    {
                        benchmark::DoNotOptimize (pcm[0][available - 1]);
                        vorbis_synthesis_read (&decDsp, available);
                    }
                }
            }
        }
    }

private:
    vorbis_info encInfo, decInfo;
    vorbis_comment comment, decComment;
    vorbis_dsp_state encDsp, decDsp;
    vorbis_block encBlock, decBlock;
};

void silentReport (const char*, va_list) {}

/** LAME straight from the two channel pointers into mpg123, with the adapter's settings. */
class PlainMp3RoundTrip
{
public:
    explicit PlainMp3RoundTrip (double sampleRate)
    {
        encoder = lame_init();
        lame_set_errorf (encoder, silentReport);
        lame_set_debugf (encoder, silentReport);
        lame_set_msgf (encoder, silentReport);
        lame_set_in_samplerate (encoder, (int) sampleRate);
        lame_set_num_channels (encoder, numChannels);
        lame_set_mode (encoder, JOINT_STEREO);
        lame_set_VBR (encoder, vbr_off);
        lame_set_brate (encoder, mp3BitrateKbps);
        lame_set_lowpassfreq (encoder, mp3LowpassHz);
        lame_set_write_id3tag_automatic (encoder, 0);
        lame_set_bWriteVbrTag (encoder, 0);
        lame_init_params (encoder);

        decoder = mpg123_new (nullptr, nullptr);
        mpg123_param2 (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param2 (decoder, MPG123_FORCE_RATE, (long) sampleRate, 0.0);
        mpg123_format_none (decoder);
        mpg123_format (decoder, (long) sampleRate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
        mpg123_open_feed (decoder);
    }

    ~PlainMp3RoundTrip()
    {
        lame_close (encoder);
        mpg123_close (decoder);
        mpg123_delete (decoder);
    }

    void run (const juce::AudioBuffer<float>& clip)
    {
        for (int start = 0; start + blockSize <= clip.getNumSamples(); start += blockSize)
        {
            const auto bytes = lame_encode_buffer_ieee_float (encoder, clip.getReadPointer (0, start), clip.getReadPointer (1, start),
                                                              blockSize, mp3Bytes.data(), (int) mp3Bytes.size());
            if (bytes <= 0)
                continue;

            const unsigned char* input = mp3Bytes.data();
            auto inputSize = (size_t) bytes;
            size_t done = 0;

            while (mpg123_decode (decoder, input, inputSize, decoded.data(), decoded.size() * sizeof (float), &done) == MPG123_OK)
            {
                benchmark::DoNotOptimize (decoded.data());
                input = nullptr;
                inputSize = 0;
            }
        }
    }

private:
    lame_global_flags* encoder = nullptr;
    mpg123_handle* decoder = nullptr;
    std::vector<unsigned char> mp3Bytes = std::vector<unsigned char> ((size_t) (blockSize * 5 / 4 + 7200));
    std::vector<float> decoded = std::vector<float> ((size_t) (numChannels * Mp3Codec::decodedSamplesPerCall));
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
    VorbisCodec vorbis;
    vorbis.quality = vorbisQuality;
    vorbis.lowpassHz = 5000.0f;
    vorbis.prepare (sampleRate, numChannels);
    PlainVorbisRoundTrip plain { sampleRate };
    compareInAlternation (state, vorbis, plain, sampleRate);
}

/** Arg: host sample rate. */
void mp3AdapterAgainstPlainLameIntoMpg123 (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    Mp3Codec mp3;
    mp3.bitrateKbps = mp3BitrateKbps;
    mp3.lowpassHz = (float) mp3LowpassHz;
    mp3.prepare (sampleRate, numChannels, blockSize);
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
    VorbisCodec vorbis;
    vorbis.quality = vorbisQuality;
    vorbis.prepare (48000.0, numChannels);
    timeRebuilds (state, [&] { vorbis.buildPipeline(); });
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

    Mp3Codec changing, steady;
    for (auto* mp3 : { &changing, &steady })
    {
        mp3->lowpassHz = lowpassHz;
        mp3->prepare (sampleRate, numChannels, blockSize);
    }

    juce::AudioBuffer<float> block (numChannels, blockSize);
    auto timeBlock = [&] (Mp3Codec& mp3, int start) {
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
        changing.lowpassHz = lowpassHz + (stepUp ? 250.0f : 0.0f);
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
