/*
 * Converts planar float frames to packed little-endian 24-bit stereo PCM, encodes them with one
 * libfreeaptx context and decodes the codewords with a second. open() builds both contexts and
 * records the channel count, which codeFrame() uses to pair the left channel with the last one. A
 * failed encode or decode returns -1 before any output is written.
 */
#include "AptxCore.h"

#include <cmath>
#include <cstdint>

namespace
{
// In at 2^23 and out at 1/2^23, so a sample the codec keeps comes back at its own level. Clamped
// before the cast, so a hot input clips instead of wrapping; a NaN sample becomes silence.
int32_t toPcm24 (float sample) noexcept
{
    const auto scaled = (double) sample * 8388608.0;

    if (scaled >= 8388607.0)
        return 8388607;
    if (scaled <= -8388608.0)
        return -8388608;

    // The self-comparison is false only for NaN, which becomes 0; lrint rounds to nearest, so 1e-7
    // scales to 0.84 and becomes 1.
    return scaled == scaled ? (int32_t) std::lrint (scaled) : 0;
}

void writePcm24 (unsigned char* bytes, int32_t sample) noexcept
{
    const auto bits = (uint32_t) sample;
    bytes[0] = (unsigned char) (bits & 0xff);
    bytes[1] = (unsigned char) ((bits >> 8) & 0xff);
    bytes[2] = (unsigned char) ((bits >> 16) & 0xff);
}

float readPcm24 (const unsigned char* bytes) noexcept
{
    // For bytes ff ff ff the shift below gives 0xffffff00, which is -256 as int32_t and divides to
    // -1.
    const auto bits = (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16);
    // Sign-extends the top byte of the 24-bit value.
    const auto sample = (int32_t) (bits << 8) / 256;
    return (float) sample / 8388608.0f;
}
} // namespace

bool AptxCore::open (const Settings& settings, int sampleRateHz, int newNumChannels)
{
    close();

    // The rate is only checked here, never stored, since the codec runs at whatever rate it is
    // fed.
    if (newNumChannels < 1 || newNumChannels > maxChannels || sampleRateHz <= 0)
        return false;

    const auto hd = settings.variant == Variant::aptxHd ? 1 : 0;
    encoder.reset (aptx_init (hd));
    decoder.reset (aptx_init (hd));

    if (! isOpen())
    {
        close();
        return false;
    }

    numChannels = newNumChannels;
    return true;
}

void AptxCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
    numChannels = 0;
}

int AptxCore::codeFrame (const float* const* input, float* const* output, bool) noexcept
{
    if (! isOpen())
        return -1;

    // With one channel this is input[0], so the left samples fill both halves of each stereo pair.
    const auto* right = input[numChannels - 1];

    for (int i = 0; i < samplesPerFrame; ++i)
    {
        writePcm24 (encoderInput.data() + (2 * i) * bytesPerSample, toPcm24 (input[0][i]));
        writePcm24 (encoderInput.data() + (2 * i + 1) * bytesPerSample, toPcm24 (right[i]));
    }

    size_t encodedBytes = 0;
    const auto consumed = aptx_encode (encoder.get(), encoderInput.data(), encoderInput.size(),
                                       codewords.data(), codewords.size(), &encodedBytes);

    // Any input left unconsumed, or no codewords at all, fails the frame before the decoder sees
    // it.
    if (consumed != encoderInput.size() || encodedBytes == 0)
        return -1;

    size_t decodedBytes = 0;
    const auto parsed = aptx_decode (decoder.get(), codewords.data(), encodedBytes,
                                     decoderOutput.data(), decoderOutput.size(), &decodedBytes);

    if (parsed != encodedBytes)
        return -1;

    // Each stereo sample takes 6 bytes, so a full 24-byte output gives 4 samples per channel.
    const auto decodedSamples = (int) (decodedBytes / (2 * bytesPerSample));

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < decodedSamples; ++i)
            output[ch][i] = readPcm24 (decoderOutput.data() + (2 * i + ch) * bytesPerSample);

    return decodedSamples;
}
