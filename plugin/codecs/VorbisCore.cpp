/*
 * Builds and clears a libvorbis encoder and decoder pair. open sets up VBR encoding, applies
 * lowpass and impulse bias, starts the analysis state, produces the three header packets and feeds
 * them to the decoder, then reserves input room. ready turns true only after every step succeeds,
 * and close clears the structs only when it is, so a failed open leaves nothing to clear.
 */
#include "VorbisCore.h"

#include <vorbis/vorbisenc.h>

#include <initializer_list>

bool VorbisCore::open (int numChannels, double sampleRate, float quality, float lowpassHz, float impulseBlockBias)
{
    // Closing first lets open run again on a core that is already live.
    close();

    vorbis_info_init (&encInfo);

    if (vorbis_encode_setup_vbr (&encInfo, numChannels, (long) sampleRate, quality) != 0)
    {
        vorbis_info_clear (&encInfo);
        return false;
    }

    // libvorbisenc takes the lowpass in kHz as a double: 5000 Hz is sent as 5.0.
    auto lowpassKhz = (double) lowpassHz / 1000.0;
    auto impulseBias = (double) impulseBlockBias;
    vorbis_encode_ctl (&encInfo, OV_ECTL_LOWPASS_SET, &lowpassKhz);
    vorbis_encode_ctl (&encInfo, OV_ECTL_IBLOCK_SET, &impulseBias);

    if (vorbis_encode_setup_init (&encInfo) != 0)
    {
        vorbis_info_clear (&encInfo);
        return false;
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

    // The encoder grows its input buffer whenever a call asks for more room than it has; asking
    // for plenty now, before any audio, keeps it from reallocating in the calls that follow.
    vorbis_analysis_buffer (&encDsp, reservedInputSamples);

    ready = true;
    return true;
}

void VorbisCore::close() noexcept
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

int VorbisCore::getShortBlockSize() const noexcept
{
    // The const_cast is needed because vorbis_info_blocksize takes a non-const pointer; index 0 is
    // the short block, 1 the long.
    return ready ? (int) vorbis_info_blocksize (const_cast<vorbis_info*> (&encInfo), 0) : 0;
}

int VorbisCore::getLongBlockSize() const noexcept
{
    return ready ? (int) vorbis_info_blocksize (const_cast<vorbis_info*> (&encInfo), 1) : 0;
}

void VorbisCore::restartDecoder() noexcept
{
    if (ready)
        vorbis_synthesis_restart (&decDsp);
}
