/*
 * Wraps libopus's encoder and decoder at 48 kHz around one shared packet buffer. encodeFrame
 * writes the packet and records its size. decodeFrame then either decodes that packet or, when the
 * packet was lost or failed, asks the decoder to conceal a frame.
 */
#include "OpusCore.h"

#include <opus/opus.h>

void OpusCore::EncoderDeleter::operator() (OpusEncoder* e) const noexcept { opus_encoder_destroy (e); }
void OpusCore::DecoderDeleter::operator() (OpusDecoder* d) const noexcept { opus_decoder_destroy (d); }

OpusCore::OpusCore() = default;
OpusCore::~OpusCore() = default;

bool OpusCore::open (int numChannels)
{
    // Any earlier pair is released first, and a failure on either side closes both, so isOpen
    // stays false.
    close();

    int error = OPUS_OK;
    encoder.reset (opus_encoder_create (codecRate, numChannels, OPUS_APPLICATION_AUDIO, &error));

    if (error != OPUS_OK || encoder == nullptr)
    {
        close();
        return false;
    }

    decoder.reset (opus_decoder_create (codecRate, numChannels, &error));

    if (error != OPUS_OK || decoder == nullptr)
    {
        close();
        return false;
    }

    // Both are valid requests the library always accepts; VBR is its default anyway.
    opus_encoder_ctl (encoder.get(), OPUS_SET_VBR (1));
    opus_encoder_ctl (encoder.get(), OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
    return true;
}

void OpusCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
    // A decode with no packet since this point conceals rather than reading stale bytes.
    packetBytes = 0;
}

int OpusCore::getLookaheadSamples() const noexcept
{
    opus_int32 lookahead = 0;
    if (encoder != nullptr)
        opus_encoder_ctl (encoder.get(), OPUS_GET_LOOKAHEAD (&lookahead));
    // This stays 0 while no encoder is open.
    return (int) lookahead;
}

void OpusCore::setBitrate (int bitsPerSecond) noexcept
{
    if (encoder != nullptr)
        opus_encoder_ctl (encoder.get(), OPUS_SET_BITRATE (bitsPerSecond));
}

void OpusCore::setComplexity (int complexity) noexcept
{
    if (encoder != nullptr)
        opus_encoder_ctl (encoder.get(), OPUS_SET_COMPLEXITY (complexity));
}

void OpusCore::setBandwidth (int bandwidth) noexcept
{
    if (encoder != nullptr)
        opus_encoder_ctl (encoder.get(), OPUS_SET_BANDWIDTH (bandwidth));
}

int OpusCore::encodeFrame (const float* interleavedInput, int frameSize) noexcept
{
    // Negative error codes are stored as well, so the next decodeFrame conceals instead of
    // decoding.
    packetBytes = opus_encode_float (encoder.get(), interleavedInput, frameSize, packet, maxPacketBytes);
    return packetBytes;
}

int OpusCore::decodeFrame (bool lost, float* interleavedOutput, int frameSize) noexcept
{
    const auto usePacket = ! lost && packetBytes >= 1;
    // A null packet makes libopus conceal frameSize samples; in-band FEC is not requested.
    return opus_decode_float (decoder.get(), usePacket ? packet : nullptr, usePacket ? packetBytes : 0,
                              interleavedOutput, frameSize, 0);
}
