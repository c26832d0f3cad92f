#include "AudioTools.h"
#include "HostTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <set>

namespace
{
const juce::File renderTool { RASPLET_RENDER };
const juce::File bundle { RASPLET_VST3_BUNDLE };

struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs rasplet-render on the built bundle. */
Run runRender (const juce::StringArray& arguments)
{
    juce::StringArray commandLine { renderTool.getFullPathName(), "--plugin", bundle.getFullPathName() };
    commandLine.addArray (arguments);

    Run run;
    juce::ChildProcess process;

    if (! process.start (commandLine, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

using hosttest::Scratch;
using hosttest::writeAudio;

juce::AudioBuffer<float> readAudio (const juce::File& file, double& sampleRateHz)
{
    juce::AudioBuffer<float> audio;
    const auto read = AudioTools::readAudioFile (file, audio, sampleRateHz);
    EXPECT_TRUE (read.wasOk()) << read.getErrorMessage();
    return audio;
}

std::vector<juce::var> readReport (const juce::File& file)
{
    std::vector<juce::var> rows;

    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        if (line.isEmpty())
            continue;

        juce::var row;
        EXPECT_TRUE (juce::JSON::parse (line, row).wasOk()) << line;
        rows.push_back (row);
    }

    return rows;
}

std::set<juce::String> fileNamesIn (const juce::File& folder)
{
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.insert (entry.getFile().getFileName());

    return names;
}

const char* const reportKeys[] = { "setting", "file", "latency", "trueDelay", "excessDelay", "samplePeakDb", "truePeakDb",
                                   "overs", "overshoot", "rmsInDb", "rmsOutDb", "differenceDb" };
} // namespace

TEST (Batch, ThreeSettingsWriteThreeOutputsThreeReportLinesAndThePictures)
{
    constexpr double sampleRateHz = 48000.0;
    const Scratch scratch;
    const auto input = scratch.folder.getChildFile ("input.flac");
    const auto settingsFile = scratch.folder.getChildFile ("settings.txt");
    const auto out = scratch.folder.getChildFile ("out");

    juce::FlacAudioFormat flac;
    const auto dry = TestSignals::makeBuiltIn (sampleRateHz, 2, 2.0);
    ASSERT_TRUE (writeAudio (flac, input, dry, sampleRateHz, 24));
    ASSERT_TRUE (settingsFile.replaceWithText ("# one coder without look-ahead, one codec with it\n"
                                               "codec=\"G.711 mu-law\"\n"
                                               "codec=Opus opusBitrate=64000\n"
                                               "\n"
                                               "codec=\"IMA ADPCM\" mix=50\n"));

    const auto run = runRender ({ "--batch", settingsFile.getFullPathName(), "--in", input.getFullPathName(),
                                  "--out-dir", out.getFullPathName(), "--difference", "--pictures" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const juce::StringArray names { "g711-mu-law", "opus_opusBitrate-64000", "ima-adpcm_mix-50" };
    std::set<juce::String> expectedFiles { "report.jsonl", "overview.png" };

    for (const auto& name : names)
        expectedFiles.insert ({ name + ".wav", name + "-difference.wav", name + ".png" });

    EXPECT_EQ (fileNamesIn (out), expectedFiles);

    const auto rows = readReport (out.getChildFile ("report.jsonl"));
    ASSERT_EQ (rows.size(), 3u);

    const char* const settingTexts[] = { "codec=\"G.711 mu-law\"", "codec=Opus opusBitrate=64000", "codec=\"IMA ADPCM\" mix=50" };

    for (size_t index = 0; index < rows.size(); ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (settingTexts[index]);

        for (const auto* key : reportKeys)
            EXPECT_TRUE (row.hasProperty (key)) << key;

        EXPECT_EQ (row["setting"].toString(), settingTexts[index]);
        EXPECT_EQ (row["file"].toString(), names[(int) index] + ".wav");
        EXPECT_TRUE (run.output.contains ("\n" + juce::String (settingTexts[index]) + " ")) << run.output;
        EXPECT_EQ ((int) row["overs"], 0);
        EXPECT_FALSE ((bool) row["overshoot"]);
        EXPECT_LT ((double) row["differenceDb"], (double) row["rmsInDb"]);

        double rateHz = 0.0;
        const auto wet = readAudio (out.getChildFile (names[(int) index] + ".wav"), rateHz);
        EXPECT_EQ (rateHz, sampleRateHz);
        EXPECT_EQ (wet.getNumChannels(), 2);
        EXPECT_EQ (wet.getNumSamples(), dry.getNumSamples());

        const auto difference = readAudio (out.getChildFile (names[(int) index] + "-difference.wav"), rateHz);
        EXPECT_EQ (difference.getNumSamples(), dry.getNumSamples() - (int) row["trueDelay"]);

        for (const auto& picture : { names[(int) index] + ".png", juce::String ("overview.png") })
            EXPECT_TRUE (juce::ImageFileFormat::loadFrom (out.getChildFile (picture)).isValid()) << picture;
    }

    // G.711 codes sample by sample: the measured delay is the reported one, none.
    EXPECT_EQ ((int) rows[0]["latency"], 0);
    EXPECT_EQ ((int) rows[0]["trueDelay"], 0);
    EXPECT_EQ ((int) rows[0]["excessDelay"], 0);

    // Opus's latency counts its encoder's 312-sample look-ahead: the signal arrives when it says.
    EXPECT_GT ((int) rows[1]["latency"], 312);
    EXPECT_LE (std::abs ((int) rows[1]["excessDelay"]), 1);
    EXPECT_EQ ((int) rows[1]["trueDelay"], (int) rows[1]["latency"] + (int) rows[1]["excessDelay"]);
}

TEST (Batch, RendersEachSettingAsASingleRenderWouldInTheInputsRateAndChannels)
{
    constexpr double sampleRateHz = 44100.0;
    const Scratch scratch;
    const auto input = scratch.folder.getChildFile ("input.aiff");
    const auto out = scratch.folder.getChildFile ("out");
    const auto single = scratch.folder.getChildFile ("single.wav");

    juce::AiffAudioFormat aiff;
    ASSERT_TRUE (writeAudio (aiff, input, TestSignals::makeBuiltIn (sampleRateHz, 1, 1.5), sampleRateHz, 16));

    // The second setting follows another in the same batch and draws random packet losses, so
    // it only matches a render of its own if nothing carries over between settings.
    const auto batch = runRender ({ "--batch", "--in", input.getFullPathName(), "--out-dir", out.getFullPathName(), "--block", "300",
                                    "--setting", "codec=\"G.711 A-law\" packetLossEnabled=on",
                                    "--setting", "codec=\"IMA ADPCM\" packetLossEnabled=on packetLossDensity=40" });
    ASSERT_EQ (batch.exitCode, 0) << batch.output;

    const auto alone = runRender ({ "--in", input.getFullPathName(), "--out", single.getFullPathName(), "--block", "300",
                                    "codec=IMA ADPCM", "packetLossEnabled=on", "packetLossDensity=40" });
    ASSERT_EQ (alone.exitCode, 0) << alone.output;

    const auto batchOutput = out.getChildFile ("ima-adpcm_packetLossEnabled-on_packetLossDensity-40.wav");
    EXPECT_TRUE (batchOutput.hasIdenticalContentTo (single));

    double rateHz = 0.0;
    const auto wet = readAudio (batchOutput, rateHz);
    EXPECT_EQ (rateHz, sampleRateHz);
    EXPECT_EQ (wet.getNumChannels(), 1);
    EXPECT_EQ (wet.getNumSamples(), (int) std::lround (1.5 * sampleRateHz));
}

TEST (Batch, CountsOversExactlyAndFlagsTheOvershoot)
{
    constexpr double sampleRateHz = 48000.0;
    const Scratch scratch;
    const auto input = scratch.folder.getChildFile ("crafted.wav");
    const auto out = scratch.folder.getChildFile ("out");

    // Full scale itself is no over; the next float above it is.
    juce::AudioBuffer<float> crafted (2, 4800);
    crafted.clear();
    const auto justOver = std::nextafter (1.0f, 2.0f);
    const std::pair<int, float> left[] = { { 100, 1.0f }, { 200, -1.0f }, { 300, justOver }, { 400, -1.25f }, { 500, 0.999f } };
    const std::pair<int, float> right[] = { { 100, 2.0f }, { 101, -justOver }, { 2000, 1.0f } };

    for (const auto& [index, value] : left)
        crafted.setSample (0, index, value);
    for (const auto& [index, value] : right)
        crafted.setSample (1, index, value);

    ASSERT_TRUE (AudioTools::writeFloatWav (input, crafted, sampleRateHz).wasOk());

    const auto run = runRender ({ "--batch", "--in", input.getFullPathName(), "--out-dir", out.getFullPathName(), "--setting", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto rows = readReport (out.getChildFile ("report.jsonl"));
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ ((int) rows[0]["overs"], 4);
    EXPECT_TRUE ((bool) rows[0]["overshoot"]);
    EXPECT_NEAR ((double) rows[0]["samplePeakDb"], 6.021, 0.001);
    EXPECT_TRUE (run.output.contains ("OVER 0 dBFS")) << run.output;
}

TEST (Batch, SilentAndEmptyInputsGiveCleanRows)
{
    const Scratch scratch;

    for (const auto numSamples : { 24000, 0 })
    {
        SCOPED_TRACE (juce::String (numSamples) + " samples of silence");
        const auto input = scratch.folder.getChildFile ("silence" + juce::String (numSamples) + ".wav");
        const auto out = scratch.folder.getChildFile ("out" + juce::String (numSamples));
        juce::AudioBuffer<float> silence (2, numSamples);
        silence.clear();
        ASSERT_TRUE (AudioTools::writeFloatWav (input, silence, 48000.0).wasOk());

        const auto batch = runRender ({ "--batch", "--in", input.getFullPathName(), "--out-dir", out.getFullPathName(), "--pictures",
                                        "--setting", "codec=\"G.711 mu-law\"", "--setting", "codec=Opus" });
        ASSERT_EQ (batch.exitCode, 0) << batch.output;
        EXPECT_FALSE (batch.output.containsIgnoreCase ("nan")) << batch.output;

        const auto report = out.getChildFile ("report.jsonl").loadFileAsString();
        EXPECT_FALSE (report.containsIgnoreCase ("nan") || report.containsIgnoreCase ("inf")) << report;

        const auto rows = readReport (out.getChildFile ("report.jsonl"));
        ASSERT_EQ (rows.size(), 2u);

        for (const auto& row : rows)
        {
            EXPECT_TRUE (row["rmsInDb"].isVoid());
            EXPECT_TRUE (row["trueDelay"].isVoid());
            EXPECT_TRUE (row["excessDelay"].isVoid());

            for (const auto* key : { "samplePeakDb", "truePeakDb", "rmsOutDb", "differenceDb" })
                EXPECT_TRUE (row[key].isVoid() || std::isfinite ((double) row[key])) << key;
        }

        const auto single = runRender ({ "--in", input.getFullPathName(), "--out", out.getChildFile ("single.wav").getFullPathName() });
        ASSERT_EQ (single.exitCode, 0) << single.output;
        EXPECT_FALSE (single.output.containsIgnoreCase ("nan")) << single.output;
    }
}
