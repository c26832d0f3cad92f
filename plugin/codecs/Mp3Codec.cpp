#include "Mp3Codec.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <cmath>
#include <cstdarg>
#include <mutex>

namespace
{
/** mpg123's global set-up runs once per process, whichever instance is prepared first. */
void ensureMpg123LibraryInitialised()
{
    static std::once_flag initialised;
    std::call_once (initialised, [] { mpg123_init(); });
}

/** LAME prints its reports to the console unless given somewhere else to send them. */
void noopReport (const char*, va_list) {}
} // namespace

Mp3Codec::~Mp3Codec()
{
    destroyHandles();
}

void Mp3Codec::destroyHandles() noexcept
{
    if (encoder != nullptr)
        lame_close (encoder);

    if (decoder != nullptr)
    {
        mpg123_close (decoder);
        mpg123_delete (decoder);
    }

    encoder = nullptr;
    decoder = nullptr;
    encoderReady = decoderReady = false;
}

void Mp3Codec::prepare (double newSampleRate, int newNumChannels, int largestBlock)
{
    ensureMpg123LibraryInitialised();

    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);
    destroyHandles();

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.add (new FrameCodecScheme::ChannelOutput (queueSize));

    samplesPerChunk = juce::jmax (64, largestBlock);
    interleavedInput.calloc ((size_t) (samplesPerChunk * numChannels));
    // LAME's worst case is 1.25 bytes per sample plus 7200.
    mp3BufferSize = (int) (1.25 * samplesPerChunk) + 7200;
    mp3Buffer.malloc ((size_t) mp3BufferSize);
    interleavedOutput.malloc ((size_t) (numChannels * decodedSamplesPerCall));

    primingSamples = (int) std::ceil (0.05 * sampleRate) + 16;
    silence.free();
    silence.calloc ((size_t) primingSamples);

    cachedBitrateKbps = -1;
    cachedLowpassHz = cachedAthOffsetDb = -1000.0f;
    rebuildIfSettingsChanged();

    const auto rate = (long) sampleRate;
    int error = MPG123_OK;
    decoder = mpg123_new (nullptr, &error);

    if (decoder != nullptr)
    {
        // The decoder would print a note on the audio thread whenever a new encoder's first bytes
        // make it resynchronise; failures are absorbed here, never logged.
        mpg123_param2 (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Whatever rate LAME picks for the stream, the decoder hands back host-rate floats.
        mpg123_param2 (decoder, MPG123_FORCE_RATE, rate, 0.0);
        mpg123_format_none (decoder);
        mpg123_format (decoder, rate, numChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_open_feed (decoder) != MPG123_OK)
        {
            mpg123_delete (decoder);
            decoder = nullptr;
        }
        else
        {
            decoderReady = true;
        }
    }

    primeOutputSilence();
}

void Mp3Codec::rebuildIfSettingsChanged()
{
    const auto bitrate = juce::jlimit (32, 320, bitrateKbps.load());
    const auto lowpass = std::round (juce::jlimit (2000.0f, 20000.0f, lowpassHz.load()) / 250.0f) * 250.0f;
    const auto athOffset = std::round (juce::jlimit (-30.0f, 20.0f, athOffsetDb.load()));

    // While not ready this retries every block: a build the library refused is attempted again.
    if (encoderReady && bitrate == cachedBitrateKbps && lowpass == cachedLowpassHz && athOffset == cachedAthOffsetDb)
        return;

    cachedBitrateKbps = bitrate;
    cachedLowpassHz = lowpass;
    cachedAthOffsetDb = athOffset;
    buildEncoder();
}

void Mp3Codec::buildEncoder()
{
    if (encoder != nullptr)
        lame_close (encoder);

    encoderReady = false;
    encoder = lame_init();

    if (encoder == nullptr)
        return;

    lame_set_errorf (encoder, noopReport);
    lame_set_debugf (encoder, noopReport);
    lame_set_msgf (encoder, noopReport);

    lame_set_in_samplerate (encoder, (int) sampleRate);
    lame_set_num_channels (encoder, numChannels);
    lame_set_mode (encoder, numChannels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR (encoder, vbr_off);
    lame_set_brate (encoder, cachedBitrateKbps);
    lame_set_lowpassfreq (encoder, (int) cachedLowpassHz);
    lame_set_ATHlower (encoder, cachedAthOffsetDb);
    // The bytes go straight to a decoder: audio frames only, no ID3 or Xing/LAME tag frames.
    lame_set_write_id3tag_automatic (encoder, 0);
    lame_set_bWriteVbrTag (encoder, 0);

    if (lame_init_params (encoder) < 0)
    {
        lame_close (encoder);
        encoder = nullptr;
        return;
    }

    encoderReady = true;
}

void Mp3Codec::primeOutputSilence()
{
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}

void Mp3Codec::process (juce::AudioBuffer<float>& buffer)
{
    rebuildIfSettingsChanged();

    if (! encoderReady || ! decoderReady)
        return;

    const auto numSamples = buffer.getNumSamples();

    if (numSamples < 1)
        return;

    // The work buffers hold the prepared largest block; a longer one is coded in pieces.
    for (int start = 0; start < numSamples; start += samplesPerChunk)
        codeChunk (buffer, start, juce::jmin (samplesPerChunk, numSamples - start));

    FrameCodecScheme::readBlockOut (channels, buffer);
}

void Mp3Codec::codeChunk (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    const auto channelsGiven = juce::jmin (numChannels, buffer.getNumChannels());

    // A channel the block does not supply is coded as silence, not as a previous block's samples.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch < channelsGiven)
        {
            const auto* source = buffer.getReadPointer (ch, start);
            for (int i = 0; i < numSamples; ++i)
                interleavedInput[i * numChannels + ch] = source[i];
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                interleavedInput[i * numChannels + ch] = 0.0f;
        }
    }

    const auto bytes = numChannels == 1
                           ? lame_encode_buffer_ieee_float (encoder, interleavedInput, interleavedInput, numSamples, mp3Buffer, mp3BufferSize)
                           : lame_encode_buffer_interleaved_ieee_float (encoder, interleavedInput, numSamples, mp3Buffer, mp3BufferSize);

    // LAME is still collecting a frame, or failed: the output comes from what is queued.
    if (bytes <= 0)
        return;

    const unsigned char* input = mp3Buffer;
    auto inputSize = (size_t) bytes;
    const auto outputBytes = (size_t) numChannels * decodedSamplesPerCall * sizeof (float);

    for (;;)
    {
        size_t doneBytes = 0;
        const auto result = mpg123_decode (decoder, input, inputSize, interleavedOutput.get(), outputBytes, &doneBytes);
        const auto frames = (int) (doneBytes / sizeof (float)) / numChannels;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& output = *channels.getUnchecked (ch);
            const auto toWrite = juce::jmin (frames, output.outputFifo.getFreeSpace());
            const auto region = output.outputFifo.write (toWrite);
            auto* destination = output.outputBuffer.getWritePointer (0);
            auto frame = 0;
            for (int i = 0; i < region.blockSize1; ++i)
                destination[region.startIndex1 + i] = interleavedOutput[(frame++) * numChannels + ch];
            for (int i = 0; i < region.blockSize2; ++i)
                destination[region.startIndex2 + i] = interleavedOutput[(frame++) * numChannels + ch];
        }

        // Anything but OK (more input needed, a new format, an error) ends this chunk's decoding;
        // OK means there may be more, so drain with no new input.
        if (result != MPG123_OK)
            return;

        input = nullptr;
        inputSize = 0;
    }
}

void Mp3Codec::reset()
{
    primeOutputSilence();
}
