#pragma once

#include "CodecStage.h"
#include "SampleFifo.h"

#include <memory>
#include <vector>

/**
    What every codec that codes fixed frames at its own sample rate shares: per channel, the
    input queue at the host rate, the interpolator down to the codec rate, the decoded queue, the
    interpolator back up and the output queue, which starts with the latency's worth of zeros.
    A subclass supplies only its frame coding (codeFrame) and the stream's geometry.

    A frame is cut once hostSamplesPerFrame samples wait in channel 0's input queue; each block
    returns exactly its length from the output queues, padded with zeros if they run short.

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

    /** Host samples a frame is cut from: the most a frame can consume, with a margin. */
    static int hostSamplesPerFrame (double hostRate, double codecRate, int frameSize) noexcept;

    /** LagrangeInterpolator::process, with the unity ratio done as the equivalent two-sample delay. */
    static int resample (juce::LagrangeInterpolator& interpolator, double speedRatio, const float* input,
                         float* output, int numOutputSamples) noexcept;

    /** Converts everything the decoded queue can give (at `ratio` decoded samples per output sample)
        into the output queue, as far as it has room; both scratch buffers hold a whole queue. */
    static void upsampleQueued (juce::LagrangeInterpolator& upsampler, double ratio, SampleFifo& decoded,
                                SampleFifo& output, float* decodedScratch, float* upsampledScratch) noexcept;

protected:
    /** One frame of the pipeline, handed to codeFrame. */
    class Frame
    {
    public:
        /** Converts the channel's next frame to the codec rate; returns getFrameSize() samples, valid
            until the next call. Must be called once for every channel: that is what consumes the input. */
        float* downsampleChannel (int channel) noexcept;

        /** Hands the channel's decoded samples back to the pipeline. */
        void writeDecoded (int channel, const float* decoded, int numSamples) noexcept;

        int getFrameSize() const noexcept { return frameSize; }

    private:
        friend class ResamplingFrameCodec;
        Frame (ResamplingFrameCodec& owner, int hostSamplesNeeded) noexcept;

        ResamplingFrameCodec& codec;
        const double ratio;
        const int neededSamples;
        const int frameSize;
    };

    /** Codes one frame: downsample every channel, code, write every channel's decoded samples. */
    virtual void codeFrame (Frame& frame) = 0;

    /** Allocates the channels and scratch for frames of up to longestFrame codec samples, cut from
        up to longestHostFrame host samples. */
    void prepareStreams (const StageSpec& spec, int longestHostFrame, int longestFrame);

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
        juce::LagrangeInterpolator downsampler;
        juce::LagrangeInterpolator upsampler;
        SampleFifo input { queueSize };
        SampleFifo decoded { queueSize };
        SampleFifo output { queueSize };
    };

    std::vector<std::unique_ptr<Channel>> channels;
    juce::HeapBlock<float> hostInput, frameScratch, decodedScratch, upsampled;
    double sampleRate = 44100.0;
    double codecRate = 48000.0;
    int numChannels = 2;
    int frameSize = 960;
    int primingSamples = 0;
    int latencySamples = 0;
};
