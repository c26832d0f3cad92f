#include "CodecEngine.h"

#include <array>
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
{
    visualiserDry.clear();
    visualiserWet.clear();
}

void CodecEngine::prepare (double newSampleRate, int maximumBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, numChannels);
    maximumBlockSize = juce::jmax (1, maximumBlockSize);

    opus.prepare (sampleRate, numChannels);
    vorbis.prepare (sampleRate, numChannels);
    speex.prepare (sampleRate, numChannels);
    codec2.prepare (sampleRate, numChannels);
    mp3.prepare (sampleRate, numChannels, maximumBlockSize);

    packetLoss.prepare (sampleRate, numChannels);
    opus.setPacketLossSimulator (&packetLoss);
    speex.setPacketLossSimulator (&packetLoss);
    adpcm.reset();

    dryBuffer.setSize (numChannels, maximumBlockSize);

    // Room for the longest codec latency at this rate, with a margin.
    const auto maximumLatency = juce::jmax ((int) std::ceil (0.08 * sampleRate) + 64,
                                            (int) std::ceil (sampleRate / 48000.0 * 2880.0) + 16,
                                            VorbisCodec::longestLatencySamples (sampleRate));
    for (auto& delay : dryDelay)
    {
        delay.prepare ({ sampleRate, (juce::uint32) maximumBlockSize, 1 });
        delay.setMaximumDelayInSamples (maximumLatency + 8);
        delay.reset();
    }

    visualiserDecimation = juce::jmax (juce::roundToInt (sampleRate / 12000.0), 1);
    visualiserFifo.reset();
    differenceLevel.store (0.0f);
}

void CodecEngine::reset()
{
    opus.reset();
    vorbis.reset();
    speex.reset();
    codec2.reset();
    mp3.reset();
    adpcm.reset();
    for (auto& delay : dryDelay)
        delay.reset();
    packetLoss.reset();
    visualiserFifo.reset();
}

int CodecEngine::getLatencySamples() const
{
    return latencyOfCodec (codecIndex.load());
}

int CodecEngine::latencyOfCodec (int index) const
{
    switch (index)
    {
        case 0:
            return opus.getLatencySamples();
        case 1:
            return vorbis.getLatencySamples();
        case 2:
            return mp3.getLatencySamples();
        case 3:
            return speex.getLatencySamples();
        case 4:
            return codec2.getLatencySamples();
        default:
            return 0;
    }
}

void CodecEngine::runCodecStage (juce::AudioBuffer<float>& buffer, int index)
{
    switch (index)
    {
        case 0:
            opus.process (buffer);
            break;
        case 1:
            vorbis.process (buffer);
            break;
        case 2:
            mp3.process (buffer);
            break;
        case 3:
            speex.process (buffer);
            break;
        case 4:
            codec2.process (buffer);
            break;
        case 5:
        case 6:
            g711.law = index == 5 ? G711Law::MuLaw : G711Law::ALaw;
            g711.process (buffer);
            break;
        case 7:
            adpcm.process (buffer);
            break;
        default:
            break;
    }
}

void CodecEngine::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    if (numSamples < 1 || numChannels < 1)
        return;

    const auto index = codecIndex.load();
    const auto driveGain = decibelsToGain (driveDb.load());
    const auto wetProportion = juce::jlimit (0.0f, 1.0f, mix.load());
    const auto outputGain = decibelsToGain (outputGainDb.load());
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

    runCodecStage (buffer, index);

    // Opus and Speex conceal lost frames inside their own decoders.
    if (index != 0 && index != 3)
        packetLoss.process (buffer);

    packetDropActive.store (packetLoss.isPacketDropped());

    const auto differenceSum = mixWithAlignedDry (buffer, latencyOfCodec (index), wetProportion, outputGain);
    feedVisualiser (buffer);

    const auto rms = (float) std::sqrt (differenceSum / (double) juce::jmax (numSamples * numChannels, 1));
    const auto previous = differenceLevel.load();
    differenceLevel.store (juce::jmin (1.0f, juce::jmax (0.0f, 0.2f * (4.0f * rms) + 0.8f * previous)));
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

void CodecEngine::feedVisualiser (const juce::AudioBuffer<float>& buffer)
{
    const auto numPoints = juce::jmax (buffer.getNumSamples() / visualiserDecimation, 1);
    const auto* dry = dryBuffer.getReadPointer (0);
    const auto* wet = buffer.getReadPointer (0);

    const auto scope = visualiserFifo.write (numPoints);
    int point = 0;

    auto writeRange = [&] (int start, int size) {
        auto* dryRing = visualiserDry.getWritePointer (0);
        auto* wetRing = visualiserWet.getWritePointer (0);
        for (int k = 0; k < size; ++k, ++point)
        {
            dryRing[start + k] = dry[point * visualiserDecimation];
            wetRing[start + k] = wet[point * visualiserDecimation];
        }
    };

    writeRange (scope.startIndex1, scope.blockSize1);
    writeRange (scope.startIndex2, scope.blockSize2);
}

int CodecEngine::readVisualiserSamples (float* dryOut, float* wetOut, int maxSamples)
{
    const auto scope = visualiserFifo.read (juce::jmax (0, maxSamples));
    const auto* dryRing = visualiserDry.getReadPointer (0);
    const auto* wetRing = visualiserWet.getReadPointer (0);

    if (scope.blockSize1 > 0)
    {
        std::copy_n (dryRing + scope.startIndex1, scope.blockSize1, dryOut);
        std::copy_n (wetRing + scope.startIndex1, scope.blockSize1, wetOut);
    }
    if (scope.blockSize2 > 0)
    {
        std::copy_n (dryRing + scope.startIndex2, scope.blockSize2, dryOut + scope.blockSize1);
        std::copy_n (wetRing + scope.startIndex2, scope.blockSize2, wetOut + scope.blockSize1);
    }

    return scope.blockSize1 + scope.blockSize2;
}
