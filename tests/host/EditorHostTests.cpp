#include "PluginHost.h"
#include "TestSignals.h"
#include "XDisplay.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <vector>

namespace
{
const juce::File bundle { RASPLET_VST3_BUNDLE };
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;
constexpr int editorWidth = 780;
constexpr int editorHeight = 690;

/** A DAW's audio thread: plays the test signal through the plug-in at real-time pace and, when
    given the codec parameter, automates it to the next codec every few blocks. */
class AudioThread : public juce::Thread
{
public:
    AudioThread (juce::AudioPluginInstance& p, juce::AudioProcessorParameter* codecToAutomate, int blocksPerCodecChange,
                 std::vector<int> codecsToCycleThrough = {})
        : juce::Thread ("host audio"), plugin (p), codec (codecToAutomate), blocksPerChange (blocksPerCodecChange),
          cycle (std::move (codecsToCycleThrough))
    {
        startThread (juce::Thread::Priority::high);
    }

    ~AudioThread() override { stopThread (2000); }

    /** Ask for a codec switch at the next block, as an automation point would. */
    void automateCodecTo (int index) { requestedCodec = index; }

    std::atomic<int> blocksProcessed { 0 };

private:
    void run() override
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int position = 0;
        size_t nextInCycle = 0;
        // A choice parameter's normalised value for a choice index.
        auto normalised = [this] (int index) { return (float) index / (float) juce::jmax (1, codec->getNumSteps() - 1); };

        while (! threadShouldExit())
        {
            if (const auto wanted = requestedCodec.exchange (-1); wanted >= 0)
                codec->setValueNotifyingHost (normalised (wanted));

            if (codec != nullptr && ! cycle.empty() && blocksPerChange > 0 && blocksProcessed % blocksPerChange == blocksPerChange - 1)
            {
                codec->setValueNotifyingHost (normalised (cycle[nextInCycle]));
                nextInCycle = (nextInCycle + 1) % cycle.size();
            }

            if (position + blockSize > signal.getNumSamples())
                position = 0;

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, signal, ch, position, blockSize);

            plugin.processBlock (block, midi);
            position += blockSize;
            ++blocksProcessed;
            wait (10);
        }
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioProcessorParameter* const codec;
    const int blocksPerChange;
    const std::vector<int> cycle;
    const juce::AudioBuffer<float> signal = TestSignals::makeBuiltIn (sampleRateHz, 2, 2.0);
    std::atomic<int> requestedCodec { -1 };
};

/** A host's desktop window around the plug-in's editor. */
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Rasplet", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (20, 20);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

size_t heapBytesInUse() { return mallinfo2().uordblks; }

/** The colour on screen of a point inside the editor, or black-transparent without a display. */
juce::Colour screenColourAt (juce::Component& editor, juce::Point<int> local)
{
    const auto onScreen = editor.localPointToGlobal (local);
    const auto rgb = XDisplay::readScreenPixel (onScreen.x, onScreen.y);
    return rgb ? juce::Colour ((juce::uint32) (0xFF000000u | *rgb)) : juce::Colour();
}

/** The top strip: the codec's accent at alpha 0x80 over the background's top colour. */
juce::Colour topStripColour (juce::uint32 accentArgb)
{
    return juce::Colour (0xFF121319).overlaidWith (juce::Colour (accentArgb).withAlpha ((juce::uint8) 0x80));
}

bool coloursNear (juce::Colour a, juce::Colour b)
{
    constexpr int tolerance = 8;
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

class HostedEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = PluginHost::loadPlugin (bundle, sampleRateHz, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->hasEditor());
        ASSERT_TRUE (PluginHost::setChannelLayout (*plugin, 2));
        plugin->prepareToPlay (sampleRateHz, blockSize);
        codec = PluginHost::findParameter (*plugin, "codec");
        ASSERT_NE (codec, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
        audio.reset();

        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void open()
    {
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<HostWindow> (*editor);
    }

    void close()
    {
        window.reset();
        editor.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* codec = nullptr;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
};
} // namespace

TEST_F (HostedEditor, OpensAt780By690AndKeepsThatSizeWhenTheHostResizes)
{
    audio = std::make_unique<AudioThread> (*plugin, nullptr, 0);
    open();
    PluginHost::dispatchMessages (300);

    EXPECT_EQ (editor->getWidth(), editorWidth);
    EXPECT_EQ (editor->getHeight(), editorHeight);

    // The host's frame holds the plug-in's own window as its one child.
    ASSERT_EQ (editor->getNumChildComponents(), 1);
    auto* embedded = editor->getChildComponent (0);

    // A host that tries to resize a fixed-size editor gets the editor's own size back.
    editor->setSize (900, 800);
    PluginHost::dispatchMessages (100);
    EXPECT_EQ (embedded->getWidth(), editorWidth);
    EXPECT_EQ (embedded->getHeight(), editorHeight);

    EXPECT_GT (audio->blocksProcessed.load(), 10);
    close();
}

TEST_F (HostedEditor, DrawsInItsWindowAndFollowsAnAutomatedCodecChange)
{
    audio = std::make_unique<AudioThread> (*plugin, codec, 0);
    open();
    PluginHost::dispatchMessages (400);

    const juce::Point<int> inTopStrip { editorWidth / 2, 1 };
    const auto opusStrip = screenColourAt (*editor, inTopStrip);
    EXPECT_PRED2 (coloursNear, opusStrip, topStripColour (0xFF00E5FF)) << opusStrip.toString();

    // G.711 A-law, from the audio thread; the editor's timer picks it up and repaints.
    audio->automateCodecTo (6);
    PluginHost::dispatchMessages (500);

    const auto aLawStrip = screenColourAt (*editor, inTopStrip);
    EXPECT_PRED2 (coloursNear, aLawStrip, topStripColour (0xFFFF3D9A)) << aLawStrip.toString();
    close();
}

TEST_F (HostedEditor, OpensAndClosesRepeatedlyWhileAutomationSwitchesCodecsWithoutLeaking)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps glibc's heap statistics at zero; LeakSanitizer checks this build.
    GTEST_SKIP() << "heap statistics are not available under AddressSanitizer";
#endif

    // A codec change every five blocks (about 50 ms), so editors open, tick and close mid-switch.
    // The sample-level coders are cycled through: each switch builds a new codec stage in the
    // background, and those of the library codecs hold megabytes of queues that would drown an
    // editor's footprint in the heap's statistics.
    audio = std::make_unique<AudioThread> (*plugin, codec, 5, std::vector<int> { 5, 6, 7 });

    auto cycle = [&] (int openMs) {
        open();
        PluginHost::dispatchMessages (openMs);
        const auto whileOpen = heapBytesInUse();
        close();
        PluginHost::dispatchMessages (30);
        return whileOpen;
    };

    // The first openings fill caches that stay for the process (glyphs of every codec's texts,
    // X resources), so the count starts after them.
    for (int i = 0; i < 6; ++i)
        cycle (150);

    const auto settled = heapBytesInUse();
    auto editorFootprint = std::numeric_limits<size_t>::max();
    constexpr int numCycles = 15;

    for (int i = 0; i < numCycles; ++i)
    {
        const auto before = heapBytesInUse();
        const auto whileOpen = cycle (i % 3 == 0 ? 5 : 150);
        editorFootprint = juce::jmin (editorFootprint, whileOpen > before ? whileOpen - before : size_t {});
    }

    const auto growth = heapBytesInUse() - juce::jmin (settled, heapBytesInUse());
    std::cout << "heap in use while an editor is open: +" << editorFootprint << " bytes; growth over "
              << numCycles << " open/close cycles: " << growth << " bytes\n";

    // The caches still add a few kilobytes per opening; keeping even half of each editor would
    // add several times that.
    EXPECT_GT (editorFootprint, 10000u);
    EXPECT_LT (growth, numCycles * editorFootprint / 2);
    EXPECT_GT (audio->blocksProcessed.load(), numCycles * 5);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XDisplay::installForgivingErrorHandler();

    // The VST3 host runs windows, timers and the plug-in's run loop on this thread's message loop.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
