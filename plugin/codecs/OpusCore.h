#pragma once

#include <memory>

struct OpusEncoder;
struct OpusDecoder;

/**
    libopus's own round trip at 48 kHz: one encoder and one decoder for a mono or stereo stream of
    interleaved float frames. The plug-in's adapter, the tests' reference and the benchmarks'
    baseline all code through this.
*/
class OpusCore
{
public:
    static constexpr int codecRate = 48000;
    static constexpr int maxPacketBytes = 4000;

    OpusCore();
    ~OpusCore();

    /** Creates encoder and decoder (VBR, music signal); false when libopus refuses. */
    bool open (int numChannels);
    void close() noexcept;
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples at 48 kHz by which encoder and decoder together delay the signal. */
    int getLookaheadSamples() const noexcept;

    /** Settings the encoder takes on the fly; a value libopus refuses leaves the previous one in force. */
    void setBitrate (int bitsPerSecond) noexcept;
    void setComplexity (int complexity) noexcept;
    /** OPUS_AUTO or OPUS_BANDWIDTH_NARROWBAND to OPUS_BANDWIDTH_FULLBAND. */
    void setBandwidth (int bandwidth) noexcept;

    /** Encodes one interleaved frame into the core's packet; returns its bytes, or below 1 on failure. */
    int encodeFrame (const float* interleavedInput, int frameSize) noexcept;

    /** Decodes the last packet, or conceals a lost one; returns samples per channel, or below 1 on failure. */
    int decodeFrame (bool lost, float* interleavedOutput, int frameSize) noexcept;

private:
    struct EncoderDeleter
    {
        void operator() (OpusEncoder*) const noexcept;
    };

    struct DecoderDeleter
    {
        void operator() (OpusDecoder*) const noexcept;
    };

    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;
    unsigned char packet[maxPacketBytes] {};
    int packetBytes = 0;
};
