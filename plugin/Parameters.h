#pragma once

#include "CodecTable.h"
#include "EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** IDs of the parameters that are not a codec's own. Each ID is also the key under which the value
    is saved, so these never change. */
namespace ParamIDs
{
inline const juce::String codec { "codec" };
inline const juce::String drive { "drive" };
inline const juce::String mix { "mix" };
inline const juce::String outputGain { "outputGain" };
inline const juce::String bypass { "bypass" };
inline const juce::String packetLossEnabled { "packetLossEnabled" };
inline const juce::String packetLossDensity { "packetLossDensity" };
inline const juce::String packetLossSyncEnabled { "packetLossSyncEnabled" };
inline const juce::String packetLossSyncRate { "packetLossSyncRate" };
inline const juce::String monitor { "monitor" };
} // namespace ParamIDs

namespace Parameters
{
/** The sync-rate choices, shortest last; the index selects the simulator's note length. */
const juce::StringArray& packetLossSyncRateChoices();

/** Every parameter: the shell's, each codec's as a group, and the packet-loss group. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The description of a parameter by ID, codecs' included; null when there is none. */
const ParameterSpec* findSpec (const juce::String& parameterId);
} // namespace Parameters

/**
    Reads every parameter the engine needs into an EngineSettings once per block: atomic loads from
    pointers looked up once, so the audio thread never searches by ID.
*/
class EngineSettingsReader
{
public:
    explicit EngineSettingsReader (juce::AudioProcessorValueTreeState& state);

    /** Fills the settings; codecs.size() must equal the table's size, as EngineSettings::defaults() makes it. */
    void read (EngineSettings& settings) const noexcept;

    /** Whether the plug-in's own bypass is on. */
    bool isBypassed() const noexcept;

private:
    std::atomic<float>* codec = nullptr;
    std::atomic<float>* drive = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* outputGain = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* lossEnabled = nullptr;
    std::atomic<float>* lossDensity = nullptr;
    std::atomic<float>* lossSyncEnabled = nullptr;
    std::atomic<float>* lossSyncRate = nullptr;
    std::atomic<float>* monitor = nullptr;
    std::vector<std::vector<std::atomic<float>*>> codecParameters;
};
