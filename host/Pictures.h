#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

/** The batch's pictures: waveform and spectrogram of the input and of each output, drawn with
    JUCE's software renderer and saved as PNG. */
namespace Pictures
{
/** Size of each panel in a setting's picture; views are made at this size. */
constexpr int panelWidth = 520;
constexpr int panelHeight = 200;

/** A signal reduced to what the pictures draw: its lowest and highest sample in each pixel
    column, and a spectrogram with one pixel per column and frequency row (0 Hz at the bottom,
    half the sample rate at the top). */
struct SignalView
{
    std::vector<juce::Range<float>> waveform;
    juce::Image spectrogram;
};

/** The view of numSamples samples of audio from startSample on (silence past either end), so an
    output read from its true delay on lines up with its input. */
SignalView makeView (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, double sampleRateHz);

/** What a picture says above a signal: a title, a line of figures and whether to flag it. */
struct Caption
{
    juce::String title;
    juce::String details;
    bool flagged = false;
};

/** One setting: input and output waveforms on the left, their spectrograms on the right. */
juce::Image drawSetting (const SignalView& input, const SignalView& output, const Caption& caption, double sampleRateHz, int numSamples);

/** Every view of a batch in a grid, each with its caption; the first is usually the input. */
juce::Image drawOverview (const juce::String& heading,
                          const std::vector<std::pair<const SignalView*, Caption>>& cells);

/** Runs drawing code one thread at a time, since JUCE's fonts are not made for several threads;
    a batch that draws from its workers draws through this. */
void drawExclusively (const std::function<void()>& draw);

/** Writes an image as PNG without leaving a partial file behind. */
juce::Result writePng (const juce::File& file, const juce::Image& image);
} // namespace Pictures
