/*
 * Builds the plug-in's window and keeps it in step with the parameters. Layout::forSize cuts every
 * control's rectangle from the window size; resized hands them to the children and keeps the loss
 * panel and lamp rectangles for paint. Fixed controls are bound to apvts once in the constructor,
 * while the codec's own knob and menu slots are rebound by updateForCodec whenever the selected
 * codec changes. A 66 ms timer refreshes the codec view, the delay text and the loss lamp,
 * repainting only the lamp's area.
 */
#include "PluginEditor.h"

namespace
{
const juce::Colour lossRed { 0xFFFF2D55 };
const juce::Colour lossRedFaint { 0x59FF2D55 };
const juce::Colour captionColour { 0x99FFFFFF };

/** Two spaces, a middle dot, two spaces. */
const juce::String summarySeparator = juce::String::fromUTF8 ("  \xc2\xb7  ");
} // namespace

RaspletAudioProcessorEditor::Layout RaspletAudioProcessorEditor::Layout::forSize (int width, int height)
{
    Layout layout;
    // An 18-pixel margin on every side: a width of 800 leaves 764 to lay out.
    auto area = juce::Rectangle<int> (0, 0, width, height).reduced (18, 18);

    auto header = area.removeFromTop (56);
    area.removeFromTop (14);

    // The right 260 pixels of the 56-pixel header hold the codec menu and bypass on a 30-pixel
    // row, a 2-pixel gap, then a 24-pixel monitor menu; the left part gets a 30-pixel title and a
    // 26-pixel description.
    auto right = header.removeFromRight (260);
    auto topRow = right.removeFromTop (30);
    layout.bypassButton = topRow.removeFromRight (90).reduced (0, 1);
    topRow.removeFromRight (10);
    layout.codecBox = topRow;
    right.removeFromTop (2);
    layout.monitorBox = right.removeFromLeft (160);
    layout.title = header.removeFromTop (30);
    layout.description = header;

    layout.visualizer = area.removeFromTop (190);

    area.removeFromTop (12);
    layout.summary = area.removeFromTop (20);
    layout.delay = layout.summary.removeFromRight (220);
    area.removeFromTop (8);

    auto knobRow = area.removeFromTop (150);
    // Integer division leaves any remainder unused at the right: 764 across 6 columns gives 127
    // each, 2 pixels spare.
    const auto columnWidth = area.getWidth() / numKnobColumns;

    for (size_t i = 0; i < (size_t) numKnobColumns; ++i)
    {
        auto column = knobRow.removeFromLeft (columnWidth);
        layout.knobLabels[i] = column.removeFromTop (18);
        layout.knobSliders[i] = column;
    }

    area.removeFromTop (6);
    auto choiceRow = area.removeFromTop (56);
    // Each menu is half the width less 6, so two menus with the 12-pixel gap fill an even width
    // exactly: 764 gives 376, 12 and 376.
    const auto menuWidth = area.getWidth() / 2 - 6;

    for (size_t j = 0; j < (size_t) numCodecChoices; ++j)
    {
        if (j > 0)
            choiceRow.removeFromLeft (12);

        auto column = choiceRow.removeFromLeft (menuWidth);
        layout.choiceLabels[j] = column.removeFromTop (18);
        layout.choiceBoxes[j] = column.removeFromTop (28);
    }

    area.removeFromTop (16);
    layout.lossPanel = area.removeFromTop (100);

    auto inner = layout.lossPanel.reduced (14, 10);

    auto enableColumn = inner.removeFromLeft (130);
    layout.lossTitle = enableColumn.removeFromTop (20);
    enableColumn.removeFromTop (10);
    const auto enableRow = enableColumn.removeFromTop (26);
    // The enable button is at most 90 pixels wide, left-aligned in its 130-pixel column.
    layout.lossEnableButton = enableRow.withWidth (juce::jmin (90, enableRow.getWidth()));

    inner.removeFromLeft (16);
    auto densityColumn = inner.removeFromLeft (90);
    layout.densityLabel = densityColumn.removeFromTop (16);
    layout.densitySlider = densityColumn;

    inner.removeFromLeft (24);
    auto syncColumn = inner.removeFromLeft (90);
    layout.syncLabel = syncColumn.removeFromTop (16);
    layout.syncButton = syncColumn.removeFromTop (26);

    inner.removeFromLeft (16);
    auto rateColumn = inner.removeFromLeft (130);
    layout.rateLabel = rateColumn.removeFromTop (16);
    layout.rateBox = rateColumn.removeFromTop (28);

    inner.removeFromLeft (20);
    const auto ledColumn = inner.removeFromLeft (28);
    // Centres a 16-pixel square lamp in its 28-pixel column; with the panel's 80-pixel inner
    // height it sits 6 pixels in from the left and 32 from the top.
    layout.lossLed = { ledColumn.getX() + (ledColumn.getWidth() - 16) / 2,
                       ledColumn.getY() + (ledColumn.getHeight() - 16) / 2,
                       16,
                       16 };
    return layout;
}

RaspletAudioProcessorEditor::RaspletAudioProcessorEditor (RaspletAudioProcessor& processorToEdit)
    : AudioProcessorEditor (&processorToEdit),
      audioProcessor (processorToEdit),
      visualizer (processorToEdit)
{
    using Attachments = juce::AudioProcessorValueTreeState;
    auto& apvts = audioProcessor.apvts;

    // Set before the children are added, so they pick it up from this component.
    setLookAndFeel (&lookAndFeel);

    titleLabel.setText ("RASPLET", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (titleLabel);

    descriptionLabel.setJustificationType (juce::Justification::centredLeft);
    descriptionLabel.setColour (juce::Label::textColourId, juce::Colour (0x8CFFFFFF));
    addAndMakeVisible (descriptionLabel);

    addAndMakeVisible (visualizer);

    // Sections in the order they first appear in the table, each with its codecs in table order.
    const auto& codecs = codecTable();
    // addIfNotAlreadyThere keeps each section at its first position, so the headings follow table
    // order.
    juce::StringArray sections;
    for (const auto& codec : codecs)
        sections.addIfNotAlreadyThere (codec.section);

    for (const auto& section : sections)
    {
        codecBox.addSectionHeading (section);
        for (size_t index = 0; index < codecs.size(); ++index)
            if (codecs[index].section == section)
                codecBox.addItem (codecs[index].name, (int) index + 1);
    }

    addAndMakeVisible (codecBox);
    auto& codecParameter = *apvts.getParameter (ParamIDs::codec);
    // The callback maps the parameter's codec index to an item id (index 2 to id 3) without a
    // change notification, so setting the menu does not write back to the parameter.
    codecAttachment = std::make_unique<juce::ParameterAttachment> (codecParameter, [this] (float index) {
        codecBox.setSelectedId (juce::roundToInt (index) + 1, juce::dontSendNotification);
    });
    // The reverse mapping; id 0, nothing selected, sends nothing.
    codecBox.onChange = [this] {
        if (const auto id = codecBox.getSelectedId(); id > 0)
            codecAttachment->setValueAsCompleteGesture ((float) (id - 1));
    };
    // Pulls the stored value now so the menu shows the saved codec before updateForCodec reads its
    // selection below.
    codecAttachment->sendInitialUpdate();

    // Ids start at 1 so the first choice maps to item id 1.
    monitorBox.addItemList (Parameters::findSpec (ParamIDs::monitor)->choices, 1);
    monitorBox.setTooltip ("Listen to the output, or to its difference from the input: what the codec changes");
    addAndMakeVisible (monitorBox);
    monitorAttachment = std::make_unique<Attachments::ComboBoxAttachment> (apvts, ParamIDs::monitor, monitorBox);

    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<Attachments::ButtonAttachment> (apvts, ParamIDs::bypass, bypassButton);

    // The codec slots are only styled here; their attachments are made in updateForCodec.
    for (auto* knob : { &driveKnob, &mixKnob, &outputKnob, &codecKnobs[0], &codecKnobs[1], &codecKnobs[2] })
        setupKnob (*knob);

    for (auto& choice : codecChoices)
        setupChoice (choice);

    // fixedKnobs and fixedCaptions are matched by index.
    const std::pair<Knob*, const juce::String*> fixedKnobs[] = {
        { &driveKnob, &ParamIDs::drive },
        { &mixKnob, &ParamIDs::mix },
        { &outputKnob, &ParamIDs::outputGain },
    };
    const char* fixedCaptions[] = { "Drive", "Mix", "Output" };

    for (size_t i = 0; i < std::size (fixedKnobs); ++i)
    {
        auto& [knob, paramID] = fixedKnobs[i];
        knob->label.setText (fixedCaptions[i], juce::dontSendNotification);
        knob->attachment = std::make_unique<Attachments::SliderAttachment> (apvts, *paramID, knob->slider);
    }

    summaryLabel.setJustificationType (juce::Justification::centredLeft);
    summaryLabel.setColour (juce::Label::textColourId, captionColour);
    addAndMakeVisible (summaryLabel);

    delayLabel.setJustificationType (juce::Justification::centredRight);
    delayLabel.setColour (juce::Label::textColourId, captionColour);
    addAndMakeVisible (delayLabel);

    lossTitleLabel.setText ("PACKET LOSS", juce::dontSendNotification);
    lossTitleLabel.setColour (juce::Label::textColourId, lossRed);
    addAndMakeVisible (lossTitleLabel);

    addAndMakeVisible (lossEnableButton);
    lossEnableAttachment = std::make_unique<Attachments::ButtonAttachment> (apvts, ParamIDs::packetLossEnabled, lossEnableButton);

    setupKnob (densityKnob);
    densityKnob.label.setText ("Density", juce::dontSendNotification);
    densityKnob.attachment = std::make_unique<Attachments::SliderAttachment> (apvts, ParamIDs::packetLossDensity, densityKnob.slider);

    syncLabel.setText ("Tempo Sync", juce::dontSendNotification);
    syncLabel.setColour (juce::Label::textColourId, captionColour);
    addAndMakeVisible (syncLabel);

    addAndMakeVisible (syncButton);
    syncAttachment = std::make_unique<Attachments::ButtonAttachment> (apvts, ParamIDs::packetLossSyncEnabled, syncButton);

    setupChoice (rateChoice);
    rateChoice.label.setText ("Rate", juce::dontSendNotification);
    rateChoice.box.addItemList (Parameters::packetLossSyncRateChoices(), 1);
    rateChoice.attachment = std::make_unique<Attachments::ComboBoxAttachment> (apvts, ParamIDs::packetLossSyncRate, rateChoice.box);

    // Run once here so the codec slots are bound and the summary and delay are filled before the
    // first tick; setSize comes last, so its resized call finds every child ready.
    updateForCodec();
    updateDelay();
    startTimer (66);
    setSize (editorWidth, editorHeight);
}

RaspletAudioProcessorEditor::~RaspletAudioProcessorEditor()
{
    // The look and feel is a member that outlives the children but not this body's end, so
    // nothing may still point at it when the members go.
    setLookAndFeel (nullptr);

    // setupKnob gave each slider the look and feel directly, so each must drop it as well, density
    // knob included.
    for (auto* knob : { &driveKnob, &mixKnob, &outputKnob, &codecKnobs[0], &codecKnobs[1], &codecKnobs[2], &densityKnob })
        knob->slider.setLookAndFeel (nullptr);
}

void RaspletAudioProcessorEditor::setupKnob (Knob& k)
{
    k.slider.setLookAndFeel (&lookAndFeel);
    // A text box below the knob, editable since read-only is false, 76 by 16 pixels.
    k.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 16);
    k.slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xBFFFFFFF));
    addAndMakeVisible (k.slider);

    k.label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (k.label);
}

void RaspletAudioProcessorEditor::setupChoice (Choice& c)
{
    addAndMakeVisible (c.box);
    c.label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (c.label);
}

void RaspletAudioProcessorEditor::updateForCodec()
{
    using Attachments = juce::AudioProcessorValueTreeState;

    // The menu follows the codec parameter through its attachment; nothing selected reads as Opus.
    const auto& codecs = codecTable();
    // The selected id less one, clamped into the table, so id 0 gives index 0 and id 3 gives index
    // 2.
    const auto idx = juce::jlimit (0, (int) codecs.size() - 1, codecBox.getSelectedId() - 1);

    // Slots are rebuilt only when the codec changes; the summary below is rebuilt on every call,
    // since the values can move at any time.
    if (idx != currentCodecIndex)
    {
        currentCodecIndex = idx;

        const auto& codec = codecs[(size_t) idx];
        const auto accent = juce::Colour (codec.accentArgb);
        lookAndFeel.accent = accent;
        visualizer.accent = accent;
        descriptionLabel.setText (codec.description, juce::dontSendNotification);

        for (size_t i = 0; i < codecKnobs.size(); ++i)
        {
            auto& slot = codecKnobs[i];
            const auto visible = i < codec.knobs.size();
            slot.slider.setVisible (visible);
            slot.label.setVisible (visible);

            // Unbind before binding anew, so a hidden slot can never move another codec's setting.
            slot.attachment.reset();

            if (visible)
            {
                slot.label.setText (codec.knobs[i].caption, juce::dontSendNotification);
                slot.attachment = std::make_unique<Attachments::SliderAttachment> (audioProcessor.apvts, codec.knobs[i].parameterId, slot.slider);
            }
        }

        for (size_t j = 0; j < codecChoices.size(); ++j)
        {
            auto& slot = codecChoices[j];
            const auto visible = j < codec.menus.size();
            slot.box.setVisible (visible);
            slot.label.setVisible (visible);
            slot.attachment.reset();

            if (visible)
            {
                const auto& menu = codec.menus[j];
                slot.label.setText (menu.caption, juce::dontSendNotification);
                // Old items are cleared first so a previous codec's choices do not remain, and the
                // attachment comes after the new items so it can select the current choice.
                slot.box.clear (juce::dontSendNotification);
                slot.box.addItemList (Parameters::findSpec (menu.parameterId)->choices, 1);
                slot.attachment = std::make_unique<Attachments::ComboBoxAttachment> (audioProcessor.apvts, menu.parameterId, slot.box);
            }
        }

        resized();
        // Redraws the accent strip in paint with the new colour.
        repaint();
    }

    juce::StringArray parts;

    // Each visible slot contributes its caption and its value as the slider formats it.
    for (auto& slot : codecKnobs)
        if (slot.slider.isVisible())
            parts.add (slot.label.getText() + ": " + slot.slider.getTextFromValue (slot.slider.getValue()));

    for (auto& slot : codecChoices)
        if (slot.box.isVisible())
            parts.add (slot.label.getText() + ": " + slot.box.getText());

    // A codec with no knobs and no menus gets a fixed line naming it instead.
    const auto summary = parts.isEmpty() ? codecs[(size_t) idx].name + " - fixed-format lossy round trip"
                                         : parts.joinIntoString (summarySeparator);
    summaryLabel.setText (summary, juce::dontSendNotification);
}

void RaspletAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xFF121319), 0.0f, juce::Colour (0xFF08090C), height));
    g.fillRect (getLocalBounds().toFloat());

    g.setColour (lookAndFeel.accent.withAlpha ((juce::uint8) 0x80));
    // An accent strip at the top, 3 pixels tall or the full height when the window is shorter.
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, width, juce::jmin (3.0f, height)));

    // The panel is skipped until resized has given it a non-empty rectangle.
    if (lossPanelBounds.getWidth() < 1 || lossPanelBounds.getHeight() < 1)
        return;

    const auto panelArea = lossPanelBounds.toFloat();
    g.setColour (juce::Colour (0xFF14090D));
    g.fillRoundedRectangle (panelArea, 10.0f);
    g.setColour (lossRedFaint);
    g.drawRoundedRectangle (panelArea, 10.0f, 1.2f);

    auto lampColour = juce::Colour (0xFF3A2028);

    // While the hold counter is above zero the lamp is lit and a faint glow 8 pixels wider is
    // drawn under it.
    if (lossLedHold >= 1)
    {
        g.setColour (lossRedFaint);
        g.fillEllipse (lossLedBounds.expanded (8).toFloat());
        lampColour = lossRed;
    }

    g.setColour (lampColour);
    g.fillEllipse (lossLedBounds.toFloat());
}

void RaspletAudioProcessorEditor::resized()
{
    const auto layout = Layout::forSize (getWidth(), getHeight());

    titleLabel.setBounds (layout.title);
    descriptionLabel.setBounds (layout.description);
    codecBox.setBounds (layout.codecBox);
    bypassButton.setBounds (layout.bypassButton);
    monitorBox.setBounds (layout.monitorBox);
    visualizer.setBounds (layout.visualizer);
    summaryLabel.setBounds (layout.summary);
    delayLabel.setBounds (layout.delay);

    // The order matches the layout's knob columns: the three fixed knobs first, then the codec
    // slots.
    Knob* knobs[] = { &driveKnob, &mixKnob, &outputKnob, &codecKnobs[0], &codecKnobs[1], &codecKnobs[2] };

    for (size_t i = 0; i < std::size (knobs); ++i)
    {
        knobs[i]->label.setBounds (layout.knobLabels[i]);
        knobs[i]->slider.setBounds (layout.knobSliders[i]);
    }

    for (size_t j = 0; j < codecChoices.size(); ++j)
    {
        codecChoices[j].label.setBounds (layout.choiceLabels[j]);
        codecChoices[j].box.setBounds (layout.choiceBoxes[j]);
    }

    // Kept for paint, which draws the panel and lamp directly rather than through child
    // components.
    lossPanelBounds = layout.lossPanel;
    lossTitleLabel.setBounds (layout.lossTitle);
    lossEnableButton.setBounds (layout.lossEnableButton);
    densityKnob.label.setBounds (layout.densityLabel);
    densityKnob.slider.setBounds (layout.densitySlider);
    syncLabel.setBounds (layout.syncLabel);
    syncButton.setBounds (layout.syncButton);
    rateChoice.label.setBounds (layout.rateLabel);
    rateChoice.box.setBounds (layout.rateBox);
    lossLedBounds = layout.lossLed;
}

void RaspletAudioProcessorEditor::updateDelay()
{
    const auto& meters = audioProcessor.getMeters();
    const auto samples = meters.getLatencySamples();
    // The rate is floored at 1 so a zero rate cannot divide by zero; 2880 samples at 48000 Hz
    // reads as 60.0 ms.
    const auto milliseconds = 1000.0 * samples / juce::jmax (1.0, meters.getSampleRate());
    delayLabel.setText ("Delay " + juce::String (milliseconds, 1) + " ms (" + juce::String (samples) + " samples)", juce::dontSendNotification);
}

void RaspletAudioProcessorEditor::timerCallback()
{
    updateForCodec();
    updateDelay();

    // A drop sets the hold to 3 and each quiet tick takes one off, so the lamp stays lit for two
    // ticks after the last drop and goes dark on the third.
    if (audioProcessor.getMeters().isPacketDropActive())
        lossLedHold = 3;
    else if (lossLedHold > 0)
        --lossLedHold;

    // Only the lamp and its glow change on this tick; the scope repaints itself.
    const auto lampArea = lossLedBounds.expanded (6).getIntersection (getLocalBounds());

    if (! lampArea.isEmpty())
        repaint (lampArea);
}
