#include "AudioTools.h"
#include "Batch.h"
#include "CommandLine.h"
#include "Interruption.h"
#include "ListeningReport.h"
#include "ParameterListing.h"
#include "PluginHost.h"
#include "ProgressBar.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

namespace
{
/** A count that one thread raises and others wait on: how far a buffer is filled, or freed. */
class Progression
{
public:
    void advanceTo (juce::int64 position)
    {
        {
            const std::scoped_lock lock (mutex);
            reached = position;
        }

        changed.notify_all();
    }

    /** Lets every wait return, because the work stopped. */
    void stop()
    {
        {
            const std::scoped_lock lock (mutex);
            stopped = true;
        }

        changed.notify_all();
    }

    /** Whether the count has reached position already, so that waiting for it would not wait. */
    bool hasReached (juce::int64 position)
    {
        const std::scoped_lock lock (mutex);
        return reached >= position;
    }

    /** Waits until the count reaches position; false if the work stopped short of it. */
    bool waitFor (juce::int64 position)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return reached >= position || stopped; });
        return reached >= position;
    }

    /** Waits until the count passes position, and returns it (no further than position if stopped). */
    juce::int64 waitPast (juce::int64 position)
    {
        std::unique_lock lock (mutex);
        changed.wait (lock, [&] { return reached > position || stopped; });
        return reached;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    juce::int64 reached = 0;
    bool stopped = false;
};

/** Samples read or written at a time by the threads beside the plug-in's. */
constexpr int chunkSamples = 1 << 14;

/** Audio handed from one thread to another through a buffer of fixed size that it goes round: the
    one filling it waits for room, the one emptying it for samples. So a render of any length
    needs the same memory, and no fresh pages for every minute of audio. */
struct SampleRing
{
    SampleRing (int numChannels, int numSamples) : storage (numChannels, numSamples), capacity (numSamples) {}

    /** A buffer over the ring's samples for one thread. JUCE's AudioBuffer keeps a flag of its own
        that writes set and copies read, so threads sharing one buffer object would race on it;
        each thread takes its view before the threads start. */
    juce::AudioBuffer<float> makeView() { return { storage.getArrayOfWritePointers(), storage.getNumChannels(), capacity }; }

    /** Where a position of the stream lies in the buffer, and how many samples follow it there. */
    int indexOf (juce::int64 position) const { return (int) (position % capacity); }
    int untilWrap (juce::int64 position) const { return capacity - indexOf (position); }

    /** Copies numSamples samples of the stream from position on into or out of a block. */
    void copyIn (juce::AudioBuffer<float>& view, const juce::AudioBuffer<float>& block, int blockStart, juce::int64 position, int numSamples) const
    {
        for (int done = 0; done < numSamples;)
        {
            const auto length = juce::jmin (numSamples - done, untilWrap (position + done));

            for (int channel = 0; channel < view.getNumChannels(); ++channel)
                view.copyFrom (channel, indexOf (position + done), block, channel, blockStart + done, length);

            done += length;
        }
    }

    void copyOut (const juce::AudioBuffer<float>& view, juce::AudioBuffer<float>& block, juce::int64 position, int numSamples) const
    {
        for (int done = 0; done < numSamples;)
        {
            const auto length = juce::jmin (numSamples - done, untilWrap (position + done));

            for (int channel = 0; channel < view.getNumChannels(); ++channel)
                block.copyFrom (channel, done, view, channel, indexOf (position + done), length);

            done += length;
        }
    }

    void stop()
    {
        filled.stop();
        freed.stop();
    }

    juce::AudioBuffer<float> storage;
    const int capacity;

    /** The stream's samples before `filled` are in the buffer; those before `freed` are no longer
        needed, so their room can take samples `capacity` further on. */
    Progression filled, freed;
};

/** What the summary tells of a render, added up beside it as the audio goes by. */
struct Summary
{
    AudioTools::RunningLevels dry, wet, difference;
};

void printSummary (const Summary& summary, int numChannels, juce::int64 numSamples, double sampleRateHz, int latencySamples, bool compensated)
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

/** One render. The input is read and the output written on threads of their own, beside the
    plug-in, which processes on the message thread as in a DAW's offline bounce; the audio goes
    between them through two rings, so memory stays the same for any length of input. */
int renderOnce (const Options& options)
{
    auto fail = [] (const juce::String& message) {
        std::cerr << "rasplet-render: " << message << "\n";
        return 1;
    };

    juce::AudioBuffer<float> signal;
    double sampleRateHz = 0.0;
    std::unique_ptr<juce::AudioFormatReader> reader;

    if (options.useSignal)
    {
        if (const auto loaded = CommandLine::loadInput (options, signal, sampleRateHz); loaded.failed())
            return fail (loaded.getErrorMessage());
    }
    else
    {
        if (const auto opened = AudioTools::openAudioFile (options.input, reader); opened.failed())
            return fail (opened.getErrorMessage());

        sampleRateHz = reader->sampleRate;

        if (sampleRateHz < 8000.0 || sampleRateHz > 192000.0)
            return fail ("input sample rate " + juce::String (sampleRateHz) + " Hz is outside 8000..192000");
    }

    const auto numChannels = reader != nullptr ? (int) reader->numChannels : signal.getNumChannels();
    const auto numSamples = reader != nullptr ? reader->lengthInSamples : (juce::int64) signal.getNumSamples();

    juce::String loadError;
    auto plugin = PluginHost::loadPlugin (options.bundle, sampleRateHz, options.blockSize, loadError);

    if (plugin == nullptr)
        return fail (loadError);

    for (const auto& [id, value] : options.parameters)
        if (const auto set = PluginHost::setParameter (*plugin, id, value); set.failed())
            return fail (set.getErrorMessage());

    if (const auto prepared = PluginHost::prepare (*plugin, numChannels, sampleRateHz, options.blockSize); prepared.failed())
        return fail (prepared.getErrorMessage());

    const auto latencySamples = PluginHost::waitForLatency (*plugin);
    const auto compensationSamples = options.compensateLatency ? latencySamples : 0;

    // The output is on the input's time line when compensated; raw, it runs the latency behind.
    const auto alignment = latencySamples - compensationSamples;

    // The input must reach the latency and a few chunks ahead of the output being written.
    const auto ringSamples = juce::nextPowerOfTwo (juce::jmax (1 << 17, latencySamples + 4 * chunkSamples + options.blockSize));
    SampleRing dry (numChannels, ringSamples), wet (numChannels, ringSamples);
    auto dryForReader = dry.makeView(), dryForPlugin = dry.makeView(), dryForWriter = dry.makeView();
    auto wetForPlugin = wet.makeView(), wetForWriter = wet.makeView();
    Summary summary;
    std::atomic<bool> readFailed { false };

    std::thread readerThread ([&] {
        for (juce::int64 start = 0; start < numSamples; start += chunkSamples)
        {
            const auto length = (int) juce::jmin ((juce::int64) chunkSamples, numSamples - start);

            if (! dry.freed.waitFor (start + length - dry.capacity))
                return;

            // Chunks never straddle the ring's end: its size is a multiple of theirs.
            const auto index = dry.indexOf (start);

            if (reader != nullptr && ! reader->read (&dryForReader, index, length, start, true, true))
            {
                readFailed = true;
                dry.stop();
                wet.stop();
                return;
            }

            if (reader == nullptr)
                for (int channel = 0; channel < numChannels; ++channel)
                    dryForReader.copyFrom (channel, index, signal, channel, (int) start, length);

            summary.dry.add (dryForReader, index, length);
            dry.filled.advanceTo (start + length);
        }
    });

    AudioTools::FloatWavWriter output (options.output, sampleRateHz, numChannels);
    std::atomic<bool> writeFailed { false };

    std::thread writerThread ([&] {
        for (juce::int64 written = 0; written < numSamples;)
        {
            const auto available = juce::jmin (numSamples, wet.filled.waitPast (written));

            if (available <= written)
                return;

            while (written < available)
            {
                const auto index = wet.indexOf (written);
                const auto length = (int) juce::jmin (available - written, (juce::int64) wet.untilWrap (written));

                if (! output.write (wetForWriter, index, length))
                {
                    writeFailed = true;
                    dry.stop();
                    wet.stop();
                    return;
                }

                summary.wet.add (wetForWriter, index, length);

                // The input that this output lines up with went through the plug-in already.
                for (auto position = juce::jmax (written, (juce::int64) alignment); position < written + length;)
                {
                    const auto span = (int) juce::jmin (written + length - position, (juce::int64) juce::jmin (wet.untilWrap (position), dry.untilWrap (position - alignment)));
                    summary.difference.add (wetForWriter, wet.indexOf (position), span, &dryForWriter, dry.indexOf (position - alignment));
                    position += span;
                }

                written += length;
            }

            wet.freed.advanceTo (written);
            dry.freed.advanceTo (written - alignment);
        }
    });

    ProgressBar progress;
    juce::int64 produced = 0;

    PluginHost::Stream stream;
    stream.numChannels = numChannels;
    stream.blockSize = options.blockSize;
    stream.numInputSamples = numSamples;
    stream.compensationSamples = compensationSamples;
    stream.read = [&] (juce::AudioBuffer<float>& block, juce::int64 start) {
        // Whatever is done goes to the writer before a wait, which may be for room it frees; but
        // not for every block, which would wake the writer for every block.
        if (! dry.filled.hasReached (start + block.getNumSamples()))
            wet.filled.advanceTo (produced);

        if (! dry.filled.waitFor (start + block.getNumSamples()))
            return false;

        dry.copyOut (dryForPlugin, block, start, block.getNumSamples());
        return true;
    };
    stream.write = [&] (const juce::AudioBuffer<float>& block, int startInBlock, int length) {
        const auto kept = (int) juce::jmin ((juce::int64) length, numSamples - produced);

        if (! wet.freed.waitFor (produced + kept - wet.capacity))
            return false;

        wet.copyIn (wetForPlugin, block, startInBlock, produced, kept);
        produced += kept;

        // The writer wakes for whole chunks, not for every block.
        if (produced % chunkSamples < kept || produced == numSamples)
            wet.filled.advanceTo (produced);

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
    wet.filled.advanceTo (produced);

    if (processed.failed())
    {
        dry.stop();
        wet.stop();
    }

    progress.finish();
    readerThread.join();
    writerThread.join();
    plugin->releaseResources();

    if (readFailed)
        return fail ("input could not be read: " + options.input.getFullPathName());

    if (processed.failed() && ! writeFailed)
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
