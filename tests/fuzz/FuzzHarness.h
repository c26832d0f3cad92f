#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/**
    A seeded, time-bounded abuse run of the plug-in, the way careless hosts and validators treat
    it: automation from a second thread while the audio thread processes, random block sizes,
    sample rates, layouts and prepare/release orders, hostile input samples and hostile saved
    states. The same code drives the built VST3 bundle and, in process, the plug-in's own class.
*/
namespace fuzz
{
/** How the harness reaches the plug-in. */
struct Target
{
    /** A fresh instance with default settings, or nullptr with a reason. */
    std::function<std::unique_ptr<juce::AudioProcessor> (juce::String& error)> createInstance;

    /** Prepares the instance as its host would. */
    std::function<void (juce::AudioProcessor& instance, double sampleRate, int maximumBlockSize)> prepare;

    /** Turns the plug-in's own state bytes into what the instance's setStateInformation takes. */
    std::function<juce::MemoryBlock (juce::AudioProcessor& instance, const juce::MemoryBlock& pluginState)> wrapPluginState;

    /** The plug-in's own state bytes inside what the instance's getStateInformation wrote. */
    std::function<juce::MemoryBlock (const juce::MemoryBlock& instanceState)> unwrapPluginState;

    /** Whether blocks may be longer than the largest block the instance was prepared for. */
    bool allowBlocksBeyondPreparedMaximum = false;

    /** Whether the parameters' values are the plug-in's own (in process), so that a restored state
        must give them back to the bit; a host's view holds the unsnapped values it sent. */
    bool valuesAreThePluginsOwn = false;
};

struct Options
{
    juce::int64 seed = 0;
    double seconds = 5.0;
};

/** Reads --seconds N and --seed S; a run without --seed draws one from the clock. */
bool parseOptions (const juce::StringArray& arguments, Options& options, juce::String& error);

/** Runs the harness until the time is up or a check fails; prints the seed, what failed and a
    summary. Returns the process exit code: 0 when every check held. */
int run (const Target& target, const Options& options);
} // namespace fuzz
