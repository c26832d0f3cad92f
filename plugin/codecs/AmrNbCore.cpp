#include "AmrNbCore.h"

#include "Pcm16.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

namespace
{
// Measured by cross-correlating output with input, every mode, on speech and on white noise: the
// peak lies at 40 samples each time (39.6 to 40.0 after parabolic refinement).
constexpr int measuredDelaySamples = 40;

static_assert ((int) AmrNbCore::Mode::kbps4_75 == MR475 && (int) AmrNbCore::Mode::kbps12_2 == MR122,
               "the core's modes are the library's, in its order");

bool isValidMode (AmrNbCore::Mode mode) noexcept
{
    return mode >= AmrNbCore::Mode::kbps4_75 && mode <= AmrNbCore::Mode::kbps12_2;
}
} // namespace

AmrNbCore::AmrNbCore()
    : encoder (nullptr, Encoder_Interface_exit),
      decoder (nullptr, Decoder_Interface_exit)
{
}

AmrNbCore::~AmrNbCore() = default;

bool AmrNbCore::open (const Settings& newSettings)
{
    close();

    if (! isValidMode (newSettings.mode))
        return false;

    encoder.reset (Encoder_Interface_init (0)); // 0: no discontinuous transmission
    decoder.reset (Decoder_Interface_init());

    if (! isOpen())
    {
        close();
        return false;
    }

    settings = newSettings;
    return true;
}

bool AmrNbCore::setSettings (const Settings& newSettings) noexcept
{
    if (! isOpen() || ! isValidMode (newSettings.mode))
        return false;

    settings = newSettings;
    return true;
}

void AmrNbCore::close() noexcept
{
    encoder.reset();
    decoder.reset();
}

int AmrNbCore::getDelaySamples() const noexcept
{
    return measuredDelaySamples;
}

int AmrNbCore::codeFrame (const float* input, float* output, bool lost) noexcept
{
    if (! isOpen())
        return -1;

    for (int i = 0; i < samplesPerFrame; ++i)
        encoderInput[(size_t) i] = Pcm16::fromFloat (input[i]);

    // The last argument, 0, leaves the choice of speech or silence frames to the encoder, which
    // without discontinuous transmission always codes speech.
    const auto packetBytes = Encoder_Interface_Encode (encoder.get(), static_cast<::Mode> (settings.mode), encoderInput.data(), packet.data(), 0);

    if (packetBytes <= 0)
        return -1;

    // A lost packet never reaches the decoder; it gets a no-data frame marked bad and conceals.
    Decoder_Interface_Decode (decoder.get(), lost ? noDataPacket : packet.data(), decoderOutput.data(), lost ? 1 : 0);

    for (int i = 0; i < samplesPerFrame; ++i)
        output[i] = Pcm16::toFloat (decoderOutput[(size_t) i]);

    return samplesPerFrame;
}
