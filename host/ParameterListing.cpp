/*
 * Lists a hosted plug-in's parameters as plain-text tables. findStringIds pulls word-like ASCII
 * runs out of the plug-in's saved state, and out of any base64 children of its XML wrapper. It
 * hashes each run with PluginHost::getVst3ParameterId and keeps the runs whose hash matches a
 * hosted parameter's numeric ID. describe writes a heading, then walks the parameter tree through
 * describeGroup: addRow builds one Row per direct parameter, formatRows aligns the rows into
 * columns, and subgroups follow recursively under " / "-joined paths.
 */
#include "ParameterListing.h"

#include "PluginHost.h"

namespace ParameterListing
{
namespace
{
// Length limit passed to every getName and getText call below.
constexpr int maxTextLength = 1024;

// Splits raw bytes into maximal runs of letters, digits and underscores and adds each run once.
// For example, the bytes "gain", a zero byte, then "mix_1" give the two words "gain" and "mix_1";
// a repeated run is ignored by addIfNotAlreadyThere.
void collectWords (const void* data, size_t numBytes, juce::StringArray& words)
{
    const auto* bytes = static_cast<const char*> (data);
    // Plain ASCII only: the state is binary, and its other bytes are no part of an ID.
    const auto isWordCharacter = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };

    for (size_t start = 0; start < numBytes;)
    {
        if (! isWordCharacter (bytes[start]))
        {
            ++start;
            continue;
        }

        auto end = start;

        // The bound is tested before the byte, so a run ending the block never reads past
        // numBytes.
        while (end < numBytes && isWordCharacter (bytes[end]))
            ++end;

        // A run over 128 characters is skipped whole rather than cut down.
        if (end - start <= 128)
            words.addIfNotAlreadyThere (juce::String (bytes + start, end - start));

        // Scanning resumes at the byte that ended the run, which the first branch then steps over.
        start = end;
    }
}

/** A few numbered steps that are not every whole number between the ends (4 | 8 subbands, say) are
    listed, so nobody reads "4 ... 8" as allowing 5. */
juce::StringArray numberedSteps (const juce::AudioProcessorParameter& parameter)
{
    constexpr int mostStepsListed = 16;
    const auto numSteps = parameter.getNumSteps();

    // Continuous parameters and those with more than 16 steps give an empty list, so
    // describeValues falls back to the range.
    if (! parameter.isDiscrete() || numSteps < 2 || numSteps > mostStepsListed)
        return {};

    juce::StringArray shown;

    // Maps each step onto 0 to 1; with 3 steps the texts come from 0, 0.5 and 1.
    for (int step = 0; step < numSteps; ++step)
        shown.add (parameter.getText ((float) step / (float) (numSteps - 1), maxTextLength).trim());

    const auto first = shown[0].getDoubleValue();
    const auto last = shown[numSteps - 1].getDoubleValue();
    // Texts "4" and "8" over 2 steps differ by 4, not 1, so both are listed. Texts "1" to "5" over
    // 5 steps differ by exactly 4, so the list is dropped and the range reads "1 ... 5". Texts
    // that parse to no number read as 0, so they are listed.
    const auto everyWholeNumber = std::abs (std::abs (last - first) - (numSteps - 1)) < 1.0e-9;
    return everyWholeNumber ? juce::StringArray() : shown;
}

juce::String describeValues (const juce::AudioProcessorParameter& parameter)
{
    // Step texts from the host come first, then listed numbered steps, then the lowest and highest
    // texts.
    if (const auto steps = PluginHost::getStepTexts (parameter); ! steps.isEmpty())
        return steps.joinIntoString (" | ");

    if (const auto steps = numberedSteps (parameter); ! steps.isEmpty())
        return steps.joinIntoString (" | ");

    return parameter.getText (0.0f, maxTextLength).trim() + " ... " + parameter.getText (1.0f, maxTextLength).trim();
}

struct Row
{
    juce::String id, name, values, defaultText, unit;
};

// The ID column gets the string ID that findStringIds matched to the numeric ID, or the numeric ID
// itself when nothing matched.
void addRow (juce::AudioProcessorParameter& parameter, const std::map<juce::String, juce::String>& stringIds, std::vector<Row>& rows)
{
    juce::String numericId;

    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        numericId = hosted->getParameterID();

    const auto found = stringIds.find (numericId);
    const auto id = found != stringIds.end() ? found->second : numericId;
    rows.push_back ({ id, parameter.getName (maxTextLength), describeValues (parameter), parameter.getText (parameter.getDefaultValue(), maxTextLength).trim(), parameter.getLabel() });
}

juce::String formatRows (const std::vector<Row>& rows, const juce::String& indent)
{
    // The heading is itself a Row, so format lays it out like the data, and every column starts at
    // least as wide as its heading.
    Row widths { "ID", "name", "values", "default", "unit" };
    // The values column has no width because nothing follows it.
    auto idWidth = widths.id.length(), nameWidth = widths.name.length(), defaultWidth = widths.defaultText.length(), unitWidth = widths.unit.length();

    for (const auto& row : rows)
    {
        idWidth = juce::jmax (idWidth, row.id.length());
        nameWidth = juce::jmax (nameWidth, row.name.length());
        unitWidth = juce::jmax (unitWidth, row.unit.length());
        defaultWidth = juce::jmax (defaultWidth, row.defaultText.length());
    }

    // Each column is padded to its widest entry plus two spaces; trimEnd drops the padding left
    // when the trailing fields are empty.
    const auto format = [&] (const Row& row) {
        // The values go last: a long list of choices then pushes nothing else aside.
        return (indent + row.id.paddedRight (' ', idWidth + 2) + row.name.paddedRight (' ', nameWidth + 2) + row.defaultText.paddedRight (' ', defaultWidth + 2) + row.unit.paddedRight (' ', unitWidth + 2) + row.values).trimEnd() + "\n";
    };

    juce::String text = format (widths);

    for (const auto& row : rows)
        text << format (row);

    return text;
}

// Depth first: the group's own parameters come out as one table, then each subgroup in turn. The
// top level has no path line and no indent. A group holding only subgroups prints no table of its
// own.
void describeGroup (const juce::AudioProcessorParameterGroup& group, const std::map<juce::String, juce::String>& stringIds, const juce::String& path, juce::String& text)
{
    std::vector<Row> rows;

    for (const auto* node : group)
        if (auto* parameter = node->getParameter())
            addRow (*parameter, stringIds, rows);

    if (! rows.empty())
        text << "\n"
             << (path.isEmpty() ? juce::String() : path + "\n") << formatRows (rows, path.isEmpty() ? juce::String() : "  ");

    for (const auto* node : group)
        if (const auto* subgroup = node->getGroup())
            describeGroup (*subgroup, stringIds, path.isEmpty() ? subgroup->getName() : path + " / " + subgroup->getName(), text);
}
} // namespace

std::map<juce::String, juce::String> findStringIds (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);

    // JUCE's host keeps the plug-in's own state base64-coded inside its XML, so look in both.
    juce::StringArray words;
    collectWords (state.getData(), state.getSize(), words);

    // When the state is not JUCE's binary XML, only the words from the raw bytes are used.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        for (const auto* child : xml->getChildIterator())
        {
            juce::MemoryBlock decoded;

            // Only children whose whole trimmed text decodes as base64 are scanned again.
            if (decoded.fromBase64Encoding (child->getAllSubText().trim()))
                collectWords (decoded.getData(), decoded.getSize(), words);
        }
    }

    std::set<juce::String> numericIds;

    for (int index = 0; index < plugin.getParameters().size(); ++index)
        if (auto* parameter = plugin.getHostedParameter (index))
            numericIds.insert (parameter->getParameterID());

    std::map<juce::String, juce::String> stringIds;

    // emplace keeps the first word found for a numeric ID, so a later word with the same hash does
    // not replace it.
    for (const auto& word : words)
        if (const auto numericId = juce::String (PluginHost::getVst3ParameterId (word)); numericIds.count (numericId) > 0)
            stringIds.emplace (numericId, word);

    return stringIds;
}

juce::String describe (juce::AudioPluginInstance& plugin)
{
    const auto stringIds = findStringIds (plugin);
    const auto description = plugin.getPluginDescription();

    juce::String text;
    // The count covers all of the plug-in's parameters, including any that get no string ID.
    text << description.name << " " << description.version << " by " << description.manufacturerName << ": "
         << plugin.getParameters().size() << " parameters. Set them as ID=VALUE: a choice by its text or\n"
         << "number from 0, a switch by on/off, a number in the unit shown. A number in the ID column is\n"
         << "the VST3 parameter number of a parameter whose own ID the plug-in does not tell.\n";

    describeGroup (plugin.getParameterTree(), stringIds, {}, text);
    return text;
}
} // namespace ParameterListing
