#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>

/**
    AAC-LC round trip through libavcodec's native encoder and decoder: each frame of planar float
    input is encoded and the packet decoded straight back. Mono or stereo, at the standard AAC
    rates from 8 to 96 kHz. Not thread-safe; one core per stream.

    The encoder holds back its first frame, so the first codeFrame() after open() returns 0 and
    every later one a full frame; the decoded stream then runs getDelaySamples() behind the input.
    libav's logging is switched off for the whole process on the first open().
*/
class AacCore
{
public:
    /** What open() builds the encoder from. */
    struct Settings
    {
        /** Average bit rate of all channels together, in kbit/s. */
        int bitrateKbps = 128;
        /** The encoder's lowpass cutoff in Hz; 0 leaves it to the encoder, which picks it from bit rate and channels. */
        int lowpassHz = 0;
    };

    /** Samples per channel in every AAC-LC frame. */
    static constexpr int samplesPerFrame = 1024;
    /** Most channels a core codes. */
    static constexpr int maxChannels = 2;

    AacCore() = default;

    AacCore (const AacCore&) = delete;
    AacCore& operator= (const AacCore&) = delete;
    AacCore (AacCore&&) noexcept = default;
    AacCore& operator= (AacCore&&) noexcept = default;

    /** Builds a fresh encoder and decoder; false, with the core left closed, when libavcodec refuses the settings, rate or channel count. Allocates. */
    bool open (const Settings& settings, int sampleRateHz, int numChannels);

    /** Frees the library's state; the core is closed afterwards. */
    void close() noexcept;

    /** True between a successful open() and close(). */
    bool isOpen() const noexcept { return encoder != nullptr && decoder != nullptr; }

    /** Samples per channel that codeFrame() takes, at the codec rate. */
    int getFrameSize() const noexcept { return samplesPerFrame; }

    /** How far the decoded stream lags the input, in samples at the codec rate: the encoder's reported initial padding. 0 when closed. */
    int getDelaySamples() const noexcept;

    /**
        Encodes one frame (getFrameSize() samples in each of the channels' buffers, nominally -1..1)
        and decodes whatever packet the encoder returns straight back into output, one buffer per
        channel. Returns the samples per channel written: 0 on the first frame after open(), then
        getFrameSize(); -1 when closed or the library fails. The codec has no concealment of its
        own, so lost is ignored. The core allocates nothing here, but libavcodec's send and
        receive calls allocate inside the library.
    */
    int codeFrame (const float* const* input, float* const* output, bool lost) noexcept;

private:
    // libav's free functions take the address of the pointer they free and null it.
    template <typename Object, void (*freeObject) (Object**)>
    struct FreedThroughAddress
    {
        void operator() (Object* object) const noexcept { freeObject (&object); }
    };

    using ContextPtr = std::unique_ptr<AVCodecContext, FreedThroughAddress<AVCodecContext, avcodec_free_context>>;
    using FramePtr = std::unique_ptr<AVFrame, FreedThroughAddress<AVFrame, av_frame_free>>;
    using PacketPtr = std::unique_ptr<AVPacket, FreedThroughAddress<AVPacket, av_packet_free>>;
    using BufferPtr = std::unique_ptr<AVBufferRef, FreedThroughAddress<AVBufferRef, av_buffer_unref>>;

    /**
        The decoder's output planes, allocated once. libavcodec's own frame pool takes a mutex for
        every plane it hands out and takes back; these are handed out as new references to the
        same memory, which locks nothing. Kept apart from the core so that the decoder's pointer
        to them survives a move of the core.
    */
    static constexpr int decoderPlaneSamples = 2 * samplesPerFrame;

    struct DecoderPlanes
    {
        BufferPtr planes[maxChannels];
        int planeBytes = 0;
    };

    static int getDecoderBuffer (AVCodecContext* context, AVFrame* frame, int flags);

    // Declared before the decoder, so that they outlive it.
    std::unique_ptr<DecoderPlanes> decoderPlanes;
    ContextPtr encoder;
    ContextPtr decoder;
    FramePtr inputFrame;
    FramePtr decodedFrame;
    PacketPtr packet;
    int numChannels = 0;
    int64_t nextPts = 0;
};
