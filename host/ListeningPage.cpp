/*
 * Builds the batch's listening page. describeBatch turns the report rows and setting names into
 * one JSON object that names, for each signal, its script path and start offset. writeAudioScript
 * turns a signal into a script that passes its base64 samples to listeningPage.receiveAudio.
 * writePage writes the embedded assets, then index.html with that object spliced in. Every file
 * goes through AudioTools::writeFileAtomically, and the writing helpers add each file to `written`
 * before the write is tried.
 */
#include "ListeningPage.h"

#include "AudioTools.h"

#include <ListeningPageFiles.h>

namespace ListeningPage
{
const char* const folderName = "page";

namespace
{
// The DynamicObject is reference counted and owned by the returned var, so this raw new needs no
// delete.
juce::var makeSignal (const juce::String& scriptPath, int offsetSamples)
{
    auto* signal = new juce::DynamicObject();
    signal->setProperty ("script", scriptPath);
    signal->setProperty ("offsetSamples", offsetSamples);
    return signal;
}

// The ampersand is replaced first; replacing it after the others would turn the &lt; they produce
// into &amp;lt;.
juce::String escapeHtml (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

/** JSON that can stand inside a script element: with no '<' in it, nothing in it can end the
    element or open a comment. A '<' only ever stands inside a string, where \u003c means the same. */
juce::String toScriptJson (const juce::var& value)
{
    return juce::JSON::toString (value, true).replace ("<", "\\u003c");
}

juce::Result writeText (const juce::File& file, const juce::String& text, juce::Array<juce::File>& written)
{
    // The file is listed before the write, so a failed write still leaves it in `written`.
    written.add (file);
    return AudioTools::writeFileAtomically (file, [&text] (juce::OutputStream& stream) {
        return stream.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    });
}

juce::Result writeData (const juce::File& file, const void* data, int numBytes, juce::Array<juce::File>& written)
{
    written.add (file);
    return AudioTools::writeFileAtomically (file, [data, numBytes] (juce::OutputStream& stream) {
        return stream.write (data, (size_t) numBytes);
    });
}
} // namespace

// Clamps the alignment into 0..numSamples. A negative true delay, where the output runs ahead,
// gives 0. With numSamples 48000, an alignment of 60000 gives 48000.
int getOutputOffsetSamples (const ReportRow& row, int numSamples)
{
    return juce::jlimit (0, juce::jmax (0, numSamples), row.getAlignmentSamples());
}

juce::String getDryScriptPath()
{
    return juce::String (folderName) + "/dry.js";
}

juce::String getOutputScriptPath (const juce::String& settingName)
{
    return juce::String (folderName) + "/output-" + settingName + ".js";
}

juce::String getDifferenceScriptPath (const juce::String& settingName)
{
    return juce::String (folderName) + "/difference-" + settingName + ".js";
}

juce::var describeBatch (const Input& input,
                         const std::vector<ReportRow>& rows,
                         const juce::StringArray& settingNames,
                         bool hasPictures)
{
    // rows and settingNames are paired by index; the assertion only checks this in debug builds.
    jassert ((int) rows.size() == settingNames.size());

    juce::Array<juce::var> settings;

    for (size_t index = 0; index < rows.size(); ++index)
    {
        const auto& row = rows[index];
        const auto& name = settingNames[(int) index];
        auto* setting = new juce::DynamicObject();
        setting->setProperty ("setting", row.setting);
        setting->setProperty ("name", name);
        setting->setProperty ("file", row.fileName);
        // differenceFile and picture are derived from the setting's name, while file comes from
        // the row. A setting named warm gives warm-difference.wav and warm.png.
        setting->setProperty ("differenceFile", name + "-difference.wav");
        setting->setProperty ("picture", hasPictures ? juce::var (name + ".png") : juce::var());
        // The row goes through its own JSON line, so the page sees the same fields and nulls that
        // toJsonLine writes.
        setting->setProperty ("report", juce::JSON::parse (ListeningReport::toJsonLine (row)));

        // The difference signal was cut from the output at its true delay, so it is in time already.
        setting->setProperty ("output", makeSignal (getOutputScriptPath (name), getOutputOffsetSamples (row, input.numSamples)));
        setting->setProperty ("difference", makeSignal (getDifferenceScriptPath (name), 0));
        settings.add (setting);
    }

    auto* batch = new juce::DynamicObject();
    batch->setProperty ("input", input.description);
    batch->setProperty ("sampleRateHz", input.sampleRateHz);
    batch->setProperty ("numChannels", input.numChannels);
    batch->setProperty ("numSamples", input.numSamples);
    batch->setProperty ("dry", makeSignal (getDryScriptPath(), 0));
    // The overview picture is only named when pictures were drawn; otherwise the property is void.
    batch->setProperty ("overview", hasPictures ? juce::var ("overview.png") : juce::var());
    batch->setProperty ("settings", settings);
    return batch;
}

// Each float's bit pattern is stored little-endian, channel after channel. A stereo buffer of 1000
// samples fills 2 × 1000 × 4 = 8000 bytes, which base64 turns into 10668 characters.
juce::Result writeAudioScript (const juce::File& file, const juce::String& scriptPath, const juce::AudioBuffer<float>& audio)
{
    const auto numChannels = audio.getNumChannels();
    const auto numSamples = audio.getNumSamples();
    juce::MemoryBlock samples ((size_t) numChannels * (size_t) numSamples * sizeof (float));
    auto* bits = static_cast<juce::uint32*> (samples.getData());

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* source = audio.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            juce::uint32 value;
            // memcpy reads the float's bits without casting the float pointer to an integer one.
            std::memcpy (&value, source + i, sizeof (value));
            *bits++ = juce::ByteOrder::swapIfBigEndian (value);
        }
    }

    // The script is streamed in three pieces: the call's opening with the JSON-quoted path and
    // channel count, the base64 text, and the closing. The && stops at the first piece that fails.
    return AudioTools::writeFileAtomically (file, [&] (juce::OutputStream& stream) {
        return stream.writeText ("listeningPage.receiveAudio(" + juce::JSON::toString (scriptPath) + ", " + juce::String (numChannels) + ", \"", false, false, nullptr) && juce::Base64::convertToBase64 (stream, samples.getData(), samples.getSize()) && stream.writeText ("\");\n", false, false, nullptr);
    });
}

juce::Result writePage (const juce::File& outputFolder, const juce::var& batch, juce::Array<juce::File>& written)
{
    const auto pageFolder = outputFolder.getChildFile (folderName);

    // createDirectory also succeeds when the folder already exists, so a second run into the same
    // output folder goes on.
    if (! pageFolder.createDirectory())
        return juce::Result::fail ("cannot write to output folder: " + pageFolder.getFullPathName());

    const std::pair<const char*, std::pair<const unsigned char*, int>> assets[] = {
        { "listening.js", { ListeningPageFiles::listening_js, ListeningPageFiles::listening_jsSize } },
        { "statistics.js", { ListeningPageFiles::statistics_js, ListeningPageFiles::statistics_jsSize } },
        { "transport.js", { ListeningPageFiles::transport_js, ListeningPageFiles::transport_jsSize } },
        { "loading.js", { ListeningPageFiles::loading_js, ListeningPageFiles::loading_jsSize } },
        { "view.js", { ListeningPageFiles::view_js, ListeningPageFiles::view_jsSize } },
        { "abx.js", { ListeningPageFiles::abx_js, ListeningPageFiles::abx_jsSize } },
        { "listening.css", { ListeningPageFiles::listening_css, ListeningPageFiles::listening_cssSize } },
    };

    // Stops at the first asset that fails; assets written before it stay on disk and in `written`.
    for (const auto& [fileName, content] : assets)
        if (const auto saved = writeData (pageFolder.getChildFile (fileName), content.first, content.second, written); saved.failed())
            return saved;

    // index.html last: a page that is there has everything it refers to.
    // Filled in one piece at a time, so that text from the batch is never searched for markers.
    const auto page = juce::String::fromUTF8 (reinterpret_cast<const char*> (ListeningPageFiles::index_html), ListeningPageFiles::index_htmlSize);
    // The input's description can hold any characters, so the title is escaped before it fills
    // {{title}}.
    const auto title = escapeHtml ("Listening page: " + batch["input"].toString());
    // Both calls leave out the marker itself, so the JSON takes the exact place of the first
    // {{batch}}.
    const auto html = page.upToFirstOccurrenceOf ("{{batch}}", false, false).replace ("{{title}}", title) + toScriptJson (batch) + page.fromFirstOccurrenceOf ("{{batch}}", false, false).replace ("{{title}}", title);

    // index.html sits in the output folder itself, so the page/ paths in the description resolve
    // beside it.
    return writeText (outputFolder.getChildFile ("index.html"), html, written);
}
} // namespace ListeningPage
