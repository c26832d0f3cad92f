#pragma once

// freeaptx.h declares C functions without a C++ guard of its own.
extern "C" {
#include <freeaptx.h>
}

#include <array>
#include <memory>

/**
    aptX or aptX HD round trip through libfreeaptx: each frame of planar float input is converted
    to packed 24-bit stereo PCM, encoded and the codewords decoded straight back. The codec has no
    sample rate; it runs at whatever rate it is fed. Not thread-safe; one core per stream.

    aptX always codes a stereo pair: a mono input is sent as both channels of a stereo stream and
    the left channel is returned. The decoder withholds its first 90 samples, so the first 22
    codeFrame() calls after open() return 0 and the 23rd returns 2; the decoded stream then
    lines up with the input (getDelaySamples() is 0).
*/
class AptxCore
{
public:
    enum class Variant
    {
        /** One 16-bit codeword per channel for four samples: 4 bits per sample, 352.8 kbit/s stereo at 44.1 kHz. */
        aptx,
        /** One 24-bit codeword per channel for four samples: 6 bits per sample, 529.2 kbit/s stereo at 44.1 kHz. */
        aptxHd
    };

    /** What open() builds the encoder from. */
    struct Settings
    {
        Variant variant = Variant::aptx;
    };

    /** Samples per channel in one aptX codeword group: the library codes four stereo samples at a time. */
    static constexpr int samplesPerFrame = 4;
    /** Most channels a core codes. */
    static constexpr int maxChannels = 2;
    /** Samples per channel the decoder withholds after open() before its first output (measured). */
    static constexpr int heldBackSamples = 90;

    AptxCore() = default;

    AptxCore (const AptxCore&) = delete;
    AptxCore& operator= (const AptxCore&) = delete;
    AptxCore (AptxCore&&) noexcept = default;
    AptxCore& operator= (AptxCore&&) noexcept = default;

    /** Builds a fresh encoder and decoder; false, with the core left closed, for a channel count other than 1 or 2, a rate of 0 or less, or when the library fails. Allocates. */
    bool open (const Settings& settings, int sampleRateHz, int numChannels);

    /** Frees the library's state; the core is closed afterwards. */
    void close() noexcept;

    /** True between a successful open() and close(). */
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples per channel that codeFrame() takes. */
    int getFrameSize() const noexcept { return samplesPerFrame; }

    /** How far the decoded stream lags the input, in samples (measured): 0, as the decoder drops the codec's 90 samples of delay. */
    int getDelaySamples() const noexcept { return 0; }

    /**
        Encodes one frame (getFrameSize() samples in each of the channels' buffers, nominally -1..1,
        clamped to 24 bits) and decodes it straight back into output, one buffer per channel.
        Returns the samples per channel written (0 or 2 while the decoder fills its delay, then
        getFrameSize()), or -1 when closed or the library fails. The codec has no concealment of
        its own, so lost is ignored. Allocates nothing.
    */
    int codeFrame (const float* const* input, float* const* output, bool lost) noexcept;

private:
    static constexpr int bytesPerSample = 3;
    static constexpr int pcmBytes = samplesPerFrame * 2 * bytesPerSample;
    // Two 16-bit codewords for aptX, two 24-bit ones for aptX HD.
    static constexpr int maxCodewordBytes = 6;

    std::unique_ptr<aptx_context, decltype (&aptx_finish)> encoder { nullptr, aptx_finish };
    std::unique_ptr<aptx_context, decltype (&aptx_finish)> decoder { nullptr, aptx_finish };
    std::array<unsigned char, pcmBytes> encoderInput {};
    std::array<unsigned char, pcmBytes> decoderOutput {};
    std::array<unsigned char, maxCodewordBytes> codewords {};
    int numChannels = 0;
};
