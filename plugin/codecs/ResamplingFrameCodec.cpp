/*
 * Runs a frame codec between host-rate audio and a codec rate. Each channel downsamples its input
 * into a queue, and process cuts whole frames from that queue for the subclass's codeFrame.
 * codeFrame hands decoded samples back through Frame to be upsampled into an output queue. Output
 * queues start with primingSamples of silence, so latency is that priming plus the coding delay.
 * prepareStreams must run before startStreams, which sets the rates, sizes the chunk buffers and
 * primes.
 */
#include "ResamplingFrameCodec.h"

#include <cmath>

int ResamplingFrameCodec::minimumPrimingFor (double hostRate, double codecRate, int frameSize, int heldBackSamples) noexcept
{
    // Host samples spanning one frame plus the held-back samples, rounded up, plus 16. At a 44100
    // Hz host rate, a 48000 Hz codec rate, a 960-sample frame and nothing held back: 44100 / 48000
    // × 960 = 882, giving 898.
    return (int) std::ceil (hostRate / codecRate * (frameSize + heldBackSamples)) + 16;
}

double ResamplingFrameCodec::codingDelayFor (double hostRate, double codecRate, double codecDelaySamples) noexcept
{
    // At a 44100 Hz host rate and a 48000 Hz codec rate, a 100-sample codec delay gives (100 + 2)
    // × 0.91875 + 2 ≈ 95.71 host samples.
    return (codecDelaySamples + 2.0) * hostRate / codecRate + 2.0;
}

double ResamplingFrameCodec::shortestTotalFor (double hostRate, double codecRate, int frameSize, double codecDelaySamples,
                                                int heldBackSamples) noexcept
{
    return minimumPrimingFor (hostRate, codecRate, frameSize, heldBackSamples) + codingDelayFor (hostRate, codecRate, codecDelaySamples);
}

ResamplingFrameCodec::Frame::Frame (ResamplingFrameCodec& owner) noexcept
    : codec (owner),
      frameSize (owner.frameSize)
{
}

float* ResamplingFrameCodec::Frame::downsampleChannel (int channel) noexcept
{
    // Takes exactly one frame from the queue, padded with silence when short, into the shared
    // frameScratch, which the next call overwrites.
    codec.channels[(size_t) channel]->input.readOrSilence (codec.frameScratch, frameSize);
    return codec.frameScratch;
}

void ResamplingFrameCodec::Frame::writeDecoded (int channel, const float* decoded, int numSamples) noexcept
{
    auto& state = *codec.channels[(size_t) channel];

    // Chunks of at most decodedChunkSize keep each upsampler result within upsampledChunk, which
    // is sized for that many inputs.
    for (int start = 0; start < numSamples; start += codec.decodedChunkSize)
    {
        const auto length = juce::jmin (codec.decodedChunkSize, numSamples - start);
        state.output.push (codec.upsampledChunk, state.upsampler.process (decoded + start, length, codec.upsampledChunk));
    }
}

void ResamplingFrameCodec::prepareStreams (const StageSpec& spec, int longestFrameSize)
{
    sampleRate = spec.sampleRate;
    // Clamping guarantees at least one channel, so channels.front() in startStreams exists.
    numChannels = juce::jlimit (1, 2, spec.numChannels);
    decodedChunkSize = juce::jmax (1, longestFrameSize);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.push_back (std::make_unique<Channel>());

    frameScratch.malloc ((size_t) decodedChunkSize);
}

void ResamplingFrameCodec::queueInput (int channel, const float* samples, int numSamples) noexcept
{
    auto& state = *channels[(size_t) channel];

    for (int start = 0; start < numSamples; start += hostChunkSize)
    {
        const auto length = juce::jmin (hostChunkSize, numSamples - start);
        // Chunks of hostChunkSize keep each result within downsampledChunk, which holds what that
        // many inputs produce.
        state.input.push (downsampledChunk, state.downsampler.process (samples + start, length, downsampledChunk));
    }
}

void ResamplingFrameCodec::resetChannel (int channel) noexcept
{
    auto& state = *channels[(size_t) channel];
    state.downsampler.reset();
    state.upsampler.reset();
    state.input.reset();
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

    for (auto& state : channels)
    {
        state->downsampler.setRates (sampleRate, codecRate);
        state->upsampler.setRates (codecRate, sampleRate);
    }

    // Every channel has the same rates, so channel 0's resamplers size the shared buffers.
    downsampledChunk.malloc ((size_t) channels.front()->downsampler.getMaxOutputsFrom (hostChunkSize));
    upsampledChunk.malloc ((size_t) channels.front()->upsampler.getMaxOutputsFrom (decodedChunkSize));

    for (int ch = 0; ch < (int) channels.size(); ++ch)
        resetChannel (ch);

    // Rounded to the nearest sample: the output then lands within half a sample of the latency.
    const auto priming = juce::roundToInt ((double) latencySamples - codingDelayFor (sampleRate, codecRate, codecDelaySamples));
    // The reported latency less the coding delay, never below one frame's minimum. A latency built
    // by shortestTotalFor gives back about its own minimum priming.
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
    // Block channels beyond the codec's channels are left as they are.
    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->output.readOrSilence (block.getWritePointer (ch), block.getNumSamples());
}

void ResamplingFrameCodec::reset()
{
    for (int ch = 0; ch < (int) channels.size(); ++ch)
        resetChannel (ch);

    // Re-priming keeps the latency unchanged after a reset.
    primeOutputs();
}

void ResamplingFrameCodec::upsampleQueued (LagrangeResampler& upsampler, SampleFifo& decoded, SampleFifo& output,
                                           float* decodedScratch, float* upsampledScratch) noexcept
{
    // Only as much input as the output queue has room for; the rest waits.
    const auto room = (double) (output.getFreeSpace() - 2) * upsampler.getSpeedRatio() - 1.0;
    // For example, 102 free samples and a speed ratio of 0.5 allow (102 − 2) × 0.5 − 1 = 49
    // inputs; a negative room allows none.
    const auto numInputSamples = juce::jmin (decoded.getNumReady(), (int) juce::jmax (0.0, std::floor (room)));

    if (numInputSamples < 1)
        return;

    decoded.peek (decodedScratch, numInputSamples);
    decoded.discard (numInputSamples);
    output.push (upsampledScratch, upsampler.process (decodedScratch, numInputSamples, upsampledScratch));
}

void ResamplingFrameCodec::process (juce::AudioBuffer<float>& block)
{
    // A codec that failed to open leaves the block untouched, so audio passes through.
    if (! isReady() || channels.empty())
        return;

    const auto numSamples = block.getNumSamples();
    const auto channelsToUse = juce::jmin ((int) channels.size(), block.getNumChannels());

    for (int ch = 0; ch < channelsToUse; ++ch)
        queueInput (ch, block.getReadPointer (ch), numSamples);

    // Only channel 0 decides when a frame is cut; a channel given less input reads silence.
    Frame frame { *this };

    // Every whole frame queued is coded now; any remainder waits for the next block.
    while (channels.front()->input.getNumReady() >= frameSize)
        codeFrame (frame);

    for (int ch = 0; ch < channelsToUse; ++ch)
        channels[(size_t) ch]->output.readOrSilence (block.getWritePointer (ch), numSamples);
}
