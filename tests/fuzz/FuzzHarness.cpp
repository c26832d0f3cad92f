/*
 * Drives a plug-in instance through timed episodes to catch non-finite output, broken state
 * handling and bad latency. run creates the instance and keeps its default state, then loops
 * episodes. Each episode prepares at random settings, then plays blocks on an audio thread while a
 * second thread automates parameters and the calling thread pumps messages and runs state
 * operations. Afterwards come a state round trip, a recovery probe and sometimes a fresh-instance
 * restore. Every check adds to the Session's failure list, and any failure stops further episodes.
 */
#include "FuzzHarness.h"
#include "FuzzInputs.h"
#include "FuzzSession.h"
#include "HostileStates.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace fuzz
{
namespace
{
/** After a block with non-finite input, how much finite input the output may take to be finite again. */
constexpr double recoverySeconds = 1.0;
// How long the recovery probe plays noise on the newly selected codec, in real time, before its
// non-finite block.
constexpr double settleSeconds = 0.25;

/** Below this RMS a loud noise input counts as gone for good (about -80 dBFS). */
constexpr float silenceRms = 1.0e-4f;

// False at the first NaN or infinity in any channel.
bool isFinite (const juce::AudioBuffer<float>& block)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (! std::isfinite (block.getSample (ch, i)))
                return false;
    return true;
}

// One draw in ten is exactly 0 and one in ten exactly 1, so the ends of each range come up far
// more often than a uniform draw would give; the rest fall in [0, 1).
float normalisedValueFor (juce::Random& rng)
{
    const auto roll = rng.nextInt (10);
    return roll == 0 ? 0.0f : roll == 1 ? 1.0f
                                        : rng.nextFloat();
}

/** Episodes one after another until the time is up or a check fails. Each episode prepares the
    instance afresh, plays with automation and state operations, then runs the checks that need
    the automation stopped. */
class Harness
{
public:
    // Members are built in declaration order, so options exists before session takes its seed and
    // session before states is built on it.
    Harness (const Target& targetToUse, const Options& optionsToUse)
        : options (optionsToUse), session (targetToUse, options.seed), states (session)
    {
    }

    int run()
    {
        std::printf ("fuzz: seed %lld, %.1f s (replay with --seed %lld)\n", (long long) options.seed,
                     options.seconds, (long long) options.seed);
        std::fflush (stdout);

        juce::String error;
        // On failure the instance is null and error says why.
        session.instance = session.target.createInstance (error);

        if (session.instance == nullptr)
        {
            session.failures.add ("could not create the plug-in: " + error);
            return 1;
        }

        session.parameters = std::make_unique<Parameters> (*session.instance);
        // Saved before any episode changes a parameter; probeRecovery restores it to start from
        // defaults.
        session.instance->getStateInformation (defaultState);

        if (! session.parameters->isComplete())
        {
            session.failures.add ("the plug-in does not show the Codec, Packet Loss and Bypass parameters");
            return 1;
        }

        // The play head lives in the harness and is scrambled before each block; it is detached at
        // the end before the instance is destroyed.
        session.instance->setPlayHead (&playHead);
        const auto start = Clock::now();

        // Each episode gets the time still left; the loop ends when time runs out or at the first
        // failure.
        for (int episode = 0; secondsSince (start) < options.seconds && session.failures.getCount() == 0; ++episode)
            runEpisode (episode, options.seconds - secondsSince (start));

        // Released before the final check, so the fresh-instance restore compares against an idle
        // instance.
        session.instance->releaseResources();

        if (session.failures.getCount() == 0)
            states.checkFreshInstanceRestores ("final state");

        session.instance->setPlayHead (nullptr);
        session.instance.reset();

        const auto& stateCounts = states.getCounts();
        std::printf ("fuzz: %d episodes, %lld blocks (%lld with non-finite input), %d state operations (%d hostile), "
                     "%d state round trips, %d recovery probes, %d failure(s); seed %lld\n",
                     episodes, (long long) session.blocksProcessed.load(), (long long) nonFiniteBlocks.load(), stateCounts.operations,
                     stateCounts.hostile, stateCounts.roundTrips, recoveryProbes, session.failures.getCount(), (long long) options.seed);
        // The exit status is 0 only when no check failed.
        return session.failures.getCount() == 0 ? 0 : 1;
    }

private:
    void runEpisode (int episode, double secondsLeft)
    {
        ++episodes;
        // Each episode's random draws depend only on the seed and the episode number.
        juce::Random rng (options.seed * 1000003 + episode);

        Setup setup;
        setup.episode = episode;

        if (! prepareEpisode (setup, rng))
            return;

        // Between 0.2 and 1.0 s of play, cut short by the time left.
        const auto episodeSeconds = juce::jmin (secondsLeft, 0.2 + 0.8 * rng.nextDouble());
        playWithAutomation (setup, rng.nextInt(), episodeSeconds);

        if (session.failures.getCount() > 0)
            return;

        states.checkRoundTrip (setup, rng);

        // Probes only when the largest block is at least 32 samples. The codec cycles with the
        // episode number: with four codecs, episode 6 probes index 2.
        if (setup.maximumBlock >= 32 && session.failures.getCount() == 0)
            probeRecovery (setup, episode % session.parameters->getNumCodecs(), rng);

        // One episode in four also checks that a fresh instance restores the current state.
        if (rng.nextInt (4) == 0 && session.failures.getCount() == 0)
            states.checkFreshInstanceRestores (setup.describe());

        const auto latency = session.instance->getLatencySamples();

        // A reported latency must be between zero and one second's worth of samples at the
        // episode's rate.
        if (latency < 0 || latency > (int) setup.sampleRate)
            session.failures.add (setup.describe() + ": reported latency " + juce::String (latency) + " samples");
    }

    /** Releases, sets a random layout and prepares at a random rate and largest block, now and
        then twice without a release in between, as hosts do. Fills in the setup it ends with. */
    bool prepareEpisode (Setup& setup, juce::Random& rng)
    {
        // Marks progress for the watchdog before a step that can hang.
        session.watchdog.beat ("prepare");

        setup.numChannels = drawNumChannels (rng);
        setup.sampleRate = drawSampleRate (rng);
        setup.maximumBlock = drawBlockSize (rng, largestBlock);

        // Released before the layout changes, as a host must do.
        session.instance->releaseResources();

        if (! setLayout (*session.instance, setup.numChannels))
        {
            session.failures.add (setup.describe() + ": the plug-in refused a " + juce::String (setup.numChannels) + "-channel layout");
            return false;
        }

        // One episode in four runs in non-realtime mode.
        session.instance->setNonRealtime (rng.nextInt (4) == 0);
        prepare (setup);

        // Hosts prepare again without releasing, sometimes with other settings.
        if (rng.nextInt (3) == 0)
        {
            if (rng.nextBool())
                setup.sampleRate = drawSampleRate (rng);
            setup.maximumBlock = drawBlockSize (rng, largestBlock);
            prepare (setup);
        }

        // Gives the message thread a chance to deliver anything that preparing posted.
        pumpMessages (2);
        return true;
    }

    void prepare (const Setup& setup)
    {
        session.target.prepare (*session.instance, setup.sampleRate, setup.maximumBlock);
    }

    /** The audio thread plays random blocks while a second thread automates every parameter and the
        message thread saves, restores and feeds hostile states. */
    void playWithAutomation (const Setup& setup, int seed, double seconds)
    {
        // audioDone ends the message loop; stopAutomation is set only after the audio thread has
        // joined, so automation covers every block.
        std::atomic<bool> audioDone { false }, stopAutomation { false };
        std::atomic<int> blocksStarted { 0 };

        std::thread audio ([&] {
            juce::Random rng (seed);
            juce::AudioBuffer<float> storage (2, largestBlock);
            InputGenerator inputs;
            BlockPlayer player (session, "processBlock with automation");
            // Starts far past the recovery window, so the finite-output check applies from the
            // first block, and adding block sizes cannot overflow.
            auto finiteSamplesSinceBadInput = std::numeric_limits<juce::int64>::max() / 2;
            const auto recoverySamples = (juce::int64) (recoverySeconds * setup.sampleRate);
            const auto start = Clock::now();

            for (int blockIndex = 0; secondsSince (start) < seconds && session.failures.getCount() == 0; ++blockIndex)
            {
                // Block sizes may exceed the prepared maximum when the target allows it.
                const auto numSamples = drawPlayBlockSize (rng, setup.maximumBlock, session.target.allowBlocksBeyondPreparedMaximum);
                // A view into storage with no allocation on the audio thread.
                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), setup.numChannels, numSamples);
                const auto inputIsFinite = inputs.fill (block, drawInputKind (rng), rng);

                if (! inputIsFinite)
                {
                    finiteSamplesSinceBadInput = 0;
                    nonFiniteBlocks.fetch_add (1);
                }

                playHead.scramble (rng, numSamples, setup.sampleRate);
                // Counted before play, so the automation thread can react while this block is
                // processed.
                blocksStarted.fetch_add (1);
                player.play (block);

                // Non-finite output from finite input fails only once a second of finite input has
                // followed the last non-finite block.
                if (inputIsFinite && ! isFinite (block) && finiteSamplesSinceBadInput >= recoverySamples)
                    session.failures.add (setup.describe() + ", block " + juce::String (blockIndex) + " of " + juce::String (numSamples) + " samples: non-finite output from finite input");

                if (inputIsFinite)
                    finiteSamplesSinceBadInput += numSamples;
            }

            audioDone.store (true);
        });

        std::thread automation ([&] {
            juce::Random rng (seed ^ 0x5bd1e995);
            const auto& parameters = *session.parameters;
            int handled = 0;
            int nextCodecSwitch = 1 + rng.nextInt (4);

            while (! stopAutomation.load())
            {
                // Waits until a new block has started, so parameter changes come at most once per
                // batch of blocks.
                const auto started = blocksStarted.load();

                if (started == handled)
                {
                    std::this_thread::sleep_for (std::chrono::microseconds (50));
                    continue;
                }

                handled = started;

                // Zero to three random parameter changes per batch.
                for (int changes = rng.nextInt (4); --changes >= 0;)
                {
                    auto* parameter = parameters.all[rng.nextInt (parameters.all.size())];
                    const auto value = normalisedValueFor (rng);
                    parameter->setValueNotifyingHost (value);
                    session.noteChange (parameter->getParameterIndex(), value);
                }

                // A codec switch every one to five blocks, noted with the value the parameter
                // actually holds.
                if (handled >= nextCodecSwitch)
                {
                    parameters.selectCodec (rng.nextInt (parameters.getNumCodecs()));
                    session.noteChange (parameters.codec->getParameterIndex(), parameters.codec->getValue());
                    nextCodecSwitch = handled + 1 + rng.nextInt (5);
                }
            }
        });

        // The calling thread acts as the message thread: it pumps messages and, on one turn in
        // three, runs a state operation.
        juce::Random rng (seed + 17);

        while (! audioDone.load())
        {
            pumpMessages (5);

            if (rng.nextInt (3) == 0)
                states.runStateOperation (setup, rng);
        }

        // Audio joins first; automation is stopped only after that, so it runs for the whole play.
        audio.join();
        stopAutomation.store (true);
        automation.join();
    }

    /** One block with non-finite samples, then loud noise: within a second the output must be finite
        again, and the codec must not have gone silent for good. */
    void probeRecovery (const Setup& setup, int codecIndex, juce::Random& rng)
    {
        auto& instance = *session.instance;
        auto& parameters = *session.parameters;
        ++recoveryProbes;
        session.watchdog.beat ("recovery probe");

        // Every other setting at its default, with the codec to probe: some corners of a codec's
        // range are silent by design (Opus with 2.5 ms frames at 6 kbit/s sends one-byte packets
        // that decode to silence), which says nothing about recovering from a bad block.
        instance.setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        // Packet loss and every bypass are then switched off, so the chosen codec alone shapes the
        // output.
        parameters.selectCodec (codecIndex);
        parameters.packetLoss->setValueNotifyingHost (0.0f);
        for (auto* bypass : parameters.bypasses)
            bypass->setValueNotifyingHost (0.0f);

        // At most 512 samples per block, fewer when the prepared maximum is smaller.
        const auto blockSize = juce::jmin (setup.maximumBlock, 512);
        const auto where = setup.describe() + ", codec index " + juce::String (codecIndex) + " in blocks of " + juce::String (blockSize);
        juce::AudioBuffer<float> block (setup.numChannels, blockSize);
        InputGenerator inputs;
        BlockPlayer player (session, "recovery probe");

        // Settle on the new codec first, at the pace of a real-time host, which gives the plug-in's
        // worker the time it has in a real session to build the codec in the background.
        for (int played = 0; played < (int) (settleSeconds * setup.sampleRate); played += blockSize)
        {
            inputs.fill (block, InputKind::noise, rng);
            player.play (block);
            // Sleeps one block's duration per block, the pace of a real-time host.
            std::this_thread::sleep_for (std::chrono::duration<double> (blockSize / setup.sampleRate));
        }

        // The single bad block the probe checks recovery from.
        inputs.fill (block, InputKind::nonFinite, rng);
        player.play (block);

        const auto recoverySamples = (int) (recoverySeconds * setup.sampleRate);
        const auto measuredSamples = (int) (0.25 * setup.sampleRate);
        double sumOfSquares = 0.0;
        int measured = 0;

        // Plays one second of recovery and then 0.25 s of measurement. At 48 kHz in blocks of 512,
        // recoverySamples is 48000, and the block starting at 47616 ends at 48128, so it is the
        // first one checked for finiteness.
        for (int played = 0; played < recoverySamples + measuredSamples; played += blockSize)
        {
            TestSignals::fillNoise (block, 0.5f, rng);
            player.play (block);

            // Any non-finite block that ends after the recovery window fails at once.
            if (played + blockSize > recoverySamples && ! isFinite (block))
            {
                session.failures.add (where + ": output still not finite " + juce::String (recoverySeconds) + " s after one non-finite block");
                return;
            }

            // Only blocks starting at or after the window count toward the RMS; in the 48 kHz
            // example the first starts at 48128.
            if (played >= recoverySamples)
            {
                for (int ch = 0; ch < setup.numChannels; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        sumOfSquares += juce::square ((double) block.getSample (ch, i));
                measured += blockSize * setup.numChannels;
            }
        }

        // jmax keeps the division defined if no block was measured.
        const auto rms = (float) std::sqrt (sumOfSquares / juce::jmax (1, measured));

        if (rms < silenceRms)
            session.failures.add (where + ": output silent (RMS " + juce::String (rms) + ") a second after one non-finite block, on loud noise");
    }

    const Options& options;
    FuzzPlayHead playHead;
    Session session;
    StateChecks states;
    juce::MemoryBlock defaultState;

    std::atomic<juce::int64> nonFiniteBlocks { 0 };
    int episodes = 0, recoveryProbes = 0;
};
} // namespace

// Arguments come in pairs of flag and value; any other argument fails with a usage message.
bool parseOptions (const juce::StringArray& arguments, Options& options, juce::String& error)
{
    // Without --seed the seed comes from the clock, so every run differs unless it is given.
    options.seed = juce::Time::currentTimeMillis() % 1000000000;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // JUCE's StringArray returns an empty string past the end, so a trailing flag has an empty
        // value and fails the checks below.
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

        // Skips the value that was just consumed.
        ++i;
    }

    return true;
}

// Runs a whole fuzz session and returns its exit status.
int run (const Target& target, const Options& options)
{
    return Harness (target, options).run();
}
} // namespace fuzz
