#include "G722Core.h"

#include "Pcm16.h"

#include <algorithm>

// Included one by one, since the umbrella header pulls in libtiff; telephony.h redefines lrint
// and lrintf as plain casts for C++, which nothing after it should see.
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
#undef lrint
#undef lrintf

namespace
{
// The two sub-band filter banks. Measured by cross-correlating output with input, every bit rate,
// on speech and on white noise: the peak lies at 22 samples (22.00 after parabolic refinement).
constexpr int measuredDelaySamples = 22;

// spandsp takes any number as a rate and codes 64 kbit/s for the ones it does not know.
bool isValidBitRate (int bitsPerSecond) noexcept
{
    return bitsPerSecond == 64000 || bitsPerSecond == 56000 || bitsPerSecond == 48000;
}
} // namespace

G722Core::G722Core()
    : encoder (nullptr, g722_encode_free),
      decoder (nullptr, g722_decode_free)
{
}

G722Core::~G722Core() = default;

bool G722Core::open (const Settings& newSettings)
{
    close();

    if (! isValidBitRate (newSettings.bitsPerSecond))
        return false;

    encoder.reset (g722_encode_init (nullptr, newSettings.bitsPerSecond, 0));
    decoder.reset (g722_decode_init (nullptr, newSettings.bitsPerSecond, 0));

    if (! isOpen())
    {
        close();
        return false;
    }

    return true;
}

void G722Core::close() noexcept
{
    encoder.reset();
    decoder.reset();
}

int G722Core::getDelaySamples() const noexcept
{
    return measuredDelaySamples;
}

int G722Core::codeFrame (const float* input, float* output, bool lost) noexcept
{
    if (! isOpen())
        return -1;

    for (int i = 0; i < samplesPerFrame; ++i)
        encoderInput[(size_t) i] = Pcm16::fromFloat (input[i]);

    if (g722_encode (encoder.get(), packet.data(), encoderInput.data(), samplesPerFrame) != packetBytes)
        return -1;

    if (lost)
    {
        std::fill_n (output, samplesPerFrame, 0.0f);
        return samplesPerFrame;
    }

    if (g722_decode (decoder.get(), decoderOutput.data(), packet.data(), packetBytes) != samplesPerFrame)
        return -1;

    for (int i = 0; i < samplesPerFrame; ++i)
        output[i] = Pcm16::toFloat (decoderOutput[(size_t) i]);

    return samplesPerFrame;
}
