/*
 * Wraps one libspeex encoder, decoder and bit buffer for a mono stream. open picks the mode and
 * builds both states, the setters pass clamped values to the encoder, and codeFrame encodes into
 * the bits, then decodes from those same bits or conceals. The bit buffer lives from construction
 * to destruction, apart from open and close.
 */
#include "SpeexCore.h"

#include <speex/speex.h>

#include <algorithm>

// The states are held as void*, so these deleters send each one to its own libspeex destroy call;
// reset with a new state destroys the old one first.
void SpeexCore::EncoderDeleter::operator() (void* state) const noexcept { speex_encoder_destroy (state); }
void SpeexCore::DecoderDeleter::operator() (void* state) const noexcept { speex_decoder_destroy (state); }

SpeexCore::SpeexCore() { speex_bits_init (&bits); }

SpeexCore::~SpeexCore() { speex_bits_destroy (&bits); }

bool SpeexCore::open (int modeIndex)
{
    // Any index other than 1 or 2, negatives included, selects narrowband.
    const SpeexMode* mode = modeIndex == 2 ? &speex_uwb_mode : modeIndex == 1 ? &speex_wb_mode
                                                                              : &speex_nb_mode;

    encoder.reset (speex_encoder_init (mode));
    decoder.reset (speex_decoder_init (mode));
    return isOpen();
}

void SpeexCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
}

int SpeexCore::getFrameSize() const noexcept
{
    int frameSize = 160;
    if (encoder != nullptr)
        speex_encoder_ctl (encoder.get(), SPEEX_GET_FRAME_SIZE, &frameSize);
    return frameSize;
}

int SpeexCore::getLookaheadSamples() const noexcept
{
    int encoderLookahead = 0, decoderLookahead = 0;
    if (encoder != nullptr)
        speex_encoder_ctl (encoder.get(), SPEEX_GET_LOOKAHEAD, &encoderLookahead);
    if (decoder != nullptr)
        speex_decoder_ctl (decoder.get(), SPEEX_GET_LOOKAHEAD, &decoderLookahead);
    return encoderLookahead + decoderLookahead;
}

void SpeexCore::setQuality (int quality) noexcept
{
    auto sent = std::clamp (quality, 0, 10);
    if (encoder != nullptr)
        speex_encoder_ctl (encoder.get(), SPEEX_SET_QUALITY, &sent);
}

void SpeexCore::setComplexity (int complexity) noexcept
{
    // libspeex limits the quality itself, but the complexity has no upper limit there.
    auto sent = std::clamp (complexity, 0, 10);
    if (encoder != nullptr)
        speex_encoder_ctl (encoder.get(), SPEEX_SET_COMPLEXITY, &sent);
}

int SpeexCore::codeFrame (float* samples, bool lost) noexcept
{
    if (! isOpen())
        return -1;

    // Clears the previous frame's bits so each frame is encoded into an empty buffer.
    speex_bits_reset (&bits);
    speex_encode (encoder.get(), samples, &bits);

    // A lost frame is still encoded so the encoder runs on; only its bits are thrown away.
    if (lost)
        return speex_decode (decoder.get(), nullptr, samples);

    // Moves the read position back to the start so the decoder reads exactly the bits just
    // written.
    speex_bits_rewind (&bits);
    return speex_decode (decoder.get(), &bits, samples);
}
