#include "HostTestHelpers.h"
#include "PluginHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using hosttest::readReport;
using hosttest::readTree;
using hosttest::runRender;
using hosttest::Scratch;

constexpr double sampleRateHz = 48000.0;

/** A folder as a sound library holds one: WAV and FLAC files of different lengths and channel
    counts, in a nested folder, two files that differ only in their extension, a hidden file and
    optionally one that is not audio at all. */
struct Library
{
    explicit Library (const juce::File& folder, bool withCorruptFile = false) : root (folder.getChildFile ("library"))
    {
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;

        const std::tuple<const char*, juce::AudioFormat*, int, double> files[] = {
            { "take.wav", &wav, 2, 0.4 },
            { "voices/anna.flac", &flac, 1, 0.3 },
            { "voices/anna.wav", &wav, 1, 0.25 },
            { "voices/old/ben.flac", &flac, 2, 0.35 },
        };

        for (const auto& [path, format, numChannels, seconds] : files)
        {
            const auto file = root.getChildFile (path);
            file.getParentDirectory().createDirectory();
            EXPECT_TRUE (hosttest::writeAudio (*format, file, TestSignals::makeBuiltIn (sampleRateHz, numChannels, seconds), sampleRateHz, 24)) << path;
        }

        root.getChildFile ("voices/.cache.wav").replaceWithText ("not read: hidden");
        root.getChildFile ("notes.txt").replaceWithText ("not read: no audio extension");

        if (withCorruptFile)
            root.getChildFile ("voices/broken.wav").replaceWithText ("RIFF but nothing else");
    }

    juce::File root;
};

const juce::StringArray twoSettings { "--setting", "codec=\"G.711 A-law\" packetLossEnabled=on", "--setting", "codec=\"IMA ADPCM\"" };

juce::StringArray batchArguments (const juce::File& input, const juce::File& out, const juce::StringArray& more, const juce::StringArray& settings = twoSettings)
{
    juce::StringArray arguments { "--batch", "--in", input.getFullPathName(), "--out-dir", out.getFullPathName() };
    arguments.addArray (settings);
    arguments.addArray (more);
    return arguments;
}

/** The table lines of a run's output: everything but the closing lines, which name the folder. */
juce::String tableOf (const juce::String& output)
{
    return output.upToFirstOccurrenceOf ("\nwrote ", false, false);
}
} // namespace

TEST (FolderBatch, RendersEveryAudioFileIntoAMirroredTreeWithARowPerFileAndSetting)
{
    const Scratch scratch;
    const Library library (scratch.folder);
    const auto out = scratch.folder.getChildFile ("out");

    const auto run = runRender (batchArguments (library.root, out, { "--jobs", "2", "--html" }));
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Each file's folder holds what a batch of that file alone would: with --html its renders,
    // their difference signals and pictures, the overview and the listening page.
    std::set<juce::String> expected { "report.jsonl" };
    const char* const folders[] = { "take", "voices/anna-flac", "voices/anna-wav", "voices/old/ben" };

    for (const auto* folder : folders)
    {
        for (const juce::String setting : { "g711-a-law_packetLossEnabled-on", "ima-adpcm" })
            for (const auto& name : { setting + ".wav", setting + "-difference.wav", setting + ".png", "page/output-" + setting + ".js", "page/difference-" + setting + ".js" })
                expected.insert (juce::String (folder) + "/" + name);

        for (const auto* name : { "overview.png", "index.html", "page/dry.js", "page/listening.js", "page/statistics.js", "page/transport.js",
                                  "page/loading.js", "page/view.js", "page/abx.js", "page/listening.css" })
            expected.insert (juce::String (folder) + "/" + name);
    }

    std::set<juce::String> written;

    for (const auto& [path, content] : readTree (out))
        written.insert (path);

    EXPECT_EQ (written, expected);

    // Path order, file by file and setting by setting; each output as long as its input.
    const char* const inputs[] = { "take.wav", "voices/anna.flac", "voices/anna.wav", "voices/old/ben.flac" };
    const auto rows = readReport (out.getChildFile ("report.jsonl"));
    ASSERT_EQ (rows.size(), 8u);

    for (size_t index = 0; index < rows.size(); ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (juce::JSON::toString (row, true));
        EXPECT_EQ (row["input"].toString(), inputs[index / 2]);
        EXPECT_EQ ((int) row["job"], (int) index);
        EXPECT_TRUE (row["file"].toString().startsWith (juce::String (folders[index / 2]) + "/"));

        double rateHz = 0.0, outputRateHz = 0.0;
        const auto dry = hosttest::readAudio (library.root.getChildFile (inputs[index / 2]), rateHz);
        const auto wet = hosttest::readAudio (out.getChildFile (row["file"].toString()), outputRateHz);
        EXPECT_EQ (wet.getNumSamples(), dry.getNumSamples());
        EXPECT_EQ (wet.getNumChannels(), dry.getNumChannels());

        if (index % 2 == 1)
        {
            EXPECT_LT ((double) row["differenceDb"], (double) row["rmsInDb"] - 20.0);
        }
    }
}

TEST (FolderBatch, AFileThatCannotBeReadGetsOneErrorRowAndTheRestCompletes)
{
    const Scratch scratch;
    const Library library (scratch.folder, true);
    const auto out = scratch.folder.getChildFile ("out");

    const auto run = runRender (batchArguments (library.root, out, {}));
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("voices/broken.wav: input is not a readable WAV, AIFF or FLAC file")) << run.output;

    const auto rows = readReport (out.getChildFile ("report.jsonl"));
    ASSERT_EQ (rows.size(), 9u);

    // The broken file sorts between anna.wav and the old folder: its row stands where its first
    // render would, the others follow in place.
    const auto& failed = rows[6];
    EXPECT_EQ (failed["input"].toString(), "voices/broken.wav");
    EXPECT_TRUE (failed["setting"].isVoid());
    EXPECT_TRUE (failed["error"].toString().contains ("not a readable")) << failed["error"].toString();
    EXPECT_EQ ((int) failed["job"], 6);
    EXPECT_EQ ((int) rows[7]["job"], 8);
    EXPECT_FALSE (out.getChildFile ("voices/broken").exists());

    for (size_t index = 0; index < rows.size(); ++index)
    {
        if (index != 6)
        {
            EXPECT_TRUE (out.getChildFile (rows[index]["file"].toString()).existsAsFile()) << index;
        }
    }
}

TEST (FolderBatch, OneOrTwoJobsGiveIdenticalFilesReportsAndTables)
{
    const Scratch scratch;
    const Library library (scratch.folder);

    // Packet loss draws at random from a seed: any sharing between the workers' plug-ins, or a
    // row out of place, shows.
    const auto one = runRender (batchArguments (library.root, scratch.folder.getChildFile ("one"), { "--jobs", "1", "--difference" }));
    const auto two = runRender (batchArguments (library.root, scratch.folder.getChildFile ("two"), { "--jobs", "2", "--difference" }));
    ASSERT_EQ (one.exitCode, 0) << one.output;
    ASSERT_EQ (two.exitCode, 0) << two.output;

    const auto oneTree = readTree (scratch.folder.getChildFile ("one"));
    EXPECT_EQ (oneTree.size(), 17u);
    EXPECT_TRUE (oneTree == readTree (scratch.folder.getChildFile ("two")));
    EXPECT_EQ (tableOf (one.output), tableOf (two.output));
}

TEST (FolderBatch, ShardsTogetherRenderTheWholeBatchOnceAndMergeIntoItsReport)
{
    const Scratch scratch;
    const Library library (scratch.folder, true);
    const auto whole = scratch.folder.getChildFile ("whole");
    const auto merged = scratch.folder.getChildFile ("merged");

    // Each render alone, then whole files (as pictures need).
    for (const auto* pictures : { "", "--pictures" })
    {
        SCOPED_TRACE (pictures);
        whole.deleteRecursively();
        merged.deleteRecursively();
        ASSERT_TRUE (merged.createDirectory());
        juce::StringArray more;
        more.addTokens (pictures, false);
        more.removeEmptyStrings();

        runRender (batchArguments (library.root, whole, more));
        const auto wholeTree = readTree (whole);
        std::map<juce::String, std::string> union_;

        for (int shard = 1; shard <= 3; ++shard)
        {
            const auto folder = scratch.folder.getChildFile ("shard" + juce::String (shard));
            folder.deleteRecursively();
            auto shardArguments = more;
            shardArguments.addArray ({ "--shard", juce::String (shard) + "/3" });
            runRender (batchArguments (library.root, folder, shardArguments));

            const auto reportName = "report-" + juce::String (shard) + "-of-3.jsonl";
            ASSERT_TRUE (folder.getChildFile (reportName).copyFileTo (merged.getChildFile (reportName)));

            for (const auto& [path, content] : readTree (folder))
            {
                if (path == reportName)
                    continue;

                EXPECT_EQ (union_.count (path), 0u) << path << " rendered by two shards";
                union_[path] = content;
            }
        }

        const auto merge = runRender ({ "--merge", merged.getFullPathName() });
        ASSERT_EQ (merge.exitCode, 0) << merge.output;
        union_["report.jsonl"] = readTree (merged).at ("report.jsonl");
        EXPECT_TRUE (union_ == wholeTree);
        EXPECT_EQ (merged.getChildFile ("report.jsonl").loadFileAsString(), whole.getChildFile ("report.jsonl").loadFileAsString());
    }
}

TEST (FolderBatch, ARunKilledPartWayAndResumedGivesTheFilesOfAnUninterruptedOneWithNoPartialFileAtAnyMoment)
{
    const Scratch scratch;
    const auto library = scratch.folder.getChildFile ("library");
    ASSERT_TRUE (library.createDirectory());

    // Long enough that the kill comes while renders are being written.
    for (int index = 0; index < 6; ++index)
        ASSERT_TRUE (AudioTools::writeFloatWav (library.getChildFile ("part" + juce::String (index) + ".wav"), TestSignals::makeBuiltIn (sampleRateHz, 2, 4.0), sampleRateHz).wasOk());

    const juce::StringArray settings { "--setting", "codec=Vorbis", "--setting", "codec=MP3" };
    // With pictures, a file whose renders were cut in two draws its overview from both runs'.
    const juce::StringArray options { "--pictures", "--jobs", "2" };
    const auto reference = scratch.folder.getChildFile ("reference");
    ASSERT_EQ (runRender (batchArguments (library, reference, options, settings)).exitCode, 0);
    const auto referenceTree = readTree (reference);
    const auto referenceLines = juce::StringArray::fromLines (juce::String (referenceTree.at ("report.jsonl")).trimEnd());

    /** Every file there is one the uninterrupted run wrote, whole, or a hidden temporary file;
        the report holds whole rows of it, in its order. */
    const auto checkNothingPartial = [&] (const juce::File& out) {
        for (const auto& [path, content] : readTree (out))
        {
            const auto name = path.fromLastOccurrenceOf ("/", false, false);

            if (name.startsWithChar ('.') && name.endsWith (".partial"))
                continue;

            if (path == "report.jsonl")
            {
                // A line still being appended is not there yet.
                const auto lines = juce::StringArray::fromLines (juce::String (content).upToLastOccurrenceOf ("\n", false, false));

                for (int index = 0; index < lines.size() && lines[index].isNotEmpty(); ++index)
                    ASSERT_EQ (lines[index], referenceLines[index]) << "report line " << index;

                continue;
            }

            ASSERT_EQ (referenceTree.count (path), 1u) << path;
            ASSERT_TRUE (content == referenceTree.at (path)) << path << " is not whole";
        }
    };

    for (const auto signalNumber : { SIGKILL, SIGINT })
    {
        SCOPED_TRACE (signalNumber == SIGKILL ? "killed" : "Ctrl-C");
        const auto out = scratch.folder.getChildFile ("out" + juce::String (signalNumber));
        auto arguments = batchArguments (library, out, options, settings);

        std::vector<std::string> commandLine { hosttest::renderTool.getFullPathName().toStdString(), "--plugin", hosttest::bundle.getFullPathName().toStdString() };

        for (const auto& argument : arguments)
            commandLine.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& argument : commandLine)
            argv.push_back (argument.data());

        argv.push_back (nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, argv[0], &quiet, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&quiet);

        const auto isRunning = [pid] { return waitpid (pid, nullptr, WNOHANG) == 0; };

        // Stop it once its first render is complete, checking what is on disk all along.
        const auto report = out.getChildFile ("report.jsonl");

        while (isRunning() && ! report.loadFileAsString().containsChar ('\n'))
            checkNothingPartial (out);

        ASSERT_TRUE (isRunning()) << "the run ended before it could be stopped";
        ::kill (pid, signalNumber);
        int status = 0;
        waitpid (pid, &status, 0);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber);
        checkNothingPartial (out);

        // Ctrl-C removes the temporary files of what was being written; a kill cannot.
        if (signalNumber == SIGINT)
        {
            for (const auto& [path, content] : readTree (out))
                EXPECT_FALSE (path.endsWith (".partial")) << path;
        }

        EXPECT_LT (juce::StringArray::fromLines (report.loadFileAsString().trimEnd()).size(), referenceLines.size());

        arguments.add ("--resume");
        const auto resumed = runRender (arguments);
        ASSERT_EQ (resumed.exitCode, 0) << resumed.output;
        EXPECT_TRUE (resumed.output.contains ("kept ")) << resumed.output;
        EXPECT_TRUE (readTree (out) == referenceTree);

        // A file with one render kept and one to redo gets its overview from both, the same.
        if (signalNumber == SIGINT)
        {
            for (const auto* name : { "part3/mp3.wav", "part3/overview.png" })
                ASSERT_TRUE (out.getChildFile (name).deleteFile());

            ASSERT_EQ (runRender (arguments).exitCode, 0);
            EXPECT_TRUE (readTree (out) == referenceTree);
        }
    }
}

TEST (ParameterListing, ListsEveryParameterByTheIdThatSetsIt)
{
    const auto run = runRender ({ "--list-parameters" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::String loadError;
    const auto plugin = PluginHost::loadPlugin (hosttest::bundle, sampleRateHz, 512, loadError);
    ASSERT_NE (plugin, nullptr) << loadError;

    const auto lines = juce::StringArray::fromLines (run.output);

    for (auto* parameter : plugin->getParameters())
    {
        const auto name = parameter->getName (100);
        SCOPED_TRACE (name);

        // The row's first word is the ID to set it by; two parameters may share a name.
        juce::String line;

        for (const auto& row : lines)
            if (const auto candidate = row.trimStart(); candidate.fromFirstOccurrenceOf (" ", false, false).trimStart().startsWith (name + " ") && PluginHost::findParameter (*plugin, candidate.upToFirstOccurrenceOf (" ", false, false)) == parameter)
                line = candidate;

        ASSERT_TRUE (line.isNotEmpty()) << run.output;
        EXPECT_TRUE (line.contains (parameter->getText (parameter->getDefaultValue(), 100).trim())) << line;

        for (const auto& step : PluginHost::getStepTexts (*parameter))
            EXPECT_TRUE (line.contains (step)) << line;
    }

    // Numbered choices that skip numbers are listed step by step, not as a range.
    EXPECT_TRUE (run.output.contains ("4 | 8 | 12 | 16")) << run.output;
}
