/*
 * Supplies the services a fuzz run shares across threads: a steady clock helper, a message pump, a
 * mutex-guarded failure log that counts every failure but prints only the first 20, and a watchdog
 * thread that ends the process once no beat has arrived for hangSeconds. Parameters finds the
 * codec, packet loss and bypass parameters by displayed name. BlockPlayer routes every
 * processBlock call, and each call beats the watchdog, bumps the session's block count and is
 * timed in thread CPU time against the audio it carries.
 */
#include "FuzzSession.h"
#include "FuzzInputs.h"

#include <cstdio>
#include <ctime>

namespace juce
{
// JUCE's own step of its message loop. MessageManager::runDispatchLoopUntil wraps it, but only in
// builds with modal loops, which the plug-in's code is not.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace fuzz
{
namespace
{
/** No block and no state operation for this long is a hang. Generous: sanitizer builds are slow. */
constexpr int hangSeconds = 180;
} // namespace

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

void pumpMessages (int milliseconds)
{
    // The loop body runs at least once, so even a zero-millisecond pump dispatches one pending
    // message.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        // With true, this returns false when nothing is queued; sleeping 1 ms then keeps the loop
        // from spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

void FailureLog::add (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // count rises for every failure, so getCount reports them all while only the first 20 are
    // printed; each line is flushed so it survives a later _Exit or crash.
    if (count++ < 20)
    {
        std::printf ("FAIL: %s\n", message.toRawUTF8());
        std::fflush (stdout);
    }
}

int FailureLog::getCount() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return count;
}

// thread is the last member declared, so it starts only after seed, phase, beats, mutex and wake
// are constructed.
Watchdog::Watchdog (juce::int64 seedToReport) : seed (seedToReport), thread ([this] { watch(); }) {}

Watchdog::~Watchdog()
{
    {
        // stopping is set under the mutex so watch cannot check the predicate, miss the change and
        // then sleep through the notification.
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void Watchdog::beat (const char* phaseName) noexcept
{
    phase.store (phaseName);
    beats.fetch_add (1);
}

// Wakes once a second; the hang clock restarts whenever beats has moved. With beats unchanged for
// more than 180 s, it prints the phase and seed and calls _Exit(3), which skips destructors and
// atexit handlers.
void Watchdog::watch()
{
    auto lastBeats = beats.load();
    auto quietSince = Clock::now();
    std::unique_lock<std::mutex> lock (mutex);

    while (! wake.wait_for (lock, std::chrono::seconds (1), [this] { return stopping; }))
    {
        if (const auto now = beats.load(); now != lastBeats)
        {
            lastBeats = now;
            quietSince = Clock::now();
        }
        else if (secondsSince (quietSince) > hangSeconds)
        {
            std::printf ("FAIL: hang: nothing finished for %d s while in '%s'; replay with --seed %lld\n",
                         hangSeconds, phase.load(), (long long) seed);
            std::fflush (stdout);
            std::_Exit (3);
        }
    }
}

// Names are read at up to 100 characters; a later match replaces an earlier codec or packet loss
// parameter, every "Bypass" is collected, and anything not found stays null for isComplete to
// report.
Parameters::Parameters (juce::AudioProcessor& instance)
    : all (instance.getParameters())
{
    for (auto* parameter : all)
    {
        const auto name = parameter->getName (100);

        if (name == "Codec")
            codec = parameter;
        else if (name == "Packet Loss")
            packetLoss = parameter;
        else if (name == "Bypass")
            bypasses.add (parameter);
    }
}

void Parameters::selectCodec (int index) const
{
    // Spreads indices evenly over 0..1: with four codec steps, index 2 becomes 2 / 3. getNumCodecs
    // is at least 2, so the divisor is never zero; codec must be non-null.
    codec->setValueNotifyingHost ((float) index / (float) (getNumCodecs() - 1));
}

juce::String Setup::describe() const
{
    return "episode " + juce::String (episode) + " (" + juce::String (sampleRate, 0) + " Hz, " + juce::String (numChannels) + " ch, prepared for " + juce::String (maximumBlock) + " samples)";
}

Session::Session (const Target& targetToUse, juce::int64 seed)
    : target (targetToUse), watchdog (seed)
{
}

void Session::processSerially (const Setup& setup, int numBlocks, juce::Random& rng)
{
    // Every block is full-length at the prepared maximum, and one player reuses its MIDI buffer
    // for the whole loop.
    juce::AudioBuffer<float> block (setup.numChannels, setup.maximumBlock);
    InputGenerator inputs;
    BlockPlayer player (*this, "processBlock");

    for (int i = 0; i < numBlocks; ++i)
    {
        inputs.fill (block, rng.nextBool() ? InputKind::sine : InputKind::noise, rng);
        player.play (block);
    }
}

BlockPlayer::BlockPlayer (Session& sessionToUse, const char* phaseNameToReport)
    : session (sessionToUse), phaseName (phaseNameToReport)
{
}

void Session::noteChange (int parameterIndex, float normalisedValue) noexcept
{
    lastChangedValue.store (normalisedValue);
    lastChangedParameter.store (parameterIndex);
}

juce::String Session::describeLastChange() const
{
    const auto index = lastChangedParameter.load();
    // Covers the initial -1 before any change, as well as a session without parameters.
    if (parameters == nullptr || index < 0 || index >= instance->getParameters().size())
        return "none";

    const auto& parameter = *instance->getParameters()[index];
    return parameter.getName (64) + " to " + parameter.getText (lastChangedValue.load(), 64);
}

namespace
{
double threadCpuSeconds() noexcept
{
    timespec now {};
    // Counts CPU time used by this thread only, so time spent descheduled or waiting does not
    // count against the block.
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}
} // namespace

void BlockPlayer::play (juce::AudioBuffer<float>& block)
{
    // Cleared so that MIDI the plug-in wrote into the buffer does not reach the next call.
    midi.clear();
    const auto started = threadCpuSeconds();
    session.instance->processBlock (block, midi);
    checkTime (block, threadCpuSeconds() - started);
    // Counted and beaten only after processBlock returns, so a call that never returns stops the
    // beats and trips the watchdog.
    session.blocksProcessed.fetch_add (1);
    session.watchdog.beat (phaseName);
}

void BlockPlayer::checkTime (const juce::AudioBuffer<float>& block, double cpuSeconds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented code runs several times slower: its timing says nothing.
    juce::ignoreUnused (block, cpuSeconds);
#else
    const auto sampleRate = session.instance->getSampleRate();
    // Zero until the instance has been prepared, and then no allowance can be derived.
    if (sampleRate <= 0.0)
        return;

    // A 64-sample block at 48000 Hz lasts 1.33 ms but is allowed the 20 ms floor; 4096 samples at
    // 44100 Hz are allowed about 92.9 ms.
    const auto blockSeconds = block.getNumSamples() / sampleRate;
    if (cpuSeconds <= juce::jmax (blockSeconds, shortestAllowedSeconds))
        return;

    const auto* codec = session.parameters != nullptr ? session.parameters->codec : nullptr;
    session.failures.add ("a block of " + juce::String (block.getNumSamples()) + " samples at " + juce::String (sampleRate) + " Hz took " + juce::String (1000.0 * cpuSeconds, 2) + " ms for " + juce::String (1000.0 * blockSeconds, 2) + " ms of audio, codec " + (codec != nullptr ? codec->getCurrentValueAsText() : juce::String ("unknown")) + ", last change: " + session.describeLastChange());
#endif
}
} // namespace fuzz
