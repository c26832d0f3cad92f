/*
 * Runs the fuzz harness on the plug-in's processor created directly in this process, with no
 * plug-in format wrapper between it and the harness. main parses the command-line options, fills a
 * Target with how to create, prepare and exchange state with an instance, and returns fuzz::run's
 * result, or 2 when the options do not parse.
 */
#include "FuzzHarness.h"
#include "PluginProcessor.h"

#include <cstdio>

int main (int argc, char** argv)
{
    // The parameter tree's timers and state live on this thread's message loop.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    fuzz::Options options;
    juce::String error;

    if (! fuzz::parseOptions (juce::StringArray (argv + 1, argc - 1), options, error))
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 2;
    }

    fuzz::Target target;
    target.createInstance = [] (juce::String&) { return std::unique_ptr<juce::AudioProcessor> (createPluginFilter()); };
    // What a plug-in wrapper does before it prepares the processor.
    target.prepare = [] (juce::AudioProcessor& instance, double sampleRate, int maximumBlockSize) {
        instance.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        instance.prepareToPlay (sampleRate, maximumBlockSize);
    };
    // No wrapper adds bytes of its own here, so a state goes to and from the processor unchanged
    // in both directions.
    target.wrapPluginState = [] (juce::AudioProcessor&, const juce::MemoryBlock& state) { return state; };
    target.unwrapPluginState = [] (const juce::MemoryBlock& state) { return state; };
    target.allowBlocksBeyondPreparedMaximum = true;
    // With this set, compareWithSaved checks each parameter's plain value as well as its displayed
    // text.
    target.valuesAreThePluginsOwn = true;

    std::printf ("fuzz of the plug-in's processor in process\n");
    return fuzz::run (target, options);
}
