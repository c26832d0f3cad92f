#pragma once

#include <array>
#include <cstdint>
#include <memory>

/**
    One mono AMR-NB stream at 8 kHz: each frame is encoded by opencore-amrnb and decoded straight
    back. Discontinuous transmission stays off, so every frame is coded as speech. Not thread-safe;
    use one core per channel.
*/
class AmrNbCore
{
public:
    /** The bit rates, numbered as the library numbers them (MR475 to MR122). */
    enum class Mode : int
    {
        kbps4_75 = 0,
        kbps5_15,
        kbps5_90,
        kbps6_70,
        kbps7_40,
        kbps7_95,
        kbps10_2,
        kbps12_2
    };

    /** How many modes there are. */
    static constexpr int numModes = (int) Mode::kbps12_2 + 1;

    /** What open() and setSettings() take. */
    struct Settings
    {
        /** Bit rate of the coded stream. */
        Mode mode;
    };

    /** The only rate AMR-NB codes at. */
    static constexpr int codecRateHz = 8000;

    AmrNbCore();
    ~AmrNbCore();

    AmrNbCore (const AmrNbCore&) = delete;
    AmrNbCore& operator= (const AmrNbCore&) = delete;

    /** Creates a fresh encoder and decoder; false, with the core left closed, for an unknown mode or when the library fails. Allocates. */
    bool open (const Settings& newSettings);

    /** Switches the mode of an open core from the next frame on, keeping the coder states; false when closed or the mode is invalid. */
    bool setSettings (const Settings& newSettings) noexcept;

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
        into output, which may be the same buffer. With lost set the encoder still runs on the input
        but the decoder conceals the frame instead of decoding it. Returns getFrameSize(), or -1
        (nothing written) when closed or the encoder fails. Allocates nothing.
    */
    int codeFrame (const float* input, float* output, bool lost) noexcept;

private:
    static constexpr int samplesPerFrame = 160;
    // One header byte plus 244 bits at 12.2 kbit/s.
    static constexpr int maxPacketBytes = 32;
    // What a lost frame decodes from: a full-length packet whose header says "no data".
    static constexpr unsigned char noDataPacket[maxPacketBytes] = { 15 << 3 };

    std::unique_ptr<void, void (*) (void*)> encoder;
    std::unique_ptr<void, void (*) (void*)> decoder;
    Settings settings {};
    std::array<int16_t, samplesPerFrame> encoderInput {};
    std::array<int16_t, samplesPerFrame> decoderOutput {};
    std::array<unsigned char, maxPacketBytes> packet {};
};
