#pragma once

#include <speex/speex_bits.h>

#include <memory>

/**
    libspeex's own round trip for one mono stream: an encoder, a decoder and the bit buffer
    between them, on float samples in the 16-bit range. The plug-in's adapter, the tests'
    reference and the benchmarks' baseline all code through this.
*/
class SpeexCore
{
public:
    /** The codec rate of each mode: narrowband, wideband, ultra-wideband. */
    static constexpr double modeRates[] = { 8000.0, 16000.0, 32000.0 };

    SpeexCore();
    ~SpeexCore();

    /** Creates encoder and decoder for mode 0, 1 or 2; false when libspeex refuses either. */
    bool open (int modeIndex);
    void close() noexcept;
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples per frame at the codec rate, as the encoder reports it (160 if it has none). */
    int getFrameSize() const noexcept;

    /** Samples at the codec rate by which encoder and decoder together delay the signal. */
    int getLookaheadSamples() const noexcept;

    /** Quality and complexity, each sent as the nearer limit of 0 to 10. */
    void setQuality (int quality) noexcept;
    void setComplexity (int complexity) noexcept;

    /** Encodes the frame in place and decodes it back, or conceals it when lost (the encoder
        still runs); returns libspeex's decode result, 0 on success. */
    int codeFrame (float* samples, bool lost) noexcept;

private:
    struct EncoderDeleter
    {
        void operator() (void*) const noexcept;
    };

    struct DecoderDeleter
    {
        void operator() (void*) const noexcept;
    };

    std::unique_ptr<void, EncoderDeleter> encoder;
    std::unique_ptr<void, DecoderDeleter> decoder;
    SpeexBits bits {};

    SpeexCore (const SpeexCore&) = delete;
    SpeexCore& operator= (const SpeexCore&) = delete;
};
