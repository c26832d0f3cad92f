/*
 * Runs the render tool as a separate process through runRender and checks its batch mode: one
 * output per setting, the report.jsonl rows and their measurements, latency compensation against
 * --raw output, no state carried over between settings, the count of samples beyond full scale,
 * and silent or empty inputs. Each test works in its own Scratch folder and reads the files and
 * report back with the hosttest helpers.
 */
#include "AudioTools.h"
#include "HostTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <set>

namespace
{
using hosttest::fileNamesIn;
using hosttest::readAudio;
using hosttest::readReport;
using hosttest::runRender;
using hosttest::Scratch;
using hosttest::writeAudio;

// Every report row must hold each of these keys, even where its value is empty.
const char* const reportKeys[] = { "setting", "file", "latency", "trueDelay", "excessDelay", "samplePeakDb", "truePeakDb",
                                   "overs", "overshoot", "rmsInDb", "rmsOutDb", "differenceDb", "job" };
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
    // The comment line and the blank line must be skipped, leaving exactly three settings, read in
    // file order.
    ASSERT_TRUE (settingsFile.replaceWithText ("# one coder without look-ahead, one codec with it\n"
                                               "codec=\"G.711 mu-law\"\n"
                                               "codec=Opus opusBitrate=64000\n"
                                               "\n"
                                               "codec=\"IMA ADPCM\" mix=50\n"));

    const auto run = runRender ({ "--batch", settingsFile.getFullPathName(), "--in", input.getFullPathName(),
                                  "--out-dir", out.getFullPathName(), "--difference", "--pictures" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The names each setting's output files are expected under, in the settings file's order.
    const juce::StringArray names { "g711-mu-law", "opus_opusBitrate-64000", "ima-adpcm_mix-50" };
    std::set<juce::String> expectedFiles { "report.jsonl", "overview.png" };

    // Each setting is expected to give its rendered output, its difference file (asked for by
    // --difference) and its picture (asked for by --pictures); overview.png and the report are
    // written once per batch.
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
        // The console output must hold a line that starts with the setting's text followed by a
        // space.
        EXPECT_TRUE (run.output.contains ("\n" + juce::String (settingTexts[index]) + " ")) << run.output;
        EXPECT_EQ ((int) row["overs"], 0);
        EXPECT_FALSE ((bool) row["overshoot"]);
        // The level of what the codec changed must lie below the input's level.
        EXPECT_LT ((double) row["differenceDb"], (double) row["rmsInDb"]);

        double rateHz = 0.0;
        const auto wet = readAudio (out.getChildFile (names[(int) index] + ".wav"), rateHz);
        EXPECT_EQ (rateHz, sampleRateHz);
        EXPECT_EQ (wet.getNumChannels(), 2);
        EXPECT_EQ (wet.getNumSamples(), dry.getNumSamples());

        const auto difference = readAudio (out.getChildFile (names[(int) index] + "-difference.wav"), rateHz);
        // The difference file is shorter than the input by the measured delay: a trueDelay of 2
        // gives dry.getNumSamples() - 2 samples.
        EXPECT_EQ (difference.getNumSamples(), dry.getNumSamples() - (int) row["trueDelay"]);

        for (const auto& picture : { names[(int) index] + ".png", juce::String ("overview.png") })
            EXPECT_TRUE (juce::ImageFileFormat::loadFrom (out.getChildFile (picture)).isValid()) << picture;
    }

    // G.711 codes sample by sample: the measured delay is the reported one, none.
    EXPECT_EQ ((int) rows[0]["latency"], 0);
    EXPECT_EQ ((int) rows[0]["trueDelay"], 0);
    EXPECT_EQ ((int) rows[0]["excessDelay"], 0);

    // Opus's latency counts its encoder's 312-sample look-ahead, so the compensated output lines
    // up with the input: what delay is left is the little the report does not account for.
    EXPECT_GT ((int) rows[1]["latency"], 312);
    // Once the reported latency is compensated, at most one sample of delay may be left over.
    EXPECT_LE (std::abs ((int) rows[1]["excessDelay"]), 1);
    // With the reported latency taken away, all the delay still measured counts as excess.
    EXPECT_EQ ((int) rows[1]["trueDelay"], (int) rows[1]["excessDelay"]);

    for (size_t index = 0; index < rows.size(); ++index)
        EXPECT_EQ ((int) rows[index]["job"], (int) index);
}

TEST (Batch, CompensatedRendersLineUpWithTheInputAndRawOnesKeepThePluginsStream)
{
    constexpr double sampleRateHz = 48000.0;
    const Scratch scratch;
    const auto input = scratch.folder.getChildFile ("input.wav");
    const auto dry = TestSignals::makeBuiltIn (sampleRateHz, 2, 1.0);
    ASSERT_TRUE (AudioTools::writeFloatWav (input, dry, sampleRateHz).wasOk());

    // Three codecs with a latency; Opus's frames and the block size do not divide each other.
    for (const auto* codec : { "Vorbis", "MP3", "Opus" })
    {
        SCOPED_TRACE (codec);
        const auto compensated = scratch.folder.getChildFile (juce::String (codec) + "-compensated.wav");
        const auto raw = scratch.folder.getChildFile (juce::String (codec) + "-raw.wav");
        const auto setting = juce::String ("codec=") + codec;

        // A block size of 300 is not a multiple of Opus's frame length, which is the case this
        // test covers.
        const auto first = runRender ({ "--in", input.getFullPathName(), "--out", compensated.getFullPathName(), "--block", "300", setting });
        ASSERT_EQ (first.exitCode, 0) << first.output;
        // The same render with --raw, which keeps the plug-in's stream as it comes out, delay
        // included.
        ASSERT_EQ (runRender ({ "--in", input.getFullPathName(), "--out", raw.getFullPathName(), "--block", "300", "--raw", setting }).exitCode, 0);

        // The latency is read from the number after "latency:" in the tool's console output.
        const auto latencySamples = first.output.fromFirstOccurrenceOf ("latency:", false, false).trim().getIntValue();
        ASSERT_GT (latencySamples, 0) << first.output;

        double rateHz = 0.0;
        const auto aligned = readAudio (compensated, rateHz);
        const auto stream = readAudio (raw, rateHz);
        // Both renders must be exactly as long as the input, compensated or not.
        ASSERT_EQ (aligned.getNumSamples(), dry.getNumSamples());
        ASSERT_EQ (stream.getNumSamples(), dry.getNumSamples());

        // The compensated output is the plug-in's stream from its latency on, sample for sample,
        // and goes on past the input's end with what the silence after it pushed out.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i + latencySamples < dry.getNumSamples(); ++i)
                ASSERT_EQ (aligned.getSample (channel, i), stream.getSample (channel, i + latencySamples)) << "channel " << channel << " sample " << i;

        // The last latencySamples of the compensated output hold what the silence after the input
        // pushed out of the codec, so they must not be silent.
        EXPECT_GT (aligned.getMagnitude (dry.getNumSamples() - latencySamples, latencySamples), 0.01f);
    }

    // In a batch, Vorbis's compensated output lines up with the input exactly.
    const auto out = scratch.folder.getChildFile ("out");
    // Here the batch takes its single setting from --setting instead of a settings file.
    ASSERT_EQ (runRender ({ "--batch", "--in", input.getFullPathName(), "--out-dir", out.getFullPathName(), "--setting", "codec=Vorbis" }).exitCode, 0);
    const auto rows = readReport (out.getChildFile ("report.jsonl"));
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ ((int) rows[0]["trueDelay"], 0);
    EXPECT_EQ ((int) rows[0]["excessDelay"], 0);
    EXPECT_GT ((int) rows[0]["latency"], 0);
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

    // The same setting given as separate arguments, without quotes, in a render of its own.
    const auto alone = runRender ({ "--in", input.getFullPathName(), "--out", single.getFullPathName(), "--block", "300",
                                    "codec=IMA ADPCM", "packetLossEnabled=on", "packetLossDensity=40" });
    ASSERT_EQ (alone.exitCode, 0) << alone.output;

    const auto batchOutput = out.getChildFile ("ima-adpcm_packetLossEnabled-on_packetLossDensity-40.wav");
    // Byte-for-byte identity proves that the packet losses drawn and the codec's state start over
    // for each setting.
    EXPECT_TRUE (batchOutput.hasIdenticalContentTo (single));

    double rateHz = 0.0;
    const auto wet = readAudio (batchOutput, rateHz);
    EXPECT_EQ (rateHz, sampleRateHz);
    EXPECT_EQ (wet.getNumChannels(), 1);
    // The output keeps the input's rate and its one channel, and its length: 1.5 s at 44100 Hz is
    // 66150 samples.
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
    // The smallest float above 1.0, the closest an over can come to full scale.
    const auto justOver = std::nextafter (1.0f, 2.0f);
    const std::pair<int, float> left[] = { { 100, 1.0f }, { 200, -1.0f }, { 300, justOver }, { 400, -1.25f }, { 500, 0.999f } };
    const std::pair<int, float> right[] = { { 100, 2.0f }, { 101, -justOver }, { 2000, 1.0f } };

    for (const auto& [index, value] : left)
        crafted.setSample (0, index, value);
    for (const auto& [index, value] : right)
        crafted.setSample (1, index, value);

    ASSERT_TRUE (AudioTools::writeFloatWav (input, crafted, sampleRateHz).wasOk());

    // The plug-in's bypass passes the input through as it is while it still reports the codec's
    // latency, so only the raw stream keeps every crafted sample.
    const auto run = runRender ({ "--batch", "--in", input.getFullPathName(), "--out-dir", out.getFullPathName(), "--setting", "bypass=on", "--raw" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto rows = readReport (out.getChildFile ("report.jsonl"));
    ASSERT_EQ (rows.size(), 1u);
    // Left holds two overs (justOver, -1.25) and right holds two (2.0, -justOver); 1.0, -1.0 and
    // 0.999 do not count.
    EXPECT_EQ ((int) rows[0]["overs"], 4);
    EXPECT_TRUE ((bool) rows[0]["overshoot"]);
    // The peak is right's 2.0: 20 * log10 (2) is about 6.021 dB.
    EXPECT_NEAR ((double) rows[0]["samplePeakDb"], 6.021, 0.001);
    // The console output must flag the overs too.
    EXPECT_TRUE (run.output.contains ("OVER 0 dBFS")) << run.output;
}

TEST (Batch, SilentAndEmptyInputsGiveCleanRows)
{
    const Scratch scratch;

    // A half second of silence at 48 kHz, and an input with no samples at all.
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
        // Neither a NaN nor an infinity may reach the report's text.
        EXPECT_FALSE (report.containsIgnoreCase ("nan") || report.containsIgnoreCase ("inf")) << report;

        const auto rows = readReport (out.getChildFile ("report.jsonl"));
        ASSERT_EQ (rows.size(), 2u);

        for (const auto& row : rows)
        {
            // Silence has no level to give in dB and no signal to measure a delay from, so these
            // three must stay empty.
            EXPECT_TRUE (row["rmsInDb"].isVoid());
            EXPECT_TRUE (row["trueDelay"].isVoid());
            EXPECT_TRUE (row["excessDelay"].isVoid());

            // The other measurements may be empty, but whatever they hold must be a finite number.
            for (const auto* key : { "samplePeakDb", "truePeakDb", "rmsOutDb", "differenceDb" })
                EXPECT_TRUE (row[key].isVoid() || std::isfinite ((double) row[key])) << key;
        }

        // A single render of the same input, with no setting, must also print no NaN.
        const auto single = runRender ({ "--in", input.getFullPathName(), "--out", out.getChildFile ("single.wav").getFullPathName() });
        ASSERT_EQ (single.exitCode, 0) << single.output;
        EXPECT_FALSE (single.output.containsIgnoreCase ("nan")) << single.output;
    }
}
