#pragma once

#include <lc3.h>

#include <array>
#include <cstddef>
#include <memory>

/**
    LC3 round trip through liblc3: every channel has its own encoder and decoder, and each frame
    of planar float input is encoded and decoded straight back. At 8, 16, 24, 32 or 48 kHz, with
    7.5 or 10 ms frames. A lost frame is concealed by the decoder. Every frame comes back whole,
    getDelaySamples() behind the input. Not thread-safe; one core per stream.
*/
class Lc3Core
{
public:
    /** What open() builds the encoders from. */
    struct Settings
    {
        /** 7500 or 10000. */
        int frameDurationUs = 10000;
        /** 16 to 320 kbit/s for each channel; the library rounds it to whole bytes per frame, at least 20. */
        int bitrateKbpsPerChannel = 64;
    };

    /** Most channels a core codes. */
    static constexpr int maxChannels = 2;

    Lc3Core() = default;

    Lc3Core (const Lc3Core&) = delete;
    Lc3Core& operator= (const Lc3Core&) = delete;
    Lc3Core (Lc3Core&&) noexcept = default;
    Lc3Core& operator= (Lc3Core&&) noexcept = default;

    /** Sets up fresh encoders and decoders; false, with the core left closed, for a rate, frame duration, bit rate or channel count LC3 does not have. Allocates. */
    bool open (const Settings& settings, int sampleRateHz, int numChannels);

    /** Releases the codec memory; the core is closed afterwards. */
    void close() noexcept;

    /** True between a successful open() and close(). */
    bool isOpen() const noexcept { return channels[0].encoderMemory != nullptr && channels[0].decoderMemory != nullptr; }

    /** Samples per channel that codeFrame() takes, at the codec rate. 0 when closed. */
    int getFrameSize() const noexcept { return frameSize; }

    /** How far the decoded output lags the input, in samples at the codec rate, as liblc3 reports it. 0 when closed. */
    int getDelaySamples() const noexcept { return delaySamples; }

    /** Bytes of one channel's encoded frame. 0 when closed. */
    int getFrameBytes() const noexcept { return frameBytes; }

    /** Sets the bit rate of the frames that follow: each frame is coded into as many bytes as it
        is handed, and the decoder reads any size. False, changing nothing, for a rate outside
        16 to 320 kbit/s or when closed. Allocates nothing. */
    bool setBitrate (int bitrateKbpsPerChannel) noexcept;

    /**
        Encodes one frame (getFrameSize() samples in each of the channels' buffers, nominally -1..1,
        clamped to full scale) and decodes it straight back into output, one buffer per channel;
        with lost set the encoder still runs but each decoder conceals the frame instead of
        decoding it. Returns getFrameSize(), or -1 when closed or the library fails. Allocates
        nothing.
    */
    int codeFrame (const float* const* input, float* const* output, bool lost) noexcept;

private:
    // liblc3 keeps its state in memory the caller provides and has nothing to free; the handles
    // point into that memory.
    struct Channel
    {
        std::unique_ptr<std::max_align_t[]> encoderMemory;
        std::unique_ptr<std::max_align_t[]> decoderMemory;
        lc3_encoder_t encoder = nullptr;
        lc3_decoder_t decoder = nullptr;
    };

    // The longest frame: 10 ms at 48 kHz.
    static constexpr int maxFrameSize = 480;

    std::array<Channel, maxChannels> channels;
    std::array<float, maxFrameSize> encoderInput {};
    std::array<unsigned char, LC3_MAX_FRAME_BYTES> encodedFrame {};
    int numChannels = 0;
    int frameSize = 0;
    int frameBytes = 0;
    int delaySamples = 0;
    int frameDurationUs = 0;
};
