/*
 * Renders audio as PNG-ready images. makeView turns a span of a buffer into panelWidth min/max
 * columns plus a spectrogram image. drawSetting lays out one input view and one output view in two
 * rows, each with a caption, waveform, spectrogram and axes. drawOverview tiles many views three
 * to a row under a heading. drawExclusively runs drawing code under one shared lock, and writePng
 * stores an image through AudioTools::writeFileAtomically.
 */
#include "Pictures.h"

#include "AudioTools.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <mutex>

namespace Pictures
{
namespace
{
// Colours shared by all images; overColour marks anything beyond full scale, in waveforms and in
// flagged captions.
const juce::Colour background { 0xff14161a };
const juce::Colour panelBackground { 0xff000004 };
const juce::Colour gridColour { 0xff3a3f48 };
const juce::Colour textColour { 0xffe6e6e6 };
const juce::Colour dimTextColour { 0xff9aa0aa };
// The input colour is used for the input row and the first overview cell; the output colour is
// used for everything else.
const juce::Colour inputColour { 0xff7fb2e5 };
const juce::Colour outputColour { 0xfff2a541 };
const juce::Colour overColour { 0xffff4040 };

/** Levels from this far below full scale up to full scale span the colour map. */
constexpr float spectrogramRangeDb = 120.0f;

/** The colour map is stepped every few dB: the steps read like contour lines and keep the PNG
    files small, since runs of equal pixels compress well. */
constexpr float colourStepDb = 6.0f;

/** Waveforms are drawn up to this gain, so what goes above full scale stays visible. */
constexpr float waveformRange = 1.25f;

// Caps the FFT frames averaged per spectrogram column, so long spans cost no more per column than
// this.
constexpr int maxFramesPerColumn = 4;

// Clamps the level to -120..0 dB, maps it to 0..1 and floors it to one of 20 steps. For example,
// -45 dB gives 0.625, and 0.625 × 20 = 12.5 floors to 12, so the colour is taken at 0.6. Only 0 dB
// reaches the top colour. The gradient is built once, on first use.
juce::Colour colourForLevel (float db)
{
    static const auto map = [] {
        juce::ColourGradient gradient (juce::Colour (0xff000004), 0.0f, 0.0f, juce::Colour (0xfffcfdbf), 1.0f, 0.0f, false);
        gradient.addColour (0.25, juce::Colour (0xff3b0f70));
        gradient.addColour (0.5, juce::Colour (0xff8c2981));
        gradient.addColour (0.7, juce::Colour (0xffde4968));
        gradient.addColour (0.85, juce::Colour (0xfffe9f6d));
        return gradient;
    }();

    const auto steps = spectrogramRangeDb / colourStepDb;
    const auto position = juce::jlimit (0.0f, 1.0f, (db + spectrogramRangeDb) / spectrogramRangeDb);
    return map.getColourAtPosition (std::floor (position * steps) / steps);
}

// At 44.1 kHz, 44100 / 46.875 ≈ 941 rounds up to order 10 (1024 points); at 96 kHz it gives order
// 11. The order is clamped to 128 to 8192 points.
int getFftOrder (double sampleRateHz)
{
    // About 21 ms per frame: 1024 samples at 48 kHz.
    return juce::jlimit (7, 13, (int) std::ceil (std::log2 (sampleRateHz / 46.875)));
}

// Indices outside the buffer, including negative ones, read as silence, so frames that hang over
// either end are zero-padded.
float sampleAt (const juce::AudioBuffer<float>& audio, int channel, juce::int64 index)
{
    return index >= 0 && index < audio.getNumSamples() ? audio.getSample (channel, (int) index) : 0.0f;
}

juce::Image makeSpectrogram (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, double sampleRateHz)
{
    juce::Image image (juce::Image::RGB, panelWidth, panelHeight, true);
    const auto fftOrder = getFftOrder (sampleRateHz);
    const auto fftSize = 1 << fftOrder;
    const auto numBins = fftSize / 2 + 1;

    juce::dsp::FFT fft (fftOrder);
    // frame is twice fftSize because the real-only transform writes interleaved real and imaginary
    // pairs in place.
    std::vector<float> window ((size_t) fftSize), frame (2 * (size_t) fftSize), power ((size_t) numBins);
    // The window is left unnormalised; the level scaling comes from windowSum instead.
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);

    // A full-scale sine then reads 0 dBFS in its bin.
    double windowSum = 0.0;
    for (auto w : window)
        windowSum += w;
    // Squared because it scales summed power, not amplitude.
    const auto powerScale = juce::square (2.0 / windowSum);

    // At least 1, so a buffer with no channels leaves the power at zero without dividing by zero.
    const auto numChannels = juce::jmax (1, audio.getNumChannels());

    for (int x = 0; x < panelWidth; ++x)
    {
        const auto from = startSample + (juce::int64) x * numSamples / panelWidth;
        const auto to = startSample + (juce::int64) (x + 1) * numSamples / panelWidth;
        // With 1024-point frames, a 2000-sample column gets 2000 / 512 + 1 = 4 frames, and a
        // 100-sample column gets 1.
        const auto numFrames = (int) juce::jlimit ((juce::int64) 1, (juce::int64) maxFramesPerColumn, (to - from) / (fftSize / 2) + 1);
        std::fill (power.begin(), power.end(), 0.0f);

        for (int f = 0; f < numFrames; ++f)
        {
            // Frame centres sit evenly inside the column; for 4 frames they fall at 1/8, 3/8, 5/8
            // and 7/8 of it.
            const auto centre = from + (to - from) * (2 * f + 1) / (2 * numFrames);

            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            {
                std::fill (frame.begin(), frame.end(), 0.0f);

                for (int i = 0; i < fftSize; ++i)
                    frame[(size_t) i] = window[(size_t) i] * sampleAt (audio, channel, centre - fftSize / 2 + i);

                // true asks for the non-negative frequencies only, the bins read below.
                fft.performRealOnlyForwardTransform (frame.data(), true);

                for (int bin = 0; bin < numBins; ++bin)
                    power[(size_t) bin] += juce::square (frame[2 * (size_t) bin]) + juce::square (frame[2 * (size_t) bin + 1]);
            }
        }

        // Each row shows the strongest bin it covers, so narrow tones stay visible when scaled.
        for (int y = 0; y < panelHeight; ++y)
        {
            // Row 0 is the top of the image and shows the highest bins. With 513 bins and 256
            // rows, for instance, row 0 spans bins 510 and 511. highBin keeps at least one bin per
            // row when rows outnumber bins.
            const auto lowBin = (numBins - 1) * (panelHeight - 1 - y) / panelHeight;
            const auto highBin = juce::jmax (lowBin + 1, (numBins - 1) * (panelHeight - y) / panelHeight);
            float strongest = 0.0f;

            for (int bin = lowBin; bin < juce::jmin (highBin, numBins); ++bin)
                strongest = juce::jmax (strongest, power[(size_t) bin]);

            // Dividing by frames and channels turns the summed power into a mean before the
            // conversion to dB.
            const auto meanPower = strongest * powerScale / (numFrames * numChannels);
            image.setPixelAt (x, y, colourForLevel (AudioTools::gainToDb (std::sqrt (meanPower))));
        }
    }

    return image;
}

// Vertical scale maps ±1.25 to the half height, with grid lines at zero and at ±1. toY clamps so
// peaks beyond the range stay inside the area.
void drawWaveform (juce::Graphics& g, const std::vector<juce::Range<float>>& waveform, juce::Rectangle<int> area, juce::Colour colour)
{
    g.setColour (panelBackground);
    g.fillRect (area);

    const auto centreY = (float) area.getCentreY();
    const auto scale = (float) area.getHeight() * 0.5f / waveformRange;
    const auto toY = [&] (float value) { return juce::jlimit ((float) area.getY(), (float) area.getBottom(), centreY - value * scale); };

    g.setColour (gridColour);
    g.drawHorizontalLine ((int) centreY, (float) area.getX(), (float) area.getRight());
    g.drawHorizontalLine ((int) toY (1.0f), (float) area.getX(), (float) area.getRight());
    g.drawHorizontalLine ((int) toY (-1.0f), (float) area.getX(), (float) area.getRight());

    if (waveform.empty())
        return;

    for (int x = 0; x < area.getWidth(); ++x)
    {
        // The columns of the view that this pixel covers, when drawn smaller than it was made.
        const auto first = (size_t) x * waveform.size() / (size_t) area.getWidth();
        // When the area is wider than the view, neighbouring pixels reuse one column; when it is
        // narrower, each pixel merges the ranges of every column it covers.
        const auto last = juce::jmax (first + 1, (size_t) (x + 1) * waveform.size() / (size_t) area.getWidth());
        auto range = waveform[first];

        for (auto column = first + 1; column < last; ++column)
            range = range.getUnionWith (waveform[column]);

        const auto px = (float) (area.getX() + x);
        const auto top = toY (range.getEnd());
        // At least one pixel tall, so a flat or silent stretch still draws a line.
        const auto bottom = juce::jmax (top + 1.0f, toY (range.getStart()));
        g.setColour (colour);
        g.drawVerticalLine ((int) px, top, bottom);

        // The parts above +1 or below -1 are redrawn in overColour, from the peak to the
        // full-scale line.
        if (range.getEnd() > 1.0f || range.getStart() < -1.0f)
        {
            g.setColour (overColour);

            if (range.getEnd() > 1.0f)
                g.drawVerticalLine ((int) px, top, toY (1.0f));
            if (range.getStart() < -1.0f)
                g.drawVerticalLine ((int) px, toY (-1.0f), bottom);
        }
    }
}

void drawSpectrogram (juce::Graphics& g, const juce::Image& spectrogram, juce::Rectangle<int> area)
{
    // Overview cells are smaller than the spectrogram image, so the image is resampled to fit.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (spectrogram, area.toFloat());
}

void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area, double seconds)
{
    g.setColour (dimTextColour);
    g.setFont (juce::Font (12.0f));

    // Five labels at the quarters. The end labels are justified inwards, and every label box is
    // constrained to the area. Times below 10 s get two decimals, so 8 s reads "0.00 s", "2.00 s"
    // and so on, while 30 s gives "7.5 s".
    for (int tick = 0; tick <= 4; ++tick)
    {
        const auto x = area.getX() + area.getWidth() * tick / 4;
        const auto justification = tick == 0 ? juce::Justification::centredLeft : tick == 4 ? juce::Justification::centredRight
                                                                                            : juce::Justification::centred;
        const auto label = juce::String (seconds * tick / 4.0, seconds < 10.0 ? 2 : 1) + " s";
        const auto labelArea = juce::Rectangle<int> (x - 40, area.getY(), 80, area.getHeight()).constrainedWithin (area);
        g.drawText (label, labelArea, justification, false);
    }
}

void drawFrequencyAxis (juce::Graphics& g, juce::Rectangle<int> spectrogramArea, double sampleRateHz)
{
    g.setColour (dimTextColour);
    g.setFont (juce::Font (12.0f));
    const auto nyquistKhz = sampleRateHz / 2000.0;

    // Ticks run from 0 at the bottom to half the sample rate at the top; at 48 kHz they are 0k,
    // 6k, 12k, 18k and 24k. Whole kHz get no decimal. Labels are clamped so the end ones stay
    // beside the panel.
    for (int tick = 0; tick <= 4; ++tick)
    {
        const auto y = spectrogramArea.getBottom() - spectrogramArea.getHeight() * tick / 4;
        const auto khz = nyquistKhz * tick / 4.0;
        const auto label = juce::String (khz, khz == std::floor (khz) ? 0 : 1) + "k";
        g.drawText (label, spectrogramArea.getX() - 44, juce::jlimit (spectrogramArea.getY(), spectrogramArea.getBottom() - 14, y - 7), 40, 14,
                    juce::Justification::centredRight, false);
    }
}

void drawCaption (juce::Graphics& g, const Caption& caption, juce::Rectangle<int> area, float titleHeight)
{
    auto titleArea = area.removeFromTop (juce::roundToInt (titleHeight * 1.3f));
    g.setFont (juce::Font (titleHeight, juce::Font::bold));

    // The warning's space is taken from the title area first, so the title is drawn and cut off
    // only in what remains.
    if (caption.flagged)
    {
        g.setColour (overColour);
        g.drawText ("OVER 0 dBFS", titleArea.removeFromRight (juce::roundToInt (titleHeight * 7.0f)), juce::Justification::centredRight, false);
    }

    g.setColour (textColour);
    g.drawText (caption.title, titleArea, juce::Justification::centredLeft, true);

    g.setColour (dimTextColour);
    g.setFont (juce::Font (titleHeight * 0.8f));
    g.drawText (caption.details, area, juce::Justification::centredLeft, true);
}
} // namespace

SignalView makeView (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, double sampleRateHz)
{
    SignalView view;
    view.waveform.resize ((size_t) panelWidth);

    for (int x = 0; x < panelWidth; ++x)
    {
        const auto from = startSample + (juce::int64) x * numSamples / panelWidth;
        // Each column covers at least one sample, even when numSamples is below panelWidth.
        const auto to = juce::jmax (from + 1, startSample + (juce::int64) (x + 1) * numSamples / panelWidth);
        // The range starts at zero, so every column includes the zero line.
        auto lowest = 0.0f, highest = 0.0f;

        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        {
            for (auto i = from; i < to; ++i)
            {
                const auto sample = sampleAt (audio, channel, i);
                lowest = juce::jmin (lowest, sample);
                highest = juce::jmax (highest, sample);
            }
        }

        view.waveform[(size_t) x] = { lowest, highest };
    }

    view.spectrogram = makeSpectrogram (audio, startSample, numSamples, sampleRateHz);
    return view;
}

juce::Image drawSetting (const SignalView& input, const SignalView& output, const Caption& caption, double sampleRateHz, int numSamples)
{
    constexpr int margin = 16, axisWidth = 48, rowHeight = 250, top = 64;
    // Space for two panels with their axis gutters and margins side by side.
    const auto width = margin + 2 * (axisWidth + panelWidth) + 2 * margin;

    juce::Image image (juce::Image::RGB, width, top + 2 * rowHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);
    drawCaption (g, caption, { margin, 8, width - 2 * margin, 48 }, 20.0f);

    const std::pair<const SignalView*, const char*> rows[] = { { &input, "input" }, { &output, "output, aligned by its true delay" } };

    for (int row = 0; row < 2; ++row)
    {
        const auto& [view, label] = rows[row];
        const auto y = top + row * rowHeight;
        const auto colour = row == 0 ? inputColour : outputColour;
        const juce::Rectangle<int> waveArea { margin + axisWidth, y + 20, panelWidth, panelHeight };
        const juce::Rectangle<int> spectrumArea { waveArea.getRight() + margin + axisWidth, y + 20, panelWidth, panelHeight };

        g.setColour (colour);
        g.setFont (juce::Font (14.0f, juce::Font::bold));
        g.drawText (label, waveArea.getX(), y, panelWidth, 18, juce::Justification::centredLeft, false);
        g.setColour (dimTextColour);
        g.setFont (juce::Font (12.0f));
        g.drawText ("waveform (lines at 0 dBFS)", waveArea.getX(), y, panelWidth, 18, juce::Justification::centredRight, false);
        g.drawText ("spectrogram", spectrumArea.getX(), y, panelWidth, 18, juce::Justification::centredRight, false);

        drawWaveform (g, view->waveform, waveArea, colour);
        drawSpectrogram (g, view->spectrogram, spectrumArea);
        drawFrequencyAxis (g, spectrumArea, sampleRateHz);

        // numSamples only labels the time axes; the views were already made, so the caller must
        // pass the span they cover.
        const auto seconds = numSamples / sampleRateHz;
        drawTimeAxis (g, waveArea.withY (waveArea.getBottom() + 2).withHeight (16), seconds);
        drawTimeAxis (g, spectrumArea.withY (spectrumArea.getBottom() + 2).withHeight (16), seconds);
    }

    return image;
}

juce::Image drawOverview (const juce::String& heading,
                          const std::vector<std::pair<const SignalView*, Caption>>& cells)
{
    constexpr int columns = 3, margin = 12, cellWidth = 384, waveHeight = 44, spectrumHeight = 100, captionHeight = 36, headingHeight = 36;
    constexpr int cellHeight = captionHeight + waveHeight + 4 + spectrumHeight;
    // Rounds up, so 7 cells give 3 rows, and an empty list still gives one row below the heading.
    const auto rows = juce::jmax (1, ((int) cells.size() + columns - 1) / columns);
    const auto width = margin + columns * (cellWidth + margin);

    juce::Image image (juce::Image::RGB, width, headingHeight + rows * (cellHeight + margin) + margin, true);
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (textColour);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (heading, margin, 8, width - 2 * margin, 22, juce::Justification::centredLeft, true);

    for (size_t index = 0; index < cells.size(); ++index)
    {
        const auto& [view, caption] = cells[index];
        const auto x = margin + (int) (index % columns) * (cellWidth + margin);
        const auto y = headingHeight + (int) (index / columns) * (cellHeight + margin);
        // Only the first cell is drawn in the input colour.
        const auto colour = index == 0 ? inputColour : outputColour;

        drawCaption (g, caption, { x, y, cellWidth, captionHeight - 4 }, 15.0f);
        drawWaveform (g, view->waveform, { x, y + captionHeight, cellWidth, waveHeight }, colour);
        drawSpectrogram (g, view->spectrogram, { x, y + captionHeight + waveHeight + 4, cellWidth, spectrumHeight });
    }

    return image;
}

void drawExclusively (const std::function<void()>& draw)
{
    // One static mutex shared by all callers, so drawing passed here from different threads runs
    // one call at a time.
    static std::mutex drawing;
    const std::scoped_lock lock (drawing);
    draw();
}

juce::Result writePng (const juce::File& file, const juce::Image& image)
{
    // The PNG is encoded straight into the stream the atomic writer supplies; the writer's result
    // is returned.
    return AudioTools::writeFileAtomically (file, [&] (juce::OutputStream& stream) {
        juce::PNGImageFormat png;
        return png.writeImageToStream (image, stream);
    });
}
} // namespace Pictures
