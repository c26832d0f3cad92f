#include "Mp3Codec.h"

#include "CodecTable.h"
#include "ResamplingFrameCodec.h"
#include "SettingValues.h"

#include <cmath>

namespace
{
/** The lowest MPEG audio rate from which mpg123 can still reach the decoder rate. */
int lowestStreamRateFor (int decoderRate) noexcept
{
    for (const auto rate : { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 })
        if (rate * Mp3Codec::largestDecoderUpsampling >= decoderRate)
            return rate;

    return 48000;
}
} // namespace

std::vector<ParameterSpec> Mp3Codec::parameters()
{
    return { ParameterSpec::choice ("mp3Bitrate", "MP3 Bitrate", { "32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps" }, 6),
             ParameterSpec::number ("mp3Lowpass", "MP3 Lowpass", 2000.0f, 20000.0f, 1.0f, 0.4f, 11000.0f, "Hz"),
             ParameterSpec::number ("mp3AthOffset", "MP3 ATH Offset", -30.0f, 20.0f, 0.1f, 1.0f, 0.0f, "dB") };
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

Mp3Codec::Settings Mp3Codec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (bitrateValues, raw[bitrateSetting]), raw[lowpassSetting], raw[athOffsetSetting] };
}

void Mp3Codec::setSettings (const CodecSettings& raw)
{
    settings = Settings::from (raw);

    if (prepared)
        rebuildIfSettingsChanged();
}

void Mp3Codec::prepare (const StageSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jlimit (1, 2, spec.numChannels);
    encoder.close();
    decoder.close();
    encoderReady = false;

    // mpg123 cannot be forced above 96 kHz; there it decodes at a half (or less) of the host rate.
    const auto hostRate = (int) sampleRate;
    decoderRate = hostRate / juce::jmax (1, (hostRate + highestDecoderRate - 1) / highestDecoderRate);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.push_back (std::make_unique<Channel> (decodesBelowHostRate() ? queueSize : 1));

    decodedScratch.free();
    upsampled.free();
    if (decodesBelowHostRate())
    {
        decodedScratch.calloc ((size_t) queueSize);
        upsampled.calloc ((size_t) queueSize);
    }

    samplesPerChunk = juce::jmax (64, spec.maximumBlockSize);
    interleavedInput.calloc ((size_t) (samplesPerChunk * numChannels));
    mp3BufferSize = LameEncoder::maximumBytesFor (samplesPerChunk);
    mp3Buffer.malloc ((size_t) mp3BufferSize);

    primingSamples = latencySamplesAt (sampleRate);
    builtBitrateKbps = -1;
    builtLowpassHz = builtAthOffsetDb = -1000.0f;
    prepared = true;
    rebuildIfSettingsChanged();

    decoder.open (decoderRate, numChannels);
    primeOutputs();
}

void Mp3Codec::rebuildIfSettingsChanged()
{
    const auto bitrate = juce::jlimit (32, 320, settings.bitrateKbps);
    const auto lowpass = std::round (juce::jlimit (2000.0f, 20000.0f, settings.lowpassHz) / 250.0f) * 250.0f;
    const auto athOffset = std::round (juce::jlimit (-30.0f, 20.0f, settings.athOffsetDb));

    // While not ready this retries every block: a build the library refused is attempted again.
    if (encoderReady && bitrate == builtBitrateKbps && lowpass == builtLowpassHz && athOffset == builtAthOffsetDb)
        return;

    builtBitrateKbps = bitrate;
    builtLowpassHz = lowpass;
    builtAthOffsetDb = athOffset;
    buildEncoder();
    startNewStream();
}

void Mp3Codec::buildEncoder()
{
    encoderReady = false;
    LameEncoder::Settings encoderSettings { builtBitrateKbps, (int) builtLowpassHz, builtAthOffsetDb, 0 };

    if (! encoder.open (sampleRate, numChannels, encoderSettings))
        return;

    // A narrow lowpass makes LAME choose a stream rate as low as 8 kHz, from which mpg123 cannot
    // reach a high host rate; the stream then gets the lowest MPEG rate that it can reach from.
    if (encoder.getStreamRate() * largestDecoderUpsampling < decoderRate)
    {
        encoderSettings.streamRate = lowestStreamRateFor (decoderRate);
        if (! encoder.open (sampleRate, numChannels, encoderSettings))
            return;
    }

    encoderReady = true;
}

void Mp3Codec::startNewStream()
{
    // Spliced onto the old encoder's unfinished frame, the new bytes would make the decoder
    // resynchronise, losing or inventing frames and shifting everything after; a new stream keeps
    // the handle, its forced rate and its format.
    if (decoder.isOpen() && ! decoder.startNewStream())
        decoder.close();

    // The input the old encoder still held back is lost with it. Zeros stand in for it, so the new
    // stream's output starts primingSamples after the input it starts from, as the first one did.
    for (auto& state : channels)
        state->output.topUpWithSilence (primingSamples);
}

void Mp3Codec::primeOutputs() noexcept
{
    for (auto& state : channels)
        state->output.primeWithSilence (primingSamples);
}

void Mp3Codec::process (juce::AudioBuffer<float>& block)
{
    if (! isReady())
        return;

    const auto numSamples = block.getNumSamples();

    if (numSamples < 1)
        return;

    // The work buffers hold the prepared largest block; a longer one is coded in pieces.
    for (int start = 0; start < numSamples; start += samplesPerChunk)
        codeChunk (block, start, juce::jmin (samplesPerChunk, numSamples - start));

    const auto channelsToUse = juce::jmin ((int) channels.size(), block.getNumChannels());
    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->output.readOrSilence (block.getWritePointer (ch), numSamples);
}

void Mp3Codec::codeChunk (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    const auto channelsGiven = juce::jmin (numChannels, block.getNumChannels());

    // A channel the block does not supply is coded as silence, not as a previous block's samples.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* source = ch < channelsGiven ? block.getReadPointer (ch, start) : nullptr;

        for (int i = 0; i < numSamples; ++i)
            interleavedInput[i * numChannels + ch] = source != nullptr ? source[i] : 0.0f;
    }

    const auto bytes = encoder.encode (interleavedInput, numSamples, mp3Buffer, mp3BufferSize);

    // LAME is still collecting a frame, or failed: the output comes from what is queued.
    if (bytes <= 0)
        return;

    const auto toOutputQueue = ! decodesBelowHostRate();

    decoder.decode (mp3Buffer, bytes, [this, toOutputQueue] (const float* interleaved, int numFrames) {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& state = *channels[(size_t) ch];
            (toOutputQueue ? state.output : state.decoded).pushInterleaved (interleaved, numChannels, ch, numFrames);
        }
    });

    if (decodesBelowHostRate())
        for (auto& state : channels)
            ResamplingFrameCodec::upsampleQueued (state->upsampler, (double) decoderRate / sampleRate, state->decoded,
                                                  state->output, decodedScratch, upsampled);
}

void Mp3Codec::reset()
{
    primeOutputs();
}
