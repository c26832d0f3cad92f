/*
 * Tests the Settings parsing of one ID=VALUE line, reading a settings file, and deriving an output
 * file name from each setting. The line test also checks a round trip: the parsed pairs are
 * written back with Setting::getText and parsed again, and must come out equal. The file tests
 * check that blank and comment lines are skipped, that each setting records its file name and line
 * as its origin, that errors name that line, and that empty or missing files are refused. The
 * naming test gives a table of settings and the names makeFileNames must return, including how it
 * keeps two equal names apart.
 */
#include "Settings.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using Pairs = std::vector<std::pair<juce::String, juce::String>>;

// Builds a Setting with only its parameter pairs filled in, so getText and makeFileNames work from
// the pairs alone.
Setting makeSetting (Pairs parameters)
{
    Setting setting;
    setting.parameters = std::move (parameters);
    return setting;
}
} // namespace

TEST (SettingLine, ReadsIdValuePairsWithQuotesAndComments)
{
    struct Case
    {
        const char* line;
        // std::nullopt marks a line that parseLine must refuse; the refusal's message must then
        // contain errorWords.
        std::optional<Pairs> pairs; // empty when the line must be refused
        const char* errorWords = "";
    };

    // Accepted lines cover surrounding spaces and tabs, quoted values with spaces, a trailing '#'
    // comment, an empty value, and empty or comment-only lines that give no pairs. Refused lines
    // cover a word without '=', an empty ID, an ID containing '-', an unclosed quote and an ID
    // given twice.
    const Case cases[] = {
        { "codec=Opus opusBitrate=12000", Pairs { { "codec", "Opus" }, { "opusBitrate", "12000" } } },
        { "  codec=\"G.711 mu-law\"\tdrive=6  ", Pairs { { "codec", "G.711 mu-law" }, { "drive", "6" } } },
        { "packetLossSyncRate=1/16 # every sixteenth", Pairs { { "packetLossSyncRate", "1/16" } } },
        { "mix=", Pairs { { "mix", "" } } },
        { "", Pairs {} },
        { "   # only a comment", Pairs {} },
        { "codec=Opus bitrate", std::nullopt, "expected ID=VALUE, not 'bitrate'" },
        { "=5", std::nullopt, "expected ID=VALUE, not '=5'" },
        { "my-id=5", std::nullopt, "expected ID=VALUE, not 'my-id=5'" },
        { "codec=\"G.711 mu-law", std::nullopt, "unclosed quote" },
        { "codec=Opus codec=MP3", std::nullopt, "sets 'codec' more than once" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        Pairs parsed;
        const auto result = Settings::parseLine (c.line, parsed);

        if (c.pairs)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (parsed, *c.pairs);

            // Written back and read again, the setting is the same.
            Pairs reparsed;
            // getText must quote a value such as "G.711 mu-law" for parseLine to read it back as
            // one value.
            ASSERT_TRUE (Settings::parseLine (makeSetting (parsed).getText(), reparsed).wasOk());
            EXPECT_EQ (reparsed, parsed);
        }
        else
        {
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains (c.errorWords)) << result.getErrorMessage();
        }
    }
}

TEST (SettingsFile, SkipsBlankAndCommentLinesAndNamesTheLineOfAMistake)
{
    const juce::TemporaryFile good (".txt"), bad (".txt");
    ASSERT_TRUE (good.getFile().replaceWithText ("# codecs to compare\ncodec=Opus\n\n  codec=\"G.711 A-law\" mix=50\r\n"));
    ASSERT_TRUE (bad.getFile().replaceWithText ("codec=Opus\n\ncodec=Opus opusBitrate\n"));

    std::vector<Setting> settings;
    const auto read = Settings::readFile (good.getFile(), settings);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
    ASSERT_EQ (settings.size(), 2u);
    EXPECT_EQ (settings[0].getText(), "codec=Opus");
    EXPECT_EQ (settings[1].getText(), "codec=\"G.711 A-law\" mix=50");
    EXPECT_EQ (settings[1].origin, good.getFile().getFileName() + ":4");

    const auto failed = Settings::readFile (bad.getFile(), settings);
    EXPECT_TRUE (failed.failed());
    EXPECT_TRUE (failed.getErrorMessage().startsWith (bad.getFile().getFileName() + ":3: expected ID=VALUE")) << failed.getErrorMessage();

    const juce::TemporaryFile onlyComments (".txt");
    ASSERT_TRUE (onlyComments.getFile().replaceWithText ("# nothing yet\n\n"));
    // A file holding only comments and blank lines is an error, not an empty list of settings.
    EXPECT_TRUE (Settings::readFile (onlyComments.getFile(), settings).getErrorMessage().contains ("has no settings"));
    EXPECT_TRUE (Settings::readFile (juce::File ("/nonexistent/settings.txt"), settings).getErrorMessage().contains ("not found"));
}

TEST (SettingsFile, NamesEachOutputAfterItsValuesAndKeepsNamesApart)
{
    // Per the expected list, the codec value appears alone, lowercased with dots dropped and
    // spaces turned to dashes. Other pairs become id-value joined by '_', with '/' and spaces made
    // dashes and a leading minus written "minus". An empty value leaves just the ID, and no pairs
    // give "defaults". "Opus" lowercases to the earlier "opus", so it is numbered "opus-2".
    const std::vector<Setting> settings {
        makeSetting ({ { "codec", "G.711 mu-law" } }),
        makeSetting ({ { "codec", "Opus" }, { "opusBitrate", "12000" }, { "opusFrameSize", "2.5 ms" } }),
        makeSetting ({ { "codec", "Vorbis" }, { "vorbisQuality", "-0.05" } }),
        makeSetting ({ { "packetLossSyncRate", "1/16" }, { "mix", "" } }),
        makeSetting ({}),
        makeSetting ({ { "codec", "opus" } }),
        makeSetting ({ { "codec", "Opus" } }),
    };

    const juce::StringArray expected {
        "g711-mu-law",
        "opus_opusBitrate-12000_opusFrameSize-2.5-ms",
        "vorbis_vorbisQuality-minus0.05",
        "packetLossSyncRate-1-16_mix",
        "defaults",
        "opus",
        "opus-2",
    };

    EXPECT_EQ (Settings::makeFileNames (settings), expected);
}
