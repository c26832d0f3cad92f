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

    /** Copies every parameter value into the engine's and its stages' atomic settings. */
    void pullParametersIntoEngine();

    /** The running musical position in quarter notes, as last handed to the packet-loss stage. */
    double getCurrentPpq() const noexcept { return currentPpq; }

    juce::AudioProcessorValueTreeState apvts;
    CodecEngine engine;

private:
    std::atomic<float>* codecParam = nullptr;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* outputGainParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* opusBitrateParam = nullptr;
    std::atomic<float>* opusComplexityParam = nullptr;
    std::atomic<float>* opusFrameSizeParam = nullptr;
    std::atomic<float>* opusBandwidthParam = nullptr;
    std::atomic<float>* vorbisQualityParam = nullptr;
    std::atomic<float>* vorbisLowpassParam = nullptr;
    std::atomic<float>* vorbisIblockParam = nullptr;
    std::atomic<float>* speexModeParam = nullptr;
    std::atomic<float>* speexQualityParam = nullptr;
    std::atomic<float>* speexComplexityParam = nullptr;
    std::atomic<float>* codec2ModeParam = nullptr;
    std::atomic<float>* mp3BitrateParam = nullptr;
    std::atomic<float>* mp3LowpassParam = nullptr;
    std::atomic<float>* mp3AthOffsetParam = nullptr;
    std::atomic<float>* packetLossEnabledParam = nullptr;
    std::atomic<float>* packetLossDensityParam = nullptr;
    std::atomic<float>* packetLossSyncEnabledParam = nullptr;
    std::atomic<float>* packetLossSyncRateParam = nullptr;

    double currentPpq = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RaspletAudioProcessor)
};
