#include "SbcCore.h"

#include <cmath>

namespace
{
// In at 32768 and out at 1/32768, so a sample the codec keeps comes back at its own level. Clamped
// before the cast, so a hot input clips instead of wrapping; a NaN sample becomes silence.
int16_t toPcm16 (float sample) noexcept
{
    const auto scaled = sample * 32768.0f;

    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;

    return scaled == scaled ? (int16_t) std::lrint (scaled) : 0;
}

int frequencyCode (int sampleRateHz) noexcept
{
    switch (sampleRateHz)
    {
        case 16000:
            return SBC_FREQ_16000;
        case 32000:
            return SBC_FREQ_32000;
        case 44100:
            return SBC_FREQ_44100;
        case 48000:
            return SBC_FREQ_48000;
        default:
            return -1;
    }
}

int blocksCode (int blocks) noexcept
{
    switch (blocks)
    {
        case 4:
            return SBC_BLK_4;
        case 8:
            return SBC_BLK_8;
        case 12:
            return SBC_BLK_12;
        case 16:
            return SBC_BLK_16;
        default:
            return -1;
    }
}

int modeCode (SbcCore::ChannelMode mode) noexcept
{
    switch (mode)
    {
        case SbcCore::ChannelMode::mono:
            return SBC_MODE_MONO;
        case SbcCore::ChannelMode::dualChannel:
            return SBC_MODE_DUAL_CHANNEL;
        case SbcCore::ChannelMode::stereo:
            return SBC_MODE_STEREO;
        case SbcCore::ChannelMode::jointStereo:
            return SBC_MODE_JOINT_STEREO;
    }

    return -1;
}

// The decoder rejects every frame whose bitpool exceeds this (the encoder writes them anyway), and
// the A2DP range stops at 250.
int maxBitpool (int mode, int subbands) noexcept
{
    const auto modeLimit = (mode == SBC_MODE_MONO || mode == SBC_MODE_DUAL_CHANNEL ? 16 : 32) * subbands;
    return modeLimit < 250 ? modeLimit : 250;
}
} // namespace

int SbcCore::maxBitpoolFor (const Settings& settings, int numChannels) noexcept
{
    return maxBitpool (numChannels == 1 ? SBC_MODE_MONO : modeCode (settings.channelMode), settings.subbands);
}

bool SbcCore::open (const Settings& settings, int sampleRateHz, int newNumChannels)
{
    close();

    const auto frequency = frequencyCode (sampleRateHz);
    const auto blocks = blocksCode (settings.blocks);

    if (newNumChannels < 1 || newNumChannels > maxChannels || frequency < 0 || blocks < 0 || (settings.subbands != 4 && settings.subbands != 8))
        return false;

    const auto mode = newNumChannels == 1 ? SBC_MODE_MONO : modeCode (settings.channelMode);

    if (mode < 0 || (newNumChannels == 2 && mode == SBC_MODE_MONO))
        return false;

    if (settings.bitpool < minBitpool || settings.bitpool > maxBitpool (mode, settings.subbands))
        return false;

    encoderStorage = std::make_unique<sbc_t>();
    decoderStorage = std::make_unique<sbc_t>();

    if (sbc_init (encoderStorage.get(), 0) != 0)
    {
        close();
        return false;
    }

    encoder.reset (encoderStorage.get());

    if (sbc_init (decoderStorage.get(), 0) != 0)
    {
        close();
        return false;
    }

    decoder.reset (decoderStorage.get());

    // The decoder takes its configuration from each frame's header.
    encoder->frequency = (uint8_t) frequency;
    encoder->blocks = (uint8_t) blocks;
    encoder->subbands = settings.subbands == 8 ? SBC_SB_8 : SBC_SB_4;
    encoder->mode = (uint8_t) mode;
    encoder->allocation = settings.allocation == Allocation::snr ? SBC_AM_SNR : SBC_AM_LOUDNESS;
    encoder->bitpool = (uint8_t) settings.bitpool;

    numChannels = newNumChannels;
    subbands = settings.subbands;
    frameSize = settings.subbands * settings.blocks;
    highestBitpool = maxBitpool (mode, settings.subbands);
    codesizeBytes = sbc_get_codesize (encoder.get());

    // The encoded frame is sized for the highest bitpool, so that a later setBitpool() fits.
    encoder->bitpool = (uint8_t) highestBitpool;
    const auto longestFrameBytes = sbc_get_frame_length (encoder.get());
    encoder->bitpool = (uint8_t) settings.bitpool;
    frameBytes = sbc_get_frame_length (encoder.get());

    if (codesizeBytes != (size_t) frameSize * (size_t) numChannels * sizeof (int16_t) || frameBytes == 0 || longestFrameBytes < frameBytes)
    {
        close();
        return false;
    }

    encoderInput.assign ((size_t) frameSize * (size_t) numChannels, 0);
    decoderOutput.assign ((size_t) frameSize * (size_t) numChannels, 0);
    encodedFrame.assign (longestFrameBytes, 0);
    return true;
}

void SbcCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
    encoderStorage.reset();
    decoderStorage.reset();
    codesizeBytes = 0;
    frameBytes = 0;
    frameSize = 0;
    numChannels = 0;
    subbands = 0;
    highestBitpool = 0;
}

void SbcCore::setBitpool (int bitpool) noexcept
{
    if (! isOpen())
        return;

    encoder->bitpool = (uint8_t) (bitpool < minBitpool ? minBitpool : (bitpool > highestBitpool ? highestBitpool : bitpool));
    frameBytes = sbc_get_frame_length (encoder.get());
}

int SbcCore::getDelaySamples() const noexcept
{
    // libsbc has no delay query. Cross-correlating white noise and speech through encoder and
    // decoder peaks at a whole 73 samples with 8 subbands and 37 with 4 (9 x subbands + 1, the
    // analysis and synthesis filter banks), at every rate, block count, allocation, channel mode
    // and bitpool from 2 to the mode's limit; the sub-sample fit on speech stays within 0.25.
    if (! isOpen())
        return 0;

    return subbands == 8 ? 73 : 37;
}

int SbcCore::codeFrame (const float* const* input, float* const* output, bool) noexcept
{
    if (! isOpen())
        return -1;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < frameSize; ++i)
            encoderInput[(size_t) (i * numChannels + ch)] = toPcm16 (input[ch][i]);

    ssize_t encodedBytes = 0;
    const auto consumed = sbc_encode (encoder.get(), encoderInput.data(), codesizeBytes,
                                      encodedFrame.data(), encodedFrame.size(), &encodedBytes);

    if (consumed != (ssize_t) codesizeBytes || encodedBytes <= 0)
        return -1;

    size_t decodedBytes = 0;
    const auto parsed = sbc_decode (decoder.get(), encodedFrame.data(), (size_t) encodedBytes,
                                    decoderOutput.data(), decoderOutput.size() * sizeof (int16_t), &decodedBytes);

    if (parsed != encodedBytes || decodedBytes != codesizeBytes)
        return -1;

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < frameSize; ++i)
            output[ch][i] = (float) decoderOutput[(size_t) (i * numChannels + ch)] / 32768.0f;

    return frameSize;
}
