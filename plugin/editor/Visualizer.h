#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class RaspletAudioProcessor;

/**
    The scope: the latest 512 points of the dry input (faint) and of the processed output (glowing,
    in the codec's accent) on a dark panel, framed by a border that lights up while the processed
    signal departs from the dry one. It drains the engine's scope FIFO on its own 33 ms timer.
*/
class Visualizer : public juce::Component,
                   public juce::Timer
{
public:
    static constexpr int traceLength = 512;
    using Trace = std::array<float, traceLength>;

    /** Colour and line thickness of the scope's border. */
    struct BorderStyle
    {
        juce::Colour colour;
        float thickness = 1.0f;
    };

    /** Starts the 33 ms timer; the processor must outlive the component. */
    explicit Visualizer (RaspletAudioProcessor&);
    ~Visualizer() override;

    /** The border for a difference level in 0..1: faint and thin at rest, the accent and thicker
        as the level rises. */
    static BorderStyle borderFor (float differenceLevel, juce::Colour accent) noexcept;

    void paint (juce::Graphics&) override;

    /** Appends whatever the engine produced since the last tick (at most 512 points) and repaints. */
    void timerCallback() override;

    /** Dry points, oldest first; index 511 is the newest. */
    const Trace& getDryTrace() const noexcept { return dryTrace; }

    /** Processed points, oldest first; index 511 is the newest. */
    const Trace& getWetTrace() const noexcept { return wetTrace; }

    /** Colour of the processed trace and the lit border; the editor sets it per codec. */
    juce::Colour accent { 0xFF00E5FF };

private:
    void drawTrace (juce::Graphics&, const Trace& trace, juce::Colour colour, float thickness, bool glow) const;

    RaspletAudioProcessor& audioProcessor;
    Trace dryTrace {};
    Trace wetTrace {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Visualizer)
};
