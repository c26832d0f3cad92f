#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/** What the listening report says about one setting of a batch. Levels are in dBFS and minus
    infinity for silence; delays are in samples. */
struct ReportRow
{
    juce::String setting;
    juce::String fileName;
    int latencySamples = 0;
    std::optional<int> trueDelaySamples;
    float samplePeakDb = 0.0f;
    float truePeakDb = 0.0f;
    juce::int64 overs = 0;
    float rmsInDb = 0.0f;
    float rmsOutDb = 0.0f;
    float differenceDb = 0.0f;

    /** How much later the output really is than the latency the plug-in reported. */
    std::optional<int> getExcessDelaySamples() const;

    /** The delay the difference signal is aligned by: the true delay, or the reported latency
        when there was nothing to measure it on. */
    int getAlignmentSamples() const;

    /** True when the decoded output goes above full scale, between samples or on them. */
    bool overshoots() const { return truePeakDb > 0.0f; }
};

namespace ListeningReport
{
/** Searches for the true delay up to this far beyond the reported latency. */
constexpr double delaySearchSeconds = 0.25;

/** Measures dry input against processed output and fills in everything but the setting and the
    file name. The difference signal, aligned by getAlignmentSamples(), is left in difference. */
ReportRow measure (const juce::AudioBuffer<float>& dry,
                   const juce::AudioBuffer<float>& wet,
                   int latencySamples,
                   double sampleRateHz,
                   juce::AudioBuffer<float>& difference);

/** A level for people: two decimals, or "-inf". */
juce::String formatDb (float db);

/** The terminal table: a header, then one row per setting, the setting column settingWidth wide. */
juce::String formatTableHeader (int settingWidth);
juce::String formatTableRow (const ReportRow& row, int settingWidth);

/** The row's figures on one line, for pictures; describeBriefly has the delay and two levels. */
juce::String describe (const ReportRow& row);
juce::String describeBriefly (const ReportRow& row);

/** The row as one JSON object on one line (no line break); levels of minus infinity and a true
    delay that could not be measured are null. */
juce::String toJsonLine (const ReportRow& row);
} // namespace ListeningReport
