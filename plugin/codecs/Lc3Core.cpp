/*
 * Wraps liblc3 as a per-channel encode-then-decode round trip. open checks the settings against
 * the library's limits, gives each channel aligned memory with an encoder and decoder in it, and
 * closes again on any failure; setBitrate changes only the bytes per frame. codeFrame clamps each
 * channel into one shared scratch buffer, encodes into one shared byte buffer and decodes straight
 * into that channel's output. isOpen follows channel 0's memory, which close releases.
 */
#include "Lc3Core.h"

namespace
{
// liblc3 crashes on a non-finite sample or one of about 1e20 and up, so every sample is clamped to
// full scale, where the integer inputs of the other codecs clip too; a NaN sample becomes silence.
float toFullScale (float sample) noexcept
{
    // Comparisons with NaN are false, so NaN reaches the last line, while infinities are caught
    // here.
    if (sample >= 1.0f)
        return 1.0f;
    if (sample <= -1.0f)
        return -1.0f;

    return sample == sample ? sample : 0.0f;
}

std::unique_ptr<std::max_align_t[]> allocateCodecMemory (unsigned bytes)
{
    // Rounds up to whole units: with a 16-byte max_align_t, 100 bytes become 7 units, 112 bytes.
    const auto units = (bytes + sizeof (std::max_align_t) - 1) / sizeof (std::max_align_t);
    return std::make_unique<std::max_align_t[]> (units);
}
} // namespace

bool Lc3Core::open (const Settings& settings, int sampleRateHz, int newNumChannels)
{
    // Closing first means any early return below leaves the core closed, its old memory released.
    close();

    const auto durationUs = settings.frameDurationUs;
    // From kbit/s to bit/s: 96 becomes 96000.
    const auto bitrate = settings.bitrateKbpsPerChannel * 1000;

    if (newNumChannels < 1 || newNumChannels > maxChannels || ! LC3_CHECK_DT_US (durationUs) || ! LC3_CHECK_SR_HZ (sampleRateHz) || bitrate < LC3_MIN_BITRATE || bitrate > LC3_MAX_BITRATE)
        return false;

    const auto encoderBytes = lc3_encoder_size (durationUs, sampleRateHz);
    const auto decoderBytes = lc3_decoder_size (durationUs, sampleRateHz);
    const auto samples = lc3_frame_samples (durationUs, sampleRateHz);
    const auto bytes = lc3_frame_bytes (durationUs, bitrate);
    const auto delay = lc3_delay_samples (durationUs, sampleRateHz);

    // The frame-size bound keeps codeFrame inside encoderInput.
    if (encoderBytes == 0 || decoderBytes == 0 || samples <= 0 || samples > maxFrameSize || delay < 0 || bytes < LC3_MIN_FRAME_BYTES || bytes > LC3_MAX_FRAME_BYTES)
        return false;

    for (int ch = 0; ch < newNumChannels; ++ch)
    {
        auto& channel = channels[(size_t) ch];
        channel.encoderMemory = allocateCodecMemory (encoderBytes);
        channel.decoderMemory = allocateCodecMemory (decoderBytes);
        channel.encoder = lc3_setup_encoder (durationUs, sampleRateHz, 0, channel.encoderMemory.get());
        channel.decoder = lc3_setup_decoder (durationUs, sampleRateHz, 0, channel.decoderMemory.get());

        if (channel.encoder == nullptr || channel.decoder == nullptr)
        {
            // Releases the channels already set up as well.
            close();
            return false;
        }
    }

    // State is stored only once every channel has been set up.
    numChannels = newNumChannels;
    frameSize = samples;
    frameBytes = bytes;
    delaySamples = delay;
    frameDurationUs = durationUs;
    return true;
}

bool Lc3Core::setBitrate (int bitrateKbpsPerChannel) noexcept
{
    // The library's limits are in bit/s, so they are divided down to kbit/s for the comparison.
    if (! isOpen() || bitrateKbpsPerChannel < LC3_MIN_BITRATE / 1000 || bitrateKbpsPerChannel > LC3_MAX_BITRATE / 1000)
        return false;

    const auto bytes = lc3_frame_bytes (frameDurationUs, bitrateKbpsPerChannel * 1000);

    if (bytes < LC3_MIN_FRAME_BYTES || bytes > LC3_MAX_FRAME_BYTES)
        return false;

    frameBytes = bytes;
    return true;
}

void Lc3Core::close() noexcept
{
    for (auto& channel : channels)
    {
        channel.encoder = nullptr;
        channel.decoder = nullptr;
        channel.encoderMemory.reset();
        channel.decoderMemory.reset();
    }

    numChannels = 0;
    frameSize = 0;
    frameBytes = 0;
    delaySamples = 0;
    frameDurationUs = 0;
}

int Lc3Core::codeFrame (const float* const* input, float* const* output, bool lost) noexcept
{
    if (! isOpen())
        return -1;

    // A failure partway returns at once, leaving earlier channels' outputs written and later ones
    // untouched.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& channel = channels[(size_t) ch];

        for (int i = 0; i < frameSize; ++i)
            encoderInput[(size_t) i] = toFullScale (input[ch][i]);

        if (lc3_encode (channel.encoder, LC3_PCM_FORMAT_FLOAT, encoderInput.data(), 1, frameBytes, encodedFrame.data()) != 0)
            return -1;

        // No data makes the decoder conceal the frame from what it decoded before.
        if (lc3_decode (channel.decoder, lost ? nullptr : encodedFrame.data(), frameBytes, LC3_PCM_FORMAT_FLOAT, output[ch], 1) < 0)
            return -1;
    }

    return frameSize;
}
