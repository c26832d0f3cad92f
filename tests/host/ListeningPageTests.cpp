/*
 * Checks ListeningPage, which describes a rendered batch and writes it out as an index.html page.
 * The description says, for the input, each output and each difference, where playback starts and
 * which script file holds it. The page embeds that description as JSON and must keep text from the
 * batch from ending its script block early. It must also write every script and style it
 * references.
 */
#include "HostTestHelpers.h"
#include "ListeningPage.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
/** The batch description as the page reads it: through the JSON text in index.html. */
juce::var roundTrip (const juce::var& batch)
{
    // Serialises and parses again, so the tests see only what survives as JSON text, the same as
    // the page.
    return juce::JSON::parse (juce::JSON::toString (batch, true));
}
} // namespace

TEST (ListeningPage, EachOutputStartsWhereItLinesUpWithTheInput)
{
    // One second at 48 kHz; this length caps the offset in the last case.
    constexpr int numSamples = 48000;

    struct Case
    {
        const char* what;
        int latencySamples;
        std::optional<int> trueDelaySamples;
        int expectedOffsetSamples;
    };

    // The offset is the measured true delay when there is one, held to at most the input length,
    // and the reported latency otherwise. For example, latency 976 with delay 1292 starts at 1292,
    // while a delay of 48010 is cut to 48000.
    const Case cases[] = {
        { "a codec with look-ahead: the measured delay, beyond the latency", 976, 1292, 1292 },
        { "a coder with no delay", 0, 0, 0 },
        { "nothing to measure the delay on: the reported latency", 976, std::nullopt, 976 },
        { "a delay longer than the input: all of it skipped, no further", 976, numSamples + 10, numSamples },
    };

    std::vector<ReportRow> rows;
    juce::StringArray names;

    for (const auto& c : cases)
    {
        ReportRow row;
        row.setting = c.what;
        row.latencySamples = c.latencySamples;
        row.trueDelaySamples = c.trueDelaySamples;
        rows.push_back (row);
        // Gives each setting its own name, from which its script paths are built.
        names.add ("setting-" + juce::String (names.size()));
    }

    const auto batch = roundTrip (ListeningPage::describeBatch ({ "input", 48000.0, 2, numSamples }, rows, names, true));
    // The input starts at its very beginning.
    EXPECT_EQ ((int) batch["dry"]["offsetSamples"], 0);
    EXPECT_EQ (batch["dry"]["script"].toString(), ListeningPage::getDryScriptPath());

    const auto* settings = batch["settings"].getArray();
    ASSERT_NE (settings, nullptr);
    ASSERT_EQ (settings->size(), (int) std::size (cases));

    for (int index = 0; index < settings->size(); ++index)
    {
        const auto& setting = settings->getReference (index);
        SCOPED_TRACE (cases[index].what);
        EXPECT_EQ ((int) setting["output"]["offsetSamples"], cases[index].expectedOffsetSamples);
        EXPECT_EQ (setting["output"]["script"].toString(), ListeningPage::getOutputScriptPath (names[index]));

        // The difference signal was cut from the output at the true delay already.
        EXPECT_EQ ((int) setting["difference"]["offsetSamples"], 0);
        EXPECT_EQ (setting["difference"]["script"].toString(), ListeningPage::getDifferenceScriptPath (names[index]));
    }
}

TEST (ListeningPage, TextFromTheBatchCannotEndThePagesScriptEarly)
{
    const hosttest::Scratch scratch;
    ReportRow row;
    row.setting = "codec=Opus";
    // The input description holds a closing script tag followed by a new script element. It must
    // reach the JSON unchanged but never appear in the page as markup.
    const auto description = juce::String ("take</script><script>alert(1)</script>.wav, 1.00 s");
    const auto batch = ListeningPage::describeBatch ({ description, 48000.0, 1, 48000 }, { row }, { "opus" }, false);

    juce::Array<juce::File> written;
    ASSERT_TRUE (ListeningPage::writePage (scratch.folder, batch, written).wasOk());

    const auto html = scratch.folder.getChildFile ("index.html").loadFileAsString();
    // Cuts the JSON out from its opening tag up to the first closing tag after it, so a tag that
    // ended the block early would break the parse or the comparison.
    const auto json = html.fromFirstOccurrenceOf ("<script type=\"application/json\" id=\"batch\">", false, false).upToFirstOccurrenceOf ("</script>", false, false);
    EXPECT_EQ (juce::JSON::parse (json)["input"].toString(), description);
    EXPECT_FALSE (html.contains ("<script>alert"));

    // Exactly the page and every script and style it loads were written.
    juce::StringArray loaded;
    // Collects each src and href value in page order, taking whichever attribute comes first in
    // the remaining text on each pass.
    for (auto rest = html; rest.contains ("src=\"") || rest.contains ("href=\"");)
    {
        const auto attribute = rest.indexOf ("src=\"") >= 0 && (rest.indexOf ("href=\"") < 0 || rest.indexOf ("src=\"") < rest.indexOf ("href=\""))
                                   ? juce::String ("src=\"")
                                   : juce::String ("href=\"");
        rest = rest.fromFirstOccurrenceOf (attribute, false, false);
        loaded.add (rest.upToFirstOccurrenceOf ("\"", false, false));
    }

    ASSERT_GT (loaded.size(), 1);
    // written holds the page itself plus every file it loads, hence one more.
    EXPECT_EQ (written.size(), loaded.size() + 1);
    for (const auto& path : loaded)
        EXPECT_TRUE (scratch.folder.getChildFile (path).existsAsFile()) << path;
}
