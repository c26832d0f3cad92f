#pragma once

#include "PacketLossSimulator.h"
#include "ResamplingFrameCodec.h"

#include <algorithm>
#include <array>
#include <cmath>

/**
    A codec that codes every channel as its own mono stream through one library core per channel,
    at the core's own rate whatever the host rate.

    The phone codecs code the same frame length with the same delay in every setting, so the
    shortest total latency of the stream that is built is the latency of every setting: a change
    of setting never moves the signal against the host's compensation.

    Frames are lost only through a loss simulator, which only codecs whose decoder conceals a lost
    frame accept; one decision covers a frame of every channel, so stereo channels drop together.

    Core is one of the library cores: Settings, codecRateHz, open, isOpen, getFrameSize,
    getDelaySamples and codeFrame (input, output, lost) returning the samples it wrote.
*/
template <typename Core>
class MonoStreamCodec : public ResamplingFrameCodec
{
public:
    /** False unless every channel's core opened. */
    bool isReady() const override
    {
        for (int ch = 0; ch < getNumChannels(); ++ch)
            if (! cores[(size_t) ch].isOpen())
                return false;

        return true;
    }

protected:
    /** Allocates the streams, opens a core per channel and primes the output for the latency. */
    void prepareMonoStreams (const StageSpec& spec, const typename Core::Settings& settings)
    {
        const auto samplesPerFrame = cores[0].getFrameSize();
        const auto coreRate = (double) Core::codecRateHz;
        prepareStreams (spec, samplesPerFrame);

        // A core the library refused stays closed, and the stage then passes audio through.
        for (int ch = 0; ch < getNumChannels(); ++ch)
            cores[(size_t) ch].open (settings);

        const auto codecDelay = (double) cores[0].getDelaySamples();
        const auto latency = juce::roundToInt (shortestTotalFor (spec.sampleRate, coreRate, samplesPerFrame, codecDelay));
        startStreams (coreRate, samplesPerFrame, codecDelay, latency);
    }

    void codeFrame (Frame& frame) override
    {
        const auto samplesPerFrame = frame.getFrameSize();
        const auto lost = lossSimulator != nullptr && lossSimulator->shouldDropPacket();

        for (int ch = 0; ch < getNumChannels(); ++ch)
        {
            auto* samples = frame.downsampleChannel (ch);

            // A frame the library could not code becomes silence of full length, so the stream keeps its timing.
            if (cores[(size_t) ch].codeFrame (samples, samples, lost) != samplesPerFrame)
                std::fill_n (samples, samplesPerFrame, 0.0f);

            frame.writeDecoded (ch, samples, samplesPerFrame);
        }
    }

    std::array<Core, 2> cores;
    /** Set only by codecs whose decoder conceals a lost frame. */
    PacketLossSimulator* lossSimulator = nullptr;
};
