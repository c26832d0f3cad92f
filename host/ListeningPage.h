#pragma once

#include "ListeningReport.h"

#include <vector>

/** The batch's listening page: index.html in the output folder, with its script, its style and
    the audio it plays in a folder beside it. A page opened straight from disk may load scripts
    from its folder but may not read other files, so every signal is written as a script that
    hands its samples to the page (base64 of 32-bit little-endian floats, channel after channel). */
namespace ListeningPage
{
/** The folder, inside the output folder, that holds the page's script, style and audio. */
extern const char* const folderName;

/** The input as the page describes it. */
struct Input
{
    juce::String description;
    double sampleRateHz = 0.0;
    int numChannels = 0;
    int numSamples = 0;
};

/** Where a setting's output starts playing so that it is in time with the input: the samples it
    runs behind (the true delay, or the reported latency where there was nothing to measure it
    on), never more than the input is long. */
int getOutputOffsetSamples (const ReportRow& row, int numSamples);

/** Script paths relative to the output folder, for the input and for a setting's output and
    difference signal by the setting's file name. */
juce::String getDryScriptPath();
juce::String getOutputScriptPath (const juce::String& settingName);
juce::String getDifferenceScriptPath (const juce::String& settingName);

/** What the page shows and plays, as the JSON object that index.html carries: the input, and for
    each setting its report row, its files and, for each signal the page plays, the script that
    holds it and how many samples to skip at its start to line it up with the input. */
juce::var describeBatch (const Input& input,
                         const std::vector<ReportRow>& rows,
                         const juce::StringArray& settingNames,
                         bool hasPictures);

/** Writes one signal as a script for the page, through a temporary file. */
juce::Result writeAudioScript (const juce::File& file, const juce::String& scriptPath, const juce::AudioBuffer<float>& audio);

/** Writes index.html with the batch's description and the page's own script and style, making
    the page's folder if it is missing. Every file it writes is added to `written`, even when it
    fails half way. */
juce::Result writePage (const juce::File& outputFolder, const juce::var& batch, juce::Array<juce::File>& written);
} // namespace ListeningPage
