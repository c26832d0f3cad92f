#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "CodecEngine.h"
#include "Parameters.h"

class RaspletAudioProcessor : public juce::AudioProcessor
{
public:
    RaspletAudioProcessor();
    ~RaspletAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    /** The host's bypass: the input delayed by the latency, as the plug-in's own bypass plays it. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The running musical position in quarter notes, as last handed to the packet-loss stage. */
    double getCurrentPpq() const noexcept { return currentPpq; }

    /** The settings handed to the engine with the last block (or at prepare). */
    const EngineSettings& getEngineSettings() const noexcept { return settings; }

    /** What the editor shows of the engine: drop lamp, difference level, scope. */
    EngineMeters& getMeters() noexcept { return engine.getMeters(); }

    juce::AudioProcessorValueTreeState apvts;
    CodecEngine engine;

private:
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed);

    EngineSettingsReader settingsReader { apvts };
    EngineSettings settings = EngineSettings::defaults();

    double currentPpq = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaspletAudioProcessor)
};
