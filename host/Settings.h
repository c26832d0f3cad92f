#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** One setting of a batch: parameter values that are applied to a freshly loaded plug-in. */
struct Setting
{
    /** ID and value text pairs in the order they are applied. */
    std::vector<std::pair<juce::String, juce::String>> parameters;

    /** Where the setting came from, for error messages: "settings.txt:3" or "--setting 2". */
    juce::String origin;

    /** The setting written back in the ID=VALUE form, values quoted where they need it. */
    juce::String getText() const;
};

namespace Settings
{
/** Parses one line of ID=VALUE pairs separated by white space. A value may be quoted
    (codec="G.711 mu-law"); a # outside quotes starts a comment. A line with nothing but white
    space or a comment gives no pairs. Fails with a reason that does not repeat the line. */
juce::Result parseLine (const juce::String& line, std::vector<std::pair<juce::String, juce::String>>& parameters);

/** Reads a settings file with one setting per line; blank and comment lines are skipped. Errors
    name the file and the line number. */
juce::Result readFile (const juce::File& file, std::vector<Setting>& settings);

/** A file name for each setting (no extension), made from its values, unique within the list:
    "codec=Opus opusBitrate=12000" becomes "opus_opusBitrate-12000". */
juce::StringArray makeFileNames (const std::vector<Setting>& settings);
} // namespace Settings
