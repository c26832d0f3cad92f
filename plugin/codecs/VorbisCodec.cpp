#include "VorbisCodec.h"

#include <vorbis/vorbisenc.h>

#include <cmath>

namespace
{
/** Round to the nearest step with halves away from zero, in single precision. */
float quantise (float value, float low, float high, float step) noexcept
{
    return std::round (juce::jlimit (low, high, value) / step) * step;
}
} // namespace

int VorbisCodec::minimumLatencySamples (double sampleRate) noexcept
{
    return juce::jmax (1, (int) std::ceil (0.06 * sampleRate));
}

int VorbisCodec::pipelineLagSamples (int shortBlock, int longBlock) noexcept
{
    // libvorbis releases a block only once it holds the input up to the end of the next long
    // block, or, where that comes later, up to its transient detector's window (384 samples) past
    // three quarters of a long and a quarter of a short block; the decoder completes samples only
    // up to the centre of the last block it received, half a long block further back. Measured
    // lags reach this bound less one sample, for every block size a host may use.
    return longBlock / 2 + juce::jmax (longBlock, (3 * longBlock + shortBlock) / 4 + 384);
}

int VorbisCodec::longestLatencySamples (double sampleRate) noexcept
{
    return juce::jmax (minimumLatencySamples (sampleRate), pipelineLagSamples (longestBlockSize, longestBlockSize));
}

VorbisCodec::~VorbisCodec()
{
    teardownPipeline();
}

void VorbisCodec::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.add (new FrameCodecScheme::ChannelOutput (queueSize));

    silence.free();
    silence.calloc ((size_t) longestLatencySamples (sampleRate));
    primingSamples = minimumLatencySamples (sampleRate);

    cachedQuality = cachedLowpassHz = cachedImpulseBlockBias = -1000.0f;
    rebuildIfSettingsChanged();
}

void VorbisCodec::rebuildIfSettingsChanged()
{
    const auto q = quantise (quality.load(), -0.1f, 1.0f, 0.02f);
    const auto l = quantise (lowpassHz.load(), 500.0f, 20000.0f, 250.0f);
    const auto b = std::round (juce::jlimit (-15.0f, 0.0f, impulseBlockBias.load()) * 2.0f) * 0.5f;

    // While not ready this retries every block: a build the library refused is attempted again.
    if (ready && q == cachedQuality && l == cachedLowpassHz && b == cachedImpulseBlockBias)
        return;

    cachedQuality = q;
    cachedLowpassHz = l;
    cachedImpulseBlockBias = b;
    buildPipeline();
}

void VorbisCodec::buildPipeline()
{
    teardownPipeline();

    vorbis_info_init (&encInfo);

    if (vorbis_encode_setup_vbr (&encInfo, numChannels, (long) sampleRate, cachedQuality) != 0)
    {
        vorbis_info_clear (&encInfo);
        return;
    }

    // libvorbisenc limits both to its own ranges (2 to 99 kHz, -15 to 0 dB).
    auto lowpassKhz = (double) cachedLowpassHz / 1000.0;
    auto impulseBias = (double) cachedImpulseBlockBias;
    vorbis_encode_ctl (&encInfo, OV_ECTL_LOWPASS_SET, &lowpassKhz);
    vorbis_encode_ctl (&encInfo, OV_ECTL_IBLOCK_SET, &impulseBias);

    if (vorbis_encode_setup_init (&encInfo) != 0)
    {
        vorbis_info_clear (&encInfo);
        return;
    }

    vorbis_comment_init (&encComment);
    vorbis_analysis_init (&encDsp, &encInfo);
    vorbis_block_init (&encDsp, &encBlock);

    ogg_packet identification, comment, codebooks;
    vorbis_analysis_headerout (&encDsp, &encComment, &identification, &comment, &codebooks);

    vorbis_info_init (&decInfo);
    vorbis_comment_init (&decComment);
    for (auto* header : { &identification, &comment, &codebooks })
        vorbis_synthesis_headerin (&decInfo, &decComment, header);

    vorbis_synthesis_init (&decDsp, &decInfo);
    vorbis_block_init (&decDsp, &decBlock);

    primingSamples = juce::jmax (minimumLatencySamples (sampleRate),
                                 pipelineLagSamples (vorbis_info_blocksize (&encInfo, 0), vorbis_info_blocksize (&encInfo, 1)));
    ready = true;
    primeOutputSilence();
}

void VorbisCodec::teardownPipeline()
{
    if (! ready)
        return;

    vorbis_block_clear (&encBlock);
    vorbis_dsp_clear (&encDsp);
    vorbis_block_clear (&decBlock);
    vorbis_dsp_clear (&decDsp);
    vorbis_comment_clear (&encComment);
    vorbis_comment_clear (&decComment);
    vorbis_info_clear (&encInfo);
    vorbis_info_clear (&decInfo);
    ready = false;
}

void VorbisCodec::primeOutputSilence()
{
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}

void VorbisCodec::process (juce::AudioBuffer<float>& buffer)
{
    rebuildIfSettingsChanged();

    const auto numSamples = buffer.getNumSamples();

    if (! ready || numSamples <= 0)
        return;

    auto** analysisInput = vorbis_analysis_buffer (&encDsp, numSamples);
    const auto channelsGiven = juce::jmin (numChannels, buffer.getNumChannels());

    // The library's buffer is not cleared, and stereo coupling would carry garbage from a
    // channel the block does not supply into the other one.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch < channelsGiven)
            std::copy_n (buffer.getReadPointer (ch), numSamples, analysisInput[ch]);
        else
            std::fill_n (analysisInput[ch], numSamples, 0.0f);
    }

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
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    auto& output = *channels.getUnchecked (ch);
                    FrameCodecScheme::pushSamples (output.outputFifo, output.outputBuffer, decoded[ch], available);
                }
                vorbis_synthesis_read (&decDsp, available);
            }
        }
    }

    FrameCodecScheme::readBlockOut (channels, buffer);
}

void VorbisCodec::reset()
{
    if (ready)
        vorbis_synthesis_restart (&decDsp);

    primeOutputSilence();
}
