#include "CodecEngine.h"

#include "CodecTable.h"
#include "codecs/Mp3Codec.h"
#include "codecs/VorbisCodec.h"

#include <cmath>

namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

/** Non-finite samples would poison codec and filter state for good, so they enter as silence. */
void replaceNonFiniteWithSilence (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
}
} // namespace

CodecEngine::CodecEngine()
    : settings (EngineSettings::defaults())
{
    for (const auto& codec : codecTable())
        stages.push_back (codec.createStage());
}

CodecEngine::~CodecEngine() = default;

void CodecEngine::prepare (double newSampleRate, int maximumBlockSize, int numChannels, const EngineSettings& newSettings)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, numChannels);
    maximumBlockSize = juce::jmax (1, maximumBlockSize);
    settings = newSettings;

    packetLoss.prepare (sampleRate, numChannels);
    packetLoss.setSettings (settings.loss);

    const StageSpec spec { sampleRate, maximumBlockSize, numChannels };

    for (size_t index = 0; index < stages.size(); ++index)
    {
        auto& stage = *stages[index];
        stage.setSettings (settings.codecs[index]);
        stage.prepare (spec);
        stage.setPacketLossSimulator (&packetLoss);
    }

    dryBuffer.setSize (numChannels, maximumBlockSize);

    // Room for the longest codec latency at this rate, with a margin.
    const auto maximumLatency = juce::jmax ((int) std::ceil (0.08 * sampleRate) + 64,
                                            (int) std::ceil (sampleRate / 48000.0 * 2880.0) + 16,
                                            VorbisCodec::longestLatencySamples (sampleRate),
                                            Mp3Codec::latencySamplesAt (sampleRate));
    for (auto& delay : dryDelay)
    {
        delay.prepare ({ sampleRate, (juce::uint32) maximumBlockSize, 1 });
        delay.setMaximumDelayInSamples (maximumLatency + 8);
        delay.reset();
    }

    meters.prepare (sampleRate);
}

void CodecEngine::reset()
{
    for (auto& stage : stages)
        stage->reset();
    for (auto& delay : dryDelay)
        delay.reset();
    packetLoss.reset();
    meters.clearScope();
}

void CodecEngine::setSettings (const EngineSettings& newSettings)
{
    settings.codecIndex = newSettings.codecIndex;
    settings.driveDb = newSettings.driveDb;
    settings.mix = newSettings.mix;
    settings.outputGainDb = newSettings.outputGainDb;
    settings.loss = newSettings.loss;

    for (size_t index = 0; index < settings.codecs.size() && index < newSettings.codecs.size(); ++index)
        settings.codecs[index] = newSettings.codecs[index];

    packetLoss.setSettings (settings.loss);
}

int CodecEngine::getLatencySamples() const
{
    const auto index = settings.codecIndex;
    return index >= 0 && index < (int) stages.size() ? stages[(size_t) index]->getLatencySamples() : 0;
}

void CodecEngine::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    if (numSamples < 1 || numChannels < 1)
        return;

    const auto index = settings.codecIndex;
    auto* stage = index >= 0 && index < (int) stages.size() ? stages[(size_t) index].get() : nullptr;
    const auto driveGain = decibelsToGain (settings.driveDb);
    const auto wetProportion = juce::jlimit (0.0f, 1.0f, settings.mix);
    const auto outputGain = decibelsToGain (settings.outputGainDb);
    const auto inputIsClear = buffer.hasBeenCleared();

    if (! inputIsClear)
        replaceNonFiniteWithSilence (buffer, numChannels, numSamples);

    dryBuffer.setSize (numChannels, numSamples, false, false, true);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (inputIsClear)
            dryBuffer.clear (ch, 0, numSamples);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    }

    if (! inputIsClear)
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.applyGain (ch, 0, numSamples, driveGain);

    if (stage != nullptr)
    {
        stage->setSettings (settings.codecs[(size_t) index]);
        stage->process (buffer);
    }

    if (stage == nullptr || ! stage->concealsLostFrames())
        packetLoss.process (buffer);

    meters.publishDrop (packetLoss.isPacketDropped());

    const auto differenceSum = mixWithAlignedDry (buffer, getLatencySamples(), wetProportion, outputGain);
    meters.feedScope (dryBuffer.getReadPointer (0), buffer.getReadPointer (0), numSamples);
    meters.publishDifference (std::sqrt (differenceSum / (double) juce::jmax (numSamples * numChannels, 1)));
}

double CodecEngine::mixWithAlignedDry (juce::AudioBuffer<float>& buffer, int latencySamples, float wetProportion, float outputGain)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const auto latency = (float) latencySamples;
    const auto dryProportion = 1.0f - wetProportion;
    double differenceSum = 0.0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& delay = dryDelay[juce::jmin (ch, 1)];
        delay.setDelay (latency);

        const auto* dry = dryBuffer.getReadPointer (ch);
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            delay.pushSample (0, dry[i]);
            const auto delayedDry = delay.popSample (0);
            const auto wet = data[i];
            data[i] = outputGain * (wetProportion * wet + dryProportion * delayedDry);
            const auto difference = (double) (wet - delayedDry);
            differenceSum += difference * difference;
        }
    }

    return differenceSum;
}
