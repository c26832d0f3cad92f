#include "AacCore.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace
{
/** The log level is global to libav, so it is set once whichever core opens first. */
void silenceLibavLogging()
{
    static std::once_flag silenced;
    std::call_once (silenced, [] { av_log_set_level (AV_LOG_QUIET); });
}
} // namespace

bool AacCore::open (const Settings& settings, int sampleRateHz, int newNumChannels)
{
    close();
    silenceLibavLogging();

    if (newNumChannels < 1 || newNumChannels > maxChannels || settings.bitrateKbps <= 0 || settings.lowpassHz < 0)
        return false;

    // By name, so no other AAC implementation libavcodec may have been built with is picked.
    const auto* encoderCodec = avcodec_find_encoder_by_name ("aac");
    const auto* decoderCodec = avcodec_find_decoder_by_name ("aac");

    if (encoderCodec == nullptr || decoderCodec == nullptr)
        return false;

    encoder.reset (avcodec_alloc_context3 (encoderCodec));

    if (encoder == nullptr)
        return false;

    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = sampleRateHz;
    encoder->time_base = AVRational { 1, sampleRateHz };
    av_channel_layout_default (&encoder->ch_layout, newNumChannels);
    encoder->bit_rate = (int64_t) settings.bitrateKbps * 1000;
    encoder->cutoff = settings.lowpassHz;
    encoder->profile = FF_PROFILE_AAC_LOW;
    // The stream configuration goes to extradata, which is what the decoder is opened with.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // The default two-loop quantiser search takes up to 1.8 ms for a stereo frame at 48 kHz, longer
    // than a 64-sample block lasts, and the whole frame is coded inside one block; the fast search
    // takes about a quarter of that. An encoder without the option keeps its own search.
    av_opt_set (encoder->priv_data, "aac_coder", "fast", 0);

    if (avcodec_open2 (encoder.get(), encoderCodec, nullptr) < 0 || encoder->frame_size != samplesPerFrame || encoder->extradata == nullptr || encoder->extradata_size <= 0)
    {
        close();
        return false;
    }

    decoder.reset (avcodec_alloc_context3 (decoderCodec));

    if (decoder == nullptr)
    {
        close();
        return false;
    }

    decoder->sample_rate = sampleRateHz;
    av_channel_layout_default (&decoder->ch_layout, newNumChannels);
    decoder->extradata = static_cast<uint8_t*> (av_mallocz ((size_t) encoder->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));

    if (decoder->extradata == nullptr)
    {
        close();
        return false;
    }

    std::memcpy (decoder->extradata, encoder->extradata, (size_t) encoder->extradata_size);
    decoder->extradata_size = encoder->extradata_size;

    // Only a decoder that allows it gets its output planes from the core.
    if ((decoderCodec->capabilities & AV_CODEC_CAP_DR1) != 0)
    {
        decoderPlanes = std::make_unique<DecoderPlanes>();
        // The decoder asks for room for two frames, in case the stream carries SBR, and fills one;
        // with a margin beyond, as libavcodec's own planes have.
        decoderPlanes->planeBytes = (int) ((size_t) decoderPlaneSamples * sizeof (float)) + AV_INPUT_BUFFER_PADDING_SIZE;

        for (int ch = 0; ch < newNumChannels; ++ch)
        {
            decoderPlanes->planes[ch].reset (av_buffer_allocz ((size_t) decoderPlanes->planeBytes));

            if (decoderPlanes->planes[ch] == nullptr)
            {
                close();
                return false;
            }
        }

        decoder->opaque = decoderPlanes.get();
        decoder->get_buffer2 = getDecoderBuffer;
    }

    if (avcodec_open2 (decoder.get(), decoderCodec, nullptr) < 0)
    {
        close();
        return false;
    }

    inputFrame.reset (av_frame_alloc());
    decodedFrame.reset (av_frame_alloc());
    packet.reset (av_packet_alloc());

    if (inputFrame == nullptr || decodedFrame == nullptr || packet == nullptr)
    {
        close();
        return false;
    }

    inputFrame->format = AV_SAMPLE_FMT_FLTP;
    inputFrame->sample_rate = sampleRateHz;
    inputFrame->nb_samples = samplesPerFrame;

    if (av_channel_layout_copy (&inputFrame->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer (inputFrame.get(), 0) < 0)
    {
        close();
        return false;
    }

    numChannels = newNumChannels;
    nextPts = 0;
    return true;
}

int AacCore::getDecoderBuffer (AVCodecContext* context, AVFrame* frame, int flags)
{
    const auto* owned = static_cast<const DecoderPlanes*> (context->opaque);
    const auto numPlanes = frame->ch_layout.nb_channels;
    auto fits = owned != nullptr && (flags & AV_GET_BUFFER_FLAG_REF) == 0 && frame->format == AV_SAMPLE_FMT_FLTP && frame->nb_samples > 0 && frame->nb_samples <= decoderPlaneSamples && numPlanes >= 1 && numPlanes <= maxChannels;

    // A plane still referenced elsewhere must not be written over.
    for (int ch = 0; fits && ch < numPlanes; ++ch)
        fits = owned->planes[ch] != nullptr && av_buffer_get_ref_count (owned->planes[ch].get()) == 1;

    if (! fits)
        return avcodec_default_get_buffer2 (context, frame, flags);

    for (int ch = 0; ch < numPlanes; ++ch)
    {
        frame->buf[ch] = av_buffer_ref (owned->planes[ch].get());

        if (frame->buf[ch] == nullptr)
        {
            for (int made = 0; made < ch; ++made)
                av_buffer_unref (&frame->buf[made]);

            return AVERROR (ENOMEM);
        }

        frame->data[ch] = frame->buf[ch]->data;
    }

    frame->extended_data = frame->data;
    frame->linesize[0] = owned->planeBytes;
    return 0;
}

void AacCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
    decoderPlanes.reset();
    inputFrame.reset();
    decodedFrame.reset();
    packet.reset();
    numChannels = 0;
}

int AacCore::getDelaySamples() const noexcept
{
    return isOpen() ? encoder->initial_padding : 0;
}

int AacCore::codeFrame (const float* const* input, float* const* output, bool) noexcept
{
    if (! isOpen())
        return -1;

    // The encoder may still hold a reference to the previous frame's buffer; a shared buffer is
    // replaced here rather than overwritten.
    if (av_frame_make_writable (inputFrame.get()) < 0)
        return -1;

    for (int ch = 0; ch < numChannels; ++ch)
        std::copy_n (input[ch], samplesPerFrame, reinterpret_cast<float*> (inputFrame->extended_data[ch]));

    inputFrame->pts = nextPts;
    nextPts += samplesPerFrame;

    if (avcodec_send_frame (encoder.get(), inputFrame.get()) < 0)
        return -1;

    const auto received = avcodec_receive_packet (encoder.get(), packet.get());

    if (received == AVERROR (EAGAIN))
        return 0;

    if (received < 0)
        return -1;

    const auto sent = avcodec_send_packet (decoder.get(), packet.get());
    av_packet_unref (packet.get());

    if (sent < 0)
        return -1;

    const auto decoded = avcodec_receive_frame (decoder.get(), decodedFrame.get());

    if (decoded == AVERROR (EAGAIN))
        return 0;

    if (decoded < 0)
        return -1;

    const auto decodedSamples = decodedFrame->nb_samples;
    const auto usable = decodedFrame->format == AV_SAMPLE_FMT_FLTP && decodedFrame->ch_layout.nb_channels == numChannels && decodedSamples >= 0 && decodedSamples <= samplesPerFrame;

    if (usable)
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (reinterpret_cast<const float*> (decodedFrame->extended_data[ch]), decodedSamples, output[ch]);

    av_frame_unref (decodedFrame.get());
    return usable ? decodedSamples : -1;
}
