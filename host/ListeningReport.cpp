#include "ListeningReport.h"

#include "AudioTools.h"
#include "Measurements.h"

#include <cmath>

std::optional<int> ReportRow::getExcessDelaySamples() const
{
    if (! trueDelaySamples)
        return {};

    return *trueDelaySamples - latencySamples;
}

int ReportRow::getAlignmentSamples() const
{
    return trueDelaySamples.value_or (latencySamples);
}

namespace ListeningReport
{
namespace
{
juce::String jsonLevel (float db)
{
    return std::isfinite (db) ? juce::String (db, 3) : juce::String ("null");
}

juce::String jsonString (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text));
}

juce::String formatDelay (const ReportRow& row)
{
    if (! row.trueDelaySamples)
        return "-";

    const auto excess = *row.getExcessDelaySamples();
    return juce::String (*row.trueDelaySamples) + " (" + (excess >= 0 ? "+" : "") + juce::String (excess) + ")";
}

juce::String column (const juce::String& text, int width)
{
    return text.paddedLeft (' ', width);
}
} // namespace

ReportRow measure (const juce::AudioBuffer<float>& dry,
                   const juce::AudioBuffer<float>& wet,
                   int latencySamples,
                   double sampleRateHz,
                   juce::AudioBuffer<float>& difference)
{
    ReportRow row;
    row.latencySamples = latencySamples;

    const auto searchSamples = latencySamples + (int) std::ceil (delaySearchSeconds * sampleRateHz);
    row.trueDelaySamples = Measurements::findDelaySamples (dry, wet, searchSamples);

    row.samplePeakDb = AudioTools::peakDb (wet);
    row.truePeakDb = Measurements::truePeakDb (wet);
    row.overs = Measurements::countOvers (wet);
    row.rmsInDb = AudioTools::rmsDb (dry);
    row.rmsOutDb = AudioTools::rmsDb (wet);

    difference = Measurements::makeDifference (dry, wet, row.getAlignmentSamples());
    row.differenceDb = AudioTools::rmsDb (difference);
    return row;
}

juce::String formatDb (float db)
{
    return std::isinf (db) ? juce::String ("-inf") : juce::String (db, 2);
}

juce::String formatTableHeader (int settingWidth)
{
    return "delays in samples, levels in dBFS\n" + juce::String ("setting").paddedRight (' ', settingWidth) + column ("latency", 9) + column ("true delay", 15) + column ("peak", 9) + column ("true peak", 11) + column ("overs", 8) + column ("RMS in", 9) + column ("RMS out", 9) + column ("difference", 12);
}

juce::String formatTableRow (const ReportRow& row, int settingWidth)
{
    return row.setting.paddedRight (' ', settingWidth) + column (juce::String (row.latencySamples), 9) + column (formatDelay (row), 15) + column (formatDb (row.samplePeakDb), 9) + column (formatDb (row.truePeakDb), 11) + column (juce::String (row.overs), 8) + column (formatDb (row.rmsInDb), 9) + column (formatDb (row.rmsOutDb), 9) + column (formatDb (row.differenceDb), 12) + (row.overshoots() ? "  OVER 0 dBFS" : "");
}

juce::String describe (const ReportRow& row)
{
    return "latency " + juce::String (row.latencySamples) + ", true delay " + formatDelay (row) + ", peak " + formatDb (row.samplePeakDb) + ", true peak " + formatDb (row.truePeakDb) + ", overs " + juce::String (row.overs) + ", difference " + formatDb (row.differenceDb) + " dBFS";
}

juce::String describeBriefly (const ReportRow& row)
{
    return "delay " + formatDelay (row) + ", true peak " + formatDb (row.truePeakDb) + ", difference " + formatDb (row.differenceDb) + " dBFS";
}

juce::String toJsonLine (const ReportRow& row)
{
    const auto excess = row.getExcessDelaySamples();

    return "{\"setting\":" + jsonString (row.setting) + ",\"file\":" + jsonString (row.fileName) + ",\"latency\":" + juce::String (row.latencySamples) + ",\"trueDelay\":" + (row.trueDelaySamples ? juce::String (*row.trueDelaySamples) : "null") + ",\"excessDelay\":" + (excess ? juce::String (*excess) : "null") + ",\"samplePeakDb\":" + jsonLevel (row.samplePeakDb) + ",\"truePeakDb\":" + jsonLevel (row.truePeakDb) + ",\"overs\":" + juce::String (row.overs) + ",\"overshoot\":" + (row.overshoots() ? "true" : "false") + ",\"rmsInDb\":" + jsonLevel (row.rmsInDb) + ",\"rmsOutDb\":" + jsonLevel (row.rmsOutDb) + ",\"differenceDb\":" + jsonLevel (row.differenceDb) + "}";
}
} // namespace ListeningReport
