#pragma once

#include <vorbis/codec.h>

/**
    libvorbis's own round trip: a VBR encoder whose packets go straight into a decoder, with no Ogg
    stream in between. The three header packets are handed to the decoder when it is opened; every
    audio packet is decoded as soon as the bitrate manager releases it. The plug-in's adapter, the
    tests' reference and the benchmarks' baseline all code through this.
*/
class VorbisCore
{
public:
    /** Input the encoder's buffer has room for from the start, per channel: blocks up to this long
        never make it reallocate. */
    static constexpr int reservedInputSamples = 65536;

    VorbisCore() = default;
    ~VorbisCore() { close(); }

    /** Builds encoder and decoder; false (and closed) when libvorbis refuses the set-up. libvorbisenc
        limits the lowpass and the impulse-block bias to its own ranges (2 to 99 kHz, -15 to 0 dB). */
    bool open (int numChannels, double sampleRate, float quality, float lowpassHz, float impulseBlockBias);
    void close() noexcept;
    bool isOpen() const noexcept { return ready; }

    /** The stream's short and long block sizes, in samples. */
    int getShortBlockSize() const noexcept;
    int getLongBlockSize() const noexcept;

    /** The encoder's input buffers for the next numSamples of every channel; fill them, then call endWrite. */
    float** beginWrite (int numSamples) noexcept { return vorbis_analysis_buffer (&encDsp, numSamples); }

    /**
        Hands the written samples to the encoder and decodes every packet it releases. sink is
        called with (float** decoded, int numSamples) for each run of decoded samples per channel.
    */
    template <typename Sink>
    void endWrite (int numSamples, Sink&& sink)
    {
        vorbis_analysis_wrote (&encDsp, numSamples);

        while (vorbis_analysis_blockout (&encDsp, &encBlock) == 1)
        {
            vorbis_analysis (&encBlock, nullptr);
            vorbis_bitrate_addblock (&encBlock);

            ogg_packet packet;
            while (vorbis_bitrate_flushpacket (&encDsp, &packet) == 1)
            {
                // A packet the decoder rejects is skipped; its audio is simply missing.
                if (vorbis_synthesis (&decBlock, &packet) == 0)
                    vorbis_synthesis_blockin (&decDsp, &decBlock);

                float** decoded = nullptr;
                int available = 0;
                while ((available = vorbis_synthesis_pcmout (&decDsp, &decoded)) > 0)
                {
                    sink (decoded, available);
                    vorbis_synthesis_read (&decDsp, available);
                }
            }
        }
    }

    /** Forgets what the decoder holds, as after a seek; the encoder keeps its state. */
    void restartDecoder() noexcept;

private:
    vorbis_info encInfo {};
    vorbis_info decInfo {};
    vorbis_comment encComment {};
    vorbis_comment decComment {};
    vorbis_dsp_state encDsp {};
    vorbis_dsp_state decDsp {};
    vorbis_block encBlock {};
    vorbis_block decBlock {};
    bool ready = false;

    VorbisCore (const VorbisCore&) = delete;
    VorbisCore& operator= (const VorbisCore&) = delete;
};
