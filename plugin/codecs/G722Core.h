#pragma once

#include <array>
#include <cstdint>
#include <memory>

struct g722_encode_state_s;
struct g722_decode_state_s;

/**
    One mono G.722 stream at 16 kHz: each frame is encoded by spandsp and decoded straight back.
    G.722 codes sample by sample; the frame is only this core's unit of work. The bit rate is fixed
    when the core opens (the library cannot change it without resetting its state). Not
    thread-safe; use one core per channel.
*/
class G722Core
{
public:
    /** What open() takes. */
    struct Settings
    {
        /** 64000, 56000 or 48000. */
        int bitsPerSecond;
    };

    /** G.722 codes wideband audio at 16 kHz. */
    static constexpr int codecRateHz = 16000;

    G722Core();
    ~G722Core();

    G722Core (const G722Core&) = delete;
    G722Core& operator= (const G722Core&) = delete;

    /** Creates a fresh encoder and decoder; false, with the core left closed, for another bit rate or when the library fails. Allocates. */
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
        into output, which may be the same buffer. G.722 has no concealment of its own: with lost
        set the encoder still runs, the decoder is skipped and the frame comes out silent. Returns
        getFrameSize(), or -1 (nothing written) when closed or the library codes a different
        length. Allocates nothing.
    */
    int codeFrame (const float* input, float* output, bool lost) noexcept;

private:
    static constexpr int samplesPerFrame = 320;
    // One code word per pair of input samples, unpacked: a byte each at every bit rate.
    static constexpr int packetBytes = samplesPerFrame / 2;

    std::unique_ptr<g722_encode_state_s, int (*) (g722_encode_state_s*)> encoder;
    std::unique_ptr<g722_decode_state_s, int (*) (g722_decode_state_s*)> decoder;
    std::array<int16_t, samplesPerFrame> encoderInput {};
    std::array<int16_t, samplesPerFrame> decoderOutput {};
    std::array<uint8_t, packetBytes> packet {};
};
