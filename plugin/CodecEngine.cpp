#include "CodecEngine.h"

#include "CodecTable.h"

#include <cmath>
#include <limits>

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

/** A linear cross-fade that gives each end exactly at 0 and 1. */
float crossfade (float from, float to, float share) noexcept
{
    return (1.0f - share) * from + share * to;
}

/** The cross-fade's share of the new signal at sample i of a block, position samples into the fade. */
float fadeIn (int position, int i, int length) noexcept
{
    return length > 0 ? juce::jmin (1.0f, (float) (position + i + 1) / (float) length) : 1.0f;
}
} // namespace

CodecEngine::CodecEngine()
    : settings (EngineSettings::defaults())
{
}

CodecEngine::~CodecEngine()
{
    // The worker reads the input history, which goes before it does.
    builder.stop();
}

void CodecEngine::prepare (double newSampleRate, int newMaximumBlockSize, int numChannels, const EngineSettings& newSettings)
{
    sampleRate = newSampleRate;
    maximumBlockSize = juce::jmax (1, newMaximumBlockSize);
    numChannels = juce::jlimit (1, 2, numChannels);
    settings = newSettings;

    builder.cancel();
    active.reset();
    outgoing.reset();
    retiring.reset();

    packetLoss.prepare (sampleRate, numChannels);
    packetLoss.setSettings (settings.loss);

    // Room for the longest latency, the warm-up of a new stage and a stretch of blocks beyond.
    const auto historySamples = (int) std::ceil (historySeconds * sampleRate) + 4 * maximumBlockSize;
    dryHistory.prepare (2, historySamples, maximumBlockSize);
    drivenHistory.prepare (2, historySamples, maximumBlockSize);
    builder.prepare ({ sampleRate, maximumBlockSize, numChannels }, drivenHistory);

    for (auto* scratch : { &dryBlock, &outgoingBlock, &alignedDry, &alignedDriven, &catchUpBlock })
        scratch->setSize (2, maximumBlockSize);

    fadeSamples = juce::jmax (1, juce::roundToInt (crossfadeSeconds * sampleRate));
    fadePosition = fadeLength = samplesWaited = 0;
    bypassGain = bypassTarget;

    activeIndex = settings.codecIndex;
    active = builder.buildNow ({ activeIndex, activeIndex >= 0 && activeIndex < (int) settings.codecs.size() ? settings.codecs[(size_t) activeIndex] : CodecSettings {} }, 0);

    if (active != nullptr)
        active->setPacketLossSimulator (&packetLoss);
    else
        activeIndex = -1;

    meters.prepare (sampleRate);
    meters.publishLatency (getLatencySamples());
}

void CodecEngine::reset()
{
    builder.cancel();
    outgoing.reset();
    retiring.reset();

    if (active != nullptr)
        active->reset();

    dryHistory.clear();
    drivenHistory.clear();
    packetLoss.reset();
    meters.clearScope();
    fadePosition = fadeLength = samplesWaited = 0;
    bypassGain = bypassTarget;
}

void CodecEngine::setSettings (const EngineSettings& newSettings)
{
    settings.codecIndex = newSettings.codecIndex;
    settings.driveDb = newSettings.driveDb;
    settings.mix = newSettings.mix;
    settings.outputGainDb = newSettings.outputGainDb;
    settings.monitor = newSettings.monitor;
    settings.loss = newSettings.loss;

    for (size_t index = 0; index < settings.codecs.size() && index < newSettings.codecs.size(); ++index)
        settings.codecs[index] = newSettings.codecs[index];

    packetLoss.setSettings (settings.loss);
}

int CodecEngine::getLatencySamples() const noexcept
{
    return active != nullptr ? active->getLatencySamples() : 0;
}

void CodecEngine::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    if (numSamples < 1 || numChannels < 1)
        return;

    // Everything is sized for the prepared largest block; a longer one is taken in pieces.
    for (int start = 0; start < numSamples; start += maximumBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, juce::jmin (maximumBlockSize, numSamples - start));
        processChunk (piece);
    }
}

void CodecEngine::processChunk (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto driveGain = decibelsToGain (settings.driveDb);

    replaceNonFiniteWithSilence (buffer, numChannels, numSamples);
    dryHistory.write (buffer, numSamples);
    dryBlock.copyFrom (0, 0, buffer, 0, 0, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.applyGain (ch, 0, numSamples, driveGain);

    // A new stage is handed over fed up to the start of this block, which it then codes itself; so
    // the worker must not see this block before the hand-over is decided.
    updateStage (numSamples);
    drivenHistory.write (buffer, numSamples);

    if (outgoing != nullptr && ! outgoingDrains)
        for (int ch = 0; ch < numChannels; ++ch)
            outgoingBlock.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    if (active != nullptr)
        active->process (buffer);

    if (outgoing != nullptr)
    {
        juce::AudioBuffer<float> fadingOut (outgoingBlock.getArrayOfWritePointers(), numChannels, numSamples);

        if (outgoingDrains)
            outgoing->readQueuedOutput (fadingOut);
        else
            outgoing->process (fadingOut);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* old = fadingOut.getReadPointer (ch);
            auto* data = buffer.getWritePointer (ch);
            for (int i = 0; i < numSamples; ++i)
                data[i] = crossfade (old[i], data[i], fadeIn (fadePosition, i, fadeLength));
        }
    }

    // Stages whose decoder conceals lost frames lose them inside; the others lose whole packets here.
    if (active == nullptr || ! active->concealsLostFrames())
        packetLoss.process (buffer);

    meters.publishDrop (packetLoss.isPacketDropped());
    meters.publishLatency (getLatencySamples());

    const auto differenceSum = mixAndOutput (buffer, numChannels);
    meters.feedScope (dryBlock.getReadPointer (0), buffer.getReadPointer (0), numSamples);
    meters.publishDifference (std::sqrt (differenceSum / (double) juce::jmax (numSamples * numChannels, 1)));

    if (outgoing != nullptr)
    {
        fadePosition += numSamples;
        if (fadePosition >= fadeLength)
            retire (outgoing);
    }
}

void CodecEngine::updateStage (int numSamples)
{
    const auto blockStart = drivenHistory.getWritePosition();
    const auto wanted = settings.codecIndex;

    if (retiring != nullptr)
        retire (retiring);

    if (wanted < 0 || wanted >= (int) settings.codecs.size())
    {
        retire (active);
        retire (outgoing);
        activeIndex = -1;
        return;
    }

    const auto& wantedSettings = settings.codecs[(size_t) wanted];

    // One change at a time: the next is looked at once the fade is over.
    if (outgoing != nullptr)
    {
        if (activeIndex == wanted)
            active->takeSettings (wantedSettings);
        return;
    }

    if (active != nullptr && activeIndex == wanted && active->takeSettings (wantedSettings))
    {
        // Up to date after all: a stage asked for since is thrown away once it is offered.
        int64_t fedUpTo = 0;
        if (builder.isBusy())
            if (auto abandoned = builder.take (blockStart, std::numeric_limits<int>::max(), fedUpTo))
                retire (abandoned);

        samplesWaited = 0;
        return;
    }

    if (retiring != nullptr)
        return;

    if (nonRealtime)
    {
        // The rebuild happens here, in the first block that sees the change, from input that is
        // the same on every render.
        handOver (builder.buildNow ({ wanted, wantedSettings }, blockStart), wanted);
        return;
    }

    if (! builder.isBusy())
    {
        builder.request ({ wanted, wantedSettings });
        requestedIndex = wanted;
        samplesWaited = 0;
        return;
    }

    // The outgoing stage fades out from output it has already decoded, so that no block codes
    // twice; a stage without a queue is simply run alongside, and after a while so is any other.
    const auto keepsNoQueue = active == nullptr || ! active->isReady() || active->getLatencySamples() == 0;
    const auto fadeOutDecoded = active != nullptr && active->getQueuedOutputSamples() >= fadeSamples;
    const auto waitedLongEnough = samplesWaited >= (int) (longestWaitForFadeOutSeconds * sampleRate);

    if (keepsNoQueue || fadeOutDecoded || waitedLongEnough)
    {
        // A stage the worker has fed right up to this block costs the hand-over nothing; one still
        // a block behind is only taken, and caught up here, when the worker cannot keep pace. One
        // further behind than that is taken in the end too, skipping what it missed: its output
        // runs late by that much until its latency has passed, under the cross-fade at first.
        const auto waitedForWorker = samplesWaited >= (int) (longestWaitForWorkerSeconds * sampleRate);
        const auto residualAccepted = waitedForWorker ? StageBuilder::anyResidual : waitedLongEnough ? maximumBlockSize : 0;
        int64_t fedUpTo = 0;
        if (auto stage = builder.take (blockStart, residualAccepted, fedUpTo))
        {
            if (fedUpTo < blockStart && blockStart - fedUpTo <= maximumBlockSize)
                StageBuilder::feed (*stage, drivenHistory, fedUpTo, blockStart, catchUpBlock);

            handOver (std::move (stage), requestedIndex);
            return;
        }
    }

    samplesWaited += numSamples;
}

void CodecEngine::handOver (std::unique_ptr<CodecStage> stage, int codecIndex)
{
    if (stage == nullptr)
        return;

    stage->setPacketLossSimulator (&packetLoss);
    stage->takeSettings (settings.codecs[(size_t) codecIndex]);

    outgoing = std::move (active);
    active = std::move (stage);
    activeIndex = codecIndex;
    samplesWaited = 0;
    fadePosition = 0;

    if (outgoing == nullptr)
    {
        fadeLength = 0;
        return;
    }

    // The outgoing stage no longer takes part in packet loss.
    outgoing->setPacketLossSimulator (nullptr);
    outgoingLatency = outgoing->getLatencySamples();

    const auto queued = outgoing->getQueuedOutputSamples();
    outgoingDrains = outgoing->isReady() && outgoingLatency > 0 && queued >= fadeSamples / 4;
    fadeLength = outgoingDrains ? juce::jmin (fadeSamples, queued) : fadeSamples;
}

void CodecEngine::retire (std::unique_ptr<CodecStage>& stage)
{
    if (stage == nullptr)
        return;

    if (builder.retire (stage))
        return;

    // The worker is behind with its clearing up: offline the audio thread may free it itself,
    // otherwise it waits here for the next block.
    if (nonRealtime)
        stage.reset();
    else if (retiring == nullptr)
        retiring = std::move (stage);
}

double CodecEngine::mixAndOutput (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const auto numSamples = buffer.getNumSamples();
    const auto wetProportion = juce::jlimit (0.0f, 1.0f, settings.mix);
    const auto dryProportion = 1.0f - wetProportion;
    const auto outputGain = decibelsToGain (settings.outputGainDb);
    const auto difference = settings.monitor == 1;
    const auto latency = getLatencySamples();
    const auto fading = outgoing != nullptr && outgoingLatency != latency;
    const auto bypassStep = (bypassTarget - bypassGain) / (float) fadeSamples;
    double differenceSum = 0.0;

    // The input aligned with the output: delayed by the latency, and during a fade from a stage
    // with another latency, faded between the two delays as the output is.
    auto align = [&] (const AudioHistory& history, juce::AudioBuffer<float>& aligned, int ch) {
        auto* data = aligned.getWritePointer (ch);
        history.readDelayed (ch, data, numSamples, latency);

        if (fading)
        {
            auto* old = catchUpBlock.getWritePointer (0);
            history.readDelayed (ch, old, numSamples, outgoingLatency);
            for (int i = 0; i < numSamples; ++i)
                data[i] = crossfade (old[i], data[i], fadeIn (fadePosition, i, fadeLength));
        }
    };

    for (int ch = 0; ch < numChannels; ++ch)
    {
        align (dryHistory, alignedDry, ch);
        if (difference)
            align (drivenHistory, alignedDriven, ch);

        const auto* dry = alignedDry.getReadPointer (ch);
        const auto* driven = alignedDriven.getReadPointer (ch);
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto wet = data[i];
            const auto played = outputGain * (difference ? wet - driven[i] : wetProportion * wet + dryProportion * dry[i]);
            const auto bypass = bypassStep > 0.0f ? juce::jmin (bypassTarget, bypassGain + (float) (i + 1) * bypassStep)
                                                  : juce::jmax (bypassTarget, bypassGain + (float) (i + 1) * bypassStep);
            data[i] = crossfade (played, dry[i], bypass);

            const auto departure = (double) (wet - dry[i]);
            differenceSum += departure * departure;
        }
    }

    bypassGain = bypassStep > 0.0f ? juce::jmin (bypassTarget, bypassGain + (float) numSamples * bypassStep)
                                   : juce::jmax (bypassTarget, bypassGain + (float) numSamples * bypassStep);
    return differenceSum;
}
