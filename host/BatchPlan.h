#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Which inputs a batch renders through which settings, where each goes, and which share of the
    work one shard of a run does. Everything here depends only on the arguments and the names of
    the input files, so every run (and every machine) with the same arguments sees the same plan. */
namespace BatchPlan
{
/** One input file of a batch and the folder its renders go to. */
struct InputFile
{
    juce::File file;

    /** The path below the input folder with '/' between folders; empty for a single input. */
    juce::String relativePath;

    /** The path of its output folder below the batch's output folder, with '/' between folders and
        a trailing '/'; empty for a single input, whose renders go straight into the output folder. */
    juce::String outputPrefix;
};

/** Whether the batch reads this file: a WAV, AIFF or FLAC file by its extension, not hidden. */
bool isAudioFileName (const juce::String& fileName);

/** Every audio file under the folder, recursively, skipping hidden files and folders and anything
    inside skippedFolder (the output folder, when it lies inside the input folder), in an order
    that depends only on their paths. Each gets an output folder mirroring its path: a/b/x.flac
    renders into a/b/x/, or a/b/x-flac/ when a/b/ holds another audio file named x. */
std::vector<InputFile> findInputFiles (const juce::File& folder, const juce::File& skippedFolder);

/** A slice of a run: the K-th of N, counted from 1. */
struct Shard
{
    int index = 1;
    int count = 1;

    /** Whether the item with this index (a render, or a whole file) belongs to the slice. */
    bool contains (juce::int64 itemIndex) const { return itemIndex % count == index - 1; }

    bool isWhole() const { return count == 1; }
};

/** The report's file name in a run of this slice: report.jsonl, or report-K-of-N.jsonl. */
juce::String getReportFileName (const Shard& shard);
} // namespace BatchPlan
