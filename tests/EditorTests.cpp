/*
 * Drives the plug-in editor through a fixture that prepares a stereo processor at 48 kHz and asks
 * it for its editor, and reads the editor's private children through EditorProbe. Tests pin the
 * fixed window size and each child's bounds, the summary and latency text, and which knob and menu
 * slots each codec shows and binds. They also pin the codec menu's sections, the drop lamp's hold,
 * the scope's scrolling, the border and the look-and-feel drawing. Codec and setting changes made
 * outside the editor show up in its slots and summary on the next timerCallback, so tests call it
 * directly as a tick after each change.
 */
#include "ProcessorFixture.h"
#include "TestHelpers.h"
#include "editor/PluginEditor.h"

#include <optional>

using testhelpers::parameterValues;
using testhelpers::setParameter;

/** The editor's children and lamp state, as the tests need to see them. */
struct EditorProbe
{
    // A reference only, so a probe must not outlive the fixture that owns the editor.
    RaspletAudioProcessorEditor& editor;

    juce::Slider& codecSlider (size_t i) { return editor.codecKnobs[i].slider; }
    juce::Label& codecKnobLabel (size_t i) { return editor.codecKnobs[i].label; }
    juce::ComboBox& codecBox (size_t j) { return editor.codecChoices[j].box; }
    juce::Label& codecChoiceLabel (size_t j) { return editor.codecChoices[j].label; }
    // The attachment's address identifies the binding; if it is the same after an update, the slot
    // was not rebuilt.
    const void* knobBinding (size_t i) { return editor.codecKnobs[i].attachment.get(); }
    juce::String summary() { return editor.summaryLabel.getText(); }
    juce::String delay() { return editor.delayLabel.getText(); }
    juce::ComboBox& codecMenu() { return editor.codecBox; }
    juce::String description() { return editor.descriptionLabel.getText(); }
    juce::Colour lookAndFeelAccent() { return editor.lookAndFeel.accent; }
    Visualizer& scope() { return editor.visualizer; }
    // The lamp counts as lit while its hold counter is at least 1.
    bool lampLit() { return editor.lossLedHold >= 1; }
    juce::Rectangle<int> lossPanel() { return editor.lossPanelBounds; }
    juce::Rectangle<int> lamp() { return editor.lossLedBounds; }
    RaspletLookAndFeel& lookAndFeel() { return editor.lookAndFeel; }

    /** Every child with a name for failure messages, in the order of the table of bounds. */
    std::vector<std::pair<juce::String, juce::Component*>> namedChildren()
    {
        auto& e = editor;
        std::vector<std::pair<juce::String, juce::Component*>> children {
            { "titleLabel", &e.titleLabel },
            { "descriptionLabel", &e.descriptionLabel },
            { "codecBox", &e.codecBox },
            { "bypassButton", &e.bypassButton },
            { "monitorBox", &e.monitorBox },
            { "visualizer", &e.visualizer },
            { "summaryLabel", &e.summaryLabel },
            { "delayLabel", &e.delayLabel },
        };

        // Slots 0 to 5 are drive, mix, output and then the three codec slots, matching the names
        // "knob 0" to "knob 5" in the expected bounds.
        RaspletAudioProcessorEditor::Knob* knobs[] = { &e.driveKnob, &e.mixKnob, &e.outputKnob, &e.codecKnobs[0], &e.codecKnobs[1], &e.codecKnobs[2] };

        for (int i = 0; i < 6; ++i)
        {
            children.push_back ({ "knob " + juce::String (i) + " label", &knobs[i]->label });
            children.push_back ({ "knob " + juce::String (i) + " slider", &knobs[i]->slider });
        }

        for (size_t j = 0; j < 2; ++j)
        {
            children.push_back ({ "menu " + juce::String ((int) j) + " label", &e.codecChoices[j].label });
            children.push_back ({ "menu " + juce::String ((int) j) + " box", &e.codecChoices[j].box });
        }

        // The loss panel's controls come last, after the codec menus.
        children.insert (children.end(), {
                                             { "lossTitleLabel", &e.lossTitleLabel },
                                             { "lossEnableButton", &e.lossEnableButton },
                                             { "density label", &e.densityKnob.label },
                                             { "density slider", &e.densityKnob.slider },
                                             { "syncLabel", &e.syncLabel },
                                             { "syncButton", &e.syncButton },
                                             { "rate label", &e.rateChoice.label },
                                             { "rate box", &e.rateChoice.box },
                                         });
        return children;
    }
};

namespace
{
// The latency text depends on this rate: 1292 samples at 48 kHz is 26.9 ms.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct EditorFixture
{
    EditorFixture()
    {
        // The channel layout is set before prepareToPlay so the processor is prepared as two in
        // and two out.
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        // The cast gives null if the created editor is not RaspletAudioProcessorEditor; every test
        // asserts it is non-null before use.
        editor.reset (dynamic_cast<RaspletAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    }

    // Deletes the editor while the processor it was created from is still alive.
    ~EditorFixture() { editor.reset(); }

    EditorProbe probe() { return { *editor }; }

    // Sets the codec parameter and then ticks once, because the editor swaps the slots on a tick.
    void selectCodec (int index)
    {
        setParameter (processor, ParamIDs::codec, (float) index);
        editor->timerCallback();
    }

    RaspletAudioProcessor processor;
    std::unique_ptr<RaspletAudioProcessorEditor> editor;
};

bool coloursNear (juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha, red, green and blue must each lie within the tolerance.
    return std::abs (a.getAlpha() - b.getAlpha()) <= tolerance && std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

juce::Colour pixelAt (juce::Component& component, juce::Point<int> point)
{
    // Renders the component and its children at scale 1, so the point is in the component's own
    // coordinates.
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    return image.getPixelAt (point.x, point.y);
}
} // namespace

TEST (EditorWindow, IsTheProcessorsEditorAtAFixedSizeOf780By690)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr) << "createEditor must return the plug-in's own editor";
    EXPECT_EQ (f.editor->getWidth(), 780);
    EXPECT_EQ (f.editor->getHeight(), 690);
    EXPECT_FALSE (f.editor->isResizable());
}

TEST (EditorLayout, At780By690EveryChildHasItsPlace)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    auto probe = f.probe();

    using R = juce::Rectangle<int>;
    // Six knob columns 124 wide start at 18 and end at 638 + 124 = 762, leaving 18 on each side of
    // 780; the two menus are 366 wide with a 12 gap, 18 + 366 + 12 = 396.
    const std::map<juce::String, R> expectedBounds {
        { "titleLabel", { 18, 18, 484, 30 } },
        { "descriptionLabel", { 18, 48, 484, 26 } },
        { "codecBox", { 502, 18, 160, 30 } },
        { "bypassButton", { 672, 19, 90, 28 } },
        { "monitorBox", { 502, 50, 160, 24 } },
        { "visualizer", { 18, 88, 744, 190 } },
        { "summaryLabel", { 18, 290, 524, 20 } },
        { "delayLabel", { 542, 290, 220, 20 } },
        { "knob 0 label", { 18, 318, 124, 18 } },
        { "knob 0 slider", { 18, 336, 124, 132 } },
        { "knob 1 label", { 142, 318, 124, 18 } },
        { "knob 1 slider", { 142, 336, 124, 132 } },
        { "knob 2 label", { 266, 318, 124, 18 } },
        { "knob 2 slider", { 266, 336, 124, 132 } },
        { "knob 3 label", { 390, 318, 124, 18 } },
        { "knob 3 slider", { 390, 336, 124, 132 } },
        { "knob 4 label", { 514, 318, 124, 18 } },
        { "knob 4 slider", { 514, 336, 124, 132 } },
        { "knob 5 label", { 638, 318, 124, 18 } },
        { "knob 5 slider", { 638, 336, 124, 132 } },
        { "menu 0 label", { 18, 474, 366, 18 } },
        { "menu 0 box", { 18, 492, 366, 28 } },
        { "menu 1 label", { 396, 474, 366, 18 } },
        { "menu 1 box", { 396, 492, 366, 28 } },
        { "lossTitleLabel", { 32, 556, 130, 20 } },
        { "lossEnableButton", { 32, 586, 90, 26 } },
        { "density label", { 178, 556, 90, 16 } },
        { "density slider", { 178, 572, 90, 64 } },
        { "syncLabel", { 292, 556, 90, 16 } },
        { "syncButton", { 292, 572, 90, 26 } },
        { "rate label", { 398, 556, 130, 16 } },
        { "rate box", { 398, 572, 130, 28 } },
    };

    const auto children = probe.namedChildren();
    // Equal counts plus at(), which throws for an unknown name, make every child match exactly one
    // table entry.
    ASSERT_EQ (children.size(), expectedBounds.size());

    for (const auto& [name, child] : children)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (child->getBounds(), expectedBounds.at (name));
        // Each control must be a direct child of the editor.
        EXPECT_EQ (child->getParentComponent(), f.editor.get());
    }

    EXPECT_EQ (probe.lossPanel(), R (18, 546, 744, 100));
    // The lamp is 16 square at 554, 588, so its centre is the 562, 596 point the drop-lamp test
    // samples.
    EXPECT_EQ (probe.lamp(), R (554, 588, 16, 16));

    // A strip of 26 pixels stays empty under the panel.
    for (const auto& [name, child] : children)
        EXPECT_LE (child->getBottom(), 690 - 26) << name;
}

TEST (EditorLayout, AtZeroSizeEveryChildIsEmptyAndThereIsNoPanel)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    // Resizing to zero lays the editor out again, so every child must collapse to an empty
    // rectangle.
    f.editor->setSize (0, 0);
    auto probe = f.probe();

    for (const auto& [name, child] : probe.namedChildren())
        EXPECT_TRUE (child->getBounds().isEmpty()) << name << " " << child->getBounds().toString();

    EXPECT_TRUE (probe.lossPanel().isEmpty());

    // Lighting the lamp at zero size must not repaint or draw anything outside the editor.
    f.processor.getMeters().publishDrop (true);
    f.editor->timerCallback();
}

TEST (EditorSummary, NamesEachCodecsSettingsAtTheDefaults)
{
    // Separator placed between the settings in each summary.
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    // Listed in codec index order; the last three codecs have no settings and show a fixed line
    // instead.
    const juce::String expected[] = {
        "Bitrate: 6000" + dot + "Complexity: 5" + dot + "Frame Size: 20 ms" + dot + "Bandwidth: Auto",
        "Quality: 0.100" + dot + "Lowpass: 5000" + dot + "Impulse Bias: 0.00",
        "Lowpass: 11000" + dot + "ATH Offset: 0.0" + dot + "Bitrate: 96 kbps",
        "Quality: 8" + dot + "Complexity: 3" + dot + "Mode: Narrowband (8kHz)",
        "Mode: 3200 bps",
        "G.711 mu-law - fixed-format lossy round trip",
        "G.711 A-law - fixed-format lossy round trip",
        "IMA ADPCM - fixed-format lossy round trip",
    };

    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);

    // Each codec in turn, then back to the first, so every switch direction is exercised.
    for (int index : { 0, 1, 2, 3, 4, 5, 6, 7, 0 })
    {
        SCOPED_TRACE (codecNames()[index]);
        f.selectCodec (index);
        EXPECT_EQ (f.probe().summary(), expected[index]);
    }
}

TEST (EditorControlSets, EachCodecShowsAndBindsOnlyItsOwnSlots)
{
    struct KnobRow
    {
        juce::String paramID, caption;
    };

    struct ChoiceRow
    {
        juce::String paramID, caption;
        juce::StringArray items;
    };

    struct Case
    {
        int codec;
        juce::uint32 accent;
        juce::String descriptionStart;
        std::vector<KnobRow> knobs;
        std::vector<ChoiceRow> choices;
    };

    // Reads a choice list from the parameter spec, so the MP3 bitrate items are not restated here.
    const auto choicesOf = [] (const char* id) { return Parameters::findSpec (id)->choices; };

    // The first release's codecs as users know them; codecs added since are checked against their table rows.
    std::vector<Case> cases {
        { 0, 0xFF00E5FF, "real-time libopus round trip", { { "opusBitrate", "Bitrate" }, { "opusComplexity", "Complexity" } }, { { "opusFrameSize", "Frame Size", { "2.5 ms", "5 ms", "10 ms", "20 ms", "40 ms", "60 ms" } }, { "opusBandwidth", "Bandwidth", { "Auto", "Narrowband", "Mediumband", "Wideband", "Super-wideband", "Fullband" } } } },
        { 1, 0xFFB28DFF, "real-time libvorbis round trip", { { "vorbisQuality", "Quality" }, { "vorbisLowpass", "Lowpass" }, { "vorbisIblock", "Impulse Bias" } }, {} },
        { 2, 0xFFFF5D5D, "LAME encode into a live libmpg123 decode", { { "mp3Lowpass", "Lowpass" }, { "mp3AthOffset", "ATH Offset" } }, { { "mp3Bitrate", "Bitrate", choicesOf ("mp3Bitrate") } } },
        { 3, 0xFF5DE6C2, "libspeex, built for telephony", { { "speexQuality", "Quality" }, { "speexComplexity", "Complexity" } }, { { "speexMode", "Mode", { "Narrowband (8kHz)", "Wideband (16kHz)", "Ultra-wideband (32kHz)" } } } },
        { 4, 0xFFFF9D3D, "libcodec2's discrete ultra-low-bitrate modes", {}, { { "codec2Mode", "Mode", { "3200 bps", "2400 bps", "1600 bps", "1400 bps", "1300 bps", "1200 bps", "700C bps" } } } },
        { 5, 0xFFFFB020, "ITU-T G.711 mu-law companding", {}, {} },
        { 6, 0xFFFF3D9A, "ITU-T G.711 A-law companding", {}, {} },
        { 7, 0xFF7CFF6B, "IMA ADPCM 4-bit differential coding", {}, {} },
    };

    // Codecs beyond the eight listed get their expected knobs, menus, accent and description from
    // their codecTable row.
    for (auto index = (int) cases.size(); index < (int) codecTable().size(); ++index)
    {
        const auto& codec = codecTable()[(size_t) index];
        Case fromTable { index, codec.accentArgb, codec.description, {}, {} };
        for (const auto& knob : codec.knobs)
            fromTable.knobs.push_back ({ knob.parameterId, knob.caption });
        for (const auto& menu : codec.menus)
            fromTable.choices.push_back ({ menu.parameterId, menu.caption, Parameters::findSpec (menu.parameterId)->choices });
        cases.push_back (fromTable);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (codecNames()[c.codec]);

        // Start from Vorbis, which fills all three knob slots, so every hidden slot was bound once.
        EditorFixture f;
        ASSERT_NE (f.editor, nullptr);
        f.selectCodec (1);
        f.selectCodec (c.codec);
        auto probe = f.probe();

        EXPECT_EQ (probe.lookAndFeelAccent(), juce::Colour (c.accent));
        EXPECT_EQ (probe.scope().accent, juce::Colour (c.accent));
        EXPECT_TRUE (probe.description().startsWith (c.descriptionStart)) << probe.description();

        for (size_t i = 0; i < 3; ++i)
        {
            SCOPED_TRACE ("knob slot " + juce::String ((int) i));
            auto& slider = probe.codecSlider (i);
            const auto before = parameterValues (f.processor);
            // Only the first knobs.size() slots are visible; the rest must be hidden.
            const auto visible = i < c.knobs.size();
            EXPECT_EQ (slider.isVisible(), visible);
            EXPECT_EQ (probe.codecKnobLabel (i).isVisible(), visible);

            // Every slot, hidden or not, is moved to 37% of its range synchronously, so a stale
            // binding on a hidden slot would show up as a changed parameter.
            slider.setValue (slider.getMinimum() + 0.37 * (slider.getMaximum() - slider.getMinimum()), juce::sendNotificationSync);
            auto after = parameterValues (f.processor);

            if (visible)
            {
                EXPECT_EQ (probe.codecKnobLabel (i).getText(), c.knobs[i].caption);
                const auto& id = c.knobs[i].paramID;
                EXPECT_NE (after[id], before.at (id)) << id << " did not follow its knob";
                // The tolerance is 0.1% of the slider's maximum, allowing for the parameter
                // rounding the value.
                EXPECT_NEAR (f.processor.apvts.getRawParameterValue (id)->load(), slider.getValue(), 1.0e-3 * slider.getMaximum());
                // Restoring the bound parameter makes the next comparison fail only if some other
                // parameter moved.
                after[id] = before.at (id);
            }

            EXPECT_EQ (after, before) << "a knob moved a parameter it is not bound to";
        }

        for (size_t j = 0; j < 2; ++j)
        {
            SCOPED_TRACE ("menu slot " + juce::String ((int) j));
            auto& box = probe.codecBox (j);
            const auto before = parameterValues (f.processor);
            const auto visible = j < c.choices.size();
            EXPECT_EQ (box.isVisible(), visible);
            EXPECT_EQ (probe.codecChoiceLabel (j).isVisible(), visible);

            if (visible)
            {
                EXPECT_EQ (probe.codecChoiceLabel (j).getText(), c.choices[j].caption);
                ASSERT_EQ (box.getNumItems(), c.choices[j].items.size());

                for (int item = 0; item < box.getNumItems(); ++item)
                {
                    EXPECT_EQ (box.getItemText (item), c.choices[j].items[item]);
                    // Item IDs are the item index plus one, since a ComboBox ID of 0 means no
                    // selection.
                    EXPECT_EQ (box.getItemId (item), item + 1);
                }
            }

            // Selects the last item, which for a bound menu should set its choice parameter to the
            // last index.
            box.setSelectedItemIndex (box.getNumItems() - 1, juce::sendNotificationSync);
            auto after = parameterValues (f.processor);

            if (visible)
            {
                const auto& id = c.choices[j].paramID;
                EXPECT_EQ ((int) f.processor.apvts.getRawParameterValue (id)->load(), c.choices[j].items.size() - 1) << id;
                after[id] = before.at (id);
            }

            EXPECT_EQ (after, before) << "a menu moved a parameter it is not bound to";
        }
    }
}

TEST (EditorHeader, TheCodecMenuShowsSectionsWhileEachCodecKeepsItsIndex)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    auto& menu = f.probe().codecMenu();

    // Every codec is in the menu once, under its own section, by its index plus one.
    juce::StringArray headings;
    juce::String section;
    std::vector<int> ids;
    // Walks the root menu in order, headers included, remembering the latest header as the current
    // section.
    for (juce::PopupMenu::MenuItemIterator item (*menu.getRootMenu()); item.next();)
    {
        const auto& entry = item.getItem();
        if (entry.isSectionHeader)
        {
            section = entry.text;
            headings.add (section);
            continue;
        }

        // The menu item ID is the codec's index plus one.
        const auto index = entry.itemID - 1;
        ASSERT_GE (index, 0);
        ASSERT_LT (index, (int) codecTable().size());
        EXPECT_EQ (entry.text, codecTable()[(size_t) index].name);
        EXPECT_EQ (section, codecTable()[(size_t) index].section) << entry.text;
        ids.push_back (entry.itemID);
    }

    // With every ID in range, no duplicate after sorting and a count equal to the table size, each
    // codec appears exactly once.
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (ids.size(), codecTable().size());
    EXPECT_EQ (std::adjacent_find (ids.begin(), ids.end()), ids.end());
    EXPECT_TRUE (headings.contains ("Streaming") && headings.contains ("Speech") && headings.contains ("Classic")) << headings.joinIntoString (", ");

    // Picking an item sets the codec to that codec's stored index, whatever its place in the menu.
    menu.setSelectedId (7 + 1, juce::sendNotificationSync);
    // Item ID 8 must set the codec parameter to index 7.
    EXPECT_EQ (f.processor.apvts.getRawParameterValue ("codec")->load(), 7.0f);
    setParameter (f.processor, ParamIDs::codec, 3.0f);
    // The menu follows an outside codec change to ID 4 without a tick.
    EXPECT_EQ (menu.getSelectedId(), 3 + 1);
}

TEST (EditorHeader, ShowsTheLatencyAndSwitchesWhatTheOutputPlays)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    auto probe = f.probe();

    // Opus with 20 ms frames at 48 kHz: its priming and its own delay.
    EXPECT_EQ (probe.delay(), "Delay 26.9 ms (1292 samples)");

    // Codec 5 is G.711 mu-law; preparing again recomputes the latency, which the tick then shows
    // as zero.
    setParameter (f.processor, ParamIDs::codec, 5.0f);
    f.processor.prepareToPlay (sampleRate, blockSize);
    f.editor->timerCallback();
    EXPECT_EQ (probe.delay(), "Delay 0.0 ms (0 samples)");

    // Entry 4 of namedChildren is monitorBox.
    auto* listen = dynamic_cast<juce::ComboBox*> (probe.namedChildren()[4].second);
    ASSERT_NE (listen, nullptr);
    EXPECT_EQ (listen->getText(), "Output");
    // The second item sets the monitor parameter to 1.
    listen->setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (f.processor.apvts.getRawParameterValue ("monitor")->load(), 1.0f);
}

TEST (EditorControlSets, ACodecChangeFromOutsideSwitchesTheSlotsAtTheNextTick)
{
    enum class Route
    {
        hostAutomation,
        restoredState
    };

    for (const auto route : { Route::hostAutomation, Route::restoredState })
    {
        SCOPED_TRACE (route == Route::hostAutomation ? "host automation" : "restored state");
        EditorFixture f;
        ASSERT_NE (f.editor, nullptr);
        auto probe = f.probe();

        if (route == Route::hostAutomation)
        {
            setParameter (f.processor, ParamIDs::codec, 3.0f);
        }
        else
        {
            // The state is saved from a separate processor and restored, reaching the editor the
            // way a session recall would.
            RaspletAudioProcessor other;
            setParameter (other, ParamIDs::codec, 3.0f);
            juce::MemoryBlock state;
            other.getStateInformation (state);
            f.processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        // Until the tick the Opus set stays: two knobs and two menus.
        EXPECT_EQ (probe.codecKnobLabel (0).getText(), "Bitrate");
        EXPECT_TRUE (probe.codecBox (1).isVisible());

        // The tick swaps in codec 3's set: a Quality knob, a single Mode menu and its accent.
        f.editor->timerCallback();

        EXPECT_EQ (probe.codecKnobLabel (0).getText(), "Quality");
        EXPECT_EQ (probe.codecChoiceLabel (0).getText(), "Mode");
        EXPECT_FALSE (probe.codecBox (1).isVisible());
        EXPECT_EQ (probe.lookAndFeelAccent(), juce::Colour (0xFF5DE6C2));
    }
}

TEST (EditorControlSets, ASettingChangeRewritesTheSummaryWithoutRebuildingTheSlots)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    auto probe = f.probe();
    // Captured before the changes so the binding can be checked for a rebuild afterwards.
    const auto* binding = probe.knobBinding (0);

    setParameter (f.processor, "opusBitrate", 24000.0f);
    // Choice index 5 of the Opus frame sizes is 60 ms, which the summary must then name.
    setParameter (f.processor, "opusFrameSize", 5.0f);
    f.editor->timerCallback();

    EXPECT_TRUE (probe.summary().startsWith ("Bitrate: 24000")) << probe.summary();
    EXPECT_TRUE (probe.summary().contains ("Frame Size: 60 ms")) << probe.summary();
    // Same attachment object, so the setting change rewrote the text without rebuilding the slots.
    EXPECT_EQ (probe.knobBinding (0), binding);
}

TEST (EditorDropLamp, LightsOnTheTickThatSeesADropAndStaysForTwoMore)
{
    struct Case
    {
        const char* dropsPerTick;
        const char* litPerTick;
    };

    // One character per tick: 'x' is a dropped packet seen, or a lit lamp.
    const Case cases[] = {
        { "x.....", "xxx..." },
        { "xx....", "xxxx.." },
        { "xxxxxx", "xxxxxx" },
        { "x.x...", "xxxxx." },
        { "......", "......" },
    };

    const auto lampCentre = juce::Point<int> (562, 596);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dropsPerTick);
        EditorFixture f;
        ASSERT_NE (f.editor, nullptr);
        auto probe = f.probe();

        for (int tick = 0; c.dropsPerTick[tick] != 0; ++tick)
        {
            SCOPED_TRACE ("tick " + juce::String (tick));
            // Each tick publishes whether a drop was seen since the previous one.
            f.processor.getMeters().publishDrop (c.dropsPerTick[tick] == 'x');
            f.editor->timerCallback();

            const auto lit = c.litPerTick[tick] == 'x';
            EXPECT_EQ (probe.lampLit(), lit);
            // The lamp's centre pixel must be drawn in the lit or the unlit colour.
            EXPECT_EQ (pixelAt (*f.editor, lampCentre), juce::Colour (lit ? 0xFFFF2D55 : 0xFF3A2028));
        }
    }
}

TEST (EditorScope, ScrollsByTheNewPointsAndReplacesEverythingForAFullTick)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    auto& scope = f.probe().scope();
    // Codec 5 is chosen so wet and dry stay close enough to compare point by point.
    setParameter (f.processor, ParamIDs::codec, 5.0f);
    f.processor.prepareToPlay (sampleRate, blockSize);

    // One scope point covers this many samples.
    const auto decimation = f.processor.getMeters().getScopeDecimation();
    int64_t samplesSoFar = 0;

    // A ramp of distinct values, so every point can be traced back to the sample it came from.
    auto valueOf = [] (int64_t sample) { return (float) (sample % 4096) / 4096.0f - 0.5f; };

    auto playPoints = [&] (int numPoints) {
        // Enough stereo samples for exactly numPoints scope points, continuing the ramp from where
        // the last call stopped.
        juce::AudioBuffer<float> signal (2, numPoints * decimation);
        for (int i = 0; i < signal.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                signal.setSample (ch, i, valueOf (samplesSoFar + i));

        testhelpers::processInBlocks (signal, blockSize, [&] (auto& block) { testhelpers::processBlock (f.processor, block); });
        samplesSoFar += signal.getNumSamples();
    };

    // The value of a point is the ramp at the first sample of its decimation group.
    auto pointValue = [&] (int64_t point) { return valueOf (point * decimation); };

    // Before any audio both traces are flat.
    f.editor->timerCallback();
    // The scope has its own timer, separate from the editor's tick.
    scope.timerCallback();
    for (auto v : scope.getDryTrace())
        ASSERT_EQ (v, 0.0f);

    struct Step
    {
        int newPoints;
        int64_t firstPointShown; // index of the oldest point on screen after the tick
    };

    // A tick takes at most the oldest 512 points; the rest wait in the FIFO for the next tick.
    const Step steps[] = {
        { 1000, 0 },
        { 0, 488 },
        { 100, 588 },
        { 0, 588 },
        { 700, 1100 },
        { 0, 1288 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.newPoints) + " new points");
        playPoints (step.newPoints);
        scope.timerCallback();
        const auto& dry = scope.getDryTrace();
        const auto& wet = scope.getWetTrace();

        for (int i = 0; i < Visualizer::traceLength; ++i)
        {
            // Dry values must be exactly the traced ramp points, which proves the window's scroll
            // position.
            ASSERT_EQ (dry[(size_t) i], pointValue (step.firstPointShown + i)) << "point " << i;
            // mu-law keeps each value within a few percent of the dry one.
            ASSERT_NEAR (wet[(size_t) i], dry[(size_t) i], 0.04f) << "point " << i;
        }
    }
}

TEST (EditorScope, BorderLightsUpInTheAccentWithTheDifferenceLevel)
{
    struct Case
    {
        float level;
        juce::uint32 colour;
        float thickness;
    };

    const juce::Colour accent { 0xFFB28DFF };
    // Levels up to 0.02 keep a faint neutral one-pixel border; higher levels switch to the accent
    // and thicken, reaching 5 at a level of 1.
    const Case cases[] = {
        { 0.0f, 0x14FFFFFF, 1.0f },
        { 0.02f, 0x14FFFFFF, 1.0f },
        { 0.5f, 0x80B28DFF, 3.25f },
        { 1.0f, 0x8CB28DFF, 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        const auto border = Visualizer::borderFor (c.level, accent);
        EXPECT_EQ (border.colour, juce::Colour (c.colour));
        EXPECT_FLOAT_EQ (border.thickness, c.thickness);
    }
}

TEST (EditorLookAndFeel, SwitchesShowTheirStateAndKnobsShowNoValueArcAtTheMinimum)
{
    EditorFixture f;
    ASSERT_NE (f.editor, nullptr);
    auto& lookAndFeel = f.probe().lookAndFeel();
    // Sets an accent with strong red and little green, so the pixel count below can pick out the
    // accent.
    lookAndFeel.accent = juce::Colour (0xFFFF5D5D);

    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setBounds (0, 0, 90, 26);

    for (const auto on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        toggle.setToggleState (on, juce::dontSendNotification);
        // Points near the left and right ends of a 90 by 26 switch, where the thumb sits off and
        // on.
        const auto leftThumb = pixelAt (toggle, { 15, 13 });
        const auto rightThumb = pixelAt (toggle, { 75, 13 });

        // The thumb sits right when on, left when off; the pill is the accent only when on.
        const auto thumb = on ? rightThumb : leftThumb;
        // The thumb must be near white, with every channel at least 0xE0.
        EXPECT_GE (juce::jmin (thumb.getRed(), thumb.getGreen(), thumb.getBlue()), 0xE0) << thumb.toString();
        // The other end must be the pill: the accent at alpha 0xD9 when on, the panel colour when
        // off.
        EXPECT_PRED3 (coloursNear, on ? leftThumb : rightThumb, on ? lookAndFeel.accent.withAlpha ((juce::uint8) 0xD9) : RaspletLookAndFeel::panel, 3);
    }

    // Detaches the switch from the editor's look-and-feel once it is no longer drawn.
    toggle.setLookAndFeel (nullptr);

    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setRange (0.0, 1.0);
    knob.setBounds (0, 0, 100, 100);

    auto countAccentPixels = [&] {
        const auto image = knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getRed() > 200 && p.getGreen() < 140 && p.getAlpha() > 200)
                    ++count;
        return count;
    };

    knob.setValue (0.0);
    const auto atMinimum = countAccentPixels();
    knob.setValue (0.5);
    const auto atMiddle = countAccentPixels();
    knob.setLookAndFeel (nullptr);

    // At the minimum only the pointer shows the accent (brightened); at the middle the arc does too.
    EXPECT_LT (atMinimum, 80);
    // Halfway up the range the value arc must add well over 300 accent pixels beyond the pointer.
    EXPECT_GT (atMiddle, atMinimum + 300);
}
