#include "AudioTools.h"
#include "PluginHost.h"
#include "TestSignal.h"

#include <cmath>
#include <iostream>

namespace
{
const char* const usage =
    "usage: rasplet-render [--plugin PATH] (--in FILE | --signal) --out FILE.wav\n"
    "                      [--rate HZ] [--block N] [--channels 1|2] [--seconds S] [ID=VALUE ...]\n";

const char* const help =
    "\n"
    "Loads a VST3 bundle the way a DAW does, runs audio through it and writes the result as a\n"
    "32-bit float WAV file of the same length (not latency-compensated).\n"
    "\n"
    "  --plugin PATH   VST3 bundle to load (default ~/.vst3/Rasplet.vst3)\n"
    "  --in FILE       mono or stereo WAV, AIFF or FLAC input, processed at its own sample rate\n"
    "  --signal        built-in test signal (chord, sweep, noise bursts; identical every run)\n"
    "  --out FILE.wav  output file; nothing is written when anything fails\n"
    "  --rate HZ       sample rate for --signal, 8000..192000 (default 48000)\n"
    "  --block N       block size, 1..8192 (default 512)\n"
    "  --channels 1|2  channels of --signal (default 2)\n"
    "  --seconds S     length of --signal in seconds, up to 3600 (default 5)\n"
    "  ID=VALUE        set a parameter by its ID: choices by text or index, switches by\n"
    "                  on/off/true/false/1/0, numbers in the parameter's units\n"
    "                  e.g. codec=\"G.711 mu-law\" opusBitrate=12000 bypass=on mix=50\n"
    "\n"
    "Prints the latency the plug-in reported, peak and RMS levels of input and output, and the\n"
    "RMS of the output minus the input after aligning them by that latency.\n";

struct Options
{
    juce::File bundle = PluginHost::getDefaultBundle();
    juce::File input, output;
    bool useSignal = false;
    double sampleRateHz = 0.0;
    int blockSize = 512;
    int numChannels = 0;
    double seconds = 0.0;
    juce::StringPairArray parameters;
    juce::StringArray parameterOrder;
};

struct UsageError
{
    juce::String message;
};

double parseNumberOption (const juce::String& name, const juce::String& text, double minimum, double maximum)
{
    const auto trimmed = text.trim();
    const auto value = trimmed.getDoubleValue();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.") || value < minimum || value > maximum)
        throw UsageError { name + " must be a number from " + juce::String (minimum) + " to " + juce::String (maximum) + ", not '" + text + "'" };

    return value;
}

int parseIntOption (const juce::String& name, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumberOption (name, text, minimum, maximum);

    if (value != std::floor (value))
        throw UsageError { name + " must be a whole number, not '" + text + "'" };

    return (int) value;
}

Options parseArguments (const juce::StringArray& args)
{
    Options options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        auto nextValue = [&] {
            if (i + 1 >= args.size())
                throw UsageError { arg + " needs a value" };
            return args[++i];
        };

        if (arg == "--plugin")
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
        else if (arg == "--in")
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
        else if (arg == "--out")
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (nextValue());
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
        else if (! arg.startsWith ("-") && arg.containsChar ('=') && ! arg.startsWithChar ('='))
        {
            const auto id = arg.upToFirstOccurrenceOf ("=", false, false).trim();
            options.parameters.set (id, arg.fromFirstOccurrenceOf ("=", false, false));
            options.parameterOrder.addIfNotAlreadyThere (id);
        }
        else
            throw UsageError { "unknown argument '" + arg + "'" };
    }

    if (options.useSignal == (options.input != juce::File()))
        throw UsageError { "give exactly one of --in FILE and --signal" };

    if (options.output == juce::File())
        throw UsageError { "missing --out FILE.wav" };

    if (! options.useSignal && (options.sampleRateHz > 0.0 || options.numChannels > 0 || options.seconds > 0.0))
        throw UsageError { "--rate, --channels and --seconds apply to --signal only; --in uses the file's own" };

    return options;
}

juce::String formatDb (float db)
{
    return std::isinf (db) ? juce::String ("-inf") : juce::String (db, 2);
}

void printSummary (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, double sampleRateHz, int latencySamples)
{
    std::cout << "channels:   " << dry.getNumChannels() << "\n"
              << "length:     " << dry.getNumSamples() << " samples at " << sampleRateHz << " Hz\n"
              << "latency:    " << latencySamples << " samples\n"
              << "input:      peak " << formatDb (AudioTools::peakDb (dry)) << " dBFS, RMS " << formatDb (AudioTools::rmsDb (dry)) << " dBFS\n"
              << "output:     peak " << formatDb (AudioTools::peakDb (wet)) << " dBFS, RMS " << formatDb (AudioTools::rmsDb (wet)) << " dBFS\n"
              << "difference: RMS " << formatDb (AudioTools::differenceRmsDb (dry, wet, latencySamples)) << " dBFS (output minus input, aligned by latency)\n";
}

/** Reports progress on stderr once a render has run for a while, so short renders stay quiet. */
class ProgressReporter
{
public:
    void update (double fractionDone)
    {
        const auto percent = juce::roundToInt (fractionDone * 100.0);

        if (juce::Time::getMillisecondCounter() - startMs < 2000 || percent == lastPercent)
            return;

        std::cerr << "\rrendering " << percent << "%" << std::flush;
        lastPercent = percent;
        shown = true;
    }

    void finish()
    {
        if (shown)
            std::cerr << "\rrendering 100%\n";
    }

private:
    juce::uint32 startMs = juce::Time::getMillisecondCounter();
    int lastPercent = -1;
    bool shown = false;
};

int run (const Options& options)
{
    auto fail = [] (const juce::String& message) {
        std::cerr << "rasplet-render: " << message << "\n";
        return 1;
    };

    juce::AudioBuffer<float> dry;
    auto sampleRateHz = options.sampleRateHz > 0.0 ? options.sampleRateHz : 48000.0;

    if (options.useSignal)
    {
        dry = TestSignal::make (sampleRateHz, options.numChannels > 0 ? options.numChannels : 2, options.seconds > 0.0 ? options.seconds : 5.0);
    }
    else
    {
        const auto read = AudioTools::readAudioFile (options.input, dry, sampleRateHz);

        if (read.failed())
            return fail (read.getErrorMessage());

        if (sampleRateHz < 8000.0 || sampleRateHz > 192000.0)
            return fail ("input sample rate " + juce::String (sampleRateHz) + " Hz is outside 8000..192000");
    }

    juce::String loadError;
    auto plugin = PluginHost::loadPlugin (options.bundle, sampleRateHz, options.blockSize, loadError);

    if (plugin == nullptr)
        return fail (loadError);

    for (const auto& id : options.parameterOrder)
    {
        const auto set = PluginHost::setParameter (*plugin, id, options.parameters[id]);

        if (set.failed())
            return fail (set.getErrorMessage());
    }

    juce::AudioBuffer<float> wet;
    ProgressReporter progress;
    const auto rendered = PluginHost::render (*plugin, dry, wet, sampleRateHz, options.blockSize,
                                              [&progress] (double fractionDone) { progress.update (fractionDone); });
    progress.finish();

    if (rendered.failed())
        return fail (rendered.getErrorMessage());

    const auto written = AudioTools::writeFloatWav (options.output, wet, sampleRateHz);

    if (written.failed())
        return fail (written.getErrorMessage());

    printSummary (dry, wet, sampleRateHz, plugin->getLatencySamples());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usage << help;
        return 0;
    }

    Options options;

    try
    {
        options = parseArguments (args);
    }
    catch (const UsageError& error)
    {
        std::cerr << "rasplet-render: " << error.message << " (see --help)\n";
        return 2;
    }

    // The VST3 host needs a message loop on this thread for loading, parameters and latency.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return run (options);
}
