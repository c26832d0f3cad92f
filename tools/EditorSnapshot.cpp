/*
 * A command-line tool that renders pictures of the plug-in's editor, one per codec. main reads the
 * options and the codec names, then hands them to SnapshotSession and runs the message loop. For
 * each codec, the session builds a fresh processor with that codec selected and opens its editor.
 * It starts an AudioThread that feeds the test signal through processBlock at real-time pace, and
 * sets a one-shot timer. When the timer fires, the session stops the thread, writes the editor as
 * a PNG, destroys the editor and then the processor, and opens the next codec. After the last one
 * it stops the message loop, so main returns.
 */
#include "PluginProcessor.h"
#include "TestSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <iostream>

namespace
{
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr double signalSeconds = 4.0;

const char* const usage =
    "usage: rasplet-editor-snapshot [--out-dir DIR] [--seconds S] [CODEC ...]\n"
    "\n"
    "Opens the plug-in's editor offscreen for each codec named (every codec when none is), plays the\n"
    "built-in test signal through the processor in real time on an audio thread while the editor's\n"
    "timers run, then writes the editor as DIR/editor-<codec>.png (default DIR: editor-snapshots,\n"
    "default S: 1.5 seconds of audio before each picture).\n";

/** "G.711 mu-law" -> "g711-mu-law". */
juce::String fileSlug (const juce::String& codecName)
{
    return codecName.toLowerCase().removeCharacters (".").replaceCharacter (' ', '-');
}

/** Plays the test signal through the processor at the pace of a real audio device. */
class AudioThread : public juce::Thread
{
public:
    AudioThread (RaspletAudioProcessor& p, const juce::AudioBuffer<float>& s)
        : juce::Thread ("rasplet audio"), processor (p), signal (s)
    {
    }

    void run() override
    {
        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        // About 10.67 ms per 512-sample block at 48 kHz.
        const auto blockMs = 1000.0 * blockSize / sampleRateHz;
        // Each deadline is added to the previous one rather than measured from each wake-up, so
        // rounding in wait does not slow the pace. A late block makes waitMs negative, and the
        // next block then runs at once.
        auto nextBlockMs = juce::Time::getMillisecondCounterHiRes();
        int position = 0;

        while (! threadShouldExit())
        {
            // The 4-second signal is 192000 samples, exactly 375 blocks, so playback wraps to the
            // start right after the last full block.
            if (position + blockSize > signal.getNumSamples())
                position = 0;

            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, signal, ch, position, blockSize);

            processor.processBlock (block, midi);
            position += blockSize;

            nextBlockMs += blockMs;
            const auto waitMs = nextBlockMs - juce::Time::getMillisecondCounterHiRes();

            if (waitMs > 0.0)
                wait ((int) waitMs);
        }
    }

private:
    // Both references point into SnapshotSession, which stops and deletes this thread before it
    // resets the processor.
    RaspletAudioProcessor& processor;
    const juce::AudioBuffer<float>& signal;
};

/** Runs one codec after another on the message loop, then stops the loop. */
class SnapshotSession : private juce::Timer
{
public:
    SnapshotSession (juce::StringArray codecsToShow, juce::File directory, int runMs)
        : codecs (std::move (codecsToShow)), outDir (std::move (directory)), runMilliseconds (runMs),
          signal (TestSignals::makeBuiltIn (sampleRateHz, numChannels, signalSeconds))
    {
    }

    ~SnapshotSession() override { stopTimer(); }

    void start() { openNext(); }

    bool succeeded() const noexcept { return failures == 0; }

private:
    void openNext()
    {
        if (next >= codecs.size())
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        const auto codecName = codecs[next];
        // A new processor for each codec keeps one codec's state out of the next codec's picture.
        processor = std::make_unique<RaspletAudioProcessor>();
        processor->setPlayConfigDetails (numChannels, numChannels, sampleRateHz, blockSize);

        auto* codec = processor->apvts.getParameter (ParamIDs::codec);
        // The codec parameter's plain value is an index into codecNames(). main stores only names
        // taken from that list, so indexOf finds each one.
        codec->setValueNotifyingHost (codec->convertTo0to1 ((float) codecNames().indexOf (codecName)));

        processor->prepareToPlay (sampleRateHz, blockSize);
        // The editor is owned here and must be destroyed before the processor it belongs to.
        editor.reset (processor->createEditorIfNeeded());

        audio = std::make_unique<AudioThread> (*processor, signal);
        audio->startThread (juce::Thread::Priority::high);
        // Fires once on the message thread after runMilliseconds. Until then the editor's own
        // timers keep updating it from the playing processor.
        startTimer (runMilliseconds);
    }

    void timerCallback() override
    {
        stopTimer();
        // The thread must stop before the processor it refers to is destroyed. It waits up to 1000
        // ms.
        audio->stopThread (1000);
        audio.reset();

        const auto file = outDir.getChildFile ("editor-" + fileSlug (codecs[next]) + ".png");
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // Deleted first because a JUCE FileOutputStream on an existing file appends to it.
        file.deleteFile();

        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;

        if (stream.openedOk() && png.writeImageToStream (image, stream))
        {
            std::cout << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
        }
        else
        {
            std::cerr << "could not write " << file.getFullPathName() << "\n";
            // A failed write is counted, but the remaining codecs still run; main then exits with
            // 1.
            ++failures;
        }

        editor.reset();
        processor->releaseResources();
        processor.reset();
        ++next;
        // Called from the timer callback; after the last codec it stops the dispatch loop.
        openNext();
    }

    const juce::StringArray codecs;
    const juce::File outDir;
    const int runMilliseconds;
    const juce::AudioBuffer<float> signal;

    std::unique_ptr<RaspletAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<AudioThread> audio;
    int next = 0;
    int failures = 0;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots");
    double seconds = 1.5;
    juce::StringArray codecs;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--help" || arg == "-h")
        {
            std::cout << usage;
            return 0;
        }

        // An option given as the last argument, with no value after it, falls through to the codec
        // lookup and is reported as unknown.
        if ((arg == "--out-dir" || arg == "--seconds") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);

            if (arg == "--out-dir")
                outDir = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else
                seconds = value.getDoubleValue();

            continue;
        }

        // Matched ignoring case, and stored in the list's own spelling. A codec named twice is
        // rendered twice to the same file.
        const auto index = codecNames().indexOf (arg, true);

        if (index < 0)
        {
            std::cerr << "unknown codec or option '" << arg << "'; codecs: "
                      << codecNames().joinIntoString (", ") << "\n\n"
                      << usage;
            return 2;
        }

        codecs.add (codecNames()[index]);
    }

    if (seconds < 0.1 || seconds > 60.0)
    {
        std::cerr << "--seconds must lie between 0.1 and 60\n";
        return 2;
    }

    if (codecs.isEmpty())
        codecs = codecNames();

    if (const auto created = outDir.createDirectory(); created.failed())
    {
        std::cerr << "cannot create " << outDir.getFullPathName() << ": " << created.getErrorMessage() << "\n";
        return 1;
    }

    // For example, 1.5 seconds becomes a 1500 ms timer for each codec.
    SnapshotSession session (codecs, outDir, juce::roundToInt (seconds * 1000.0));
    session.start();
    juce::MessageManager::getInstance()->runDispatchLoop();
    return session.succeeded() ? 0 : 1;
}
