/*
 * Computes and formats the figures of one report row. measure compares dry input with processed
 * output, finds the true delay, levels and overs, and builds the difference signal aligned by the
 * row's alignment. The row is then written as a table line, a one-line description or a JSON line,
 * and fromJsonLine reads such a line back. Minus infinity is written as null and read back as
 * minus infinity. compensatedSamples is not stored in the line, so the reader must supply it.
 */
#include "ListeningReport.h"

#include "AudioTools.h"
#include "Measurements.h"

#include <cmath>
#include <limits>

std::optional<int> ReportRow::getExcessDelaySamples() const
{
    if (! trueDelaySamples)
        return {};

    // The measured delay minus what the output still owes to latency. Raw output with latency 64
    // and true delay 70 gives 70 − (64 − 0) = 6. A compensated output of the same render, with
    // true delay 6, gives 6 − (64 − 64) = 6.
    return *trueDelaySamples - (latencySamples - compensatedSamples);
}

int ReportRow::getAlignmentSamples() const
{
    // Without a measured delay this falls back to the latency for a raw output, and to 0 for a
    // compensated one.
    return trueDelaySamples.value_or (latencySamples - compensatedSamples);
}

namespace ListeningReport
{
namespace
{
juce::String jsonLevel (float db)
{
    // JSON has no infinity, so any non-finite level, silence's minus infinity included, becomes
    // null.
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
    // For example, a true delay of 70 with excess 6 prints "70 (+6)"; with excess −6 it prints "70
    // (-6)".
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
                   int compensatedSamples,
                   double sampleRateHz,
                   juce::AudioBuffer<float>& difference)
{
    ReportRow row;
    row.latencySamples = latencySamples;
    row.compensatedSamples = compensatedSamples;

    const auto searchSamples = (int) std::ceil (delaySearchSeconds * sampleRateHz);
    // At 48000 Hz the search reaches ceil(0.25 × 48000) = 12000 samples past the uncompensated
    // latency. Only a compensated output can run ahead of the input, so only then does the search
    // also start 12000 samples before 0.
    const auto earliest = compensatedSamples > 0 ? -searchSamples : 0;

    row.trueDelaySamples = Measurements::findDelaySamples (dry, wet, earliest, latencySamples - compensatedSamples + searchSamples);

    row.samplePeakDb = AudioTools::peakDb (wet);
    row.truePeakDb = Measurements::truePeakDb (wet);
    row.overs = Measurements::countOvers (wet);
    row.rmsInDb = AudioTools::rmsDb (dry);
    row.rmsOutDb = AudioTools::rmsDb (wet);

    // The difference is built after the delay search, so it is aligned by the measured delay when
    // there is one.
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
    // These column widths (9, 15, 9, 11, 8, 9, 9, 12) must match formatTableRow's. paddedLeft
    // right-aligns text and does not cut longer text.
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

juce::String formatTableError (const ReportRow& row, int settingWidth)
{
    // A failed row with no setting prints "-", so the ERROR text starts in the same column as the
    // figures.
    return (row.setting.isNotEmpty() ? row.setting : juce::String ("-")).paddedRight (' ', settingWidth) + "ERROR " + row.error;
}

juce::String toJsonLine (const ReportRow& row)
{
    // input comes first when present and job always comes last. The opening brace is in one piece
    // and the closing brace in the other, so both branches share them.
    const auto input = row.input.isNotEmpty() ? "{\"input\":" + jsonString (row.input) + "," : juce::String ("{");
    const auto job = ",\"job\":" + juce::String (row.job) + "}";

    if (row.error.isNotEmpty())
        return input + "\"setting\":" + (row.setting.isNotEmpty() ? jsonString (row.setting) : "null") + ",\"file\":" + (row.fileName.isNotEmpty() ? jsonString (row.fileName) : "null") + ",\"error\":" + jsonString (row.error) + job;

    const auto excess = row.getExcessDelaySamples();

    return input + "\"setting\":" + jsonString (row.setting) + ",\"file\":" + jsonString (row.fileName) + ",\"latency\":" + juce::String (row.latencySamples) + ",\"trueDelay\":" + (row.trueDelaySamples ? juce::String (*row.trueDelaySamples) : "null") + ",\"excessDelay\":" + (excess ? juce::String (*excess) : "null") + ",\"samplePeakDb\":" + jsonLevel (row.samplePeakDb) + ",\"truePeakDb\":" + jsonLevel (row.truePeakDb) + ",\"overs\":" + juce::String (row.overs) + ",\"overshoot\":" + (row.overshoots() ? "true" : "false") + ",\"rmsInDb\":" + jsonLevel (row.rmsInDb) + ",\"rmsOutDb\":" + jsonLevel (row.rmsOutDb) + ",\"differenceDb\":" + jsonLevel (row.differenceDb) + job;
}

std::optional<ReportRow> fromJsonLine (const juce::String& line, bool compensated)
{
    juce::var parsed;

    // Blank lines, lines that are not JSON, lines that are not objects and objects without job are
    // not rows.
    if (line.trim().isEmpty() || juce::JSON::parse (line, parsed).failed() || ! parsed.isObject() || ! parsed.hasProperty ("job"))
        return {};

    const auto level = [&parsed] (const char* key) {
        const auto& value = parsed[key];
        // A missing or null level reads as minus infinity, which undoes jsonLevel.
        return value.isVoid() ? -std::numeric_limits<float>::infinity() : (float) (double) value;
    };

    ReportRow row;
    row.job = (juce::int64) parsed["job"];
    row.input = parsed["input"].isString() ? parsed["input"].toString() : juce::String();
    row.setting = parsed["setting"].isString() ? parsed["setting"].toString() : juce::String();
    row.fileName = parsed["file"].isString() ? parsed["file"].toString() : juce::String();
    row.error = parsed["error"].isString() ? parsed["error"].toString() : juce::String();

    // A failed row returns with every figure left at its default.
    if (row.error.isNotEmpty())
        return row;

    row.latencySamples = (int) parsed["latency"];
    // The line holds the latency but not whether it was left out, so the caller's flag decides it.
    row.compensatedSamples = compensated ? row.latencySamples : 0;

    if (! parsed["trueDelay"].isVoid())
        row.trueDelaySamples = (int) parsed["trueDelay"];

    row.samplePeakDb = level ("samplePeakDb");
    row.truePeakDb = level ("truePeakDb");
    row.overs = (juce::int64) parsed["overs"];
    row.rmsInDb = level ("rmsInDb");
    row.rmsOutDb = level ("rmsOutDb");
    row.differenceDb = level ("differenceDb");
    return row;
}
} // namespace ListeningReport
