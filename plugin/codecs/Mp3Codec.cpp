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

/** The lowest MPEG audio rate from which mpg123 can still reach the decoder rate. */
int lowestStreamRateFor (int decoderRate) noexcept
{
    for (const auto rate : { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 })
        if (rate * Mp3Codec::largestDecoderUpsampling >= decoderRate)
            return rate;

    return 48000;
}
} // namespace

Mp3Codec::ChannelState::ChannelState (int decodedQueueSize)
    : decodedBuffer (1, decodedQueueSize),
      decodedFifo (decodedQueueSize)
{
}

int Mp3Codec::latencySamplesAt (double sampleRate) noexcept
{
    // The queue must hold out while LAME and mpg123 hold input back, or the read-out pads a gap
    // into the signal. Measured over every bitrate, lowpass 2, 11 and 20 kHz, both ATH extremes,
    // silence, tones, music and noise, at host rates from 8 to 192 kHz, the most they hold back is
    // 0.242 s of audio at 8 kHz and 0.269 s from 48 kHz up, reached at 32 kbit/s in a 48 kHz
    // stream once quiet input has filled the bit reservoir (12880 samples at 48 kHz). 0.3 s covers
    // that with a tenth to spare at every rate.
    return (int) std::ceil (0.3 * sampleRate);
}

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

    // mpg123 cannot be forced above 96 kHz; there it decodes at a half (or less) of the host rate.
    const auto hostRate = (int) sampleRate;
    decoderRate = hostRate / juce::jmax (1, (hostRate + highestDecoderRate - 1) / highestDecoderRate);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.add (new ChannelState (decodesBelowHostRate() ? queueSize : 1));

    upsamplingStorage.free();
    upsamplingScratch = {};
    if (decodesBelowHostRate())
    {
        upsamplingStorage.calloc ((size_t) (2 * queueSize));
        upsamplingScratch.decodedScratch = upsamplingStorage.get();
        upsamplingScratch.upsampled = upsamplingStorage.get() + queueSize;
    }

    samplesPerChunk = juce::jmax (64, largestBlock);
    interleavedInput.calloc ((size_t) (samplesPerChunk * numChannels));
    // LAME's worst case is 1.25 bytes per sample plus 7200.
    mp3BufferSize = (int) (1.25 * samplesPerChunk) + 7200;
    mp3Buffer.malloc ((size_t) mp3BufferSize);
    interleavedOutput.malloc ((size_t) (numChannels * decodedSamplesPerCall));

    primingSamples = latencySamplesAt (sampleRate);
    silence.free();
    silence.calloc ((size_t) primingSamples);

    cachedBitrateKbps = -1;
    cachedLowpassHz = cachedAthOffsetDb = -1000.0f;
    rebuildIfSettingsChanged();

    const auto rate = (long) decoderRate;
    int error = MPG123_OK;
    decoder = mpg123_new (nullptr, &error);

    if (decoder != nullptr)
    {
        // The decoder would print notes about damaged frames on the audio thread; failures are
        // absorbed here, never logged.
        mpg123_param2 (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Whatever rate LAME picks for the stream, the decoder hands back floats at its own rate.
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
    startNewStream();
}

void Mp3Codec::startNewStream()
{
    // Spliced onto the old encoder's unfinished frame, the new bytes would make the decoder
    // resynchronise, losing or inventing frames and shifting everything after; a new stream keeps
    // the handle, its forced rate and its format.
    if (decoderReady && mpg123_open_feed (decoder) != MPG123_OK)
        decoderReady = false;

    // The input the old encoder still held back is lost with it. Zeros stand in for it, so the new
    // stream's output starts primingSamples after the input it starts from, as the first one did.
    for (auto* state : channels)
        FrameCodecScheme::pushSamples (state->outputFifo, state->outputBuffer, silence, primingSamples - state->outputFifo.getNumReady());
}

void Mp3Codec::buildEncoder()
{
    encoderReady = false;

    if (! createEncoder (0))
        return;

    // A narrow lowpass makes LAME choose a stream rate as low as 8 kHz, from which mpg123 cannot
    // reach a high host rate; the stream then gets the lowest MPEG rate that it can reach from.
    if (lame_get_out_samplerate (encoder) * largestDecoderUpsampling < decoderRate && ! createEncoder (lowestStreamRateFor (decoderRate)))
        return;

    encoderReady = true;
}

bool Mp3Codec::createEncoder (int streamRate)
{
    if (encoder != nullptr)
        lame_close (encoder);

    encoder = lame_init();

    if (encoder == nullptr)
        return false;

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

    if (streamRate > 0)
        lame_set_out_samplerate (encoder, streamRate);

    if (lame_init_params (encoder) < 0)
    {
        lame_close (encoder);
        encoder = nullptr;
        return false;
    }

    return true;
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

    decode (bytes);

    if (decodesBelowHostRate())
        for (auto* state : channels)
            FrameCodecScheme::upsampleDecoded (*state, upsamplingScratch, (double) decoderRate / sampleRate);
}

void Mp3Codec::decode (int numBytes)
{
    const unsigned char* input = mp3Buffer;
    auto inputSize = (size_t) numBytes;
    const auto outputBytes = (size_t) numChannels * decodedSamplesPerCall * sizeof (float);
    const auto toOutputQueue = ! decodesBelowHostRate();

    for (;;)
    {
        size_t doneBytes = 0;
        const auto result = mpg123_decode (decoder, input, inputSize, interleavedOutput.get(), outputBytes, &doneBytes);
        const auto frames = (int) (doneBytes / sizeof (float)) / numChannels;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = *channels.getUnchecked (ch);
            auto& fifo = toOutputQueue ? state.outputFifo : state.decodedFifo;
            auto* destination = (toOutputQueue ? state.outputBuffer : state.decodedBuffer).getWritePointer (0);
            const auto region = fifo.write (juce::jmin (frames, fifo.getFreeSpace()));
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
