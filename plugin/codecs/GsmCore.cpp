/*
 * Wraps libgsm for one mono stream. Separate encoder and decoder states are created and freed
 * together, and they code each 160-sample frame through 16-bit samples and a 33-byte packet.
 */
#include "GsmCore.h"

#include "Pcm16.h"

#include <gsm.h>

#include <algorithm>

namespace
{
// Measured by cross-correlating output with input on speech and on white noise: the peak lies at
// lag 0 (-0.02 to 0.00 after parabolic refinement), so output and input line up.
constexpr int measuredDelaySamples = 0;
} // namespace

// The fixed arrays are handed straight to gsm_encode and gsm_decode, so their element and packet
// sizes must match libgsm's.
static_assert (sizeof (gsm_signal) == sizeof (int16_t) && sizeof (gsm_frame) == 33, "libgsm's sample or frame type changed");

GsmCore::GsmCore()
    : encoder (nullptr, gsm_destroy),
      decoder (nullptr, gsm_destroy)
{
}

GsmCore::~GsmCore() = default;

bool GsmCore::open (const Settings&)
{
    close();

    encoder.reset (gsm_create());
    decoder.reset (gsm_create());

    // If either create failed, both states are freed, so the core is never left half open.
    if (! isOpen())
    {
        close();
        return false;
    }

    return true;
}

void GsmCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
}

int GsmCore::getDelaySamples() const noexcept
{
    return measuredDelaySamples;
}

int GsmCore::codeFrame (const float* input, float* output, bool lost) noexcept
{
    if (! isOpen())
        return -1;

    for (int i = 0; i < samplesPerFrame; ++i)
        encoderInput[(size_t) i] = Pcm16::fromFloat (input[i]);

    // The encoder runs even for a lost frame, so its state keeps following the input.
    gsm_encode (encoder.get(), encoderInput.data(), packet.data());

    if (lost)
    {
        std::fill_n (output, samplesPerFrame, 0.0f);
        return samplesPerFrame;
    }

    if (gsm_decode (decoder.get(), packet.data(), decoderOutput.data()) != 0)
        return -1;

    for (int i = 0; i < samplesPerFrame; ++i)
        output[i] = Pcm16::toFloat (decoderOutput[(size_t) i]);

    return samplesPerFrame;
}
