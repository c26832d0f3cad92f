/*
 * Keeps a batch's report.jsonl, one JSON object per line, and merges the reports of shards into
 * one. A resumed run gathers the rows that worked from the report and from a hidden ".earlier"
 * file beside it, and copies them into that file before it truncates the report. It then adds rows
 * as renders finish, and close() deletes the hidden file only when every line went out.
 * mergeShards streams each shard's report through a ShardReader and interleaves the shards by job
 * number.
 */
#include "BatchReport.h"

#include "AudioTools.h"

#include <vector>

namespace
{
// Maps each row's output file to its raw line, leaving out rows with an error so that only renders
// that worked are kept. A later line for the same file replaces an earlier one, and a missing file
// adds nothing.
void readRowsThatWorked (const juce::File& file, std::map<juce::String, juce::String>& rows)
{
    if (! file.existsAsFile())
        return;

    juce::FileInputStream stream (file);

    while (! stream.isExhausted())
    {
        const auto line = stream.readNextLine();
        juce::var row;

        // A line cut short by a full disk or a kill is no row.
        if (juce::JSON::parse (line, row).failed() || ! row.isObject() || row.hasProperty ("error") || ! row["file"].isString())
            continue;

        // Keeps the line as read, not serialised again, so add() can write it back unchanged.
        rows[row["file"].toString()] = line;
    }
}

/** One shard's report, read a row at a time. */
struct ShardReader
{
    // Reads up to the first row on construction, so hasRow() and row are valid before the first
    // comparison.
    explicit ShardReader (const juce::File& file) : stream (file) { advance(); }

    // Skips lines that do not parse or carry no job. At the end of the file, or when it could not
    // be opened, row stays void and hasRow() turns false.
    void advance()
    {
        row = juce::var();

        while (! stream.failedToOpen() && ! stream.isExhausted())
        {
            line = stream.readNextLine();
            juce::var parsed;

            if (juce::JSON::parse (line, parsed).wasOk() && parsed.isObject() && parsed.hasProperty ("job"))
            {
                row = parsed;
                return;
            }
        }
    }

    bool hasRow() const { return row.isObject(); }
    juce::int64 getJob() const { return (juce::int64) row["job"]; }

    juce::FileInputStream stream;
    juce::String line;
    juce::var row;
};
} // namespace

// The aside file is the report's name with a leading dot and ".earlier", in the same folder:
// report.jsonl gets .report.jsonl.earlier.
BatchReport::BatchReport (const juce::File& reportFile)
    : file (reportFile),
      aside (reportFile.getSiblingFile ("." + reportFile.getFileName() + ".earlier"))
{
}

std::map<juce::String, juce::String> BatchReport::readEarlierRows() const
{
    std::map<juce::String, juce::String> rows;
    // The aside file is read first, so for any output file that both hold, the report's own row,
    // read second, wins.
    readRowsThatWorked (aside, rows);
    readRowsThatWorked (file, rows);
    return rows;
}

juce::Result BatchReport::open (bool keepEarlierRows)
{
    const auto cannotWrite = juce::Result::fail ("cannot write output file: " + file.getFullPathName());

    // Without a report on disk, an aside file already there is left as it is.
    if (keepEarlierRows && file.existsAsFile())
    {
        const auto rows = readEarlierRows();
        const auto saved = AudioTools::writeFileAtomically (aside, [&rows] (juce::OutputStream& out) {
            for (const auto& [name, line] : rows)
                if (! out.writeText (line + "\n", false, false, nullptr))
                    return false;

            return true;
        });

        // Returns before the report is opened, so the earlier rows are not lost to the truncation
        // below.
        if (saved.failed())
            return saved;
    }

    // Buffer size 0: every write goes straight to the file.
    stream = std::make_unique<juce::FileOutputStream> (file, 0);

    // FileOutputStream opens an existing file at its end, so the stream is moved to the start and
    // the file is cut to nothing.
    if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
        return cannotWrite;

    return juce::Result::ok();
}

void BatchReport::add (const ReportRow& row, const juce::String& keptLine)
{
    // A kept line goes in verbatim, so a resumed report holds the earlier run's figures unchanged.
    const auto line = (keptLine.isNotEmpty() ? keptLine : ListeningReport::toJsonLine (row)) + "\n";

    // The stream holds nothing back, so each row goes out whole, in one write.
    writeFailed = writeFailed || ! stream->writeText (line, false, false, nullptr) || stream->getStatus().failed();
}

juce::Result BatchReport::close()
{
    // writeFailed stays set once any write failed; the status is read a last time before the
    // stream is destroyed, which closes the file.
    writeFailed = writeFailed || stream->getStatus().failed();
    stream.reset();

    // On failure the aside file stays, so a later resume still finds the earlier rows it holds.
    if (writeFailed)
        return juce::Result::fail ("cannot write output file: " + file.getFullPathName());

    aside.deleteFile();
    return juce::Result::ok();
}

juce::Result BatchReport::mergeShards (const juce::File& folder)
{
    if (! folder.isDirectory())
        return juce::Result::fail ("folder not found: " + folder.getFullPathName());

    int numShards = 0;
    std::map<int, juce::File> shardFiles;

    // Only files directly inside the folder count. Names matching the pattern whose K or N is not
    // all decimal digits are skipped.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "report-*-of-*.jsonl", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileNameWithoutExtension();
        // From report-2-of-4 this gives index "2" and count "4".
        const auto index = name.fromFirstOccurrenceOf ("report-", false, false).upToFirstOccurrenceOf ("-of-", false, false);
        const auto count = name.fromFirstOccurrenceOf ("-of-", false, false);

        if (! index.containsOnly ("0123456789") || ! count.containsOnly ("0123456789") || index.isEmpty() || count.isEmpty())
            continue;

        // The first N seen is the one every other shard file is held to.
        if (numShards != 0 && count.getIntValue() != numShards)
            return juce::Result::fail ("shard reports of different runs in " + folder.getFullPathName() + ": of " + juce::String (numShards) + " and of " + count);

        numShards = count.getIntValue();
        shardFiles[index.getIntValue()] = entry.getFile();
    }

    if (numShards == 0)
        return juce::Result::fail ("no shard reports (report-K-of-N.jsonl) in " + folder.getFullPathName());

    // Each K from 1 to N must be present; the error names the first one missing.
    for (int index = 1; index <= numShards; ++index)
        if (shardFiles.count (index) == 0)
            return juce::Result::fail ("missing shard report " + folder.getChildFile ("report-" + juce::String (index) + "-of-" + juce::String (numShards) + ".jsonl").getFullPathName());

    std::vector<std::unique_ptr<ShardReader>> readers;

    // The map holds the shards in index order, so the readers are in that order too.
    for (const auto& [index, shardFile] : shardFiles)
        readers.push_back (std::make_unique<ShardReader> (shardFile));

    // Every shard's rows are in job order, so taking the lowest job each time gives the whole
    // batch's order without holding more than a row per shard.
    return AudioTools::writeFileAtomically (folder.getChildFile ("report.jsonl"), [&readers] (juce::OutputStream& out) {
        juce::String lastUnreadableInput;

        for (;;)
        {
            ShardReader* lowest = nullptr;

            // Only a strictly lower job displaces the current choice, so for equal jobs the lower
            // shard's row wins. For example, shard 1 with jobs 0, 2, 4 and shard 2 with jobs 1, 3,
            // 5 are written as 0, 1, 2, 3, 4, 5.
            for (auto& reader : readers)
                if (reader->hasRow() && (lowest == nullptr || reader->getJob() < lowest->getJob()))
                    lowest = reader.get();

            // When every reader has run out, the merge is complete.
            if (lowest == nullptr)
                return true;

            // A file that could not be read gets a row from every shard with a job of it; the
            // first, from its first job, is the one an unsharded run gives.
            const auto& row = lowest->row;
            // An error row without a setting marks an input that could not be read.
            const auto unreadable = row.hasProperty ("error") && row["setting"].isVoid();
            const auto input = row["input"].toString();

            // A repeat for the same input is dropped as long as no unreadable row of another input
            // came in between.
            if (! (unreadable && input == lastUnreadableInput))
                if (! out.writeText (lowest->line + "\n", false, false, nullptr))
                    return false;

            if (unreadable)
                lastUnreadableInput = input;

            lowest->advance();
        }
    });
}
