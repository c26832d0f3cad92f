#pragma once

#include "CommandLine.h"
#include "ListeningReport.h"
#include "Pictures.h"
#include "Settings.h"

#include <functional>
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
    the options ask its difference signal, page scripts and picture) and its report row. */
class SettingWriter
{
public:
    /** Calls back with each file the writer is about to write, so a batch can remove it again. */
    using FileListener = std::function<void (const juce::File&)>;

    /** folder receives the files, each named after `name` (the setting's file name). */
    SettingWriter (const Options& options, const BatchInput& input, const Setting& setting, const juce::File& folder, const juce::String& name);

    /** Applies the batch's and the setting's values to a freshly loaded plug-in and renders the
        input through it, reporting the render's progress from 0 to 1. */
    juce::Result render (juce::AudioPluginInstance& plugin, const std::function<void (double fractionDone)>& onProgress);

    /** Measures the output against the input, then writes the files; call after render(). Calls
        onMeasured once the row is known, before the slower files. */
    juce::Result write (const FileListener& onFileWritten, const std::function<void()>& onMeasured);

    /** The setting's row of the report, complete after write(). */
    const ReportRow& getRow() const { return row; }

    /** The output as the overview draws it, when the batch draws pictures. */
    const std::optional<Pictures::SignalView>& getView() const { return view; }

    /** The setting's file name (no extension). */
    const juce::String& getName() const { return name; }

private:
    juce::Result writeAudioScript (const juce::String& scriptPath, const juce::AudioBuffer<float>& audio, const FileListener& onFileWritten) const;

    const Options& options;
    const BatchInput& input;
    const Setting& setting;
    const juce::File folder;
    const juce::String name;

    juce::AudioBuffer<float> wet;
    int latencySamples = 0;
    ReportRow row;
    std::optional<Pictures::SignalView> view;
};
