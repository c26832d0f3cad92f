#include "AudioTools.h"
#include "Batch.h"
#include "CommandLine.h"
#include "Interruption.h"
#include "ListeningReport.h"
#include "ParameterListing.h"
#include "PluginHost.h"
#include "ProgressBar.h"
#include "TestSignal.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
/** How far one thread has filled a buffer that another reads: the reader waits for what it needs. */
class FillLevel
{
public:
    void advanceTo (juce::int64 numSamples)
    {
        {
            const std::scoped_lock lock (mutex);
            filled = numSamples;
        }

        changed.notify_all();
    }

    void stop()
    {
        {
            const std::scoped_lock lock (mutex);
            stopped = true;
        }

        changed.notify_all();
    }

    /** Waits until numSamples are there; false if the filling stopped short of them. */
    bool waitFor (juce::int64 numSamples)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return filled >= numSamples || stopped; });
        return filled >= numSamples;
    }

    juce::int64 waitForMore (juce::int64 numSamples)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return filled > numSamples || stopped; });
        return filled;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    juce::int64 filled = 0;
    bool stopped = false;
};

/** Samples read or written at a time by the threads beside the plug-in's. */
constexpr int chunkSamples = 1 << 15;

/** What the summary tells of a render, added up beside it as the audio goes by. */
struct Summary
{
    AudioTools::RunningLevels dry, wet, difference;
};

void printSummary (const Summary& summary, int numChannels, int numSamples, double sampleRateHz, int latencySamples, bool compensated)
{
    using ListeningReport::formatDb;

    std::cout << "channels:   " << numChannels << "\n"
              << "length:     " << numSamples << " samples at " << sampleRateHz << " Hz\n"
              << "latency:    " << latencySamples << " samples" << (compensated ? " (compensated)" : "") << "\n"
              << "input:      peak " << formatDb (summary.dry.getPeakDb()) << " dBFS, RMS " << formatDb (summary.dry.getRmsDb()) << " dBFS\n"
              << "output:     peak " << formatDb (summary.wet.getPeakDb()) << " dBFS, RMS " << formatDb (summary.wet.getRmsDb()) << " dBFS\n"
              << "difference: RMS " << formatDb (summary.difference.getRmsDb()) << " dBFS (output minus input"
              << (compensated ? ")\n" : ", aligned by latency)\n");
}

/** One render, with the input read and the output written on threads of their own beside the
    plug-in's, which processes on the message thread as a DAW's offline bounce does. */
int renderOnce (const Options& options)
{
    auto fail = [] (const juce::String& message) {
        std::cerr << "rasplet-render: " << message << "\n";
        return 1;
    };

    juce::AudioBuffer<float> dry;
    double sampleRateHz = 0.0;
    std::unique_ptr<juce::AudioFormatReader> reader;
    FillLevel dryLevel;

    if (options.useSignal)
    {
        if (const auto loaded = CommandLine::loadInput (options, dry, sampleRateHz); loaded.failed())
            return fail (loaded.getErrorMessage());

        dryLevel.advanceTo (dry.getNumSamples());
    }
    else
    {
        if (const auto opened = AudioTools::openAudioFile (options.input, reader); opened.failed())
            return fail (opened.getErrorMessage());

        sampleRateHz = reader->sampleRate;

        if (sampleRateHz < 8000.0 || sampleRateHz > 192000.0)
            return fail ("input sample rate " + juce::String (sampleRateHz) + " Hz is outside 8000..192000");

        dry.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    }

    juce::String loadError;
    auto plugin = PluginHost::loadPlugin (options.bundle, sampleRateHz, options.blockSize, loadError);

    if (plugin == nullptr)
        return fail (loadError);

    for (const auto& [id, value] : options.parameters)
        if (const auto set = PluginHost::setParameter (*plugin, id, value); set.failed())
            return fail (set.getErrorMessage());

    const auto numChannels = dry.getNumChannels();
    const auto numSamples = dry.getNumSamples();

    if (const auto prepared = PluginHost::prepare (*plugin, numChannels, sampleRateHz, options.blockSize); prepared.failed())
        return fail (prepared.getErrorMessage());

    const auto latencySamples = PluginHost::waitForLatency (*plugin);

    std::atomic<bool> readFailed { false };
    std::thread readerThread;
    Summary summary;

    if (reader == nullptr)
        summary.dry.add (dry, 0, numSamples);

    if (reader != nullptr)
    {
        readerThread = std::thread ([&] {
            for (int start = 0; start < numSamples; start += chunkSamples)
            {
                const auto length = juce::jmin (chunkSamples, numSamples - start);

                if (! reader->read (&dry, start, length, start, true, true))
                {
                    readFailed = true;
                    dryLevel.stop();
                    return;
                }

                summary.dry.add (dry, start, length);
                dryLevel.advanceTo (start + length);
            }
        });
    }

    juce::AudioBuffer<float> wet (numChannels, numSamples);
    FillLevel wetLevel;
    AudioTools::FloatWavWriter output (options.output, sampleRateHz, numChannels);

    // The output is the input's time line when compensated; raw, it runs the latency behind it.
    const auto alignment = options.compensateLatency ? 0 : latencySamples;

    std::thread writerThread ([&] {
        for (juce::int64 written = 0; written < numSamples;)
        {
            const auto available = juce::jmin ((juce::int64) numSamples, wetLevel.waitForMore (written));

            if (available <= written || ! output.write (wet, (int) written, (int) (available - written)))
                return;

            const auto start = (int) written, length = (int) (available - written);
            summary.wet.add (wet, start, length);

            // The input this output lines up with was read before it went through the plug-in.
            if (const auto alignedStart = juce::jmax (start, alignment); alignedStart < start + length)
                summary.difference.add (wet, alignedStart, start + length - alignedStart, &dry, alignedStart - alignment);

            written = available;
        }
    });

    ProgressBar progress;
    int produced = 0;

    PluginHost::Stream stream;
    stream.numChannels = numChannels;
    stream.blockSize = options.blockSize;
    stream.numInputSamples = numSamples;
    stream.compensationSamples = options.compensateLatency ? latencySamples : 0;
    stream.read = [&] (juce::AudioBuffer<float>& block, juce::int64 start) {
        if (! dryLevel.waitFor (start + block.getNumSamples()))
            return false;

        for (int channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, dry, channel, (int) start, block.getNumSamples());

        return true;
    };
    stream.write = [&] (const juce::AudioBuffer<float>& block, int startInBlock, int length) {
        const auto kept = juce::jmin (length, numSamples - produced);

        for (int channel = 0; channel < numChannels; ++channel)
            wet.copyFrom (channel, produced, block, channel, startInBlock, kept);

        produced += kept;

        // The writer wakes for whole chunks, not for every block.
        if (produced % chunkSamples < kept || produced == numSamples)
            wetLevel.advanceTo (produced);

        return true;
    };
    auto lastDispatchMs = juce::Time::getMillisecondCounter();
    stream.onProgress = [&] (double fractionDone) {
        // Latency changes and JUCE's own housekeeping arrive on the message loop. A dispatch
        // idles for a millisecond, so it comes now and then only.
        if (juce::Time::getMillisecondCounter() - lastDispatchMs >= 250)
        {
            PluginHost::dispatchMessages (1);
            lastDispatchMs = juce::Time::getMillisecondCounter();
        }

        progress.update (fractionDone, "rendering");
    };

    const auto processed = PluginHost::process (*plugin, stream);
    wetLevel.advanceTo (produced);
    wetLevel.stop();
    dryLevel.stop();
    progress.finish();

    if (readerThread.joinable())
        readerThread.join();

    writerThread.join();
    plugin->releaseResources();

    if (readFailed)
        return fail ("input could not be read: " + options.input.getFullPathName());

    if (processed.failed())
        return fail (processed.getErrorMessage());

    if (const auto written = output.finish(); written.failed())
        return fail (written.getErrorMessage());

    printSummary (summary, numChannels, numSamples, sampleRateHz, latencySamples, options.compensateLatency);
    return 0;
}

int listParameters (const Options& options)
{
    juce::String loadError;
    const auto plugin = PluginHost::loadPlugin (options.bundle, 48000.0, 512, loadError);

    if (plugin == nullptr)
    {
        std::cerr << "rasplet-render: " << loadError << "\n";
        return 1;
    }

    std::cout << ParameterListing::describe (*plugin);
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
        std::cout << CommandLine::usage << CommandLine::help;
        return 0;
    }

    Options options;

    try
    {
        options = CommandLine::parse (args);
    }
    catch (const UsageError& error)
    {
        std::cerr << "rasplet-render: " << error.message << " (see --help)\n";
        return 2;
    }

    if (options.mergeFolder != juce::File())
        return Batch::merge (options);

    // The VST3 host needs a message loop on this thread for loading, parameters and latency.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    // After JUCE's start-up, so no handler of its own replaces these.
    Interruption::removeTemporaryFilesOnSignal();

    if (options.listParameters)
        return listParameters (options);

    return options.batch ? Batch::run (options) : renderOnce (options);
}
