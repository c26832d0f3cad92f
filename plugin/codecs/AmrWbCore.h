#pragma once

#include <array>
#include <cstdint>
#include <memory>

/**
    One mono AMR-WB stream at 16 kHz: each frame is encoded by vo-amrwbenc and decoded straight
    back by opencore-amrwb. Discontinuous transmission stays off, so every frame is coded as
    speech. Not thread-safe; use one core per channel.
*/
class AmrWbCore
{
public:
    /** The bit rates, numbered as the libraries take them. */
    enum class Mode : int
    {
        kbps6_60 = 0,
        kbps8_85,
        kbps12_65,
        kbps14_25,
        kbps15_85,
        kbps18_25,
        kbps19_85,
        kbps23_05,
        kbps23_85
    };

    /** How many modes there are. */
    static constexpr int numModes = (int) Mode::kbps23_85 + 1;

    /** What open() and setSettings() take. */
    struct Settings
    {
        /** Bit rate of the coded stream. */
        Mode mode;
    };

    /** The only rate AMR-WB codes at. */
    static constexpr int codecRateHz = 16000;

    AmrWbCore();
    ~AmrWbCore();

    AmrWbCore (const AmrWbCore&) = delete;
    AmrWbCore& operator= (const AmrWbCore&) = delete;

    /** Creates a fresh encoder and decoder; false, with the core left closed, for an unknown mode or when a library fails. Allocates. */
    bool open (const Settings& newSettings);

    /** Switches the mode of an open core from the next frame on, keeping the coder states; false when closed or the mode is unknown. */
    bool setSettings (const Settings& newSettings) noexcept;

    /** Frees the libraries' states. */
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
    static constexpr int samplesPerFrame = 320;
    // One header byte plus 477 bits at 23.85 kbit/s.
    static constexpr int maxPacketBytes = 61;
    // What a lost frame decodes from: a full-length packet whose header says "no data".
    static constexpr unsigned char noDataPacket[maxPacketBytes] = { 15 << 3 };

    std::unique_ptr<void, void (*) (void*)> encoder;
    std::unique_ptr<void, void (*) (void*)> decoder;
    Settings settings {};
    std::array<int16_t, samplesPerFrame> encoderInput {};
    std::array<int16_t, samplesPerFrame> decoderOutput {};
    std::array<unsigned char, maxPacketBytes> packet {};
};
