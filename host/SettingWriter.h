#pragma once

#include "CommandLine.h"
#include "ListeningReport.h"
#include "Pictures.h"
#include "Settings.h"

#include <functional>
#include <memory>
#include <optional>

/** One input of a batch as every setting rendered from it shares it. */
struct BatchInput
{
    juce::AudioBuffer<float> audio;
    double sampleRateHz = 0.0;

    /** What the pictures and the page call it, e.g. "voice.wav, 2.00 s at 48000 Hz, mono". */
    juce::String description;

    /** The input as the pictures draw it; made only when the batch draws pictures. */
    std::optional<Pictures::SignalView> view;
};

/** Renders one input through one setting of a batch into the setting's files (its output, and as
    the options ask its difference signal, page scripts and picture) and its report row: one job
    of a batch. prepare() and the plug-in's release belong on the message thread; render() and
    write() run on any thread, as a DAW's audio thread and a worker would. */
class SettingWriter
{
public:
    /** folder receives the files, each named after `name` (the setting's file name); the row
        names the output by outputPrefix (its folder below the batch's output folder) and name. */
    SettingWriter (const Options& options,
                   std::shared_ptr<const BatchInput> input,
                   const Setting& setting,
                   const juce::File& folder,
                   const juce::String& outputPrefix,
                   const juce::String& name);

    /** The files a setting named `name` writes with these options, relative to its folder. */
    static juce::StringArray getFileNames (const Options& options, const juce::String& name);

    /** Applies the batch's and the setting's values to a freshly loaded plug-in and prepares it
        for the input; message thread. */
    juce::Result prepare (juce::AudioPluginInstance& plugin);

    /** The latency the prepared plug-in reports, which the render compensates unless raw. */
    void setLatency (int latencySamples);

    /** Renders the input through the prepared plug-in, reporting its progress from 0 to 1. */
    juce::Result render (juce::AudioPluginInstance& plugin, const std::function<void (double fractionDone)>& onProgress);

    /** Measures the output against the input, then writes the files; call after render(). Calls
        onMeasured once the row is known, before the slower files. */
    juce::Result write (const std::function<void()>& onMeasured);

    /** The setting's row of the report, complete after write() (without its job number). */
    const ReportRow& getRow() const { return row; }

    /** The output as the overview draws it, when the batch draws pictures. */
    std::optional<Pictures::SignalView>& getView() { return view; }

    /** The setting's file name (no extension). */
    const juce::String& getName() const { return name; }

private:
    const Options& options;
    const std::shared_ptr<const BatchInput> input;
    const Setting& setting;
    const juce::File folder;
    const juce::String outputPrefix;
    const juce::String name;

    juce::AudioBuffer<float> wet;
    int latencySamples = 0;
    ReportRow row;
    std::optional<Pictures::SignalView> view;
};
