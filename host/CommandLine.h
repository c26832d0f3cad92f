#pragma once

#include "BatchPlan.h"
#include "PluginHost.h"

#include <utility>
#include <vector>

/** What rasplet-render was asked to do, read from its arguments. */
struct Options
{
    juce::File bundle = PluginHost::getDefaultBundle();
    juce::File input, output;
    bool useSignal = false;
    double sampleRateHz = 0.0;
    int blockSize = 512;
    int numChannels = 0;
    double seconds = 0.0;

    /** Compensate the plug-in's latency as a DAW's bounce does (the default), or keep its raw
        stream (--raw). */
    bool compensateLatency = true;

    /** Print the plug-in's parameters instead of rendering. */
    bool listParameters = false;

    /** Join the shard reports in this folder into its report.jsonl instead of rendering. */
    juce::File mergeFolder;

    /** ID=VALUE arguments in the order given; a repeated ID keeps its first place and last value.
        In a batch they apply to every setting, before the setting's own values. */
    std::vector<std::pair<juce::String, juce::String>> parameters;

    bool batch = false;
    juce::File settingsFile;
    juce::StringArray settingLines;
    juce::File outputFolder;
    bool writeDifference = false;
    bool drawPictures = false;

    /** Also write the listening page; it plays the difference signals and shows the pictures, so
        it asks for both. */
    bool writePage = false;

    /** Renders at once, each with its own plug-in instance; 0 means one per core. */
    int numJobs = 0;

    /** Keep every render whose files and report row an earlier run completed. */
    bool resume = false;

    /** The slice of the batch this run renders. */
    BatchPlan::Shard shard;
};

/** A mistake in the arguments; rasplet-render reports it and exits with status 2. */
struct UsageError
{
    juce::String message;
};

namespace CommandLine
{
/** The usage lines and the help text that --help prints. */
extern const char* const usage;
extern const char* const help;

/** Reads the arguments (without the program name); throws UsageError. */
Options parse (const juce::StringArray& args);

/** The audio to process: the input file or the built-in signal, with its sample rate. */
juce::Result loadInput (const Options& options, juce::AudioBuffer<float>& audio, double& sampleRateHz);
} // namespace CommandLine
