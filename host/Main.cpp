#include "AudioTools.h"
#include "Batch.h"
#include "CommandLine.h"
#include "ListeningReport.h"
#include "PluginHost.h"
#include "ProgressBar.h"

#include <iostream>

namespace
{
void printSummary (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, double sampleRateHz, int latencySamples)
{
    using ListeningReport::formatDb;

    std::cout << "channels:   " << dry.getNumChannels() << "\n"
              << "length:     " << dry.getNumSamples() << " samples at " << sampleRateHz << " Hz\n"
              << "latency:    " << latencySamples << " samples\n"
              << "input:      peak " << formatDb (AudioTools::peakDb (dry)) << " dBFS, RMS " << formatDb (AudioTools::rmsDb (dry)) << " dBFS\n"
              << "output:     peak " << formatDb (AudioTools::peakDb (wet)) << " dBFS, RMS " << formatDb (AudioTools::rmsDb (wet)) << " dBFS\n"
              << "difference: RMS " << formatDb (AudioTools::differenceRmsDb (dry, wet, latencySamples)) << " dBFS (output minus input, aligned by latency)\n";
}

int renderOnce (const Options& options)
{
    auto fail = [] (const juce::String& message) {
        std::cerr << "rasplet-render: " << message << "\n";
        return 1;
    };

    juce::AudioBuffer<float> dry;
    double sampleRateHz = 0.0;

    if (const auto loaded = CommandLine::loadInput (options, dry, sampleRateHz); loaded.failed())
        return fail (loaded.getErrorMessage());

    juce::String loadError;
    auto plugin = PluginHost::loadPlugin (options.bundle, sampleRateHz, options.blockSize, loadError);

    if (plugin == nullptr)
        return fail (loadError);

    for (const auto& [id, value] : options.parameters)
        if (const auto set = PluginHost::setParameter (*plugin, id, value); set.failed())
            return fail (set.getErrorMessage());

    juce::AudioBuffer<float> wet;
    ProgressBar progress;
    const auto rendered = PluginHost::render (*plugin, dry, wet, sampleRateHz, options.blockSize,
                                              [&progress] (double fractionDone) { progress.update (fractionDone, "rendering"); });
    progress.finish();

    if (rendered.failed())
        return fail (rendered.getErrorMessage());

    if (const auto written = AudioTools::writeFloatWav (options.output, wet, sampleRateHz); written.failed())
        return fail (written.getErrorMessage());

    printSummary (dry, wet, sampleRateHz, plugin->getLatencySamples());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << CommandLine::usage << CommandLine::help;
        return 0;
    }

    Options options;

    try
    {
        options = CommandLine::parse (args);
    }
    catch (const UsageError& error)
    {
        std::cerr << "rasplet-render: " << error.message << " (see --help)\n";
        return 2;
    }

    // The VST3 host needs a message loop on this thread for loading, parameters and latency.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return options.batch ? Batch::run (options) : renderOnce (options);
}
