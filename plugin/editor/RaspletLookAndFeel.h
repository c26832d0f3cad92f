#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The editor's dark, flat look: a fixed palette plus one accent colour that follows the selected
    codec, thin-arc knobs with a glowing value arc, outlined combo boxes with a chevron, pill
    switches and plain single-line labels.
*/
class RaspletLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Window background. */
    static inline const juce::Colour bg { 0xFF0A0B10 };
    /** Fills of combo boxes, menus, switches that are off and knob bodies. */
    static inline const juce::Colour panel { 0xFF14161D };
    /** Knob tracks and outlines of inactive controls. */
    static inline const juce::Colour trackDim { 0xFF2A2D38 };
    /** Default text. */
    static inline const juce::Colour textColour { 0xFFE8EAF0 };

    RaspletLookAndFeel();
    ~RaspletLookAndFeel() override;

    /** Switches are drawn as pills; their text is never drawn. */
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Font of the combo boxes' popup items. */
    juce::Font getPopupMenuFont() override;

    /** A rounded, outlined box with a chevron; the outline lights up while the popup is open. */
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    /** Places a combo box's text left of the chevron. */
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** Text only, on one line, in the label's colour and the shared label font. */
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** The same font for every label, whatever font the label holds. */
    juce::Font getLabelFont (juce::Label&) override;

    /** A thin track arc, a glowing value arc, a shaded body and a pointer. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** The selected codec's colour; the editor sets it on every codec change and repaints. */
    juce::Colour accent { 0xFF00E5FF };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaspletLookAndFeel)
};
