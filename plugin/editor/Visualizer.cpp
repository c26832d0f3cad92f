/*
 * Keeps two fixed-length traces that scroll left as scope points arrive from the processor's
 * meters, and paints them over a gridded panel. The 33 ms timer is the only writer: each tick
 * drains the meter FIFO into scratch arrays, appends to the traces and repaints; paint reads the
 * traces, accent and the current difference level.
 */
#include "Visualizer.h"

#include "PluginProcessor.h"

#include <algorithm>

namespace
{
juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}
} // namespace

Visualizer::Visualizer (RaspletAudioProcessor& processor)
    : audioProcessor (processor)
{
    startTimer (33);
}

Visualizer::~Visualizer() { stopTimer(); }

Visualizer::BorderStyle Visualizer::borderFor (float differenceLevel, juce::Colour accentColour) noexcept
{
    // At or under 0.02 the border rests. Above it, alpha is capped at 0.55 and width grows with
    // the level: 0.2 gives alpha 51 and 2.2 px, 1.0 gives alpha 140 and 5 px.
    if (differenceLevel > 0.02f)
    {
        const auto alpha = juce::jmin (differenceLevel, 0.55f);
        return { accentColour.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f)), 1.5f + 3.5f * differenceLevel };
    }

    return { juce::Colour (0x14FFFFFF), 1.0f };
}

void Visualizer::timerCallback()
{
    Trace newDry {};
    Trace newWet {};
    const auto received = audioProcessor.getMeters().readScope (newDry.data(), newWet.data(), traceLength);

    if (received > 0)
    {
        // Clamping keeps the copies inside the arrays; a full 512 replaces both traces outright
        // and skips the shift.
        const auto count = juce::jmin (received, traceLength);

        // Scroll left: the oldest `count` points fall out at the front.
        if (count < traceLength)
        {
            std::copy (dryTrace.begin() + count, dryTrace.end(), dryTrace.begin());
            std::copy (wetTrace.begin() + count, wetTrace.end(), wetTrace.begin());
        }

        // New points land at the tail, so the last index is the newest.
        std::copy_n (newDry.begin(), count, dryTrace.end() - count);
        std::copy_n (newWet.begin(), count, wetTrace.end() - count);
    }

    // Repaints even on an empty tick, so the border still follows the difference level.
    repaint();
}

void Visualizer::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xFF101219), 0.0f, juce::Colour (0xFF05060A), h));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);

    g.setColour (juce::Colour (0x0BFFFFFF));

    // Grid only when taller or wider than 8 px, so the 4 px margins don't cross: nine vertical
    // lines at tenths, three horizontal at quarters.
    if (h - 4.0f > 4.0f)
        for (int i = 1; i <= 9; ++i)
            g.drawVerticalLine (juce::roundToInt (w * (float) i / 10.0f), 4.0f, h - 4.0f);

    if (w - 4.0f > 4.0f)
        for (int j = 1; j <= 3; ++j)
            g.drawHorizontalLine (juce::roundToInt (h * (float) j / 4.0f), 4.0f, w - 4.0f);

    // Dry first, so the processed trace is drawn over it.
    drawTrace (g, dryTrace, juce::Colour (0x4CFFFFFF), 1.2f, false);
    drawTrace (g, wetTrace, accent, 2.0f, true);

    const auto border = borderFor (audioProcessor.getMeters().getDifferenceLevel(), accent);
    g.setColour (border.colour);
    g.drawRoundedRectangle (juce::Rectangle<float> (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f)), 10.0f, border.thickness);
}

void Visualizer::drawTrace (juce::Graphics& g, const Trace& trace, juce::Colour colour, float thickness, bool glow) const
{
    const auto plot = getLocalBounds().toFloat().reduced (6.0f);
    const auto midY = plot.getY() + plot.getHeight() * 0.5f;
    // A sample of 1.0 sits 0.46 of the plot height above centre; samples are clamped to ±1.6
    // before scaling.
    const auto scale = plot.getHeight() * 0.46f;
    const auto lastIndex = (float) (traceLength - 1);

    auto pointAt = [&] (int i) {
        const auto sample = juce::jlimit (-1.6f, 1.6f, trace[(size_t) i]);
        return juce::Point<float> (plot.getX() + plot.getWidth() * (float) i / lastIndex, midY - sample * scale);
    };

    juce::Path path;
    path.preallocateSpace (3 * traceLength + 3);
    path.startNewSubPath (pointAt (0));

    for (int i = 1; i < traceLength; ++i)
        path.lineTo (pointAt (i));

    if (glow)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x33));
        g.strokePath (path, roundStroke (thickness * 3.2f));
        g.setColour (colour.withAlpha ((juce::uint8) 0x59));
        g.strokePath (path, roundStroke (thickness * 1.8f));
    }

    g.setColour (colour);
    g.strokePath (path, roundStroke (thickness));
}
