#pragma once

#include <juce_core/juce_core.h>

/** One progress bar on stderr over a whole job. It is drawn only on a terminal, and only once
    the job has run for a moment, so short renders and logs stay clean. */
class ProgressBar
{
public:
    ProgressBar();

    /** Redraws the bar if it changed: fractionDone of the whole job, and what runs now. */
    void update (double fractionDone, const juce::String& detail = {});

    /** Erases the bar so other output can take its line; the next update draws it again. */
    void clear();

    /** Erases the bar for good. */
    void finish();

private:
    bool enabled;
    juce::uint32 startMs = juce::Time::getMillisecondCounter();
    juce::String shownLine;
};
