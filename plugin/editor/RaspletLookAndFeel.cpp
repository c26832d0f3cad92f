/*
 * Draws the editor's controls from a fixed palette plus the mutable accent colour. The constructor
 * seeds JUCE colour IDs once, while every draw override reads accent at paint time, so a new
 * accent shows on the next repaint. Knobs, combo boxes and switches share the rounded-stroke
 * helper, and the combo box's text label stops short of the chevron the box draws.
 */
#include "RaspletLookAndFeel.h"

namespace
{
// Curved joints and rounded caps, so arc and chevron ends are round rather than square.
const juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Starts a new sub-path; angles are radians, measured clockwise from twelve o'clock as JUCE does.
juce::Path arcPath (juce::Point<float> centre, float radius, float fromAngle, float toAngle)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    return arc;
}
} // namespace

RaspletLookAndFeel::RaspletLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, bg);
    setColour (juce::Slider::textBoxTextColourId, textColour);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Label::textColourId, textColour);
    setColour (juce::ComboBox::backgroundColourId, panel);
    setColour (juce::ComboBox::textColourId, textColour);
    setColour (juce::ComboBox::outlineColourId, trackDim);
    setColour (juce::PopupMenu::backgroundColourId, panel);
    setColour (juce::PopupMenu::textColourId, textColour);
    // Taken once from the initial accent: menus keep this highlight whichever codec is chosen.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha ((juce::uint8) 0x59));
    setColour (juce::TextButton::buttonColourId, panel);
}

RaspletLookAndFeel::~RaspletLookAndFeel() = default;

void RaspletLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    // Inset by 2 px and rounded by half the height, the fill becomes a pill: a 24 px tall button
    // gives a 20 px pill with 10 px corners.
    const auto area = button.getLocalBounds().toFloat().reduced (2.0f);
    const auto corner = area.getHeight() * 0.5f;
    const auto on = button.getToggleState();

    g.setColour (on ? accent.withAlpha ((juce::uint8) 0xD9) : panel);
    g.fillRoundedRectangle (area, corner);
    g.setColour (on ? accent : trackDim);
    g.drawRoundedRectangle (area, corner, 1.4f);

    // The thumb keeps a 3 px gap from the pill's edge, so in the 20 px pill above it is 14 px
    // across.
    const auto thumbDiameter = area.getHeight() - 6.0f;

    // A switch too low for a thumb shows just its pill.
    if (thumbDiameter <= 0.0f)
        return;

    // On puts the thumb at the right end and off at the left; this and the colours are the only
    // signs of the state.
    const auto thumbX = on ? area.getRight() - 3.0f - thumbDiameter : area.getX() + 3.0f;
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (shouldDrawButtonAsHighlighted ? 0xFF : 0xE6)));
    g.fillEllipse (thumbX, area.getCentreY() - thumbDiameter * 0.5f, thumbDiameter, thumbDiameter);
}

juce::Font RaspletLookAndFeel::getPopupMenuFont() { return juce::Font (14.0f, juce::Font::plain); }

void RaspletLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (1.0f);

    g.setColour (panel);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (box.isPopupActive() ? accent : trackDim);
    g.drawRoundedRectangle (area, 6.0f, 1.4f);

    // The chevron is sized from the box's full height so it looks the same in every box.
    const auto boxHeight = (float) height;
    auto chevronZone = area;
    // The zone takes 0.9 of the height from the right, or the whole width if narrower, then
    // shrinks by 0.28 of the height per side: a 30 px box has a 28 px tall area, so the zone goes
    // from 27 x 28 to about 10.2 x 11.2.
    chevronZone = chevronZone.removeFromRight (juce::jmin (area.getWidth(), 0.9f * boxHeight)).reduced (0.28f * boxHeight);

    juce::Path chevron;
    chevron.startNewSubPath (chevronZone.getTopLeft());
    chevron.lineTo (chevronZone.getCentreX(), chevronZone.getBottom());
    chevron.lineTo (chevronZone.getTopRight());
    g.setColour (accent);
    g.strokePath (chevron, roundStroke (1.8f));
}

void RaspletLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text stops one box-height short of the right edge, clear of the chevron zone, which is
    // at most 0.9 of that height wide.
    label.setBounds (10, 1, box.getWidth() - box.getHeight() - 10, box.getHeight() - 2);
    label.setJustificationType (juce::Justification::centredLeft);
}

void RaspletLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (getLabelFont (label));
    g.drawFittedText (label.getText(), label.getLocalBounds(), label.getJustificationType(), 1);
}

juce::Font RaspletLookAndFeel::getLabelFont (juce::Label&)
{
    return juce::Font (13.0f, juce::Font::plain).withExtraKerningFactor (0.03f);
}

void RaspletLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (4.0f);
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    const auto radius = side * 0.5f;
    const auto centre = area.getCentre();
    // sliderPos is the value's 0..1 proportion, and the angle is interpolated linearly between
    // start and end.
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto lineW = juce::jmax (radius * 0.14f, 2.5f);
    // Pulling the arc in by half the stroke keeps it inside the radius: a 100 x 100 slider gives
    // area 92, radius 46, stroke 6.44 and arc radius 42.78.
    const auto arcRadius = radius - lineW * 0.5f;

    const auto enabled = slider.isEnabled();
    const auto track = enabled ? trackDim : trackDim.withAlpha ((juce::uint8) 0x66);
    const auto fill = enabled ? accent : accent.withAlpha ((juce::uint8) 0x59);

    g.setColour (track);
    g.strokePath (arcPath (centre, arcRadius, rotaryStartAngle, rotaryEndAngle), roundStroke (lineW));

    // At the bottom of the range a value arc would be a dot of glow; show the bare track.
    if (sliderPos > 0.001f)
    {
        const auto valueArc = arcPath (centre, arcRadius, rotaryStartAngle, toAngle);
        // A wide translucent stroke under the solid one makes the glow.
        g.setColour (fill.withAlpha ((juce::uint8) 0x40));
        g.strokePath (valueArc, roundStroke (lineW * 2.2f));
        g.setColour (fill);
        g.strokePath (valueArc, roundStroke (lineW));
    }

    // The body is 0.56 of the side, about 51.5 px in the example above, shaded lighter at the top.
    const auto knobDiameter = side * 0.56f;
    const auto body = juce::Rectangle<float> (knobDiameter, knobDiameter).withCentre (centre);
    g.setGradientFill (juce::ColourGradient::vertical (panel.brighter (0.15f), body.getY(), panel.darker (0.4f), body.getBottom()));
    g.fillEllipse (body);
    g.setColour (track.brighter (0.1f));
    g.drawEllipse (body, 1.0f);

    const auto pointerWidth = juce::jmax (lineW * 0.6f, 2.0f);
    juce::Path pointer;
    // Built upright around the origin, 2 px inside the body's top and 0.36 of its diameter long,
    // then rotated to the value's angle and moved to the centre.
    pointer.addRoundedRectangle (-pointerWidth * 0.5f, -knobDiameter * 0.5f + 2.0f, pointerWidth, knobDiameter * 0.36f, pointerWidth * 0.5f);
    pointer.applyTransform (juce::AffineTransform::rotation (toAngle).translated (centre));
    g.setColour (fill.brighter (0.4f));
    g.fillPath (pointer);
}
