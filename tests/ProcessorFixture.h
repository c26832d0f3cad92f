/*
 * Gives the processor tests a play head that reports whatever position a test assigns, or none,
 * plus three helpers: one sets a parameter from its plain value through the host-notifying path,
 * one snapshots every ID'd parameter's normalised value for comparing whole states, and one runs a
 * single block with empty MIDI.
 */
#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

/** A play head that returns whatever position the test sets, or none at all. */
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    juce::Optional<PositionInfo> position;
};

namespace testhelpers
{
inline void setParameter (RaspletAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    // An unknown id fails the test here and returns before the null parameter is used.
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline std::map<juce::String, float> parameterValues (RaspletAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            values[withId->paramID] = withId->getValue();
    return values;
}

inline void processBlock (RaspletAudioProcessor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}
} // namespace testhelpers
