/*
 * Runs a batch of plug-in renders: each input (every audio file under a folder, or one file or the
 * built-in signal) through each setting, writing each render's files, a report row per job and,
 * when asked, a per-file overview picture and listening page. run() reads the inputs and settings,
 * uses a probe instance to fill in or check the settings, and prepares the output folder before
 * handing over to Run. Run's workers take jobs by increasing position from a shared counter, while
 * the main thread, which is also JUCE's message thread, pumps the message loop and prints and
 * reports outcomes strictly in job order. Workers load, prepare and release each plug-in through
 * the message thread but process audio on their own thread. Each file's state, guarded by its own
 * lock, loads the input once, shares it among that file's jobs and drops it after the last one;
 * with resume, jobs whose report line and files an earlier run left are kept, not rendered.
 */
#include "Batch.h"

#include "AudioTools.h"
#include "BatchPlan.h"
#include "BatchReport.h"
#include "ListeningPage.h"
#include "ListeningReport.h"
#include "Pictures.h"
#include "ProgressBar.h"
#include "SettingWriter.h"
#include "Settings.h"

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <thread>

namespace Batch
{
namespace
{
/** Share of one render's progress that the plug-in's processing takes; measuring and writing take the rest. */
constexpr double renderShare = 0.6;

/** What the batch's set-up put on disk, so that a batch that cannot start leaves nothing of itself. */
class CreatedFolders
{
public:
    void add (const juce::File& folder) { folders.insert (0, folder); }

    void removeAll()
    {
        // Innermost first; a folder that holds anything else stays.
        for (const auto& folder : folders)
            folder.deleteFile();

        // Clearing makes a second call do nothing.
        folders.clear();
    }

private:
    juce::Array<juce::File> folders;
};

// Makes sure the output folder is a directory that can take a new file; the folders this call had
// to create, the target and each missing parent, go into `created` so a later set-up failure can
// remove them.
juce::Result prepareFolder (const juce::File& folder, const juce::String& reportName, CreatedFolders& created)
{
    const auto cannotWrite = juce::Result::fail ("cannot write to output folder: " + folder.getFullPathName());

    if (! folder.isDirectory())
    {
        juce::Array<juce::File> missing;

        // Walks up from the target while the path does not exist, stopping at the root, whose
        // parent is itself; e.g. with only /out existing, /out/a/b gives [/out/a/b, /out/a].
        for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            missing.add (f);

        // A path that exists but is not a directory, such as a plain file, fails here, as does a
        // failed createDirectory, which also makes the missing parents.
        if (folder.exists() || ! folder.createDirectory())
            return cannotWrite;

        // Recorded only after creation succeeded, so a failed call adds nothing to `created`.
        for (const auto& made : missing)
            created.add (made);
    }

    // Permissions alone do not tell (think of root or a read-only mount), so try a file.
    const juce::TemporaryFile probe (folder.getChildFile (reportName), AudioTools::getTemporaryFileFor (folder.getChildFile (reportName)));

    // Opening the stream creates the probe under a hidden temporary name beside the report's name;
    // the TemporaryFile deletes it when it goes out of scope, so the check leaves no file behind.
    if (! juce::FileOutputStream (probe.getFile()).openedOk())
        return cannotWrite;

    return juce::Result::ok();
}

// A settings file, when given, is the only source; otherwise each --setting line becomes one
// setting, numbered from 1 in its origin, so the second line's errors begin with "--setting 2: ".
// The first bad line stops the collection; no lines leave `settings` empty, which run() then fills
// from the codec menu.
juce::Result collectSettings (const Options& options, std::vector<Setting>& settings)
{
    if (options.settingsFile != juce::File())
        return Settings::readFile (options.settingsFile, settings);

    for (int index = 0; index < options.settingLines.size(); ++index)
    {
        Setting setting;
        setting.origin = "--setting " + juce::String (index + 1);
        const auto parsed = Settings::parseLine (options.settingLines[index], setting.parameters);

        if (parsed.failed())
            return juce::Result::fail (setting.origin + ": " + parsed.getErrorMessage());

        settings.push_back (std::move (setting));
    }

    return juce::Result::ok();
}

/** Every choice of the plug-in's codec menu at the plug-in's defaults. */
juce::Result makeDefaultSettings (const juce::AudioPluginInstance& plugin, std::vector<Setting>& settings)
{
    // A plug-in without a parameter named codec, or one whose codec parameter has no step texts,
    // gives an empty list and so the failure below.
    const auto* codec = PluginHost::findParameter (plugin, "codec");
    const auto choices = codec != nullptr ? PluginHost::getStepTexts (*codec) : juce::StringArray();

    if (choices.isEmpty())
        return juce::Result::fail ("the plug-in has no codec menu to go through; give the settings in a file or with --setting");

    // Each setting sets only the codec and is named after its choice, e.g. "codec X" for a choice
    // X.
    for (const auto& choice : choices)
    {
        Setting setting;
        setting.parameters.emplace_back ("codec", choice);
        setting.origin = "codec " + choice;
        settings.push_back (std::move (setting));
    }

    return juce::Result::ok();
}

// Checks the parameters every render shares first, then each setting's, against the probe
// instance; the first failure ends the check, and only a setting's errors carry its origin so the
// user can find the line.
juce::Result checkSettings (const juce::AudioPluginInstance& plugin, const Options& options, const std::vector<Setting>& settings)
{
    for (const auto& [id, value] : options.parameters)
        if (const auto checked = PluginHost::checkParameter (plugin, id, value); checked.failed())
            return checked;

    for (const auto& setting : settings)
        for (const auto& [id, value] : setting.parameters)
            if (const auto checked = PluginHost::checkParameter (plugin, id, value); checked.failed())
                return juce::Result::fail (setting.origin + ": " + checked.getErrorMessage());

    return juce::Result::ok();
}

juce::String describeInput (const juce::String& name, const juce::AudioBuffer<float>& dry, double sampleRateHz)
{
    // Duration to two decimals, e.g. 96000 samples at 48000 Hz gives "2.00 s at 48000 Hz"; any
    // channel count other than 1 is printed as stereo.
    return name + ", " + juce::String (dry.getNumSamples() / sampleRateHz, 2) + " s at " + juce::String (sampleRateHz) + " Hz, " + (dry.getNumChannels() == 1 ? "mono" : "stereo");
}

/** Runs a function on the message thread, where JUCE's VST3 hosting loads, sets up and releases
    plug-ins, and waits for it; the batch's main thread keeps that loop running. */
void runOnMessageThread (const std::function<void()>& function)
{
    juce::WaitableEvent done;
    // The lambda refers to this frame's locals, which stay alive because this thread blocks on
    // `done` until the call has run; called from the message thread itself, the wait would block
    // the very loop that must run it.
    juce::MessageManager::callAsync ([&function, &done] {
        function();
        done.signal();
    });
    done.wait();
}

/** The latency the prepared plug-in reports, once the host has heard of it on the message loop
    too (a VST3 plug-in tells of a change asynchronously). */
int waitForLatency (juce::AudioPluginInstance& plugin)
{
    constexpr juce::uint32 maxWaitMs = 1000;
    std::optional<int> reported;
    runOnMessageThread ([&] { reported = PluginHost::askLatencySamples (plugin); });

    // No direct answer: waits 20 ms for any pending notification to arrive, then takes whatever
    // latency the host has heard.
    if (! reported)
    {
        juce::Thread::sleep (20);
        int heard = 0;
        runOnMessageThread ([&] { heard = plugin.getLatencySamples(); });
        return heard;
    }

    // Polls every 2 ms for at most a second until the host's own figure matches the answer; the
    // answer is returned either way, so a slow notification only costs time.
    for (const auto startMs = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - startMs < maxWaitMs; juce::Thread::sleep (2))
    {
        auto heard = false;
        runOnMessageThread ([&] { heard = plugin.getLatencySamples() == *reported; });

        if (heard)
            break;
    }

    return *reported;
}

/** One render of the batch: an input file through a setting. */
struct Job
{
    // Position in the full file-by-setting grid, fileIndex times the number of settings plus
    // settingIndex, so it is the same whichever shard runs the job.
    juce::int64 index = 0;
    int fileIndex = 0;
    int settingIndex = 0;
};

/** What a job gives the report: a row, or nothing (the other renders of a file that could not be
    read, whose row the first one gives). A kept row is the line an earlier run wrote. */
struct Outcome
{
    // Empty for the later jobs of an unreadable file; the main thread then reports nothing for
    // them but still moves on.
    std::optional<ReportRow> row;
    // The earlier run's report line as read, handed to the report with the row; empty for a fresh
    // render.
    juce::String keptLine;
};

/** A batch's run: its inputs, settings and jobs, the workers that render them, and the report
    that collects the rows in the jobs' order. */
class Run
{
public:
    // Lays out the jobs file by file, setting by setting, keeping those the shard takes; that
    // order makes each file's jobs contiguous, which firstJob, numJobs and the folder-run headings
    // rely on.
    Run (const Options& runOptions,
         const juce::PluginDescription& pluginDescription,
         std::vector<BatchPlan::InputFile> inputFiles,
         std::vector<Setting> batchSettings,
         std::shared_ptr<const BatchInput> singleInput)
        : options (runOptions),
          description (pluginDescription),
          inputs (std::move (inputFiles)),
          settings (std::move (batchSettings)),
          names (Settings::makeFileNames (settings)),
          isFolder (singleInput == nullptr),
          files (inputs.size())
    {
        if (singleInput != nullptr)
        {
            // A single input is already read; marking it loaded keeps loadInput from reading the
            // file again.
            files.front().input = std::move (singleInput);
            files.front().loaded = true;
        }

        // With pictures or a page, a file's overview and page need all its renders, so a shard
        // takes whole files; otherwise each render is a slice of its own.
        const auto wholeFiles = options.drawPictures || options.writePage;
        const auto numSettings = (juce::int64) settings.size();

        for (int fileIndex = 0; fileIndex < (int) inputs.size(); ++fileIndex)
        {
            for (int settingIndex = 0; settingIndex < (int) settings.size(); ++settingIndex)
            {
                // E.g. with 3 settings, file 2's setting 1 has index 7.
                const auto index = fileIndex * numSettings + settingIndex;

                // With whole files the shard is asked by file index, so all of a file's settings
                // are in this run or none are.
                if (! options.shard.contains (wholeFiles ? fileIndex : index))
                    continue;

                auto& file = files[(size_t) fileIndex];

                // A file's first kept job records where its jobs start and counts the file once.
                if (file.numJobs++ == 0)
                {
                    file.firstJob = (int) jobs.size();
                    ++numFilesInRun;
                }

                // Counted down by finishJob; at zero the file's overview, page and input are dealt
                // with.
                ++file.pendingJobs;

                jobs.push_back ({ index, fileIndex, settingIndex });
            }
        }
    }

    /** Renders every job and writes the report; returns the process's exit status. */
    int execute (BatchReport& report)
    {
        // The --jobs figure, or the CPU count when it is not given, capped by the number of jobs
        // and at least 1; e.g. 8 CPUs and 3 jobs give 3 workers.
        numWorkers = juce::jlimit (1, juce::jmax (1, (int) jobs.size()), options.numJobs > 0 ? options.numJobs : juce::SystemStats::getNumCpus());

        // Workers run ahead of the oldest unfinished job by this much at most, so what waits to
        // be reported in order, and the inputs held for it, stay bounded however long the batch.
        window = (size_t) juce::jmax (8, 4 * numWorkers);
        // One progress figure per worker, -1 while it is between jobs, which showProgress leaves
        // out; the window above gives 8 for one or two workers and 20 for five.
        workerProgress = std::make_unique<std::atomic<double>[]> ((size_t) numWorkers);

        std::vector<std::thread> workers;

        for (int worker = 0; worker < numWorkers; ++worker)
        {
            workerProgress[(size_t) worker] = -1.0;
            workers.emplace_back ([this, worker] { work (worker); });
        }

        // The setting column is at least 12 characters, and two wider than the longest setting
        // text.
        auto settingWidth = 12;

        for (const auto& setting : settings)
            settingWidth = juce::jmax (settingWidth, setting.getText().length() + 2);

        if (! isFolder)
            std::cout << "input: " << files.front().input->description << "\n";

        std::cout << ListeningReport::formatTableHeader (settingWidth) << std::endl;

        // The main thread is the message thread: it keeps the loop running for the workers'
        // plug-ins and reports each job's row in order as it becomes available.
        int lastFileShown = -1;
        int numFailed = 0, numRows = 0;

        // With no jobs this loop never runs and the workers, finding nothing to take, return at
        // once.
        while (reported < jobs.size())
        {
            // Runs queued message-thread calls, such as the workers' plug-in loading, for up to 10
            // ms before looking for finished jobs.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            for (;;)
            {
                std::optional<Outcome> outcome;

                {
                    const std::scoped_lock lock (scheduling);
                    // Only the outcome at `reported` is taken, so rows come out in job order even
                    // when later jobs finish first; those wait in `finished`.
                    const auto found = finished.find (reported);

                    if (found != finished.end())
                    {
                        outcome = std::move (found->second);
                        finished.erase (found);
                    }
                }

                if (! outcome)
                    break;

                const auto& job = jobs[reported];
                progress.clear();

                // In a folder run a file's path is printed once, above its first row, which works
                // because a file's jobs are contiguous.
                if (isFolder && job.fileIndex != lastFileShown)
                {
                    std::cout << "input: " << inputs[(size_t) job.fileIndex].relativePath << std::endl;
                    lastFileShown = job.fileIndex;
                }

                if (outcome->row)
                {
                    const auto& row = *outcome->row;
                    ++numRows;

                    // A row with an error counts as failed, goes to stderr with its input and to
                    // the table as an error line, and is still added to the report.
                    if (row.error.isNotEmpty())
                    {
                        ++numFailed;
                        std::cerr << "rasplet-render: " << (row.input.isNotEmpty() ? row.input + ": " : juce::String()) << row.error << std::endl;
                        std::cout << ListeningReport::formatTableError (row, settingWidth) << std::endl;
                    }
                    else
                    {
                        std::cout << ListeningReport::formatTableRow (row, settingWidth) << std::endl;
                    }

                    report.add (row, outcome->keptLine);
                }

                {
                    const std::scoped_lock lock (scheduling);
                    // `reported` changes under the scheduling lock because workers test it in
                    // their wait; the notify after it wakes workers that the window held back.
                    ++reported;
                }

                movedOn.notify_all();
            }

            showProgress();
        }

        // Every job has been reported, so each worker has found `next` past the end and returned.
        for (auto& worker : workers)
            worker.join();

        progress.finish();
        // Failed overviews or pages count as failures though they add no row.
        numFailed += numFileWideFailures;
        const auto closed = report.close();

        if (closed.failed())
        {
            std::cerr << "rasplet-render: " << closed.getErrorMessage() << std::endl;
            ++numFailed;
        }

        // Kept renders count among those rendered.
        const auto numRendered = numRows - numFailed;

        // A folder run or a partial shard speaks of renders and files; a whole single-input run
        // speaks of settings.
        if (isFolder || ! options.shard.isWhole())
            std::cout << "wrote " << numRendered << " render(s) of " << numFilesInRun << " file(s) and " << report.getFile().getFileName() << " to " << options.outputFolder.getFullPathName() << std::endl;
        else
            std::cout << "wrote " << numRendered << " setting(s) and " << report.getFile().getFileName() << " to " << options.outputFolder.getFullPathName() << std::endl;

        if (numKept > 0)
            std::cout << "kept " << numKept << " render(s) that an earlier run completed" << std::endl;

        if (numFailed > 0)
            std::cout << numFailed << " failed (of " << numRows << " rows); the report and stderr say why" << std::endl;

        // The page hint appears only for a single input, with at least one job and no failure of
        // any kind.
        if (options.writePage && ! isFolder && numFailed == 0 && ! jobs.empty())
            std::cout << "listening page: open " << options.outputFolder.getChildFile ("index.html").getFullPathName() << " in a browser" << std::endl;

        // The status is the failure count capped at 125, so 0 means every row, file-wide write and
        // the report's closing worked; e.g. 300 failures exit with 125, below the statuses shells
        // give their own meanings.
        return juce::jmin (numFailed, 125);
    }

    /** Rows that an earlier run completed, by output file, when resuming. */
    std::map<juce::String, juce::String> keptLines;

private:
    /** A file's share of the run: its input while jobs need it, and for the overview and page the
        rows and views of its settings until the last of its jobs is done. */
    struct FileState
    {
        // Guards every field below; a file's jobs on different workers take it in runJob and
        // finishJob.
        std::mutex lock;
        // Set by whichever of the file's jobs takes the lock first.
        bool started = false;
        // The load happens once; after a failed load `input` stays null and `error` says why.
        bool loaded = false;
        std::shared_ptr<const BatchInput> input;
        juce::String error;
        int pendingJobs = 0;

        /** The file's jobs in this run, which follow each other in the list of jobs. */
        int firstJob = 0, numJobs = 0;
        // anyFailed holds back the overview and page; anyRendered makes writeFileWide write them
        // again even if they exist.
        bool anyRendered = false, anyFailed = false;
        // Indexed by setting and sized only with pictures or a page; empty means nothing file-wide
        // is written.
        std::vector<std::optional<ReportRow>> rows;
        std::vector<std::optional<Pictures::SignalView>> views;
    };

    juce::File getFolder (const FileState& file) const
    {
        // The file's index comes from its address in `files`, which is never resized after the
        // constructor; an empty prefix puts the file's outputs straight in the output folder.
        const auto& prefix = inputs[(size_t) (&file - files.data())].outputPrefix;
        return prefix.isEmpty() ? options.outputFolder : options.outputFolder.getChildFile (prefix);
    }

    /** The files of a file's folder that the whole file gives, beyond its settings' files. */
    juce::StringArray getFileWideNames() const
    {
        juce::StringArray fileWide;

        if (options.drawPictures)
            fileWide.add ("overview.png");

        if (options.writePage)
            fileWide.addArray ({ "index.html", ListeningPage::getDryScriptPath() });

        return fileWide;
    }

    /** On a file's first job: makes its folder and removes temporary files that a killed run
        left of the files this run writes there. */
    void startFile (FileState& file)
    {
        // Called under the file's lock, so only one job does this.
        if (file.started)
            return;

        file.started = true;
        const auto folder = getFolder (file);
        auto targets = getFileWideNames();

        // Only the settings this run renders for the file, so temporary files of targets another
        // shard writes are left alone.
        for (auto position = file.firstJob; position < file.firstJob + file.numJobs; ++position)
            targets.addArray (SettingWriter::getFileNames (options, names[jobs[(size_t) position].settingIndex]));

        for (const auto& target : targets)
            AudioTools::removeStaleTemporaryFiles (folder.getChildFile (target));

        // A slot for every setting, so finishJob can place rows by setting index in whatever order
        // jobs finish.
        if (options.drawPictures || options.writePage)
        {
            file.rows.resize (settings.size());
            file.views.resize (settings.size());
        }
    }

    std::shared_ptr<const BatchInput> loadInput (FileState& file)
    {
        // Called under the file's lock; the first call reads, later calls return what it left,
        // null after a failure.
        if (! file.loaded)
        {
            file.loaded = true;
            const auto& inputFile = inputs[(size_t) (&file - files.data())];
            auto input = std::make_shared<BatchInput>();
            auto read = AudioTools::readAudioFile (inputFile.file, input->audio, input->sampleRateHz);

            // A readable file outside 8000..192000 Hz is treated as unreadable, e.g. a 4000 Hz
            // file reports this error as its row.
            if (read.wasOk() && (input->sampleRateHz < 8000.0 || input->sampleRateHz > 192000.0))
                read = juce::Result::fail ("input sample rate " + juce::String (input->sampleRateHz) + " Hz is outside 8000..192000");

            if (read.failed())
            {
                file.error = read.getErrorMessage();
                return nullptr;
            }

            input->description = describeInput (inputFile.file.getFileName(), input->audio, input->sampleRateHz);

            // The input's view, made once here, is the overview's first cell.
            if (options.drawPictures)
                input->view = Pictures::makeView (input->audio, 0, input->audio.getNumSamples(), input->sampleRateHz);

            file.input = std::move (input);
        }

        return file.input;
    }

    void work (int worker)
    {
        for (;;)
        {
            size_t position = 0;

            {
                std::unique_lock lock (scheduling);
                // Waits while the next job would be `window` or more positions past the oldest
                // unreported one; e.g. window 12 and reported 5 let positions up to 16 start. Once
                // every job is taken, the predicate holds and the worker returns.
                movedOn.wait (lock, [this] { return next >= jobs.size() || next < reported + window; });

                if (next >= jobs.size())
                    return;

                // Taking positions in increasing order under the lock gives each job to exactly
                // one worker.
                position = next++;
            }

            auto outcome = runJob (jobs[position], worker);

            {
                const std::scoped_lock lock (scheduling);
                // The main thread takes this when `reported` reaches this position.
                finished[position] = std::move (outcome);
            }

            // Idle again: showProgress counts the job through numDone alone.
            workerProgress[(size_t) worker] = -1.0;
            ++numDone;

            // Jobs on several threads leave the allocator's heaps fragmented, free memory that it
            // keeps; giving that back keeps the process's memory flat however many jobs run.
            malloc_trim (0);
        }
    }

    // Without the setting the row names only the job and, in a folder run, the input: the form
    // used for a file that cannot be read. With it, the setting text and the render's file name
    // (the input's output prefix, the setting's name, then .wav) are filled in.
    ReportRow makeRow (const Job& job, bool withSetting) const
    {
        ReportRow row;
        row.job = job.index;
        row.input = isFolder ? inputs[(size_t) job.fileIndex].relativePath : juce::String();

        if (withSetting)
        {
            row.setting = settings[(size_t) job.settingIndex].getText();
            row.fileName = inputs[(size_t) job.fileIndex].outputPrefix + names[job.settingIndex] + ".wav";
        }

        return row;
    }

    /** The row an earlier run wrote for this job, if every file of the job is there too. */
    std::optional<ReportRow> findKept (const Job& job, juce::String& line) const
    {
        // The expected row gives the file name to look up and the setting, input and job index the
        // kept line must match; a line that differs, or holds an error, is rendered again.
        const auto expected = makeRow (job, true);
        const auto found = keptLines.find (expected.fileName);

        if (found == keptLines.end())
            return {};

        auto row = ListeningReport::fromJsonLine (found->second, options.compensateLatency);

        if (! row || row->error.isNotEmpty() || row->setting != expected.setting || row->input != expected.input || row->job != expected.job)
            return {};

        const auto folder = getFolder (files[(size_t) job.fileIndex]);

        // Every file the setting writes must be there, not only the WAV the report names.
        for (const auto& name : SettingWriter::getFileNames (options, names[job.settingIndex]))
            if (! folder.getChildFile (name).existsAsFile())
                return {};

        line = found->second;
        return row;
    }

    Outcome runJob (const Job& job, int worker)
    {
        auto& file = files[(size_t) job.fileIndex];
        Outcome outcome;
        std::shared_ptr<const BatchInput> input;

        {
            // First-job set-up, the resume check and the load happen one job at a time per file,
            // so two of its jobs never both read the input.
            const std::scoped_lock lock (file.lock);
            startFile (file);

            if (options.resume)
                outcome.row = findKept (job, outcome.keptLine);

            if (! outcome.row)
                input = loadInput (file);

            // The file's folder is made only when something will be rendered into it.
            if (input != nullptr)
                AudioTools::makeFolder (getFolder (file));
        }

        if (outcome.row)
        {
            ++numKept;
            // A kept render passes no view, so writeFileWide measures and draws it from its file.
            finishJob (file, job, outcome.row, {}, false);
            return outcome;
        }

        if (input == nullptr)
        {
            // One row tells of a file that cannot be read: its first render's.
            if ((size_t) file.firstJob == (size_t) (&job - jobs.data()))
            {
                // The error row has no setting or file name, since the failure belongs to the
                // whole file.
                outcome.row = makeRow (job, false);
                outcome.row->error = file.error;
            }

            // Passing no row marks the file as failed, so its overview and page are not written.
            finishJob (file, job, {}, {}, false);
            return outcome;
        }

        const auto& setting = settings[(size_t) job.settingIndex];
        const auto folder = getFolder (file);
        SettingWriter writer (options, input, setting, folder, inputs[(size_t) job.fileIndex].outputPrefix, names[job.settingIndex]);
        const auto rendered = render (writer, *input, worker);

        if (rendered.failed())
        {
            outcome.row = makeRow (job, true);
            outcome.row->error = rendered.getErrorMessage();
            // The error row goes to the report, but finishJob gets none, which marks the file
            // failed.
            finishJob (file, job, {}, {}, false);
            return outcome;
        }

        outcome.row = writer.getRow();
        // The writer's row gets the job index and, in a folder run, the input path, the fields
        // findKept compares on resume.
        outcome.row->job = job.index;
        outcome.row->input = makeRow (job, false).input;
        finishJob (file, job, outcome.row, std::move (writer.getView()), true);
        return outcome;
    }

    juce::Result render (SettingWriter& writer, const BatchInput& input, int worker)
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        auto prepared = juce::Result::ok();

        // Loading and preparing run on the message thread; the processing below runs on this
        // worker's thread.
        runOnMessageThread ([&] {
            juce::String loadError;
            plugin = PluginHost::createInstance (description, input.sampleRateHz, options.blockSize, loadError);
            prepared = plugin == nullptr ? juce::Result::fail (loadError) : writer.prepare (*plugin);
        });

        auto rendered = prepared;

        if (prepared.wasOk())
        {
            writer.setLatency (waitForLatency (*plugin));
            // The render's own progress fills the first 60% of this worker's share of the bar.
            rendered = writer.render (*plugin, [this, worker] (double fractionDone) { workerProgress[(size_t) worker] = renderShare * fractionDone; });
        }

        // Every render starts from a freshly loaded plug-in, so nothing carries over.
        runOnMessageThread ([&] {
            if (plugin != nullptr)
                plugin->releaseResources();

            plugin.reset();
        });

        // A failed render has already released its plug-in above; its error is returned and
        // nothing is written.
        if (rendered.failed())
            return rendered;

        // Writing shows the worker at 80%, 0.6 plus half of the remaining 0.4, until it ends and
        // numDone counts the whole job.
        return writer.write ([this, worker] { workerProgress[(size_t) worker] = renderShare + 0.5 * (1.0 - renderShare); });
    }

    /** Counts a job of the file as done, and after its last one writes what the whole file gives
        (overview and page) and lets go of its input. */
    void finishJob (FileState& file, const Job& job, const std::optional<ReportRow>& row, std::optional<Pictures::SignalView> view, bool rendered)
    {
        // Every job of the file takes this lock, so the countdown and the slots change one job at
        // a time.
        const std::scoped_lock lock (file.lock);
        // A missing row counts as a failure: later jobs of an unreadable file and failed renders
        // pass none.
        file.anyFailed = file.anyFailed || ! row || row->error.isNotEmpty();
        file.anyRendered = file.anyRendered || rendered;

        // Rows are stored only when the file's slots exist, that is with pictures or a page.
        if (! file.rows.empty() && row)
        {
            file.rows[(size_t) job.settingIndex] = row;
            file.views[(size_t) job.settingIndex] = std::move (view);
        }

        // Only the file's last job to finish goes on; which job that is depends on the workers'
        // timing.
        if (--file.pendingJobs > 0)
            return;

        // File-wide writing runs on this worker under the file's lock; a failure is counted but
        // adds no row.
        if (! file.anyFailed && ! file.rows.empty())
        {
            if (const auto written = writeFileWide (file); written.failed())
            {
                std::cerr << "rasplet-render: " << written.getErrorMessage() << std::endl;
                ++numFileWideFailures;
            }
        }

        // Drops the file's hold on the input and its rows and views once nothing of the file
        // remains to render.
        file.input.reset();
        file.rows = {};
        file.views = {};
    }

    /** The overview and the listening page of a file whose renders all worked. */
    juce::Result writeFileWide (FileState& file)
    {
        const auto folder = getFolder (file);
        // Nothing is written when this run rendered nothing for the file (every job kept) and
        // every file-wide file exists; any fresh render makes all of them be written again.
        auto complete = ! file.anyRendered;

        for (const auto& name : getFileWideNames())
            complete = complete && folder.getChildFile (name).existsAsFile();

        if (complete)
            return juce::Result::ok();

        // When every job was kept the input was never loaded, so it is read now.
        const auto input = loadInput (file);

        if (input == nullptr)
            return juce::Result::fail (file.error);

        const auto numSamples = input->audio.getNumSamples();
        std::vector<ReportRow> rows;
        juce::StringArray rowNames;

        for (size_t index = 0; index < settings.size(); ++index)
        {
            if (! file.rows[index])
                continue;

            auto row = *file.rows[index];
            // The report's file name may carry the input's output prefix; only the part after the
            // last slash names the file in this folder.
            row.fileName = row.fileName.fromLastOccurrenceOf ("/", false, false);

            // A render an earlier run completed is measured again from its file, which gives its
            // figures exactly (the report's text rounds them), and drawn from it.
            if (! file.views[index])
            {
                juce::AudioBuffer<float> wet, difference;
                double rateHz = 0.0;

                if (const auto read = AudioTools::readAudioFile (folder.getChildFile (row.fileName), wet, rateHz); read.failed())
                    return read;

                // Measures the stored render against the dry input with the row's recorded latency
                // and compensation, then keeps the row's identifying fields.
                auto measured = ListeningReport::measure (input->audio, wet, row.latencySamples, row.compensatedSamples, input->sampleRateHz, difference);
                measured.job = row.job;
                measured.input = row.input;
                measured.setting = row.setting;
                measured.fileName = row.fileName;
                row = measured;
                // The view starts at the row's alignment offset and spans as many samples as the
                // input.
                file.views[index] = Pictures::makeView (wet, row.getAlignmentSamples(), numSamples, input->sampleRateHz);
            }

            rows.push_back (row);
            // rowNames follows rows, pairing each row with its setting's file name for the page.
            rowNames.add (names[(int) index]);
        }

        if (options.drawPictures)
        {
            std::vector<std::pair<const Pictures::SignalView*, Pictures::Caption>> cells;
            // The input's cell comes first, captioned with its peak and RMS.
            cells.push_back ({ &*input->view, { "input", "peak " + ListeningReport::formatDb (AudioTools::peakDb (input->audio)) + ", RMS " + ListeningReport::formatDb (AudioTools::rmsDb (input->audio)) + " dBFS", false } });

            // The rows hold the settings that have a view, in order.
            for (size_t index = 0, row = 0; index < settings.size(); ++index)
            {
                if (! file.views[index])
                    continue;

                cells.push_back ({ &*file.views[index], { rows[row].setting, ListeningReport::describeBriefly (rows[row]), rows[row].overshoots() } });
                ++row;
            }

            juce::Image overview;
            Pictures::drawExclusively ([&] { overview = Pictures::drawOverview (input->description, cells); });

            // The overview is written before the page is tried; the first failure is returned.
            if (const auto saved = Pictures::writePng (folder.getChildFile ("overview.png"), overview); saved.failed())
                return saved;
        }

        if (options.writePage)
        {
            const auto dryScript = folder.getChildFile (ListeningPage::getDryScriptPath());

            // The dry audio's script is written before the page that uses it.
            if (const auto saved = ListeningPage::writeAudioScript (dryScript, ListeningPage::getDryScriptPath(), input->audio); saved.failed())
                return saved;

            const ListeningPage::Input pageInput { input->description, input->sampleRateHz, input->audio.getNumChannels(), numSamples };
            juce::Array<juce::File> pageFiles;

            if (const auto saved = ListeningPage::writePage (folder, ListeningPage::describeBatch (pageInput, rows, rowNames, options.drawPictures), pageFiles); saved.failed())
                return saved;
        }

        return juce::Result::ok();
    }

    void showProgress()
    {
        // With no jobs there is no job to name below.
        if (jobs.empty())
            return;

        // Completed jobs plus each busy worker's fraction; e.g. 3 done with workers at 0.3 and
        // 0.8, out of 10 jobs, shows 41%.
        double done = numDone;
        juce::String detail;

        for (int worker = 0; worker < numWorkers; ++worker)
        {
            const auto fraction = workerProgress[(size_t) worker].load();

            if (fraction >= 0.0)
                done += fraction;
        }

        {
            const std::scoped_lock lock (scheduling);
            // The job shown is the last one handed out: with next at 5, position 4 shows as "5/N";
            // before any is handed out, position 0.
            const auto shown = juce::jmin (next, jobs.size()) - (next > 0 ? 1 : 0);
            const auto& job = jobs[shown];
            detail = juce::String (shown + 1) + "/" + juce::String (jobs.size()) + " " + (isFolder ? inputs[(size_t) job.fileIndex].relativePath + " " : juce::String()) + settings[(size_t) job.settingIndex].getText();
        }

        progress.update (done / (double) jobs.size(), detail);
    }

    // A reference: the options must outlive the run.
    const Options& options;
    const juce::PluginDescription description;
    const std::vector<BatchPlan::InputFile> inputs;
    const std::vector<Setting> settings;
    // The settings' file names, indexed like `settings`.
    const juce::StringArray names;
    const bool isFolder;

    std::vector<FileState> files;
    int numFilesInRun = 0, numWorkers = 1;
    std::vector<Job> jobs;

    // Guards next, reported and finished; movedOn is notified whenever `reported` grows.
    std::mutex scheduling;
    std::condition_variable movedOn;
    // next is the next position to hand out, reported the next to print; execute sets window.
    size_t next = 0, reported = 0, window = 8;
    // Outcomes that finished before every earlier job was reported, by position.
    std::map<size_t, Outcome> finished;

    std::unique_ptr<std::atomic<double>[]> workerProgress;
    // Changed by workers without the scheduling lock and read by the main thread.
    std::atomic<int> numDone { 0 }, numKept { 0 }, numFileWideFailures { 0 };
    ProgressBar progress;
};
} // namespace

// Set-up runs on the main thread before any worker exists; every set-up failure removes the
// folders this call created and returns 1.
int run (const Options& options)
{
    CreatedFolders created;

    auto fail = [&created] (const juce::String& message) {
        created.removeAll();
        std::cerr << "rasplet-render: " << message << "\n";
        return 1;
    };

    // The built-in signal wins over the input path even when that path is a folder.
    const auto isFolder = ! options.useSignal && options.input.isDirectory();
    std::shared_ptr<BatchInput> singleInput;
    std::vector<BatchPlan::InputFile> inputs;
    // A folder's files are not read yet, so the probe instance gets 48000 Hz; a single input's own
    // rate replaces it.
    double probeRateHz = 48000.0;

    if (isFolder)
    {
        inputs = BatchPlan::findInputFiles (options.input, options.outputFolder);

        if (inputs.empty())
            return fail ("no WAV, AIFF or FLAC files under " + options.input.getFullPathName());
    }
    else
    {
        singleInput = std::make_shared<BatchInput>();

        if (const auto loaded = CommandLine::loadInput (options, singleInput->audio, singleInput->sampleRateHz); loaded.failed())
            return fail (loaded.getErrorMessage());

        singleInput->description = describeInput (options.useSignal ? juce::String ("built-in signal") : options.input.getFileName(), singleInput->audio, singleInput->sampleRateHz);

        if (options.drawPictures)
            singleInput->view = Pictures::makeView (singleInput->audio, 0, singleInput->audio.getNumSamples(), singleInput->sampleRateHz);

        // The single input is the run's only file, its other two fields left empty.
        inputs.push_back ({ options.input, {}, {} });
        probeRateHz = singleInput->sampleRateHz;
    }

    std::vector<Setting> settings;

    if (const auto collected = collectSettings (options, settings); collected.failed())
        return fail (collected.getErrorMessage());

    juce::PluginDescription description;

    if (const auto described = PluginHost::describePlugin (options.bundle, description); described.failed())
        return fail (described.getErrorMessage());

    {
        juce::String loadError;
        // A probe instance, destroyed at the end of this block, reads the codec menu and checks
        // every parameter before any output is made.
        const auto plugin = PluginHost::createInstance (description, probeRateHz, options.blockSize, loadError);

        if (plugin == nullptr)
            return fail (loadError);

        if (settings.empty())
            if (const auto made = makeDefaultSettings (*plugin, settings); made.failed())
                return fail (made.getErrorMessage());

        if (const auto checked = checkSettings (*plugin, options, settings); checked.failed())
            return fail (checked.getErrorMessage());
    }

    // prepareFolder's write probe uses this same report name.
    const auto reportName = BatchPlan::getReportFileName (options.shard);

    if (const auto prepared = prepareFolder (options.outputFolder, reportName, created); prepared.failed())
        return fail (prepared.getErrorMessage());

    Run batchRun (options, description, std::move (inputs), std::move (settings), std::move (singleInput));
    BatchReport report (options.outputFolder.getChildFile (reportName));

    // keptLines is filled before execute starts the workers, which read it without a lock.
    if (options.resume)
        batchRun.keptLines = report.readEarlierRows();

    if (const auto opened = report.open (options.resume); opened.failed())
        return fail (opened.getErrorMessage());

    // From here on failures no longer remove the created folders; the exit status is execute's.
    return batchRun.execute (report);
}

// Exits with 1 and the reason on stderr when merging fails, and 0 after printing where the merged
// report is.
int merge (const Options& options)
{
    const auto merged = BatchReport::mergeShards (options.mergeFolder);

    if (merged.failed())
    {
        std::cerr << "rasplet-render: " << merged.getErrorMessage() << "\n";
        return 1;
    }

    std::cout << "merged the shard reports into " << options.mergeFolder.getChildFile ("report.jsonl").getFullPathName() << std::endl;
    return 0;
}
} // namespace Batch
