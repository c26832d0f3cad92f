#include "VorbisCodec.h"

#include "CodecTable.h"

#include <cmath>

namespace
{
/** Round to the nearest step with halves away from zero, in single precision. */
float quantise (float value, float low, float high, float step) noexcept
{
    return std::round (juce::jlimit (low, high, value) / step) * step;
}
} // namespace

std::vector<ParameterSpec> VorbisCodec::parameters()
{
    return { ParameterSpec::number ("vorbisQuality", "Vorbis Quality", -0.1f, 1.0f, 0.001f, 1.0f, 0.1f),
             ParameterSpec::number ("vorbisLowpass", "Vorbis Lowpass", 500.0f, 20000.0f, 1.0f, 0.4f, 5000.0f, "Hz"),
             ParameterSpec::number ("vorbisIblock", "Vorbis Impulse Bias", -15.0f, 0.0f, 0.01f, 1.0f, 0.0f) };
}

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

VorbisCodec::Settings VorbisCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { raw[qualitySetting], raw[lowpassSetting], raw[impulseBlockBiasSetting] };
}

void VorbisCodec::setSettings (const CodecSettings& raw)
{
    settings = Settings::from (raw);

    if (prepared)
        rebuildIfSettingsChanged();
}

void VorbisCodec::prepare (const StageSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jlimit (1, 2, spec.numChannels);

    outputs.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        outputs.push_back (std::make_unique<SampleFifo> (queueSize));

    primingSamples = minimumLatencySamples (sampleRate);
    builtQuality = builtLowpassHz = builtImpulseBlockBias = -1000.0f;
    core.close();
    prepared = true;
    rebuildIfSettingsChanged();
}

void VorbisCodec::rebuildIfSettingsChanged()
{
    const auto q = quantise (settings.quality, -0.1f, 1.0f, 0.02f);
    const auto l = quantise (settings.lowpassHz, 500.0f, 20000.0f, 250.0f);
    const auto b = std::round (juce::jlimit (-15.0f, 0.0f, settings.impulseBlockBias) * 2.0f) * 0.5f;

    // While not ready this retries every block: a build the library refused is attempted again.
    if (core.isOpen() && q == builtQuality && l == builtLowpassHz && b == builtImpulseBlockBias)
        return;

    builtQuality = q;
    builtLowpassHz = l;
    builtImpulseBlockBias = b;
    buildPipeline();
}

void VorbisCodec::buildPipeline()
{
    if (! core.open (numChannels, sampleRate, builtQuality, builtLowpassHz, builtImpulseBlockBias))
        return;

    primingSamples = juce::jmax (minimumLatencySamples (sampleRate),
                                 pipelineLagSamples (core.getShortBlockSize(), core.getLongBlockSize()));
    primeOutputs();
}

void VorbisCodec::primeOutputs() noexcept
{
    for (auto& output : outputs)
        output->primeWithSilence (primingSamples);
}

void VorbisCodec::process (juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();

    if (! core.isOpen() || numSamples <= 0)
        return;

    auto** analysisInput = core.beginWrite (numSamples);
    const auto channelsGiven = juce::jmin (numChannels, block.getNumChannels());

    // The library's buffer is not cleared, and stereo coupling would carry garbage from a
    // channel the block does not supply into the other one.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch < channelsGiven)
            std::copy_n (block.getReadPointer (ch), numSamples, analysisInput[ch]);
        else
            std::fill_n (analysisInput[ch], numSamples, 0.0f);
    }

    core.endWrite (numSamples, [this] (float** decoded, int available) {
        for (int ch = 0; ch < numChannels; ++ch)
            outputs[(size_t) ch]->push (decoded[ch], available);
    });

    const auto channelsToUse = juce::jmin ((int) outputs.size(), block.getNumChannels());
    for (int ch = 0; ch < channelsToUse; ++ch)
        outputs[(size_t) ch]->readOrSilence (block.getWritePointer (ch), numSamples);
}

void VorbisCodec::reset()
{
    core.restartDecoder();
    primeOutputs();
}
