#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct lame_global_struct;
struct mpg123_handle_struct;

/**
    LAME as a constant-bitrate encoder of float samples whose bytes go straight to a decoder: no
    tags, no console reports. Half of the MP3 round trip; Mpg123Decoder is the other.
*/
class LameEncoder
{
public:
    struct Settings
    {
        int bitrateKbps = 96;
        int lowpassHz = 11000;
        float athOffsetDb = 0.0f;
        /** The MPEG stream's rate, or 0 to let LAME pick it from the input rate and lowpass. */
        int streamRate = 0;
    };

    LameEncoder();
    ~LameEncoder();

    /** Creates and configures an encoder for this input; false (and closed) when LAME refuses. */
    bool open (double inputRate, int numChannels, const Settings& settings);
    void close() noexcept;
    bool isOpen() const noexcept { return encoder != nullptr; }

    /** The rate of the MPEG stream LAME chose. */
    int getStreamRate() const noexcept;

    /** The bytes LAME may write for numFrames input frames at most: 1.25 per frame plus 7200. */
    static int maximumBytesFor (int numFrames) noexcept { return (int) (1.25 * numFrames) + 7200; }

    /** Encodes numFrames frames (interleaved when stereo); returns the bytes written, 0 while LAME
        is still collecting a frame, or below 0 on failure. */
    int encode (const float* interleaved, int numFrames, unsigned char* output, int outputSize) noexcept;

private:
    struct Deleter
    {
        void operator() (lame_global_struct*) const noexcept;
    };

    std::unique_ptr<lame_global_struct, Deleter> encoder;
    int numChannels = 2;

    LameEncoder (const LameEncoder&) = delete;
    LameEncoder& operator= (const LameEncoder&) = delete;
};

/**
    mpg123 in feed mode, handing back 32-bit float samples at the stream's own rate. Each call
    decodes as much as the bytes given complete.
*/
class Mpg123Decoder
{
public:
    /** Decoded samples per channel that one library call may deliver. */
    static constexpr int samplesPerCall = 4096;

    Mpg123Decoder();
    ~Mpg123Decoder();

    /** Opens a decoder for a stream at this rate. Also initialises the library, once per process,
        whichever decoder comes first. */
    bool open (int streamRate, int numChannels);
    void close() noexcept;
    bool isOpen() const noexcept { return decoder != nullptr; }

    /** Starts a new stream on the same handle (its rate and format stay); false on failure. */
    bool startNewStream() noexcept;

    /**
        Feeds the bytes and drains the decoder until it wants more. sink is called with
        (const float* interleaved, int numFrames) for every run of decoded frames.
    */
    template <typename Sink>
    void decode (const unsigned char* bytes, int numBytes, Sink&& sink)
    {
        auto input = bytes;
        auto inputSize = (size_t) numBytes;

        for (;;)
        {
            size_t doneBytes = 0;
            const auto result = decodeOnce (input, inputSize, doneBytes);
            sink (output.data(), (int) (doneBytes / sizeof (float)) / numChannels);

            // OK means there may be more, and so does the announcement of the stream's format, which
            // comes with no samples; anything else (more input needed, an error) ends the call.
            if (! mayHaveMore (result))
                return;

            input = nullptr;
            inputSize = 0;
        }
    }

private:
    struct Deleter
    {
        void operator() (mpg123_handle_struct*) const noexcept;
    };

    int decodeOnce (const unsigned char* input, size_t inputSize, size_t& doneBytes) noexcept;
    static bool mayHaveMore (int result) noexcept;

    std::unique_ptr<mpg123_handle_struct, Deleter> decoder;
    int numChannels = 2;
    std::vector<float> output;

    Mpg123Decoder (const Mpg123Decoder&) = delete;
    Mpg123Decoder& operator= (const Mpg123Decoder&) = delete;
};
