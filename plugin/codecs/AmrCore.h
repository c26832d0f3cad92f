#pragma once

#include "Pcm16.h"

#include <array>
#include <cstdint>
#include <memory>

/** The calls of one AMR library: encoder and decoder creation, destruction and use. */
struct AmrLibraryCalls
{
    void* (*createEncoder)();
    void (*destroyEncoder) (void* encoder);
    void* (*createDecoder)();
    void (*destroyDecoder) (void* decoder);
    /** Codes one frame of the given mode (as the library numbers it) into packet; returns its
        bytes, 0 or less on failure. */
    int (*encode) (void* encoder, int mode, const int16_t* input, unsigned char* packet);
    /** Decodes one packet, or with bad set conceals a lost one. */
    void (*decode) (void* decoder, const unsigned char* packet, int16_t* output, bool bad);
};

/**
    One mono AMR stream at its own rate: each frame is encoded and decoded straight back.
    Discontinuous transmission stays off, so every frame is coded as speech. Not thread-safe; use
    one core per channel.

    Library is AmrNb or AmrWb: its modes (Mode, numbered from 0 in rising bit rate as the library
    numbers them, and numModes), its rate, frame and largest packet, its measured delay, and the
    library's calls.
*/
template <typename Library>
class AmrCore
{
public:
    using Mode = typename Library::Mode;

    /** How many modes there are. */
    static constexpr int numModes = Library::numModes;

    /** What open() and setSettings() take. */
    struct Settings
    {
        /** Bit rate of the coded stream. */
        Mode mode;
    };

    /** The only rate the codec codes at. */
    static constexpr int codecRateHz = Library::codecRateHz;

    AmrCore() = default;

    AmrCore (const AmrCore&) = delete;
    AmrCore& operator= (const AmrCore&) = delete;

    /** Creates a fresh encoder and decoder; false, with the core left closed, for an unknown mode or when a library fails. Allocates. */
    bool open (const Settings& newSettings)
    {
        close();

        if (! isValidMode (newSettings.mode))
            return false;

        encoder.reset (Library::calls.createEncoder());
        decoder.reset (Library::calls.createDecoder());

        if (! isOpen())
        {
            close();
            return false;
        }

        settings = newSettings;
        return true;
    }

    /** Switches the mode of an open core from the next frame on, keeping the coder states; false when closed or the mode is unknown. */
    bool setSettings (const Settings& newSettings) noexcept
    {
        if (! isOpen() || ! isValidMode (newSettings.mode))
            return false;

        settings = newSettings;
        return true;
    }

    /** Frees the libraries' states. */
    void close() noexcept
    {
        encoder.reset();
        decoder.reset();
    }

    /** True between a successful open() and close(). */
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples per frame at codecRateHz (20 ms). */
    int getFrameSize() const noexcept { return samplesPerFrame; }

    /** How far the decoded output lags the input, in samples at codecRateHz. */
    int getDelaySamples() const noexcept { return Library::delaySamples; }

    /**
        Encodes getFrameSize() samples (nominally -1..1, clamped to 16 bits) and decodes them back
        into output, which may be the same buffer. With lost set the encoder still runs on the input
        but the decoder conceals the frame instead of decoding it. Returns getFrameSize(), or -1
        (nothing written) when closed or the encoder fails. Allocates nothing.
    */
    int codeFrame (const float* input, float* output, bool lost) noexcept
    {
        if (! isOpen())
            return -1;

        for (int i = 0; i < samplesPerFrame; ++i)
            encoderInput[(size_t) i] = Pcm16::fromFloat (input[i]);

        if (Library::calls.encode (encoder.get(), (int) settings.mode, encoderInput.data(), packet.data()) <= 0)
            return -1;

        // A lost packet never reaches the decoder; it gets a no-data frame marked bad and conceals.
        Library::calls.decode (decoder.get(), lost ? noDataPacket : packet.data(), decoderOutput.data(), lost);

        for (int i = 0; i < samplesPerFrame; ++i)
            output[i] = Pcm16::toFloat (decoderOutput[(size_t) i]);

        return samplesPerFrame;
    }

private:
    static bool isValidMode (Mode mode) noexcept { return (int) mode >= 0 && (int) mode < numModes; }

    static constexpr int samplesPerFrame = Library::samplesPerFrame;
    static constexpr int maxPacketBytes = Library::maxPacketBytes;
    // What a lost frame decodes from: a full-length packet whose header says "no data".
    static constexpr unsigned char noDataPacket[(size_t) maxPacketBytes] = { 15 << 3 };

    std::unique_ptr<void, void (*) (void*)> encoder { nullptr, Library::calls.destroyEncoder };
    std::unique_ptr<void, void (*) (void*)> decoder { nullptr, Library::calls.destroyDecoder };
    Settings settings {};
    std::array<int16_t, (size_t) samplesPerFrame> encoderInput {};
    std::array<int16_t, (size_t) samplesPerFrame> decoderOutput {};
    std::array<unsigned char, (size_t) maxPacketBytes> packet {};
};
