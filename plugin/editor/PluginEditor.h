#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "RaspletLookAndFeel.h"
#include "Visualizer.h"

#include <array>
#include <memory>
#include <vector>

/**
    The plug-in's window, fixed at 780 x 690: header with codec menu and bypass, the scope, a
    summary of the codec's settings, the knob row, the menu row and the packet-loss panel with its
    drop lamp. Every control is bound to a parameter; the three knob slots and two menu slots show
    and bind only the selected codec's settings.
*/
class RaspletAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer
{
public:
    static constexpr int editorWidth = 780;
    static constexpr int editorHeight = 690;
    static constexpr int numKnobColumns = 6;
    static constexpr int numCodecKnobs = 3;
    static constexpr int numCodecChoices = 2;

    /** Where every child goes for a given editor size; pure arithmetic, so it can be checked alone. */
    struct Layout
    {
        juce::Rectangle<int> title, description, codecBox, bypassButton, monitorBox, visualizer, summary, delay;
        /** Drive, Mix, Output, then the three per-codec slots. */
        std::array<juce::Rectangle<int>, numKnobColumns> knobLabels, knobSliders;
        std::array<juce::Rectangle<int>, numCodecChoices> choiceLabels, choiceBoxes;
        juce::Rectangle<int> lossPanel, lossTitle, lossEnableButton, densityLabel, densitySlider;
        juce::Rectangle<int> syncLabel, syncButton, rateLabel, rateBox, lossLed;

        static Layout forSize (int width, int height);
    };

    /** Binds every control to the processor's parameters and starts the 66 ms timer. */
    explicit RaspletAudioProcessorEditor (RaspletAudioProcessor&);
    ~RaspletAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Follows codec changes, rewrites the summary and drives the drop lamp. */
    void timerCallback() override;

private:
    struct Knob
    {
        juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    struct Choice
    {
        juce::ComboBox box;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    };

    void setupKnob (Knob&);
    void setupChoice (Choice&);

    /** Rebuilds the per-codec slots when the selected codec changed; rewrites the summary always. */
    void updateForCodec();

    /** Shows the latency the host is told, in milliseconds and samples. */
    void updateDelay();

    RaspletAudioProcessor& audioProcessor;
    RaspletLookAndFeel lookAndFeel;

    juce::Label titleLabel;
    juce::Label descriptionLabel;
    Visualizer visualizer;
    /** The codec menu, in sections; an item's ID is its codec's index plus one, whatever its place. */
    juce::ComboBox codecBox;
    std::unique_ptr<juce::ParameterAttachment> codecAttachment;
    juce::ComboBox monitorBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> monitorAttachment;
    juce::ToggleButton bypassButton { "Bypass" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

    Knob driveKnob, mixKnob, outputKnob;
    std::array<Knob, numCodecKnobs> codecKnobs;
    std::array<Choice, numCodecChoices> codecChoices;
    juce::Label summaryLabel;
    juce::Label delayLabel;

    juce::Label lossTitleLabel;
    juce::ToggleButton lossEnableButton { "Engage" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> lossEnableAttachment;
    Knob densityKnob;
    juce::Label syncLabel;
    juce::ToggleButton syncButton { "Sync" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> syncAttachment;
    Choice rateChoice;

    juce::Rectangle<int> lossLedBounds;
    juce::Rectangle<int> lossPanelBounds;
    int lossLedHold = 0;
    int currentCodecIndex = -1;

    // Tests read the children and the lamp state through this.
    friend struct EditorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaspletAudioProcessorEditor)
};
