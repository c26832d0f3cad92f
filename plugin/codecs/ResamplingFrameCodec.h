#pragma once

#include "CodecStage.h"
#include "LagrangeResampler.h"
#include "SampleFifo.h"

#include <memory>
#include <vector>

/**
    What every codec that codes fixed frames at its own sample rate shares: per channel, the
    interpolator down to the codec rate, the input queue at the codec rate, the interpolator back
    up and the output queue at the host rate, which starts with the latency's worth of zeros.
    A subclass supplies only its frame coding (codeFrame) and the stream's geometry.

    Each block is taken down to the codec rate as it arrives; a frame is cut once a whole one
    waits in channel 0's input queue, and what it decodes goes straight back up into the output
    queue. Each block returns exactly its length from the output queues, padded with zeros if
    they run short.

    The latency is the priming zeros plus the codec's own delay and the two interpolators' (two
    samples each, at their output rates). A subclass reports one latency for all the settings
    that are not a choice of latency, and the priming makes up the difference for each.
*/
class ResamplingFrameCodec : public CodecStage
{
public:
    /** Size of every per-channel queue; a queue of this size holds one sample less. */
    static constexpr int queueSize = 131072;

    void process (juce::AudioBuffer<float>& block) override;
    void reset() override;
    int getLatencySamples() const noexcept override { return latencySamples; }

    /** The zeros the output starts with; the rest of the latency is the coding delay. */
    int getPrimingSamples() const noexcept { return primingSamples; }
    int getQueuedOutputSamples() const override;
    void readQueuedOutput (juce::AudioBuffer<float>& block) override;

    /** The fewest priming zeros that keep the output queue from running short, for frames of
        frameSize codec samples from a decoder that withholds heldBackSamples (at the codec rate)
        before its first output. */
    static int minimumPrimingFor (double hostRate, double codecRate, int frameSize, int heldBackSamples = 0) noexcept;

    /** The delay, in host samples, of a codec delaying by codecDelaySamples at its own rate, with
        both interpolators' delays added. */
    static double codingDelayFor (double hostRate, double codecRate, double codecDelaySamples) noexcept;

    /** The shortest total latency a stream of this geometry can run at, in host samples. */
    static double shortestTotalFor (double hostRate, double codecRate, int frameSize, double codecDelaySamples,
                                    int heldBackSamples = 0) noexcept;

    /** Moves what the decoded queue holds up to the host rate into the output queue, as far as it
        has room; both scratch buffers hold a whole queue. */
    static void upsampleQueued (LagrangeResampler& upsampler, SampleFifo& decoded, SampleFifo& output,
                                float* decodedScratch, float* upsampledScratch) noexcept;

protected:
    /** One frame of the pipeline, handed to codeFrame. */
    class Frame
    {
    public:
        /** The channel's next frame at the codec rate, getFrameSize() samples (zeros where the
            channel was given no input), valid until the next call. Must be called once for every
            channel: that is what consumes the input. */
        float* downsampleChannel (int channel) noexcept;

        /** Hands the channel's decoded samples back to the pipeline. */
        void writeDecoded (int channel, const float* decoded, int numSamples) noexcept;

        int getFrameSize() const noexcept { return frameSize; }

    private:
        friend class ResamplingFrameCodec;
        explicit Frame (ResamplingFrameCodec& owner) noexcept;

        ResamplingFrameCodec& codec;
        const int frameSize;
    };

    /** Codes one frame: downsample every channel, code, write every channel's decoded samples. */
    virtual void codeFrame (Frame& frame) = 0;

    /** Allocates the channels and scratch for frames of up to longestFrame codec samples. */
    void prepareStreams (const StageSpec& spec, int longestFrame);

    /** Takes one block's worth of a channel down to the codec rate and queues it. */
    void queueInput (int channel, const float* samples, int numSamples) noexcept;

    /** Empties every queue, resets the interpolators and starts a stream at this codec rate and
        frame size, primed so that its output runs latencyToReport behind the input, given the
        codec's own delay at its rate and what its decoder withholds before the first output.
        latencyToReport must be at least the shortest total. */
    void startStreams (double newCodecRate, int newFrameSize, double codecDelaySamples, int latencyToReport,
                       int heldBackSamples = 0);

    /** Resets one channel's interpolators and queues (no priming). */
    void resetChannel (int channel) noexcept;

    /** Queues the latency's zeros in front of every channel's output. */
    void primeOutputs() noexcept;

    /** Scratch the subclass may use inside codeFrame, longestFrame samples long. */
    float* getFrameScratch() noexcept { return frameScratch.get(); }

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getCodecRate() const noexcept { return codecRate; }
    int getFrameSize() const noexcept { return frameSize; }

private:
    struct Channel
    {
        LagrangeResampler downsampler;
        LagrangeResampler upsampler;
        SampleFifo input { queueSize };
        SampleFifo output { queueSize };
    };

    std::vector<std::unique_ptr<Channel>> channels;
    // Input is taken down in chunks of at most hostChunkSize samples, decoded audio up in chunks
    // of at most the longest frame.
    static constexpr int hostChunkSize = 1024;
    juce::HeapBlock<float> downsampledChunk, frameScratch, upsampledChunk;
    int decodedChunkSize = 0;
    double sampleRate = 44100.0;
    double codecRate = 48000.0;
    int numChannels = 2;
    int frameSize = 960;
    int primingSamples = 0;
    int latencySamples = 0;
};
