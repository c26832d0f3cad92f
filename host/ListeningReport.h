#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/** What the listening report says about one setting of a batch. Levels are in dBFS and minus
    infinity for silence; delays are in samples. */
struct ReportRow
{
    /** The render's place in the whole batch, file by file and setting by setting, from 0; the
        same whatever the number of workers or shards, so shard reports merge in this order. */
    juce::int64 job = 0;

    /** The input's path below the input folder, for a batch of a folder; empty otherwise. */
    juce::String input;

    juce::String setting;
    juce::String fileName;

    /** Why the render failed; empty when it worked. A failed row has no figures. */
    juce::String error;

    int latencySamples = 0;

    /** Leading samples of the plug-in's stream left out of the output file: the latency when the
        output is compensated, 0 when it is the raw stream. */
    int compensatedSamples = 0;

    /** Where the output file correlates best with the input, in samples after it: the latency
        and the codec's own delay in a raw output, only what the latency left out in a
        compensated one (negative when the output runs ahead). */
    std::optional<int> trueDelaySamples;

    float samplePeakDb = 0.0f;
    float truePeakDb = 0.0f;
    juce::int64 overs = 0;
    float rmsInDb = 0.0f;
    float rmsOutDb = 0.0f;
    float differenceDb = 0.0f;

    /** The delay the plug-in does not report: how much later its output really is than the
        latency it reported. */
    std::optional<int> getExcessDelaySamples() const;

    /** Where the input lines up in the output file: the true delay, or where the reported latency
        puts it when there was nothing to measure it on. The difference signal is aligned by it. */
    int getAlignmentSamples() const;

    /** True when the decoded output goes above full scale, between samples or on them. */
    bool overshoots() const { return truePeakDb > 0.0f; }
};

namespace ListeningReport
{
/** Searches for the true delay up to this far beyond the reported latency. */
constexpr double delaySearchSeconds = 0.25;

/** Measures dry input against processed output and fills in the figures. compensatedSamples is
    what the output leaves out of the plug-in's stream (0 or the latency). The true delay is looked
    for up to delaySearchSeconds beyond the latency, and in a compensated output as far before it
    too. The difference signal, aligned by getAlignmentSamples(), is left in difference. */
ReportRow measure (const juce::AudioBuffer<float>& dry,
                   const juce::AudioBuffer<float>& wet,
                   int latencySamples,
                   int compensatedSamples,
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
    delay that could not be measured are null. A failed row holds its input, setting, file, error
    and job only; `input` appears in batches of a folder only. */
juce::String toJsonLine (const ReportRow& row);

/** A row read back from its JSON line, with compensatedSamples as given (the report does not
    hold it); empty when the line is not a row. */
std::optional<ReportRow> fromJsonLine (const juce::String& line, bool compensated);

/** The table's line for a failed row. */
juce::String formatTableError (const ReportRow& row, int settingWidth);
} // namespace ListeningReport
