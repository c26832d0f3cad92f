/*
 * Parses, prints and names settings. parseLine() turns one line into ID/value pairs, and
 * readFile() applies it to every line of a file, keeping the non-empty results with their origin.
 * getText() writes pairs back in the same syntax. makeFileNames() derives a unique file name per
 * setting from its values through toFileNamePart().
 */
#include "Settings.h"

namespace
{
const char* const idCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

bool needsQuotes (const juce::String& value)
{
    // A value with a space, tab or '#' is quoted, because parseLine() would otherwise split it
    // into tokens or read the '#' as a comment.
    return value.isEmpty() || value.containsAnyOf (" \t#");
}

/** A value as part of a file name: letters, digits, '+' and '-', a '.' only between digits, a
    leading minus spelt out, anything else one '-'. */
juce::String toFileNamePart (const juce::String& value)
{
    auto text = value.trim();

    // "-3.5" becomes "minus3.5" before the loop, so the sign survives the final trim of dashes. A
    // dash before a letter is left to become a separator.
    if (text.startsWithChar ('-') && juce::CharacterFunctions::isDigit (text[1]))
        text = "minus" + text.substring (1);

    juce::String part;

    // Worked example: "G.711 mu-law" gives "G711-mu-law". The '.' after a letter is dropped, while
    // the space and the '-' each yield one separator, never two in a row.
    for (int i = 0; i < text.length(); ++i)
    {
        const auto c = text[i];

        // c < 128 keeps only ASCII letters and digits; any other character falls through to the
        // separator branch.
        if (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128)
            part << juce::String::charToString (c);
        else if (c == '.' && i > 0 && juce::CharacterFunctions::isDigit (text[i - 1]) && juce::CharacterFunctions::isDigit (text[i + 1]))
            part << ".";
        else if (c == '.')
            continue;
        else if (c == '+')
            part << "+";
        else if (! part.endsWithChar ('-'))
            part << "-";
    }

    // Separators are trimmed from both ends, so "(12)" yields "12", and a value made only of
    // punctuation yields an empty part.
    return part.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
}
} // namespace

juce::String Setting::getText() const
{
    juce::StringArray pairs;

    for (const auto& [id, value] : parameters)
        pairs.add (id + "=" + (needsQuotes (value) ? "\"" + value + "\"" : value));

    return pairs.joinIntoString (" ");
}

namespace Settings
{
// Each whitespace-separated run is one token. Quotes toggle a flag that lets whitespace and '='
// into the value, and the quotes themselves are dropped. Only the first unquoted '=' splits, with
// equalsAt recording the token length at that point. For example, a="x y"=z gives ID "a" and value
// "x y=z". A '#' ends the line only where a token would start; inside a token it is kept.
juce::Result parseLine (const juce::String& line, std::vector<std::pair<juce::String, juce::String>>& parameters)
{
    parameters.clear();
    auto c = line.getCharPointer();

    for (;;)
    {
        while (c.isWhitespace())
            ++c;

        if (c.isEmpty() || *c == '#')
            return juce::Result::ok();

        const auto tokenStart = c;
        juce::String token;
        int equalsAt = -1;
        bool quoted = false;

        for (; ! c.isEmpty() && (quoted || ! c.isWhitespace()); ++c)
        {
            if (*c == '"')
                quoted = ! quoted;
            else if (*c == '=' && ! quoted && equalsAt < 0)
                equalsAt = token.length();
            else
                token << juce::String::charToString (*c);
        }

        const auto written = juce::String (tokenStart, c);

        if (quoted)
            return juce::Result::fail ("unclosed quote in '" + written + "'");

        const auto id = token.substring (0, juce::jmax (0, equalsAt));

        // equalsAt <= 0 rejects both a token with no '=' and one that starts with '='. The ID
        // check rejects IDs such as "my-id".
        if (equalsAt <= 0 || ! id.containsOnly (idCharacters))
            return juce::Result::fail ("expected ID=VALUE, not '" + written + "'");

        for (const auto& existing : parameters)
            if (existing.first == id)
                return juce::Result::fail ("sets '" + id + "' more than once");

        parameters.emplace_back (id, token.substring (equalsAt));
    }
}

juce::Result readFile (const juce::File& file, std::vector<Setting>& settings)
{
    settings.clear();

    if (! file.existsAsFile())
        return juce::Result::fail ("settings file not found: " + file.getFullPathName());

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        return juce::Result::fail ("cannot read settings file: " + file.getFullPathName());

    const auto lines = juce::StringArray::fromLines (stream.readEntireStreamAsString());

    for (int index = 0; index < lines.size(); ++index)
    {
        // Line numbers are 1-based. When any line fails, the whole read fails, and settings keeps
        // only the settings from the lines before it.
        const auto origin = file.getFileName() + ":" + juce::String (index + 1);
        Setting setting;
        const auto parsed = parseLine (lines[index], setting.parameters);

        if (parsed.failed())
            return juce::Result::fail (origin + ": " + parsed.getErrorMessage());

        // Blank and comment lines are skipped but still counted, so later origins match the file's
        // line numbers.
        if (setting.parameters.empty())
            continue;

        setting.origin = origin;
        settings.push_back (std::move (setting));
    }

    if (settings.empty())
        return juce::Result::fail ("settings file has no settings: " + file.getFullPathName());

    return juce::Result::ok();
}

juce::StringArray makeFileNames (const std::vector<Setting>& settings)
{
    constexpr int maxNameLength = 120;
    juce::StringArray names;

    for (const auto& setting : settings)
    {
        juce::StringArray parts;

        // The codec names itself; every other value goes with its ID.
        for (const auto& [id, value] : setting.parameters)
        {
            const auto valuePart = toFileNamePart (value);

            // gain=-3.5 gives "gain-minus3.5", and a value with no usable characters leaves just
            // the ID. Only a codec part can be empty, and removeEmptyStrings then drops it.
            if (id == "codec")
                parts.add (valuePart.toLowerCase());
            else
                parts.add (valuePart.isEmpty() ? id : id + "-" + valuePart);
        }

        parts.removeEmptyStrings();
        // The cap of 120 characters applies before the copy suffix, so a suffixed name can be
        // slightly longer.
        auto name = parts.isEmpty() ? juce::String ("defaults") : parts.joinIntoString ("_").substring (0, maxNameLength);
        const auto base = name;

        // Case-insensitively unique, for file systems that ignore case.
        for (int copy = 2; names.contains (name, true); ++copy)
            name = base + "-" + juce::String (copy);

        names.add (name);
    }

    return names;
}
} // namespace Settings
