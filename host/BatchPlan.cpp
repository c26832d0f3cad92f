#include "BatchPlan.h"

#include <algorithm>
#include <map>

namespace BatchPlan
{
bool isAudioFileName (const juce::String& fileName)
{
    if (fileName.startsWithChar ('.'))
        return false;

    const auto extension = fileName.fromLastOccurrenceOf (".", false, false).toLowerCase();
    return fileName.containsChar ('.') && juce::StringArray { "wav", "wave", "aif", "aiff", "aifc", "flac" }.contains (extension);
}

std::vector<InputFile> findInputFiles (const juce::File& folder, const juce::File& skippedFolder)
{
    std::vector<InputFile> inputs;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto file = entry.getFile();

        if (! isAudioFileName (file.getFileName()) || file.isAChildOf (skippedFolder))
            continue;

        // The iterator leaves out hidden files but still walks hidden folders.
        const auto relativePath = file.getRelativePathFrom (folder).replaceCharacter ('\\', '/');

        if (relativePath.startsWithChar ('.') || relativePath.contains ("/."))
            continue;

        inputs.push_back ({ file, relativePath, {} });
    }

    // Code point order of the paths: the same on every machine, whatever its locale.
    std::sort (inputs.begin(), inputs.end(), [] (const InputFile& a, const InputFile& b) { return a.relativePath.compare (b.relativePath) < 0; });

    // Files of one folder whose names differ only in their extension (or its case) keep it.
    std::map<juce::String, int> stemCounts;
    const auto stemKey = [] (const InputFile& input) { return input.relativePath.upToLastOccurrenceOf (".", false, false).toLowerCase(); };

    for (const auto& input : inputs)
        ++stemCounts[stemKey (input)];

    for (auto& input : inputs)
    {
        const auto stem = input.relativePath.upToLastOccurrenceOf (".", false, false);
        const auto extension = input.relativePath.fromLastOccurrenceOf (".", false, false).toLowerCase();
        input.outputPrefix = (stemCounts[stemKey (input)] > 1 ? stem + "-" + extension : stem) + "/";
    }

    return inputs;
}

juce::String getReportFileName (const Shard& shard)
{
    if (shard.isWhole())
        return "report.jsonl";

    return "report-" + juce::String (shard.index) + "-of-" + juce::String (shard.count) + ".jsonl";
}
} // namespace BatchPlan
