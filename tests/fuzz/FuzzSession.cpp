#include "FuzzSession.h"
#include "FuzzInputs.h"

#include <cstdio>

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
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

void FailureLog::add (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (mutex);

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

Watchdog::Watchdog (juce::int64 seedToReport) : seed (seedToReport), thread ([this] { watch(); }) {}

Watchdog::~Watchdog()
{
    {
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

void BlockPlayer::play (juce::AudioBuffer<float>& block)
{
    midi.clear();
    session.instance->processBlock (block, midi);
    session.blocksProcessed.fetch_add (1);
    session.watchdog.beat (phaseName);
}
} // namespace fuzz
