#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

/** Loading and driving a VST3 bundle through JUCE's VST3 hosting, the way a DAW does. Every
    call here must come from the message thread (the main thread, under ScopedJuceInitialiser_GUI). */
namespace PluginHost
{
/** Where a user install puts the plug-in: ~/.vst3/Rasplet.vst3. */
juce::File getDefaultBundle();

/** Describes the first plug-in in a VST3 bundle, or fails with a one-line reason. */
juce::Result describePlugin (const juce::File& bundle, juce::PluginDescription& description);

/** Instantiates a described plug-in; nullptr with a one-line reason on failure. */
std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                           double sampleRateHz,
                                                           int blockSize,
                                                           juce::String& errorMessage);

/** Instantiates the first plug-in in a VST3 bundle; nullptr with a one-line reason on failure. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRateHz,
                                                       int blockSize,
                                                       juce::String& errorMessage);

/** The numeric ID JUCE's VST3 wrapper gives the parameter with this string ID: the string's
    hash with the sign bit cleared. A hosted VST3 parameter only exposes that number. */
juce::uint32 getVst3ParameterId (const juce::String& parameterId);

/** The hosted parameter that the plug-in declared under this string ID, or nullptr. */
juce::AudioPluginInstance::HostedParameter* findParameter (const juce::AudioPluginInstance& instance,
                                                           const juce::String& parameterId);

/** The normalised value that the parameter shows as this text: a choice by its text (any case)
    or index, a switch by on/off/true/false/1/0, a number in the parameter's units (its label may
    follow). Empty when the parameter cannot take the value, e.g. a number outside its range. */
std::optional<float> parseValue (const juce::AudioProcessorParameter& parameter, const juce::String& text);

/** The text of every step of a discrete parameter with named steps (a choice or a switch), in
    order; empty for numeric parameters. */
juce::StringArray getStepTexts (const juce::AudioProcessorParameter& parameter);

/** Whether setParameter would accept this ID and value text; changes nothing. */
juce::Result checkParameter (const juce::AudioPluginInstance& instance, const juce::String& parameterId, const juce::String& valueText);

/** Sets a parameter by string ID and value text, failing with a message that names the problem. */
juce::Result setParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId, const juce::String& valueText);

/** Switches both main buses to mono or stereo; the instance must not be prepared. */
bool setChannelLayout (juce::AudioPluginInstance& instance, int numChannels);

/** Runs the message loop for a while, which is where the host learns of latency changes. */
void dispatchMessages (int milliseconds);

/** Prepares the instance for the input's channel count, processes the input block by block into
    output (same size, not latency-compensated) and releases it again. The message loop runs
    between blocks, so afterwards getLatencySamples() is what the plug-in last reported. */
juce::Result render (juce::AudioPluginInstance& instance,
                     const juce::AudioBuffer<float>& input,
                     juce::AudioBuffer<float>& output,
                     double sampleRateHz,
                     int blockSize,
                     const std::function<void (double fractionDone)>& onProgress = nullptr);
} // namespace PluginHost
