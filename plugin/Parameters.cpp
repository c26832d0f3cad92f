/*
 * Describes every parameter and turns raw parameter values into EngineSettings. The shell,
 * packet-loss and later shell spec lists are built once; createLayout registers them with each
 * codec's group in a fixed host order, and findSpec searches the same lists. convertShellValues is
 * the one conversion shared by EngineSettings::defaults and EngineSettingsReader::read, so
 * defaults and live values get the same scaling. The reader looks up atomic pointers once at
 * construction and afterwards only loads them.
 */
#include "Parameters.h"

#include "codecs/SettingValues.h"

namespace
{
const std::vector<ParameterSpec>& shellParameters()
{
    // Function-local statics live for the rest of the program, which lets findSpec hand out
    // pointers into them.
    static const std::vector<ParameterSpec> specs {
        ParameterSpec::choice (ParamIDs::codec, "Codec", codecNames(), 0),
        ParameterSpec::number (ParamIDs::drive, "Drive", -12.0f, 36.0f, 0.01f, 1.0f, 0.0f, "dB"),
        ParameterSpec::number (ParamIDs::mix, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%"),
        ParameterSpec::number (ParamIDs::outputGain, "Output", -24.0f, 12.0f, 0.01f, 1.0f, 0.0f, "dB"),
        ParameterSpec::toggle (ParamIDs::bypass, "Bypass", false),
    };
    return specs;
}

const std::vector<ParameterSpec>& lossParameters()
{
    // Density is set in percent with a default of 20; sync-rate index 2 is "1/4".
    static const std::vector<ParameterSpec> specs {
        ParameterSpec::toggle (ParamIDs::packetLossEnabled, "Packet Loss", false),
        ParameterSpec::number (ParamIDs::packetLossDensity, "Loss Density", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f, "%"),
        ParameterSpec::toggle (ParamIDs::packetLossSyncEnabled, "Loss Sync", false),
        ParameterSpec::choice (ParamIDs::packetLossSyncRate, "Loss Sync Rate", Parameters::packetLossSyncRateChoices(), 2),
    };
    return specs;
}

/** Shell parameters added since the first release, after its packet-loss group. */
const std::vector<ParameterSpec>& laterShellParameters()
{
    // Kept as a separate list so createLayout can place it after the packet-loss group while
    // findSpec still finds it.
    static const std::vector<ParameterSpec> specs {
        ParameterSpec::choice (ParamIDs::monitor, "Listen", { "Output", "Difference" }, 0),
    };
    return specs;
}

std::unique_ptr<juce::AudioProcessorParameterGroup> makeGroup (const juce::String& groupId, const juce::String& name,
                                                               const std::vector<ParameterSpec>& specs)
{
    // "|" is the separator placed between this group's name and the names of its subgroups.
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> (groupId, name, "|");
    for (const auto& spec : specs)
        group->addChild (spec.createParameter());
    return group;
}

juce::String groupIdOf (const CodecDescriptor& codec)
{
    // The group ID is the name lower-cased with everything but ASCII letters and digits removed,
    // so "AB-12 Low" becomes "ab12low".
    return codec.name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
}

/** Turns the raw values of the shell's and the packet-loss parameters into engine settings. */
void convertShellValues (EngineSettings& settings, float codec, float drive, float mix, float outputGain, float monitor,
                         float lossEnabled, float lossDensity, float lossSyncEnabled, float lossSyncRate) noexcept
{
    using namespace SettingValues;

    settings.monitor = choiceIndex (monitor, 2);
    settings.codecIndex = choiceIndex (codec, (int) codecTable().size());
    settings.driveDb = drive;
    // Percent becomes a proportion, so 100 % becomes 1.0; drive and output gain pass through in dB
    // unchanged.
    settings.mix = mix * 0.01f;
    settings.outputGainDb = outputGain;
    settings.loss.enabled = isOn (lossEnabled);
    // Density is clamped to 0..100 before the same scaling, so 20 % becomes 0.2.
    settings.loss.density = juce::jlimit (0.0f, 100.0f, lossDensity) * 0.01f;
    settings.loss.syncEnabled = isOn (lossSyncEnabled);
    settings.loss.syncRateIndex = choiceIndex (lossSyncRate, Parameters::packetLossSyncRateChoices().size());
}

/** Hosts have listed the first codecs' parameters in this order, ahead of the packet-loss ones,
    since the first release; codecs added later follow the packet-loss group in menu order. */
constexpr int firstCodecsInHostOrder[] = { 0, 1, 3, 4, 2 };
} // namespace

const juce::StringArray& Parameters::packetLossSyncRateChoices()
{
    // Index order matches the simulator's note lengths: "1/1" is 4 quarter notes and "1/64" is
    // 0.0625.
    static const juce::StringArray choices { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64" };
    return choices;
}

juce::AudioProcessorValueTreeState::ParameterLayout Parameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : shellParameters())
        layout.add (spec.createParameter());

    const auto& codecs = codecTable();
    // Marks codecs already placed, so the last loop adds each codec once. A codec without
    // parameters is marked but adds no group.
    std::vector<bool> listed (codecs.size(), false);

    auto addCodecGroup = [&] (size_t index) {
        listed[index] = true;
        if (! codecs[index].parameters.empty())
            layout.add (makeGroup (groupIdOf (codecs[index]), codecs[index].name, codecs[index].parameters));
    };

    // The resulting order is: shell parameters, then codec rows 0, 1, 3, 4 and 2, then the
    // packet-loss group, then the monitor choice, then the remaining codecs in table order.
    // Changing this order changes how hosts list the parameters.
    for (const auto index : firstCodecsInHostOrder)
        addCodecGroup ((size_t) index);

    layout.add (makeGroup ("packetLoss", "Packet Loss", lossParameters()));

    for (const auto& spec : laterShellParameters())
        layout.add (spec.createParameter());

    for (size_t index = 0; index < codecs.size(); ++index)
        if (! listed[index])
            addCodecGroup (index);

    return layout;
}

const ParameterSpec* Parameters::findSpec (const juce::String& parameterId)
{
    // Shell lists are searched before the codecs, and the first match wins.
    for (const auto* specs : { &shellParameters(), &lossParameters(), &laterShellParameters() })
        for (const auto& spec : *specs)
            if (spec.id == parameterId)
                return &spec;

    for (const auto& codec : codecTable())
        if (const auto index = codec.indexOfParameter (parameterId); index >= 0)
            return &codec.parameters[(size_t) index];

    return nullptr;
}

EngineSettings EngineSettings::defaults()
{
    // defaultOf dereferences findSpec's result unchecked, so every ID passed here must be in one
    // of the lists.
    auto defaultOf = [] (const juce::String& id) { return Parameters::findSpec (id)->defaultValue; };

    EngineSettings settings;
    convertShellValues (settings, defaultOf (ParamIDs::codec), defaultOf (ParamIDs::drive), defaultOf (ParamIDs::mix),
                        defaultOf (ParamIDs::outputGain), defaultOf (ParamIDs::monitor), defaultOf (ParamIDs::packetLossEnabled),
                        defaultOf (ParamIDs::packetLossDensity), defaultOf (ParamIDs::packetLossSyncEnabled),
                        defaultOf (ParamIDs::packetLossSyncRate));

    // One CodecSettings per table row, in table order, which is the size
    // EngineSettingsReader::read requires.
    for (const auto& codec : codecTable())
        settings.codecs.push_back (codec.defaultSettings());
    return settings;
}

EngineSettingsReader::EngineSettingsReader (juce::AudioProcessorValueTreeState& state)
{
    // Each ID must exist in the layout, because read loads through every pointer without a null
    // check.
    codec = state.getRawParameterValue (ParamIDs::codec);
    drive = state.getRawParameterValue (ParamIDs::drive);
    mix = state.getRawParameterValue (ParamIDs::mix);
    outputGain = state.getRawParameterValue (ParamIDs::outputGain);
    bypass = state.getRawParameterValue (ParamIDs::bypass);
    lossEnabled = state.getRawParameterValue (ParamIDs::packetLossEnabled);
    lossDensity = state.getRawParameterValue (ParamIDs::packetLossDensity);
    lossSyncEnabled = state.getRawParameterValue (ParamIDs::packetLossSyncEnabled);
    lossSyncRate = state.getRawParameterValue (ParamIDs::packetLossSyncRate);
    monitor = state.getRawParameterValue (ParamIDs::monitor);

    // One inner vector per codec, holding pointers in the order of descriptor.parameters, so
    // read's [c][p] lines up with settings.codecs[c][p].
    for (const auto& descriptor : codecTable())
    {
        std::vector<std::atomic<float>*> pointers;
        for (const auto& spec : descriptor.parameters)
            pointers.push_back (state.getRawParameterValue (spec.id));
        codecParameters.push_back (std::move (pointers));
    }
}

void EngineSettingsReader::read (EngineSettings& settings) const noexcept
{
    convertShellValues (settings, codec->load(), drive->load(), mix->load(), outputGain->load(), monitor->load(), lossEnabled->load(),
                        lossDensity->load(), lossSyncEnabled->load(), lossSyncRate->load());

    // The outer loop stops at the shorter of the two sizes. The inner loop relies on
    // settings.codecs[c] having a slot for every parameter of codec c.
    for (size_t c = 0; c < codecParameters.size() && c < settings.codecs.size(); ++c)
        for (size_t p = 0; p < codecParameters[c].size(); ++p)
            settings.codecs[c][p] = codecParameters[c][p]->load();
}

bool EngineSettingsReader::isBypassed() const noexcept
{
    return SettingValues::isOn (bypass->load());
}
