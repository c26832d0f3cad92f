#pragma once

#include "FuzzHarness.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

/**
    What the episode runner and the state checks share during a run: the instance under test and
    its parameters, the failure log, the watchdog and the one way blocks are played.
*/
namespace fuzz
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start);

/** Runs the message loop on this (the message) thread for a while: timers, latency updates. */
void pumpMessages (int milliseconds);

/** Failures from any thread; the first few are printed as they happen. */
class FailureLog
{
public:
    void add (const juce::String& message);

    int getCount() const;

private:
    mutable std::mutex mutex;
    int count = 0;
};

/** Ends the process when neither a block nor a state operation finished for a few minutes. */
class Watchdog
{
public:
    explicit Watchdog (juce::int64 seedToReport);
    ~Watchdog();

    /** Marks progress; phaseName says what the run was doing should it hang next. */
    void beat (const char* phaseName) noexcept;

private:
    void watch();

    const juce::int64 seed;
    std::atomic<const char*> phase { "start" };
    std::atomic<long> beats { 0 };
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

/** The parameters the harness needs to find by what a host shows. */
struct Parameters
{
    explicit Parameters (juce::AudioProcessor& instance);

    bool isComplete() const { return codec != nullptr && packetLoss != nullptr && ! bypasses.isEmpty(); }

    int getNumCodecs() const { return juce::jmax (2, codec->getNumSteps()); }

    void selectCodec (int index) const;

    juce::Array<juce::AudioProcessorParameter*> all, bypasses;
    juce::AudioProcessorParameter* codec = nullptr;
    juce::AudioProcessorParameter* packetLoss = nullptr;
};

/** How an episode prepared the instance, for failure messages. */
struct Setup
{
    int episode = 0;
    double sampleRate = 48000.0;
    int maximumBlock = 512;
    int numChannels = 2;

    juce::String describe() const;
};

/** The instance under test and what every part of a run reports to. */
struct Session
{
    Session (const Target& targetToUse, juce::int64 seed);

    /** Plays numBlocks blocks of sine or noise one after another on the calling thread, as a host
        keeps processing around state changes. */
    void processSerially (const Setup& setup, int numBlocks, juce::Random& rng);

    /** Notes the parameter the automation changed last, for a failure to name. */
    void noteChange (int parameterIndex, float normalisedValue) noexcept;

    /** What the automation changed last, as a host shows it. */
    juce::String describeLastChange() const;

    const Target& target;
    Watchdog watchdog;
    FailureLog failures;
    std::unique_ptr<juce::AudioProcessor> instance;
    std::unique_ptr<Parameters> parameters;
    std::atomic<juce::int64> blocksProcessed { 0 };
    std::atomic<int> lastChangedParameter { -1 };
    std::atomic<float> lastChangedValue { 0.0f };
};

/**
    Plays blocks into the session's instance for one thread. Every processBlock call of a run goes
    through play(), so a check that concerns each call (its duration, say, against the block's)
    belongs there; the session gives it the instance's sample rate and the selected codec.
*/
class BlockPlayer
{
public:
    BlockPlayer (Session& sessionToUse, const char* phaseNameToReport);

    /** Processes the block in place. */
    void play (juce::AudioBuffer<float>& block);

    /**
        A block may take as long as it lasts, or 20 ms when it is shorter: one that completes a
        codec frame carries that frame's whole coding however few samples it brings. A block that
        took longer stalled the audio thread.
    */
    static constexpr double shortestAllowedSeconds = 0.02;

private:
    void checkTime (const juce::AudioBuffer<float>& block, double cpuSeconds);

    Session& session;
    const char* phaseName;
    juce::MidiBuffer midi;
};
} // namespace fuzz
