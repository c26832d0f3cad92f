#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** What rasplet-render --list-parameters prints: every parameter of a loaded plug-in, read from the
    plug-in itself, so users see what ID=VALUE accepts. */
namespace ParameterListing
{
/** The string IDs the plug-in declared, by the numeric VST3 ID its hosted parameters expose. A
    VST3 host sees only the numbers (JUCE's wrapper hashes each string ID), so the names are found
    in the plug-in's saved state and matched by their hash; a parameter whose ID the state does not
    name (such as the host bypass JUCE's wrapper adds) is missing. */
std::map<juce::String, juce::String> findStringIds (juce::AudioPluginInstance& plugin);

/** The listing: a heading, then a table per parameter group as the plug-in groups them (VST3
    units), each row with the ID to set, the name, the default, the unit and the values it takes
    (choices, or the range from lowest to highest). */
juce::String describe (juce::AudioPluginInstance& plugin);
} // namespace ParameterListing
