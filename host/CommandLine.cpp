/*
 * Turns the program's arguments into Options and loads the audio a render starts from. parse walks
 * the arguments once: each option takes its value through nextValue, and numbers go through
 * range-checked parsers. After the walk it checks which combinations fit the chosen mode, with
 * --list-parameters and --merge accepting only their own options and returning early. Every
 * mistake throws a UsageError with a one-line message. loadInput fills in the defaults for the
 * built-in signal, or reads the input file and checks its sample rate.
 */
#include "CommandLine.h"

#include "AudioTools.h"
#include "TestSignals.h"

#include <cmath>

namespace CommandLine
{
// One form per mode: a single render, a batch, a merge of shard reports and the parameter list.
const char* const usage =
    "usage: rasplet-render [--plugin PATH] (--in FILE | --signal) --out FILE.wav [--raw]\n"
    "                      [--rate HZ] [--block N] [--channels 1|2] [--seconds S] [ID=VALUE ...]\n"
    "       rasplet-render --batch [SETTINGS-FILE] [--setting \"ID=VALUE ...\" ...] [--plugin PATH]\n"
    "                      (--in FILE|FOLDER | --signal) --out-dir DIR [--difference] [--pictures]\n"
    "                      [--html] [--raw] [--jobs N] [--resume] [--shard K/N]\n"
    "                      [--rate HZ] [--block N] [--channels 1|2] [--seconds S] [ID=VALUE ...]\n"
    "       rasplet-render --merge DIR\n"
    "       rasplet-render --list-parameters [--plugin PATH]\n";

// Describes every option and every field of the report. Its defaults and ranges match those that
// parse and loadInput apply, such as 8000..192000 Hz, 1..8192 samples and 48000 Hz, 2 channels and
// 5 seconds for the signal.
const char* const help =
    "\n"
    "Loads a VST3 bundle the way a DAW does, runs audio through it and writes the result as a\n"
    "32-bit float WAV file of the same length, sample rate and channel count. Like a DAW's bounce,\n"
    "it compensates the plug-in's latency: it feeds that many samples of silence after the input\n"
    "and drops as many from the start, so the output lines up with the input.\n"
    "\n"
    "  --plugin PATH   VST3 bundle to load (default ~/.vst3/Rasplet.vst3)\n"
    "  --in FILE       mono or stereo WAV, AIFF or FLAC input, processed at its own sample rate\n"
    "  --signal        built-in test signal (chord, sweep, noise bursts; identical every run)\n"
    "  --out FILE.wav  output file; nothing is written when anything fails\n"
    "  --raw           keep the plug-in's output as it comes, delayed by its latency and cut off\n"
    "                  at the input's length (no latency compensation)\n"
    "  --rate HZ       sample rate for --signal, 8000..192000 (default 48000)\n"
    "  --block N       block size, 1..8192 (default 512)\n"
    "  --channels 1|2  channels of --signal (default 2)\n"
    "  --seconds S     length of --signal in seconds, up to 3600 (default 5)\n"
    "  ID=VALUE        set a parameter by its ID: choices by text or index, switches by\n"
    "                  on/off/true/false/1/0, numbers in the parameter's units\n"
    "                  e.g. codec=\"G.711 mu-law\" opusBitrate=12000 bypass=on mix=50\n"
    "  --list-parameters  print every parameter of the plug-in, grouped as the plug-in groups\n"
    "                  them, with its ID, name, range or choices, default and unit\n"
    "\n"
    "Prints the latency the plug-in reported, peak and RMS levels of input and output, and the\n"
    "RMS of the output minus the input (aligned by the latency when --raw).\n"
    "\n"
    "Batch: --batch renders the input once per setting, each through a freshly loaded plug-in,\n"
    "into DIR/<setting>.wav, and reports on each. A setting is a list of ID=VALUE pairs applied\n"
    "over the plug-in's defaults; <setting> is made from its values (codec=Opus opusBitrate=12000\n"
    "gives opus_opusBitrate-12000).\n"
    "\n"
    "  --batch [SETTINGS-FILE]   one setting per line of the file (blank lines and # comments\n"
    "                            are skipped); without a file or --setting, every codec at its\n"
    "                            defaults\n"
    "  --setting \"ID=VALUE ...\"  a setting on the command line; repeat it for more\n"
    "  --in FOLDER               every WAV, AIFF and FLAC file under FOLDER, in path order; the\n"
    "                            renders of a/b/x.flac go into DIR/a/b/x/ (x-flac/ when a/b\n"
    "                            also holds another x), each such folder as a batch of one file\n"
    "  --out-dir DIR             folder for the results, created when missing\n"
    "  --difference              also write DIR/<setting>-difference.wav: the output minus the\n"
    "                            input, aligned by the measured true delay\n"
    "  --pictures                also draw DIR/<setting>.png (waveform and spectrogram of input\n"
    "                            and output) and DIR/overview.png (every setting in a grid)\n"
    "  --html                    also write DIR/index.html, a listening page for any browser,\n"
    "                            opened straight from disk: the report and pictures, A/B\n"
    "                            switching between input, outputs and difference signals at\n"
    "                            the same point in time, and blind ABX tests. Its script, style\n"
    "                            and audio go into DIR/page/. Implies --difference and --pictures\n"
    "  --jobs N                  renders at once, each with its own plug-in instance (default:\n"
    "                            one per core); the results are the same for any N\n"
    "  --resume                  keep every render an earlier run with the same arguments\n"
    "                            completed (its files and its report row), render the rest\n"
    "  --shard K/N               render only the K-th of N slices of the (file x setting) list,\n"
    "                            into DIR/report-K-of-N.jsonl; with --pictures or --html a slice\n"
    "                            holds whole files. Every slice of the same arguments together\n"
    "                            renders the whole batch once\n"
    "  --merge DIR               join DIR/report-K-of-N.jsonl of all N shards into\n"
    "                            DIR/report.jsonl, in the order of an unsharded run\n"
    "  ID=VALUE                  outside a setting: applies to every setting, before its own\n"
    "\n"
    "Each render gets a row in a table on the terminal and a JSON object on its own line in\n"
    "DIR/report.jsonl, which grows as renders complete. Delays are in samples, levels in dBFS\n"
    "(null where minus infinity):\n"
    "  input           the input's path below FOLDER (batches of a folder only)\n"
    "  setting, file   the setting's ID=VALUE text and its output file, below DIR\n"
    "  latency         the latency the plug-in reported, and compensated unless --raw\n"
    "  trueDelay       the delay of the whole path, where output and input correlate best,\n"
    "                  compensation taken into account; excessDelay is how much it exceeds\n"
    "                  the latency (what the plug-in does not report)\n"
    "  samplePeakDb    highest output sample\n"
    "  truePeakDb      highest output level between samples, 4x oversampled as loudness\n"
    "                  meters measure it\n"
    "  overs           output samples above 0 dBFS; overshoot is true when the true peak is\n"
    "                  above 0 dBFS, and the table flags it with OVER 0 dBFS\n"
    "  rmsInDb         RMS of the input\n"
    "  rmsOutDb        RMS of the output\n"
    "  differenceDb    RMS of the output minus the input, aligned by the true delay\n"
    "  job             the render's place in the whole batch, from 0\n"
    "  error           instead of the figures: why the render failed\n"
    "A bad setting, input file, settings line or output folder stops the batch before anything\n"
    "is written. In a folder, a file that cannot be read or rendered gets an error row and the\n"
    "rest goes on. Exit status: 0 when everything rendered, else the number of failed rows (at\n"
    "most 125); 1 when the batch could not start, 2 for a usage error.\n";

namespace
{
// The characters a parameter ID may hold; isSettingsFileArgument uses them to tell ID=VALUE apart
// from a file name that contains '='.
const char* const idCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

// After trimming, accepts only digits and dots, so signs and exponents fail: "-1" and "1e3" are
// rejected, while "0.5" passes for --seconds. Both bounds are inclusive.
double parseNumberOption (const juce::String& name, const juce::String& text, double minimum, double maximum)
{
    const auto trimmed = text.trim();
    const auto value = trimmed.getDoubleValue();

    // A blank value is rejected outright rather than read as 0.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.") || value < minimum || value > maximum)
        throw UsageError { name + " must be a number from " + juce::String (minimum) + " to " + juce::String (maximum) + ", not '" + text + "'" };

    return value;
}

// Range-checked as a double first, then rejected unless whole: "512" gives 512, "512.5" fails, and
// "512." still passes as 512.
int parseIntOption (const juce::String& name, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumberOption (name, text, minimum, maximum);

    if (value != std::floor (value))
        throw UsageError { name + " must be a whole number, not '" + text + "'" };

    return (int) value;
}

// An ID=VALUE pair: not an option, and holding '=' after at least one character. "mix=50"
// qualifies; "=50" and "--x=1" do not.
bool isParameterArgument (const juce::String& arg)
{
    return ! arg.startsWith ("-") && arg.containsChar ('=') && ! arg.startsWithChar ('=');
}

/** Whether the argument after --batch names a settings file rather than a parameter. */
bool isSettingsFileArgument (const juce::String& arg)
{
    // A file unless it is an option or reads as ID=VALUE with an ID of only letters, digits and
    // '_'. "settings.txt" and "my settings=2.txt" are files; "codec=Opus" is a parameter.
    return arg.isNotEmpty() && ! arg.startsWith ("-") && ! (arg.containsChar ('=') && arg.upToFirstOccurrenceOf ("=", false, false).trim().containsOnly (idCharacters));
}

/** Throws unless the arguments hold nothing but the mode and these options, each with its value. */
void checkNothingElse (const juce::StringArray& args, const juce::String& mode, const juce::StringArray& optionsWithValues)
{
    // Each option in optionsWithValues skips the argument after it, so its value is not taken for
    // a stray argument. For --merge the mode itself is in that list, which skips its folder.
    for (int i = 0; i < args.size(); ++i)
    {
        if (optionsWithValues.contains (args[i]))
            ++i;
        else if (args[i] != mode)
            throw UsageError { mode + " takes no '" + args[i] + "'" };
    }
}

// Both sides must be 1 to 6 decimal digits, which keeps getIntValue within int range, with 1 <= K
// <= N. "2/4" gives {2, 4}; "0/3", "5/4" and "2" fail.
BatchPlan::Shard parseShard (const juce::String& text)
{
    const auto index = text.upToFirstOccurrenceOf ("/", false, false).trim();
    const auto count = text.fromFirstOccurrenceOf ("/", false, false).trim();

    if (! text.containsChar ('/') || index.isEmpty() || count.isEmpty() || ! index.containsOnly ("0123456789") || ! count.containsOnly ("0123456789") || index.length() > 6 || count.length() > 6 || index.getIntValue() < 1 || index.getIntValue() > count.getIntValue())
        throw UsageError { "--shard must be K/N with 1 <= K <= N, not '" + text + "'" };

    return { index.getIntValue(), count.getIntValue() };
}

// A repeated ID keeps the place of its first appearance and the value of its last: "mix=50
// bypass=on mix=70" gives mix=70, bypass=on.
void addParameter (Options& options, const juce::String& id, const juce::String& value)
{
    for (auto& existing : options.parameters)
    {
        if (existing.first == id)
        {
            existing.second = value;
            return;
        }
    }

    options.parameters.emplace_back (id, value);
}
} // namespace

// The walk only records what each argument says and checks combinations after it, so options may
// come in any order.
Options parse (const juce::StringArray& args)
{
    Options options;
    // Every path is taken relative to the directory the program was started in; absolute paths
    // stand as they are.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Set by the options only a batch uses, so a single render can reject them after the walk.
    // --raw and --rate are not among them.
    bool batchOnlyOptionGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Moves i past the value it returns, so the loop does not read that value as an argument
        // of its own; throws when the option is the last argument.
        auto nextValue = [&] {
            if (i + 1 >= args.size())
                throw UsageError { arg + " needs a value" };
            return args[++i];
        };

        // A repeated option overwrites the earlier one, except --setting, which adds a line each
        // time, and ID=VALUE, which addParameter merges by ID.
        if (arg == "--plugin")
            options.bundle = cwd.getChildFile (nextValue());
        else if (arg == "--in")
            options.input = cwd.getChildFile (nextValue());
        else if (arg == "--out")
            options.output = cwd.getChildFile (nextValue());
        else if (arg == "--signal")
            options.useSignal = true;
        else if (arg == "--rate")
            options.sampleRateHz = parseIntOption ("sample rate", nextValue(), 8000, 192000);
        else if (arg == "--block")
            options.blockSize = parseIntOption ("block size", nextValue(), 1, 8192);
        else if (arg == "--channels")
            options.numChannels = parseIntOption ("channel count", nextValue(), 1, 2);
        else if (arg == "--seconds")
            options.seconds = parseNumberOption ("length in seconds", nextValue(), 0.001, 3600.0);
        else if (arg == "--raw")
            options.compensateLatency = false;
        else if (arg == "--list-parameters")
            options.listParameters = true;
        else if (arg == "--merge")
            options.mergeFolder = cwd.getChildFile (nextValue());
        else if (arg == "--jobs")
        {
            options.numJobs = parseIntOption ("number of jobs", nextValue(), 1, 256);
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--resume")
        {
            options.resume = true;
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--shard")
        {
            options.shard = parseShard (nextValue());
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--batch")
        {
            options.batch = true;

            // The settings file is optional: the next argument is consumed only when
            // isSettingsFileArgument says it names one, otherwise the loop reads it as usual.
            if (i + 1 < args.size() && isSettingsFileArgument (args[i + 1]))
                options.settingsFile = cwd.getChildFile (args[++i]);
        }
        else if (arg == "--setting")
        {
            options.settingLines.add (nextValue());
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--out-dir")
        {
            options.outputFolder = cwd.getChildFile (nextValue());
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--difference")
        {
            options.writeDifference = true;
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--pictures")
        {
            options.drawPictures = true;
            batchOnlyOptionGiven = true;
        }
        else if (arg == "--html")
        {
            // --html turns on the difference signals and the pictures too, and counts as
            // batch-only like them.
            options.writePage = true;
            options.writeDifference = true;
            options.drawPictures = true;
            batchOnlyOptionGiven = true;
        }
        else if (isParameterArgument (arg))
            addParameter (options, arg.upToFirstOccurrenceOf ("=", false, false).trim(), arg.fromFirstOccurrenceOf ("=", false, false));
        else
            throw UsageError { "unknown argument '" + arg + "'" };
    }

    // --list-parameters wins over every other mode and allows only --plugin beside it.
    if (options.listParameters)
    {
        checkNothingElse (args, "--list-parameters", { "--plugin" });
        return options;
    }

    // --merge allows only --plugin beside its folder; the input, output and batch checks below do
    // not apply to it.
    if (options.mergeFolder != juce::File())
    {
        checkNothingElse (args, "--merge", { "--merge", "--plugin" });
        return options;
    }

    // Exactly one source: giving both --in and --signal fails, and so does giving neither.
    if (options.useSignal == (options.input != juce::File()))
        throw UsageError { "give exactly one of --in FILE and --signal" };

    // A batch writes into --out-dir, never to --out, and takes its settings from a file or from
    // --setting lines but not from both.
    if (options.batch)
    {
        if (options.output != juce::File())
            throw UsageError { "--batch writes into --out-dir DIR, not --out" };

        if (options.outputFolder == juce::File())
            throw UsageError { "missing --out-dir DIR" };

        if (options.settingsFile != juce::File() && ! options.settingLines.isEmpty())
            throw UsageError { "give the settings either in a file or with --setting, not both" };
    }
    else
    {
        // A single render rejects every option that recorded batchOnlyOptionGiven.
        if (batchOnlyOptionGiven)
            throw UsageError { "--setting, --out-dir, --difference, --pictures, --html, --jobs, --resume and --shard apply to --batch only" };

        if (options.output == juce::File())
            throw UsageError { "missing --out FILE.wav" };

        // Looks at the disk: a folder given as --in renders only as a batch.
        if (options.input.isDirectory())
            throw UsageError { "--in FOLDER renders with --batch only" };
    }

    // These three count as unset while not positive, as loadInput also treats them, so a positive
    // value means the option was given. An input file brings its own rate, channels and length.
    if (! options.useSignal && (options.sampleRateHz > 0.0 || options.numChannels > 0 || options.seconds > 0.0))
        throw UsageError { "--rate, --channels and --seconds apply to --signal only; --in uses the file's own" };

    return options;
}

// Fills audio and sampleRateHz from either source. The signal uses --rate, --channels and
// --seconds, or else 48000 Hz, 2 channels and 5 seconds. A file goes through
// AudioTools::readAudioFile and must lie within the same 8000..192000 Hz as --rate.
juce::Result loadInput (const Options& options, juce::AudioBuffer<float>& audio, double& sampleRateHz)
{
    // Set before either branch, since the signal is generated at this rate. For a file it is
    // passed to readAudioFile, and the check below reads it back as the input's rate.
    sampleRateHz = options.sampleRateHz > 0.0 ? options.sampleRateHz : 48000.0;

    if (options.useSignal)
    {
        audio = TestSignals::makeBuiltIn (sampleRateHz, options.numChannels > 0 ? options.numChannels : 2, options.seconds > 0.0 ? options.seconds : 5.0);
        return juce::Result::ok();
    }

    const auto read = AudioTools::readAudioFile (options.input, audio, sampleRateHz);

    // The reader's own Result is passed on as it stands, message included.
    if (read.failed())
        return read;

    // A 4000 Hz file, for example, fails here after it was read, with its rate in the message.
    if (sampleRateHz < 8000.0 || sampleRateHz > 192000.0)
        return juce::Result::fail ("input sample rate " + juce::String (sampleRateHz) + " Hz is outside 8000..192000");

    return juce::Result::ok();
}
} // namespace CommandLine
