#include "AmrWbCore.h"

#include "Pcm16.h"

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

namespace
{
// Measured by cross-correlating output with input, every mode, on speech and on white noise: the
// peak lies at 95 samples each time (94.7 to 95.1 after parabolic refinement).
constexpr int measuredDelaySamples = 95;

bool isValidMode (AmrWbCore::Mode mode) noexcept
{
    return mode >= AmrWbCore::Mode::kbps6_60 && mode <= AmrWbCore::Mode::kbps23_85;
}
} // namespace

AmrWbCore::AmrWbCore()
    : encoder (nullptr, E_IF_exit),
      decoder (nullptr, D_IF_exit)
{
}

AmrWbCore::~AmrWbCore() = default;

bool AmrWbCore::open (const Settings& newSettings)
{
    close();

    if (! isValidMode (newSettings.mode))
        return false;

    encoder.reset (E_IF_init());
    decoder.reset (D_IF_init());

    if (! isOpen())
    {
        close();
        return false;
    }

    settings = newSettings;
    return true;
}

bool AmrWbCore::setSettings (const Settings& newSettings) noexcept
{
    if (! isOpen() || ! isValidMode (newSettings.mode))
        return false;

    settings = newSettings;
    return true;
}

void AmrWbCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
}

int AmrWbCore::getDelaySamples() const noexcept
{
    return measuredDelaySamples;
}

int AmrWbCore::codeFrame (const float* input, float* output, bool lost) noexcept
{
    if (! isOpen())
        return -1;

    for (int i = 0; i < samplesPerFrame; ++i)
        encoderInput[(size_t) i] = Pcm16::fromFloat (input[i]);

    // The last argument, 0: no discontinuous transmission.
    const auto packetBytes = E_IF_encode (encoder.get(), (int) settings.mode, encoderInput.data(), packet.data(), 0);

    if (packetBytes <= 0)
        return -1;

    // A lost packet never reaches the decoder; it gets a no-data frame marked bad and conceals.
    D_IF_decode (decoder.get(), lost ? noDataPacket : packet.data(), decoderOutput.data(), lost ? 1 : 0);

    for (int i = 0; i < samplesPerFrame; ++i)
        output[i] = Pcm16::toFloat (decoderOutput[(size_t) i]);

    return samplesPerFrame;
}
