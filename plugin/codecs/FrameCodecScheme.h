#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

/**
    What the frame-codec adapters share: per-channel FIFO plumbing, priming, the block read-out
    and the resampling frame pipeline.

    Each resampling adapter declares its own `ChannelState` with the members `downsampler`,
    `upsampler`, `inputBuffer`, `inputFifo`, `decodedBuffer`, `decodedFifo`, `outputBuffer` and
    `outputFifo`, followed by whatever codec handles it needs; the templates here only touch
    those common members.
*/
namespace FrameCodecScheme
{
/** Size of every per-channel queue; an AbstractFifo of this size holds one sample less. */
inline constexpr int queueSize = 131072;

/** Writes as many samples as fit into the FIFO, into channel 0 of its storage; the rest are dropped. */
void pushSamples (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* source, int numSamples);

/** Copies up to numSamples from the head of the FIFO without consuming them; returns how many. */
int peekSamples (const juce::AbstractFifo& fifo, const juce::AudioBuffer<float>& storage, float* destination, int numSamples);

/** Moves up to numSamples out of the FIFO; whatever it could not supply is written as zeros. */
void readSamplesOrSilence (juce::AbstractFifo& fifo, const juce::AudioBuffer<float>& storage, float* destination, int numSamples);

/** Empties the FIFO and queues primingSamples zeros taken from the silence block. */
void primeWithSilence (juce::AbstractFifo& fifo, juce::AudioBuffer<float>& storage, const float* silence, int primingSamples);

/** Latency of a resampling adapter in host samples for a frame of frameSize codec samples. */
int resamplingPrimingSamples (double hostRate, double codecRate, int frameSize) noexcept;

/** Host samples a frame is cut from: the most a frame can consume, with a margin. */
int hostSamplesPerFrame (double hostRate, double codecRate, int frameSize) noexcept;

/** LagrangeInterpolator::process, with the unity ratio done as the equivalent two-sample delay. */
int resample (juce::LagrangeInterpolator& interpolator, double speedRatio, const float* input, float* output, int numOutputSamples) noexcept;

/** Per-channel state of a host-rate stream adapter: only an output queue is needed. */
struct ChannelOutput
{
    explicit ChannelOutput (int queueSizeToUse)
        : outputBuffer (1, queueSizeToUse),
          outputFifo (queueSizeToUse)
    {
    }

    juce::AudioBuffer<float> outputBuffer;
    juce::AbstractFifo outputFifo;
};

/** Scratch memory of one adapter, sized at prepare for its longest frame at the prepared rate. */
struct ResamplingScratch
{
    float* hostInput = nullptr;
    float* frame = nullptr;
    float* decodedScratch = nullptr;
    float* upsampled = nullptr;
};

template <typename ChannelState>
void resetStream (ChannelState& state) noexcept
{
    state.downsampler.reset();
    state.upsampler.reset();
    state.inputFifo.reset();
    state.decodedFifo.reset();
    state.outputFifo.reset();
}

template <typename ChannelState>
void resetStreams (juce::OwnedArray<ChannelState>& channels) noexcept
{
    for (auto* state : channels)
        resetStream (*state);
}

template <typename ChannelState>
void primeOutputs (juce::OwnedArray<ChannelState>& channels, const float* silence, int primingSamples)
{
    for (auto* state : channels)
        primeWithSilence (state->outputFifo, state->outputBuffer, silence, primingSamples);
}

/** Last step of every adapter: exactly one block's worth from each output queue, padded with zeros. */
template <typename ChannelState>
void readBlockOut (juce::OwnedArray<ChannelState>& channels, juce::AudioBuffer<float>& block)
{
    const auto channelsToUse = juce::jmin (channels.size(), block.getNumChannels());

    for (int ch = 0; ch < channelsToUse; ++ch)
    {
        auto& state = *channels.getUnchecked (ch);
        readSamplesOrSilence (state.outputFifo, state.outputBuffer, block.getWritePointer (ch), block.getNumSamples());
    }
}

/**
    One frame of the resampling pipeline, handed to the adapter's codec step.

    The step must call downsampleChannel once for every channel (that is what consumes the
    input) and then hand each channel's decoded samples to writeDecoded.
*/
template <typename ChannelState>
class ResamplingFrame
{
public:
    ResamplingFrame (juce::OwnedArray<ChannelState>& channelsToUse, const ResamplingScratch& scratchToUse,
                     double downsamplingRatio, int hostSamplesNeeded, int frameSizeToUse) noexcept
        : channels (channelsToUse),
          scratch (scratchToUse),
          ratio (downsamplingRatio),
          neededSamples (hostSamplesNeeded),
          frameSize (frameSizeToUse)
    {
    }

    /** Converts the channel's next frame to the codec rate; returns the frame, frameSize samples long. */
    float* downsampleChannel (int channel) noexcept
    {
        auto& state = *channels.getUnchecked (channel);

        // Only channel 0 decides when a frame is cut; a channel fed less input reads silence.
        const auto copied = peekSamples (state.inputFifo, state.inputBuffer, scratch.hostInput, neededSamples);
        std::fill (scratch.hostInput + copied, scratch.hostInput + neededSamples, 0.0f);

        const auto used = resample (state.downsampler, ratio, scratch.hostInput, scratch.frame, frameSize);
        state.inputFifo.finishedRead (juce::jmin (used, copied));
        return scratch.frame;
    }

    void writeDecoded (int channel, const float* decoded, int numSamples)
    {
        auto& state = *channels.getUnchecked (channel);
        pushSamples (state.decodedFifo, state.decodedBuffer, decoded, numSamples);
    }

    int getFrameSize() const noexcept { return frameSize; }

private:
    juce::OwnedArray<ChannelState>& channels;
    const ResamplingScratch& scratch;
    const double ratio;
    const int neededSamples;
    const int frameSize;
};

template <typename ChannelState>
void upsampleDecoded (ChannelState& state, const ResamplingScratch& scratch, double upsamplingRatio) noexcept
{
    for (;;)
    {
        const auto available = state.decodedFifo.getNumReady();
        const auto producible = std::floor ((double) available / upsamplingRatio);
        const auto numOutputSamples = (int) juce::jmin (producible, (double) state.outputFifo.getFreeSpace());

        if (numOutputSamples < 1)
            return;

        peekSamples (state.decodedFifo, state.decodedBuffer, scratch.decodedScratch, available);
        const auto used = resample (state.upsampler, upsamplingRatio, scratch.decodedScratch, scratch.upsampled, numOutputSamples);
        state.decodedFifo.finishedRead (juce::jmin (used, available));
        pushSamples (state.outputFifo, state.outputBuffer, scratch.upsampled, numOutputSamples);
    }
}

/**
    Queues the block, cuts and codes every complete frame, converts the decoded audio back to the
    host rate and replaces the block with the next block's worth of output.

    codecStep is called once per frame with a ResamplingFrame<ChannelState>&.
*/
template <typename ChannelState, typename CodecStep>
void runResamplingPipeline (juce::OwnedArray<ChannelState>& channels, juce::AudioBuffer<float>& block,
                            const ResamplingScratch& scratch, double hostRate, double codecRate,
                            int frameSize, CodecStep&& codecStep)
{
    if (channels.isEmpty())
        return;

    const auto numSamples = block.getNumSamples();
    const auto channelsToUse = juce::jmin (channels.size(), block.getNumChannels());

    for (int ch = 0; ch < channelsToUse; ++ch)
    {
        auto& state = *channels.getUnchecked (ch);
        pushSamples (state.inputFifo, state.inputBuffer, block.getReadPointer (ch), numSamples);
    }

    const auto neededSamples = hostSamplesPerFrame (hostRate, codecRate, frameSize);
    ResamplingFrame<ChannelState> frame { channels, scratch, hostRate / codecRate, neededSamples, frameSize };

    while (channels.getUnchecked (0)->inputFifo.getNumReady() >= neededSamples)
        codecStep (frame);

    for (auto* state : channels)
        upsampleDecoded (*state, scratch, codecRate / hostRate);

    readBlockOut (channels, block);
}
} // namespace FrameCodecScheme
