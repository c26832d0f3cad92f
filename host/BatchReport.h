#pragma once

#include "ListeningReport.h"

#include <juce_core/juce_core.h>

#include <map>

/** A batch's report.jsonl: it grows by one line per render in the batch's order as renders
    complete, so an interrupted run leaves the rows of what it finished, every line whole. */
class BatchReport
{
public:
    explicit BatchReport (const juce::File& reportFile);

    /** The rows of renders that worked in earlier runs of this report, by output file: those in the
        report and those a resumed run that was interrupted in turn had kept aside. */
    std::map<juce::String, juce::String> readEarlierRows() const;

    /** Starts the report afresh. With keepEarlierRows, the rows that worked so far first go to a
        hidden file beside it, where the next resume finds them should this run be interrupted
        too; close() removes that file. */
    juce::Result open (bool keepEarlierRows);

    /** Appends a row: keptLine as it stands when an earlier run wrote it, or the row's own line. */
    void add (const ReportRow& row, const juce::String& keptLine);

    /** Completes the report; fails if any line could not be written. */
    juce::Result close();

    const juce::File& getFile() const { return file; }

    /** Joins report-K-of-N.jsonl of every shard K of N in the folder into report.jsonl, in the
        order of one unsharded run: by job, with the row of a file that could not be read once,
        as its first job gave it. Fails if a shard's report is missing or the set is mixed. */
    static juce::Result mergeShards (const juce::File& folder);

private:
    juce::File file, aside;
    std::unique_ptr<juce::FileOutputStream> stream;
    bool writeFailed = false;
};
