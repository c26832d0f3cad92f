#include "FuzzHarness.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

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
/** Runs the message loop on this (the message) thread for a while: timers, latency updates. */
void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

constexpr double sampleRates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0,
                                   48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr int largestBlock = 4096;

/** Bytes at the end of a state written by JUCE's VST3 client that belong to the client itself: its
    private section's length and the marker "JUCEPrivateData". JUCE 7's client reads that length
    unchecked and reads the section from wherever it points, before the plug-in's code runs, so a
    damaged length crashes any plug-in built with it. Damage is aimed at what the plug-in reads. */
int wrapperTrailerSize (const juce::MemoryBlock& state)
{
    static constexpr char marker[] = "JUCEPrivateData";
    constexpr auto markerLength = sizeof (marker) - 1;
    constexpr auto trailerSize = sizeof (juce::int64) + markerLength;

    if (state.getSize() < trailerSize || std::memcmp (static_cast<const char*> (state.getData()) + state.getSize() - markerLength, marker, markerLength) != 0)
        return 0;

    return (int) trailerSize;
}

/** After a block with non-finite input, how much finite input the output may take to be finite again. */
constexpr double recoverySeconds = 1.0;

/** Below this RMS a loud noise input counts as gone for good (about -80 dBFS). */
constexpr float silenceRms = 1.0e-4f;

/** No block and no state operation for this long is a hang. Generous: sanitizer builds are slow. */
constexpr int hangSeconds = 180;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Failures from any thread; the first few are printed as they happen. */
class FailureLog
{
public:
    void add (const juce::String& message)
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (count++ < 20)
        {
            std::printf ("FAIL: %s\n", message.toRawUTF8());
            std::fflush (stdout);
        }
    }

    int getCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return count;
    }

private:
    mutable std::mutex mutex;
    int count = 0;
};

/** Ends the process when neither a block nor a state operation finished for hangSeconds. */
class Watchdog
{
public:
    explicit Watchdog (juce::int64 seedToReport) : seed (seedToReport), thread ([this] { watch(); }) {}

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void beat (const char* phaseName) noexcept
    {
        phase.store (phaseName);
        beats.fetch_add (1);
    }

private:
    void watch()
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

    const juce::int64 seed;
    std::atomic<const char*> phase { "start" };
    std::atomic<long> beats { 0 };
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

/** A transport that tells whatever the audio thread last made up, including nonsense. */
class FuzzPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void scramble (juce::Random& rng, int numSamples, double sampleRate)
    {
        const auto roll = rng.nextInt (100);

        if (roll < 20)
        {
            position = {};
            return;
        }

        PositionInfo info;
        const double oddValues[] = { 0.0, -1.0, 1.0e300, -1.0e300, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity() };
        const auto odd = [&] { return oddValues[rng.nextInt ((int) std::size (oddValues))]; };

        if (roll < 90)
        {
            bpm = rng.nextInt (10) == 0 ? 20.0 + 280.0 * rng.nextDouble() : bpm;
            ppq += (double) numSamples / sampleRate * bpm / 60.0;
            info.setBpm (bpm);
            info.setPpqPosition (ppq);
            info.setIsPlaying (true);
        }
        else
        {
            if (rng.nextBool())
                info.setBpm (odd());
            if (rng.nextBool())
                info.setPpqPosition (odd());
        }

        position = info;
    }

private:
    juce::Optional<PositionInfo> position;
    double bpm = 120.0, ppq = 0.0;
};

/** The parameters the harness needs to find by what a host shows. */
struct Parameters
{
    explicit Parameters (juce::AudioProcessor& instance)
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

    bool isComplete() const { return codec != nullptr && packetLoss != nullptr && ! bypasses.isEmpty(); }

    int getNumCodecs() const { return juce::jmax (2, codec->getNumSteps()); }

    void selectCodec (int index) const
    {
        codec->setValueNotifyingHost ((float) index / (float) (getNumCodecs() - 1));
    }

    juce::Array<juce::AudioProcessorParameter*> all, bypasses;
    juce::AudioProcessorParameter* codec = nullptr;
    juce::AudioProcessorParameter* packetLoss = nullptr;
};

enum class InputKind
{
    silence,
    clearedBuffer,
    noise,
    dc,
    subnormal,
    beyondFullScale,
    sine,
    nonFinite
};

/** Fills the block with one kind of hostile or ordinary input; returns whether every sample is finite. */
bool fillInput (juce::AudioBuffer<float>& block, InputKind kind, juce::Random& rng, double& sinePhase)
{
    const auto numSamples = block.getNumSamples();
    const auto numChannels = block.getNumChannels();

    switch (kind)
    {
        case InputKind::silence:
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::clear (block.getWritePointer (ch), numSamples);
            return true;

        case InputKind::clearedBuffer:
            block.clear();
            return true;

        case InputKind::noise:
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, 2.0f * rng.nextFloat() - 1.0f);
            return true;

        case InputKind::dc:
        {
            const auto level = rng.nextBool() ? (rng.nextBool() ? 1.0f : -1.0f) : 2.0f * rng.nextFloat() - 1.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), level, numSamples);
            return true;
        }

        case InputKind::subnormal:
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, std::numeric_limits<float>::denorm_min() * (float) (rng.nextInt (1000) - 500));
            return true;

        case InputKind::beyondFullScale:
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, rng.nextBool() ? 10.0f : -10.0f);
            return true;

        case InputKind::sine:
            for (int i = 0; i < numSamples; ++i)
            {
                const auto value = 0.7f * (float) std::sin (sinePhase);
                sinePhase = std::fmod (sinePhase + 0.0575, juce::MathConstants<double>::twoPi);
                for (int ch = 0; ch < numChannels; ++ch)
                    block.setSample (ch, i, value);
            }
            return true;

        case InputKind::nonFinite:
        {
            const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity() };

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto wholeChannel = rng.nextInt (4) == 0;
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (ch, i, wholeChannel || rng.nextInt (8) == 0 ? poison[rng.nextInt (3)] : 2.0f * rng.nextFloat() - 1.0f);
            }

            // A one-sample block must still carry a bad sample.
            block.setSample (rng.nextInt (numChannels), rng.nextInt (numSamples), poison[rng.nextInt (3)]);
            return false;
        }
    }

    return true;
}

InputKind drawInputKind (juce::Random& rng)
{
    const auto roll = rng.nextInt (100);

    if (roll < 10)
        return InputKind::silence;
    if (roll < 15)
        return InputKind::clearedBuffer;
    if (roll < 35)
        return InputKind::noise;
    if (roll < 45)
        return InputKind::dc;
    if (roll < 55)
        return InputKind::subnormal;
    if (roll < 65)
        return InputKind::beyondFullScale;
    if (roll < 90)
        return InputKind::sine;
    return InputKind::nonFinite;
}

bool isFinite (const juce::AudioBuffer<float>& block)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (block.getSample (ch, i)))
                return false;
    return true;
}

float normalisedValueFor (juce::Random& rng)
{
    const auto roll = rng.nextInt (10);
    return roll == 0 ? 0.0f : roll == 1 ? 1.0f
                                        : rng.nextFloat();
}

bool setLayout (juce::AudioProcessor& instance, int numChannels)
{
    auto layout = instance.getBusesLayout();
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.getChannelSet (true, 0) = set;
    layout.getChannelSet (false, 0) = set;
    return instance.setBusesLayout (layout);
}

/** Where a check failed, for the failure message. */
struct Setup
{
    int episode = 0;
    double sampleRate = 48000.0;
    int maximumBlock = 512;
    int numChannels = 2;

    juce::String describe() const
    {
        return "episode " + juce::String (episode) + " (" + juce::String (sampleRate, 0) + " Hz, " + juce::String (numChannels) + " ch, prepared for " + juce::String (maximumBlock) + " samples)";
    }
};

/** The plug-in's XML inside a state, as text: the saved value of every parameter. */
juce::String pluginStateText (const Target& target, const juce::MemoryBlock& instanceState)
{
    const auto pluginState = target.unwrapPluginState (instanceState);

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize()))
        return xml->toString();

    return {};
}

/** Every parameter as shown, and as set (the plain value where the parameter has a range). */
struct ParameterSnapshot
{
    juce::StringArray texts;
    juce::Array<float> values;
};

ParameterSnapshot snapshot (const Parameters& parameters)
{
    ParameterSnapshot result;

    for (auto* parameter : parameters.all)
    {
        // A switch keeps whatever normalised value it was sent; its setting is the snapped one.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        result.values.add (ranged != nullptr ? ranged->convertFrom0to1 (parameter->getValue()) : parameter->getValue());
        result.texts.add (parameter->getText (parameter->getValue(), 100));
    }

    return result;
}

class Harness
{
public:
    Harness (const Target& targetToUse, const Options& optionsToUse)
        : target (targetToUse), options (optionsToUse), watchdog (options.seed)
    {
    }

    int run()
    {
        std::printf ("fuzz: seed %lld, %.1f s (replay with --seed %lld)\n", (long long) options.seed,
                     options.seconds, (long long) options.seed);
        std::fflush (stdout);

        juce::String error;
        instance = target.createInstance (error);

        if (instance == nullptr)
        {
            failures.add ("could not create the plug-in: " + error);
            return 1;
        }

        parameters = std::make_unique<Parameters> (*instance);
        instance->getStateInformation (defaultState);

        if (! parameters->isComplete())
        {
            failures.add ("the plug-in does not show the Codec, Packet Loss and Bypass parameters");
            return 1;
        }

        instance->setPlayHead (&playHead);
        const auto start = Clock::now();

        for (int episode = 0; secondsSince (start) < options.seconds && failures.getCount() == 0; ++episode)
            runEpisode (episode, options.seconds - secondsSince (start));

        instance->releaseResources();

        if (failures.getCount() == 0)
            checkFreshInstanceRestores (lastGoodState, "final state");

        instance->setPlayHead (nullptr);
        instance.reset();

        std::printf ("fuzz: %d episodes, %lld blocks (%lld with non-finite input), %d state operations (%d hostile), "
                     "%d state round trips, %d recovery probes, %d failure(s); seed %lld\n",
                     episodes, (long long) blocksProcessed.load(), (long long) nonFiniteBlocks.load(), stateOperations,
                     hostileStates, roundTrips, recoveryProbes, failures.getCount(), (long long) options.seed);
        return failures.getCount() == 0 ? 0 : 1;
    }

private:
    void runEpisode (int episode, double secondsLeft)
    {
        ++episodes;
        juce::Random rng (options.seed * 1000003 + episode);
        watchdog.beat ("prepare");

        Setup setup;
        setup.episode = episode;
        setup.numChannels = rng.nextBool() ? 2 : 1;
        setup.sampleRate = drawSampleRate (rng);
        setup.maximumBlock = drawBlockSize (rng, largestBlock);

        instance->releaseResources();

        if (! setLayout (*instance, setup.numChannels))
        {
            failures.add (setup.describe() + ": the plug-in refused a " + juce::String (setup.numChannels) + "-channel layout");
            return;
        }

        instance->setNonRealtime (rng.nextInt (4) == 0);
        prepare (setup);

        // Hosts prepare again without releasing, sometimes with other settings.
        if (rng.nextInt (3) == 0)
        {
            if (rng.nextBool())
                setup.sampleRate = drawSampleRate (rng);
            setup.maximumBlock = drawBlockSize (rng, largestBlock);
            prepare (setup);
        }

        pumpMessages (2);

        const auto episodeSeconds = juce::jmin (secondsLeft, 0.2 + 0.8 * rng.nextDouble());
        playWithAutomation (setup, rng.nextInt(), episodeSeconds);

        if (failures.getCount() > 0)
            return;

        checkStateRoundTrip (setup, rng);

        if (setup.maximumBlock >= 32 && failures.getCount() == 0)
            probeRecovery (setup, episode % parameters->getNumCodecs(), rng);

        if (rng.nextInt (4) == 0 && failures.getCount() == 0)
            checkFreshInstanceRestores (lastGoodState, setup.describe());

        const auto latency = instance->getLatencySamples();

        if (latency < 0 || latency > (int) setup.sampleRate)
            failures.add (setup.describe() + ": reported latency " + juce::String (latency) + " samples");
    }

    static double drawSampleRate (juce::Random& rng)
    {
        if (rng.nextInt (4) == 0)
            return 8000.0 + (double) rng.nextInt (184001);
        return sampleRates[rng.nextInt ((int) std::size (sampleRates))];
    }

    static int drawBlockSize (juce::Random& rng, int largest)
    {
        const auto roll = rng.nextInt (10);

        if (roll < 3)
            return juce::jmin (largest, 1 << rng.nextInt (13));
        if (roll < 4)
            return juce::jmin (largest, 1 + rng.nextInt (8));
        return 1 + rng.nextInt (largest);
    }

    void prepare (const Setup& setup)
    {
        target.prepare (*instance, setup.sampleRate, setup.maximumBlock);
    }

    int drawPlayBlockSize (juce::Random& rng, const Setup& setup) const
    {
        if (target.allowBlocksBeyondPreparedMaximum && rng.nextInt (5) == 0)
            return drawBlockSize (rng, largestBlock);
        return drawBlockSize (rng, setup.maximumBlock);
    }

    /** The audio thread plays random blocks while a second thread automates every parameter and the
        message thread saves, restores and feeds hostile states. */
    void playWithAutomation (const Setup& setup, int seed, double seconds)
    {
        std::atomic<bool> audioDone { false }, stopAutomation { false };
        std::atomic<int> blocksStarted { 0 };

        std::thread audio ([&] {
            juce::Random rng (seed);
            juce::AudioBuffer<float> storage (2, largestBlock);
            juce::MidiBuffer midi;
            double sinePhase = 0.0;
            auto finiteSamplesSinceBadInput = std::numeric_limits<juce::int64>::max() / 2;
            const auto recoverySamples = (juce::int64) (recoverySeconds * setup.sampleRate);
            const auto start = Clock::now();

            for (int blockIndex = 0; secondsSince (start) < seconds && failures.getCount() == 0; ++blockIndex)
            {
                const auto numSamples = drawPlayBlockSize (rng, setup);
                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), setup.numChannels, numSamples);
                const auto inputIsFinite = fillInput (block, drawInputKind (rng), rng, sinePhase);

                if (! inputIsFinite)
                {
                    finiteSamplesSinceBadInput = 0;
                    nonFiniteBlocks.fetch_add (1);
                }

                playHead.scramble (rng, numSamples, setup.sampleRate);
                blocksStarted.fetch_add (1);
                midi.clear();
                instance->processBlock (block, midi);
                blocksProcessed.fetch_add (1);
                watchdog.beat ("processBlock with automation");

                if (inputIsFinite && ! isFinite (block) && finiteSamplesSinceBadInput >= recoverySamples)
                    failures.add (setup.describe() + ", block " + juce::String (blockIndex) + " of " + juce::String (numSamples) + " samples: non-finite output from finite input");

                if (inputIsFinite)
                    finiteSamplesSinceBadInput += numSamples;
            }

            audioDone.store (true);
        });

        std::thread automation ([&] {
            juce::Random rng (seed ^ 0x5bd1e995);
            int handled = 0;
            int nextCodecSwitch = 1 + rng.nextInt (4);

            while (! stopAutomation.load())
            {
                const auto started = blocksStarted.load();

                if (started == handled)
                {
                    std::this_thread::sleep_for (std::chrono::microseconds (50));
                    continue;
                }

                handled = started;

                for (int changes = rng.nextInt (4); --changes >= 0;)
                    parameters->all[rng.nextInt (parameters->all.size())]->setValueNotifyingHost (normalisedValueFor (rng));

                if (handled >= nextCodecSwitch)
                {
                    parameters->selectCodec (rng.nextInt (parameters->getNumCodecs()));
                    nextCodecSwitch = handled + 1 + rng.nextInt (5);
                }
            }
        });

        juce::Random rng (seed + 17);

        while (! audioDone.load())
        {
            pumpMessages (5);

            if (rng.nextInt (3) == 0)
                runStateOperation (setup, rng);
        }

        audio.join();
        stopAutomation.store (true);
        automation.join();
    }

    /** What a host or a damaged project file hands to the plug-in as its state. */
    void runStateOperation (const Setup& setup, juce::Random& rng)
    {
        ++stateOperations;
        watchdog.beat ("state operation");

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        const auto roll = rng.nextInt (100);

        if (roll < 40)
        {
            instance->setStateInformation (saved.getData(), (int) saved.getSize());
            return;
        }

        ++hostileStates;
        const auto pluginState = target.unwrapPluginState (saved);
        const auto kind = rng.nextInt (11);
        juce::MemoryBlock hostile;

        switch (kind)
        {
            case 0:
                hostile.setSize ((size_t) rng.nextInt (4096));
                rng.fillBitsRandomly (hostile.getData(), hostile.getSize());
                break;
            case 1:
                break;
            case 2:
                hostile.append (pluginState.getData(), (size_t) rng.nextInt ((int) pluginState.getSize()));
                break;
            case 3:
            {
                hostile = pluginState;
                const auto flippable = (int) hostile.getSize() - wrapperTrailerSize (hostile);
                for (int flips = 1 + rng.nextInt (8); flippable > 0 && --flips >= 0;)
                    static_cast<char*> (hostile.getData())[rng.nextInt (flippable)] ^= (char) (1 + rng.nextInt (255));
                break;
            }
            default:
                hostile = craftedState (pluginState, kind, rng);
                break;
        }

        // An empty state also goes in as nothing at all, as some hosts send it.
        if (kind == 1 && rng.nextBool())
            instance->setStateInformation (nullptr, 0);
        else
        {
            const auto wrapped = target.wrapPluginState (*instance, hostile);
            instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
        }

        for (auto* parameter : parameters->all)
        {
            const auto value = parameter->getValue();

            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                failures.add (setup.describe() + ": after a hostile state (kind " + juce::String (kind) + ") parameter '" + parameter->getName (100) + "' holds the normalised value " + juce::String (value));
        }
    }

    /** States with a well-formed wrapper and a hostile XML inside. */
    static juce::MemoryBlock craftedState (const juce::MemoryBlock& pluginState, int kind, juce::Random& rng)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());

        if (xml == nullptr)
            xml = std::make_unique<juce::XmlElement> ("PARAMETERS");

        switch (kind)
        {
            case 4:
                xml->setTagName (rng.nextBool() ? "NOT_OUR_STATE" : "VST3PluginState");
                break;

            case 5:
            {
                // Out-of-range, non-numeric and non-finite values, missing and duplicate entries.
                const char* values[] = { "1e30", "-1e30", "nan", "-nan", "inf", "-inf", "1e999", "abc", "", " 7 ", "0x10", "3.5e", "-0" };
                for (auto* param : xml->getChildIterator())
                {
                    const auto roll = rng.nextInt (6);
                    if (roll < 3)
                        param->setAttribute ("value", values[rng.nextInt ((int) std::size (values))]);
                    else if (roll == 3)
                        param->setAttribute ("value", (rng.nextDouble() - 0.5) * std::pow (10.0, rng.nextInt (12)));
                    else if (roll == 4)
                        param->removeAttribute ("value");
                }
                if (auto* first = xml->getFirstChildElement(); first != nullptr && rng.nextBool())
                    xml->addChildElement (new juce::XmlElement (*first));
                break;
            }

            case 6:
            {
                // A huge state: tens of thousands of unknown and repeated entries.
                for (int i = 0; i < 20000 + rng.nextInt (30000); ++i)
                {
                    auto* param = xml->createNewChildElement ("PARAM");
                    param->setAttribute ("id", rng.nextBool() ? juce::String ("unknown" + juce::String (i)) : juce::String ("mix"));
                    param->setAttribute ("value", rng.nextDouble() * 200.0 - 50.0);
                }
                xml->setAttribute ("padding", juce::String::repeatedString ("x", 1 << 20));
                break;
            }

            case 7:
            {
                // Deep nesting, written as text: building it as elements would itself recurse.
                const auto depth = 10000 + rng.nextInt (200000);
                juce::MemoryOutputStream text;
                text << "<PARAMETERS>";
                for (int i = 0; i < depth; ++i)
                    text << "<PARAM id=\"mix\" value=\"50\">";
                for (int i = 0; i < depth; ++i)
                    text << "</PARAM>";
                text << "</PARAMETERS>";
                return xmlTextAsState (text.toString());
            }

            case 8:
                xml->setTagName ("parameters");
                break;

            case 9:
                // Text the XML parser must refuse, in a well-formed wrapper.
                return xmlTextAsState ("<PARAMETERS><PARAM id=\"codec\" value=\"3\"></PARAMETERS");

            default:
                xml->deleteAllChildElements();
                break;
        }

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    /** The binary form copyXmlToBinary writes, for XML text that may not parse. */
    static juce::MemoryBlock xmlTextAsState (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    void processSerially (const Setup& setup, int numBlocks, juce::Random& rng)
    {
        juce::AudioBuffer<float> block (setup.numChannels, setup.maximumBlock);
        juce::MidiBuffer midi;
        double sinePhase = 0.0;

        for (int i = 0; i < numBlocks; ++i)
        {
            fillInput (block, rng.nextBool() ? InputKind::sine : InputKind::noise, rng, sinePhase);
            midi.clear();
            instance->processBlock (block, midi);
            blocksProcessed.fetch_add (1);
            watchdog.beat ("processBlock");
        }
    }

    /** Once automation stops, a saved state restored over other settings gives back every parameter
        and saves again to the very same values. */
    void checkStateRoundTrip (const Setup& setup, juce::Random& rng)
    {
        ++roundTrips;
        watchdog.beat ("state round trip");

        // A host keeps processing after the automation ends; that is how the last values arrive.
        processSerially (setup, 4, rng);
        pumpMessages (20);

        // JUCE's VST3 hosting parks a value set off the message thread and replays it at its next
        // flush: a 60 Hz timer, or the next state save or restore, even over a newer value set on
        // the message thread. A throw-away save flushes what the automation thread left parked, so
        // it cannot land on top of the values set below.
        juce::MemoryBlock flushParkedValues;
        instance->getStateInformation (flushParkedValues);

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        const auto savedText = pluginStateText (target, saved);

        // A host's own view of the values can lag behind the plug-in's: JUCE's VST3 hosting keeps
        // a cached value per parameter and re-reads the plug-in's only when it restores a state or
        // the plug-in asks it to, asynchronously. Restoring the state just saved aligns the view
        // with what the state holds without changing the plug-in, so the snapshot is what the
        // state must give back. In process, the view is the plug-in's own and this changes nothing.
        instance->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto before = snapshot (*parameters);

        if (savedText.isEmpty())
        {
            failures.add (setup.describe() + ": the saved state holds no readable parameter XML");
            return;
        }

        for (auto* parameter : parameters->all)
            parameter->setValueNotifyingHost (rng.nextFloat());

        processSerially (setup, 2, rng);
        pumpMessages (20);

        instance->setStateInformation (saved.getData(), (int) saved.getSize());
        processSerially (setup, 2, rng);
        pumpMessages (20);

        compareWithSaved (*parameters, before, setup.describe() + ", restored over other settings");

        juce::MemoryBlock savedAgain;
        instance->getStateInformation (savedAgain);

        if (pluginStateText (target, savedAgain) != savedText)
            failures.add (setup.describe() + ": a restored state saves different values:\n  before: " + savedText + "\n  after:  " + pluginStateText (target, savedAgain));

        lastGoodState = saved;
        lastGoodSnapshot = before;
    }

    void compareWithSaved (const Parameters& restored, const ParameterSnapshot& before, const juce::String& where)
    {
        const auto after = snapshot (restored);

        for (int i = 0; i < juce::jmin (before.texts.size(), after.texts.size()); ++i)
        {
            const auto name = restored.all[i]->getName (100);

            if (after.texts[i] != before.texts[i])
                failures.add (where + ": parameter '" + name + "' shows '" + after.texts[i] + "' instead of '" + before.texts[i] + "'");
            else if (target.valuesAreThePluginsOwn && after.values[i] != before.values[i])
                failures.add (where + ": parameter '" + name + "' holds " + juce::String (after.values[i], 9) + " instead of " + juce::String (before.values[i], 9));
        }
    }

    /** A project reopened: the state goes into a newly created instance. */
    void checkFreshInstanceRestores (const juce::MemoryBlock& state, const juce::String& where)
    {
        if (state.isEmpty())
            return;

        watchdog.beat ("fresh instance");
        juce::String error;
        auto fresh = target.createInstance (error);

        if (fresh == nullptr)
        {
            failures.add ("could not create a second instance: " + error);
            return;
        }

        fresh->setStateInformation (state.getData(), (int) state.getSize());
        pumpMessages (20);

        const Parameters freshParameters (*fresh);
        compareWithSaved (freshParameters, lastGoodSnapshot, where + ", restored into a new instance");

        juce::MemoryBlock savedAgain;
        fresh->getStateInformation (savedAgain);

        if (pluginStateText (target, savedAgain) != pluginStateText (target, state))
            failures.add (where + ": a new instance saves other values than the state it was given");
    }

    /** One block with non-finite samples, then loud noise: within a second the output must be finite
        again, and the codec must not have gone silent for good. */
    void probeRecovery (const Setup& setup, int codecIndex, juce::Random& rng)
    {
        ++recoveryProbes;
        watchdog.beat ("recovery probe");

        // Every other setting at its default, with the codec to probe: some corners of a codec's
        // range are silent by design (Opus with 2.5 ms frames at 6 kbit/s sends one-byte packets
        // that decode to silence), which says nothing about recovering from a bad block.
        instance->setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        parameters->selectCodec (codecIndex);
        parameters->packetLoss->setValueNotifyingHost (0.0f);
        for (auto* bypass : parameters->bypasses)
            bypass->setValueNotifyingHost (0.0f);

        const auto blockSize = juce::jmin (setup.maximumBlock, 512);
        const auto where = setup.describe() + ", codec index " + juce::String (codecIndex) + " in blocks of " + juce::String (blockSize);
        juce::AudioBuffer<float> block (setup.numChannels, blockSize);
        juce::MidiBuffer midi;
        double sinePhase = 0.0;

        // Settle on the new codec first.
        processSerially ({ setup.episode, setup.sampleRate, blockSize, setup.numChannels }, 2, rng);

        fillInput (block, InputKind::nonFinite, rng, sinePhase);
        instance->processBlock (block, midi);

        const auto recoverySamples = (int) (recoverySeconds * setup.sampleRate);
        const auto measuredSamples = (int) (0.25 * setup.sampleRate);
        double sumOfSquares = 0.0;
        int measured = 0;

        for (int played = 0; played < recoverySamples + measuredSamples; played += blockSize)
        {
            for (int ch = 0; ch < setup.numChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, rng.nextFloat() - 0.5f);

            midi.clear();
            instance->processBlock (block, midi);
            blocksProcessed.fetch_add (1);
            watchdog.beat ("recovery probe");

            if (played + blockSize > recoverySamples && ! isFinite (block))
            {
                failures.add (where + ": output still not finite " + juce::String (recoverySeconds) + " s after one non-finite block");
                return;
            }

            if (played >= recoverySamples)
            {
                for (int ch = 0; ch < setup.numChannels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        sumOfSquares += juce::square ((double) block.getSample (ch, i));
                measured += blockSize * setup.numChannels;
            }
        }

        const auto rms = (float) std::sqrt (sumOfSquares / juce::jmax (1, measured));

        if (rms < silenceRms)
            failures.add (where + ": output silent (RMS " + juce::String (rms) + ") a second after one non-finite block, on loud noise");
    }

    const Target& target;
    const Options& options;
    Watchdog watchdog;
    FailureLog failures;
    FuzzPlayHead playHead;
    std::unique_ptr<juce::AudioProcessor> instance;
    std::unique_ptr<Parameters> parameters;
    juce::MemoryBlock lastGoodState, defaultState;
    ParameterSnapshot lastGoodSnapshot;

    std::atomic<juce::int64> blocksProcessed { 0 }, nonFiniteBlocks { 0 };
    int episodes = 0, stateOperations = 0, hostileStates = 0, roundTrips = 0, recoveryProbes = 0;
};
} // namespace

bool parseOptions (const juce::StringArray& arguments, Options& options, juce::String& error)
{
    options.seed = juce::Time::currentTimeMillis() % 1000000000;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto value = arguments[i + 1].trim();

        if (argument == "--seconds" && value.containsOnly ("0123456789.") && value.getDoubleValue() > 0.0)
            options.seconds = value.getDoubleValue();
        else if (argument == "--seed" && value.isNotEmpty() && value.containsOnly ("0123456789"))
            options.seed = value.getLargeIntValue();
        else
        {
            error = "usage: [--seconds N] [--seed S]; '" + argument + "' not understood";
            return false;
        }

        ++i;
    }

    return true;
}

int run (const Target& target, const Options& options)
{
    return Harness (target, options).run();
}
} // namespace fuzz
