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

VorbisCodec::Settings VorbisCodec::quantised (const Settings& settings) noexcept
{
    return { quantise (settings.quality, -0.1f, 1.0f, 0.02f),
             quantise (settings.lowpassHz, 500.0f, 20000.0f, 250.0f),
             std::round (juce::jlimit (-15.0f, 0.0f, settings.impulseBlockBias) * 2.0f) * 0.5f };
}

void VorbisCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jlimit (1, 2, spec.numChannels);
    built = quantised (Settings::from (raw));

    outputs.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        outputs.push_back (std::make_unique<SampleFifo> (queueSize));

    primingSamples = minimumLatencySamples (sampleRate);

    // A rate or setting libvorbis refuses leaves the stage passing audio through.
    if (core.open (numChannels, sampleRate, built.quality, built.lowpassHz, built.impulseBlockBias))
        primingSamples = juce::jmax (primingSamples, pipelineLagSamples (core.getShortBlockSize(), core.getLongBlockSize()));

    primeOutputs();
}

bool VorbisCodec::takeSettings (const CodecSettings& raw)
{
    const auto wanted = quantised (Settings::from (raw));
    return wanted.quality == built.quality && wanted.lowpassHz == built.lowpassHz && wanted.impulseBlockBias == built.impulseBlockBias;
}

int VorbisCodec::getQueuedOutputSamples() const
{
    return outputs.empty() ? 0 : outputs.front()->getNumReady();
}

void VorbisCodec::readQueuedOutput (juce::AudioBuffer<float>& block)
{
    const auto channelsToUse = juce::jmin ((int) outputs.size(), block.getNumChannels());
    for (int ch = 0; ch < channelsToUse; ++ch)
        outputs[(size_t) ch]->readOrSilence (block.getWritePointer (ch), block.getNumSamples());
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

    readQueuedOutput (block);
}

void VorbisCodec::reset()
{
    core.restartDecoder();
    primeOutputs();
}
