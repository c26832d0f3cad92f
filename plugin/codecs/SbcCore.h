#pragma once

#include <sbc/sbc.h>

#include <cstdint>
#include <memory>
#include <vector>

/**
    SBC round trip through libsbc: each frame of planar float input is converted to 16-bit PCM,
    encoded and the SBC frame decoded straight back. At 16, 32, 44.1 or 48 kHz. A mono input
    always codes as a mono stream; a stereo input codes in the chosen stereo mode. Every frame
    comes back whole, getDelaySamples() behind the input. Not thread-safe; one core per stream.
*/
class SbcCore
{
public:
    /** How a stereo input shares the bit pool between its channels. */
    enum class ChannelMode
    {
        /** Refused for stereo input: SBC's mono mode carries one channel only. */
        mono,
        dualChannel,
        stereo,
        jointStereo
    };

    /** What the encoder's bit allocation follows. */
    enum class Allocation
    {
        loudness,
        snr
    };

    /** What open() builds the encoder from. */
    struct Settings
    {
        /** Bits per block to share out, 2 up to 16 x subbands (mono, dual channel) or 32 x subbands (stereo, joint), at most 250. */
        int bitpool = 53;
        /** 4 or 8. */
        int subbands = 8;
        /** Blocks per frame: 4, 8, 12 or 16. */
        int blocks = 16;
        Allocation allocation = Allocation::loudness;
        /** Used for stereo input only. */
        ChannelMode channelMode = ChannelMode::jointStereo;
    };

    /** Most channels a core codes. */
    static constexpr int maxChannels = 2;
    /** The lowest bitpool SBC has. */
    static constexpr int minBitpool = 2;

    /** The highest bitpool the decoder accepts for these settings with this many input channels
        (a mono input codes as mono): 16 x subbands for mono and dual channel, 32 x subbands for
        stereo and joint stereo, at most 250. */
    static int maxBitpoolFor (const Settings& settings, int numChannels) noexcept;

    SbcCore() = default;

    // The sbc_t structs are addressed by their finishers, so the core stays where it was built.
    SbcCore (const SbcCore&) = delete;
    SbcCore& operator= (const SbcCore&) = delete;

    /** Builds a fresh encoder and decoder; false, with the core left closed, for a rate, channel count or setting SBC does not have, or when the library fails. Allocates. */
    bool open (const Settings& settings, int sampleRateHz, int numChannels);

    /** Frees the library's state; the core is closed afterwards. */
    void close() noexcept;

    /** True between a successful open() and close(). */
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples per channel that codeFrame() takes, at the codec rate: subbands x blocks. 0 when closed. */
    int getFrameSize() const noexcept { return frameSize; }

    /** How far the decoded output lags the input, in samples at the codec rate (measured; libsbc reports none). 0 when closed. */
    int getDelaySamples() const noexcept;

    /** Bytes of one encoded SBC frame with the current settings, header included. 0 when closed. */
    int getFrameBytes() const noexcept { return (int) frameBytes; }

    /** Sets the bitpool of the frames that follow, as an A2DP source does mid-stream: libsbc
        re-reads it for every frame and the decoder follows each frame's header. Clamped to
        minBitpool and the stream's maxBitpoolFor(). Allocates nothing. */
    void setBitpool (int bitpool) noexcept;

    /**
        Encodes one frame (getFrameSize() samples in each of the channels' buffers, nominally -1..1,
        clamped to 16 bits) and decodes it straight back into output, one buffer per channel.
        Returns getFrameSize(), or -1 when closed or the library fails. The codec has no
        concealment of its own, so lost is ignored. Allocates nothing.
    */
    int codeFrame (const float* const* input, float* const* output, bool lost) noexcept;

private:
    using Finished = std::unique_ptr<sbc_t, decltype (&sbc_finish)>;

    // sbc_finish releases what sbc_init allocated but not the sbc_t itself, which lives in its own
    // allocation. Declared first, the storage outlives the finishers that point into it.
    std::unique_ptr<sbc_t> encoderStorage;
    std::unique_ptr<sbc_t> decoderStorage;
    Finished encoder { nullptr, sbc_finish };
    Finished decoder { nullptr, sbc_finish };

    std::vector<int16_t> encoderInput;
    std::vector<int16_t> decoderOutput;
    std::vector<unsigned char> encodedFrame;
    size_t codesizeBytes = 0;
    size_t frameBytes = 0;
    int frameSize = 0;
    int numChannels = 0;
    int subbands = 0;
    int highestBitpool = 0;
};
