/*
 * Draws a one-line text bar on stderr and redraws it in place using carriage returns. update()
 * builds the line and writes it only when it differs from the line shown. clear() overwrites the
 * shown line with spaces so other output can start at column zero. finish() erases the bar and
 * stops any later drawing.
 */
#include "ProgressBar.h"

#include <iostream>
#include <unistd.h>

namespace
{
constexpr juce::uint32 quietMs = 500;
constexpr int barWidth = 30;
constexpr int maxDetailLength = 40;
} // namespace

ProgressBar::ProgressBar() : enabled (isatty (STDERR_FILENO) != 0)
{
}

void ProgressBar::update (double fractionDone, const juce::String& detail)
{
    if (! enabled || juce::Time::getMillisecondCounter() - startMs < quietMs)
        return;

    const auto fraction = juce::jlimit (0.0, 1.0, fractionDone);
    // At a fraction of 0.5 the bar has 15 '#' and 15 '-'. The fraction is clamped first, so the
    // filled count stays within 0 to barWidth.
    const auto filled = juce::roundToInt (fraction * barWidth);
    const auto line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", barWidth - filled) + "] " + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "% " + detail.substring (0, maxDetailLength);

    if (line == shownLine)
        return;

    clear();
    std::cerr << line << std::flush;
    shownLine = line;
}

void ProgressBar::clear()
{
    if (shownLine.isEmpty())
        return;

    std::cerr << "\r" << juce::String::repeatedString (" ", shownLine.length()) << "\r" << std::flush;
    shownLine.clear();
}

void ProgressBar::finish()
{
    clear();
    enabled = false;
}
