#include "ResamplingFrameCodec.h"

#include <cmath>

int ResamplingFrameCodec::minimumPrimingFor (double hostRate, double codecRate, int frameSize, int heldBackSamples) noexcept
{
    return (int) std::ceil (hostRate / codecRate * (frameSize + heldBackSamples)) + 16;
}

double ResamplingFrameCodec::codingDelayFor (double hostRate, double codecRate, double codecDelaySamples) noexcept
{
    return (codecDelaySamples + 2.0) * hostRate / codecRate + 2.0;
}

double ResamplingFrameCodec::shortestTotalFor (double hostRate, double codecRate, int frameSize, double codecDelaySamples,
                                                int heldBackSamples) noexcept
{
    return minimumPrimingFor (hostRate, codecRate, frameSize, heldBackSamples) + codingDelayFor (hostRate, codecRate, codecDelaySamples);
}

int ResamplingFrameCodec::hostSamplesPerFrame (double hostRate, double codecRate, int frameSize) noexcept
{
    return (int) std::ceil (hostRate / codecRate * frameSize) + 8;
}

int ResamplingFrameCodec::resample (juce::LagrangeInterpolator& interpolator, double speedRatio, const float* input,
                                    float* output, int numOutputSamples) noexcept
{
    constexpr int historySize = 5;

    if (speedRatio != 1.0 || numOutputSamples < historySize)
        return interpolator.process (speedRatio, input, output, numOutputSamples);

    // At unity the interpolator is an exact delay of two samples: it hands back the two samples
    // it still holds, the rest is a copy, and it is left holding the last five inputs, exactly
    // as if it had run over the whole range.
    interpolator.process (1.0, input, output, 2);
    std::copy_n (input, numOutputSamples - 2, output + 2);

    float discarded[historySize];
    interpolator.process (1.0, input + numOutputSamples - historySize, discarded, historySize);
    return numOutputSamples;
}

ResamplingFrameCodec::Frame::Frame (ResamplingFrameCodec& owner, int hostSamplesNeeded) noexcept
    : codec (owner),
      ratio (owner.sampleRate / owner.codecRate),
      neededSamples (hostSamplesNeeded),
      frameSize (owner.frameSize)
{
}

float* ResamplingFrameCodec::Frame::downsampleChannel (int channel) noexcept
{
    auto& state = *codec.channels[(size_t) channel];
    auto* hostInput = codec.hostInput.get();

    // Only channel 0 decides when a frame is cut; a channel fed less input reads silence.
    const auto copied = state.input.peek (hostInput, neededSamples);
    std::fill (hostInput + copied, hostInput + neededSamples, 0.0f);

    const auto used = resample (state.downsampler, ratio, hostInput, codec.frameScratch, frameSize);
    state.input.discard (juce::jmin (used, copied));
    return codec.frameScratch;
}

void ResamplingFrameCodec::Frame::writeDecoded (int channel, const float* decoded, int numSamples) noexcept
{
    codec.channels[(size_t) channel]->decoded.push (decoded, numSamples);
}

void ResamplingFrameCodec::prepareStreams (const StageSpec& spec, int longestHostFrame, int longestFrame)
{
    sampleRate = spec.sampleRate;
    numChannels = juce::jlimit (1, 2, spec.numChannels);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.push_back (std::make_unique<Channel>());

    hostInput.malloc ((size_t) longestHostFrame + 64);
    frameScratch.malloc ((size_t) longestFrame);
    decodedScratch.malloc ((size_t) queueSize);
    upsampled.malloc ((size_t) queueSize);
}

void ResamplingFrameCodec::resetChannel (int channel) noexcept
{
    auto& state = *channels[(size_t) channel];
    state.downsampler.reset();
    state.upsampler.reset();
    state.input.reset();
    state.decoded.reset();
    state.output.reset();
}

void ResamplingFrameCodec::primeOutputs() noexcept
{
    for (auto& state : channels)
        state->output.primeWithSilence (primingSamples);
}

void ResamplingFrameCodec::startStreams (double newCodecRate, int newFrameSize, double codecDelaySamples, int latencyToReport,
                                         int heldBackSamples)
{
    codecRate = newCodecRate;
    frameSize = newFrameSize;
    latencySamples = latencyToReport;

    for (int ch = 0; ch < (int) channels.size(); ++ch)
        resetChannel (ch);

    // Rounded to the nearest sample: the output then lands within half a sample of the latency.
    const auto priming = juce::roundToInt ((double) latencySamples - codingDelayFor (sampleRate, codecRate, codecDelaySamples));
    primingSamples = juce::jmax (priming, minimumPrimingFor (sampleRate, codecRate, frameSize, heldBackSamples));
    primeOutputs();
}

int ResamplingFrameCodec::getQueuedOutputSamples() const
{
    return channels.empty() ? 0 : channels.front()->output.getNumReady();
}

void ResamplingFrameCodec::readQueuedOutput (juce::AudioBuffer<float>& block)
{
    const auto channelsToUse = juce::jmin ((int) channels.size(), block.getNumChannels());
    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->output.readOrSilence (block.getWritePointer (ch), block.getNumSamples());
}

void ResamplingFrameCodec::reset()
{
    for (int ch = 0; ch < (int) channels.size(); ++ch)
        resetChannel (ch);

    primeOutputs();
}

void ResamplingFrameCodec::upsampleQueued (juce::LagrangeInterpolator& upsampler, double ratio, SampleFifo& decoded,
                                           SampleFifo& output, float* decodedScratch, float* upsampledScratch) noexcept
{
    for (;;)
    {
        const auto available = decoded.getNumReady();
        const auto producible = std::floor ((double) available / ratio);
        const auto numOutputSamples = (int) juce::jmin (producible, (double) output.getFreeSpace());

        if (numOutputSamples < 1)
            return;

        decoded.peek (decodedScratch, available);
        const auto used = resample (upsampler, ratio, decodedScratch, upsampledScratch, numOutputSamples);
        decoded.discard (juce::jmin (used, available));
        output.push (upsampledScratch, numOutputSamples);
    }
}

void ResamplingFrameCodec::process (juce::AudioBuffer<float>& block)
{
    if (! isReady() || channels.empty())
        return;

    const auto numSamples = block.getNumSamples();
    const auto channelsToUse = juce::jmin ((int) channels.size(), block.getNumChannels());

    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->input.push (block.getReadPointer (ch), numSamples);

    const auto neededSamples = hostSamplesPerFrame (sampleRate, codecRate, frameSize);
    Frame frame { *this, neededSamples };

    while (channels.front()->input.getNumReady() >= neededSamples)
        codeFrame (frame);

    for (auto& state : channels)
        upsampleQueued (state->upsampler, codecRate / sampleRate, state->decoded, state->output, decodedScratch, upsampled);

    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->output.readOrSilence (block.getWritePointer (ch), numSamples);
}
