#include "Mp3Codec.h"

#include "CodecTable.h"
#include "ResamplingFrameCodec.h"
#include "SettingValues.h"

#include <cmath>

namespace
{
/** The MPEG audio rates LAME may pick for a stream. */
constexpr int streamRates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };

/**
    The most input LAME and mpg123 hold back before its decoded signal comes out, in seconds, for
    streams at each of streamRates, with about 10 ms to spare. Measured at host rates from 8 to
    192 kHz over bitrates from 32 to 320 kbit/s, lowpasses from 2 to 20 kHz, both ATH extremes and
    64- and 512-sample blocks, on silence, a tone, music, noise and music that turns quiet: 173 ms
    at an 8 kHz stream, 178 at 11.025, 159 at 16, 141 at 22.05, 130 at 24, 223 at 32, 240 at 44.1
    and 245 at 48 kHz, always at 32 kbit/s on silence, which fills the bit reservoir. LAME never
    picked 12 kHz there; it gets its neighbour's figure.
*/
constexpr double heldBackSeconds[] = { 0.185, 0.19, 0.19, 0.17, 0.155, 0.145, 0.235, 0.25, 0.255 };
/**
    The libraries' coding delay at the host rate, with the conversions to the stream's rate and
    back: two samples at the stream's rate in all, measured by cross-correlation at host rates from
    22.05 to 96 kHz with streams from 8 to 48 kHz. (LAME converts down with a little less than two
    stream samples of delay and the interpolator up with two host samples; at a stream at the host
    rate only the interpolator's two are left.)
*/
double codingDelayAt (double hostRate, int streamRate) noexcept
{
    return (Mp3Codec::codingDelayAtStreamRate + 2.0) * hostRate / streamRate;
}
} // namespace

std::vector<ParameterSpec> Mp3Codec::parameters()
{
    return { ParameterSpec::choice ("mp3Bitrate", "MP3 Bitrate", { "32 kbps", "40 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "128 kbps", "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps" }, 6),
             ParameterSpec::number ("mp3Lowpass", "MP3 Lowpass", 2000.0f, 20000.0f, 1.0f, 0.4f, 11000.0f, "Hz"),
             ParameterSpec::number ("mp3AthOffset", "MP3 ATH Offset", -30.0f, 20.0f, 0.1f, 1.0f, 0.0f, "dB") };
}

Mp3Codec::Settings Mp3Codec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (bitrateValues, raw[bitrateSetting]), raw[lowpassSetting], raw[athOffsetSetting] };
}

Mp3Codec::Settings Mp3Codec::quantised (const Settings& settings) noexcept
{
    return { juce::jlimit (32, 320, settings.bitrateKbps),
             std::round (juce::jlimit (2000.0f, 20000.0f, settings.lowpassHz) / 250.0f) * 250.0f,
             std::round (juce::jlimit (-30.0f, 20.0f, settings.athOffsetDb)) };
}

int Mp3Codec::latencySamplesAt (double sampleRate) noexcept
{
    // The longest any stream needs: what it holds back plus its coding delay at the host rate.
    auto longest = 0.0;
    for (size_t i = 0; i < std::size (streamRates); ++i)
        longest = juce::jmax (longest, heldBackSeconds[i] * sampleRate + codingDelayAt (sampleRate, streamRates[i]));
    return (int) std::ceil (longest);
}

void Mp3Codec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jlimit (1, 2, spec.numChannels);
    built = quantised (Settings::from (raw));
    latencySamples = latencySamplesAt (sampleRate);

    const auto queueSize = juce::nextPowerOfTwo (latencySamples + 4 * juce::jmax (spec.maximumBlockSize, 8192));
    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.push_back (std::make_unique<Channel> (queueSize));

    decodedScratch.calloc ((size_t) queueSize);
    upsampled.calloc ((size_t) queueSize);

    samplesPerChunk = juce::jmax (64, spec.maximumBlockSize);
    interleavedInput.calloc ((size_t) (samplesPerChunk * numChannels));
    mp3BufferSize = LameEncoder::maximumBytesFor (samplesPerChunk);
    mp3Buffer.malloc ((size_t) mp3BufferSize);

    streamRate = 0;
    primingSamples = 0;

    // A rate or setting LAME refuses leaves the stage passing audio through.
    if (encoder.open (sampleRate, numChannels, { built.bitrateKbps, (int) built.lowpassHz, built.athOffsetDb, 0 }) && decoder.open (encoder.getStreamRate(), numChannels))
    {
        streamRate = encoder.getStreamRate();
        primingSamples = juce::jmax (0, juce::roundToInt (latencySamples - codingDelayAt (sampleRate, streamRate)));

        for (auto& state : channels)
            state->upsampler.setRates (streamRate, sampleRate);
    }
    else
    {
        encoder.close();
        decoder.close();
    }

    primeOutputs();
}

bool Mp3Codec::takeSettings (const CodecSettings& raw)
{
    const auto wanted = quantised (Settings::from (raw));
    return wanted.bitrateKbps == built.bitrateKbps && wanted.lowpassHz == built.lowpassHz && wanted.athOffsetDb == built.athOffsetDb;
}

void Mp3Codec::primeOutputs() noexcept
{
    for (auto& state : channels)
    {
        state->upsampler.reset();
        state->decoded.reset();
        state->output.primeWithSilence (primingSamples);
    }
}

int Mp3Codec::getQueuedOutputSamples() const
{
    return channels.empty() ? 0 : channels.front()->output.getNumReady();
}

void Mp3Codec::readQueuedOutput (juce::AudioBuffer<float>& block)
{
    const auto channelsToUse = juce::jmin ((int) channels.size(), block.getNumChannels());
    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->output.readOrSilence (block.getWritePointer (ch), block.getNumSamples());
}

void Mp3Codec::process (juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();

    if (! isReady() || numSamples < 1)
        return;

    // The work buffers hold the prepared largest block; a longer one is coded in pieces.
    for (int start = 0; start < numSamples; start += samplesPerChunk)
        codeChunk (block, start, juce::jmin (samplesPerChunk, numSamples - start));

    readQueuedOutput (block);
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

    decoder.decode (mp3Buffer, bytes, [this] (const float* interleaved, int numFrames) {
        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch]->decoded.pushInterleaved (interleaved, numChannels, ch, numFrames);
    });

    for (auto& state : channels)
        ResamplingFrameCodec::upsampleQueued (state->upsampler, state->decoded, state->output, decodedScratch, upsampled);
}

void Mp3Codec::reset()
{
    primeOutputs();
}
