#include "Mp3Core.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <cstdarg>
#include <mutex>

namespace
{
/** LAME prints its reports to the console unless given somewhere else to send them. */
void noopReport (const char*, va_list) {}

/** mpg123's global set-up runs once per process, whichever decoder is opened first. */
void ensureMpg123LibraryInitialised()
{
    static std::once_flag initialised;
    std::call_once (initialised, [] { mpg123_init(); });
}
} // namespace

void LameEncoder::Deleter::operator() (lame_global_struct* state) const noexcept { lame_close (state); }

LameEncoder::LameEncoder() = default;
LameEncoder::~LameEncoder() = default;

bool LameEncoder::open (double inputRate, int channels, const Settings& settings)
{
    close();
    encoder.reset (lame_init());

    if (encoder == nullptr)
        return false;

    numChannels = channels;
    auto* state = encoder.get();
    lame_set_errorf (state, noopReport);
    lame_set_debugf (state, noopReport);
    lame_set_msgf (state, noopReport);

    lame_set_in_samplerate (state, (int) inputRate);
    lame_set_num_channels (state, numChannels);
    lame_set_mode (state, numChannels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR (state, vbr_off);
    lame_set_brate (state, settings.bitrateKbps);
    lame_set_lowpassfreq (state, settings.lowpassHz);
    lame_set_ATHlower (state, settings.athOffsetDb);
    // The bytes go straight to a decoder: audio frames only, no ID3 or Xing/LAME tag frames.
    lame_set_write_id3tag_automatic (state, 0);
    lame_set_bWriteVbrTag (state, 0);

    if (settings.streamRate > 0)
        lame_set_out_samplerate (state, settings.streamRate);

    if (lame_init_params (state) < 0)
    {
        close();
        return false;
    }

    return true;
}

void LameEncoder::close() noexcept { encoder.reset(); }

int LameEncoder::getStreamRate() const noexcept
{
    return encoder != nullptr ? lame_get_out_samplerate (encoder.get()) : 0;
}

int LameEncoder::encode (const float* interleaved, int numFrames, unsigned char* output, int outputSize) noexcept
{
    return numChannels == 1 ? lame_encode_buffer_ieee_float (encoder.get(), interleaved, interleaved, numFrames, output, outputSize)
                            : lame_encode_buffer_interleaved_ieee_float (encoder.get(), interleaved, numFrames, output, outputSize);
}

void Mpg123Decoder::Deleter::operator() (mpg123_handle_struct* handle) const noexcept
{
    mpg123_close (handle);
    mpg123_delete (handle);
}

Mpg123Decoder::Mpg123Decoder() = default;
Mpg123Decoder::~Mpg123Decoder() = default;

bool Mpg123Decoder::open (int streamRate, int channels)
{
    ensureMpg123LibraryInitialised();
    close();

    numChannels = channels;
    output.assign ((size_t) (numChannels * samplesPerCall), 0.0f);

    int error = MPG123_OK;
    decoder.reset (mpg123_new (nullptr, &error));

    if (decoder == nullptr)
        return false;

    auto* handle = decoder.get();
    const auto rate = (long) streamRate;

    // The decoder would print notes about damaged frames on the audio thread; failures are
    // absorbed by the caller, never logged.
    mpg123_param2 (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Floats at the stream's own rate: the decoder's own rate conversion truncates its step and
    // drifts, so converting to the host rate is left to the caller.
    mpg123_format_none (handle);
    mpg123_format (handle, rate, numChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (! startNewStream())
    {
        close();
        return false;
    }

    return true;
}

void Mpg123Decoder::close() noexcept { decoder.reset(); }

bool Mpg123Decoder::startNewStream() noexcept
{
    return decoder != nullptr && mpg123_open_feed (decoder.get()) == MPG123_OK;
}

int Mpg123Decoder::decodeOnce (const unsigned char* input, size_t inputSize, size_t& doneBytes) noexcept
{
    return mpg123_decode (decoder.get(), input, inputSize, output.data(), output.size() * sizeof (float), &doneBytes);
}

bool Mpg123Decoder::mayHaveMore (int result) noexcept { return result == MPG123_OK || result == MPG123_NEW_FORMAT; }
