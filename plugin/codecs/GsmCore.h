#pragma once

#include <array>
#include <cstdint>
#include <memory>

struct gsm_state;

/**
    One mono GSM 06.10 full-rate stream at 8 kHz: each frame is encoded by libgsm and decoded
    straight back. Not thread-safe; use one core per channel.
*/
class GsmCore
{
public:
    /** GSM full rate has nothing to choose; kept so every core opens the same way. */
    struct Settings
    {
    };

    /** The only rate GSM full rate codes at. */
    static constexpr int codecRateHz = 8000;

    GsmCore();
    ~GsmCore();

    GsmCore (const GsmCore&) = delete;
    GsmCore& operator= (const GsmCore&) = delete;

    /** Creates a fresh encoder and decoder; false, with the core left closed, when the library fails. Allocates. */
    bool open (const Settings& newSettings);

    /** Frees the library's states. */
    void close() noexcept;

    /** True between a successful open() and close(). */
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples per frame at codecRateHz (20 ms). */
    int getFrameSize() const noexcept { return samplesPerFrame; }

    /** How far the decoded output lags the input, in samples at codecRateHz. */
    int getDelaySamples() const noexcept;

    /**
        Encodes getFrameSize() samples (nominally -1..1, clamped to 16 bits) and decodes them back
        into output, which may be the same buffer. GSM full rate has no concealment of its own:
        with lost set the encoder still runs, the decoder is skipped and the frame comes out
        silent. Returns getFrameSize(), or -1 (nothing written) when closed or the decoder rejects
        the frame. Allocates nothing.
    */
    int codeFrame (const float* input, float* output, bool lost) noexcept;

private:
    static constexpr int samplesPerFrame = 160;
    static constexpr int packetBytes = 33;

    std::unique_ptr<gsm_state, void (*) (gsm_state*)> encoder;
    std::unique_ptr<gsm_state, void (*) (gsm_state*)> decoder;
    std::array<int16_t, samplesPerFrame> encoderInput {};
    std::array<int16_t, samplesPerFrame> decoderOutput {};
    std::array<unsigned char, packetBytes> packet {};
};
