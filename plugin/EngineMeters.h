#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/**
    What the engine publishes for the editor: the drop lamp, the difference level and the scope's
    points. The audio thread writes; the message thread reads. The scope is a single-producer,
    single-consumer ring that never overwrites unread points.
*/
class EngineMeters
{
public:
    static constexpr int scopeFifoSize = 32768;

    EngineMeters();

    /** The packet-loss simulator's latest decision. */
    bool isPacketDropActive() const noexcept { return packetDropActive.load(); }

    /** Smoothed level of the processed signal's departure from the aligned dry signal, 0 to 1. */
    float getDifferenceLevel() const noexcept { return differenceLevel.load(); }

    /** Copies up to maxPoints scope points of each trace, oldest first; returns how many. */
    int readScope (float* dryOut, float* wetOut, int maxPoints) noexcept;

    /** Input samples per scope point at the prepared rate. */
    int getScopeDecimation() const noexcept { return scopeDecimation; }

    /** The latency of the stage playing, in samples, and the rate it is counted at. */
    int getLatencySamples() const noexcept { return latencySamples.load(); }
    double getSampleRate() const noexcept { return sampleRate.load(); }

    /** Audio side: after prepare. */
    void prepare (double sampleRate) noexcept;

    /** Audio side: forgets unread scope points. */
    void clearScope() noexcept { scopeFifo.reset(); }

    /** Audio side: the latency of the stage playing. */
    void publishLatency (int samples) noexcept { latencySamples.store (samples); }

    /** Audio side: the loss simulator's latest decision. */
    void publishDrop (bool dropActive) noexcept { packetDropActive.store (dropActive); }

    /** Audio side: one block's RMS difference between processed and aligned dry signal. */
    void publishDifference (double differenceRms) noexcept;

    /** Audio side: one point per decimation step of the block's channel 0, dry and processed. */
    void feedScope (const float* dry, const float* wet, int numSamples) noexcept;

private:
    std::atomic<bool> packetDropActive { false };
    std::atomic<float> differenceLevel { 0.0f };
    std::atomic<int> latencySamples { 0 };
    std::atomic<double> sampleRate { 44100.0 };
    int scopeDecimation = 4;
    juce::AbstractFifo scopeFifo { scopeFifoSize };
    juce::AudioBuffer<float> scopeDry { 1, scopeFifoSize };
    juce::AudioBuffer<float> scopeWet { 1, scopeFifoSize };
};
