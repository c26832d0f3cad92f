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

/** The hosted parameter that the plug-in declared under this string ID, or else whose VST3
    parameter number this is, or nullptr. */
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

/** Releases the instance, then switches it to the channel count and prepares it to process
    offline, as a DAW does before a bounce; message thread. JUCE's host skips prepareToPlay for an
    instance already prepared at the same rate and block size, so releasing first makes the
    plug-in see the current layout and parameters. */
juce::Result prepare (juce::AudioPluginInstance& instance, int numChannels, double sampleRateHz, int blockSize);

/** The latency in samples that the plug-in itself reports right now, asked through VST3 rather
    than waiting for the host to hear of it; empty for a plug-in that is not a VST3. */
std::optional<int> askLatencySamples (juce::AudioPluginInstance& instance);

/** The latency in samples that the prepared plug-in reports. The message loop runs until the host
    has learnt it (a VST3 plug-in tells of a change asynchronously), up to a second, so that
    getLatencySamples() agrees; the value is asked of the plug-in itself, so a slow message loop
    cannot change it. */
int waitForLatency (juce::AudioPluginInstance& instance);

/** How process() feeds and keeps audio. */
struct Stream
{
    /** Channels in and out, as the instance was prepared for. */
    int numChannels = 0;

    /** The most samples the plug-in gets at a time; the last block may be shorter. */
    int blockSize = 512;

    /** The input's length; the output is as long. */
    juce::int64 numInputSamples = 0;

    /** Leading output samples to drop; as much silence follows the input, so the output is as
        long as the input and lines up with it. 0 keeps the plug-in's stream as it comes. */
    int compensationSamples = 0;

    /** Copies input samples [start, start + block length) into the block; false stops with an error. */
    std::function<bool (juce::AudioBuffer<float>& block, juce::int64 start)> read;

    /** Takes numSamples output samples from the block, from startInBlock on; false stops with an error. */
    std::function<bool (const juce::AudioBuffer<float>& block, int startInBlock, int numSamples)> write;

    /** Called every 50 ms or so with the share of the stream done; may dispatch messages when
        processing runs on the message thread. */
    std::function<void (double fractionDone)> onProgress;
};

/** Processes a stream through a prepared instance block by block, from any thread (as a DAW's
    audio thread would): the input, then as much silence as is compensated, keeping the output
    after the compensated samples. */
juce::Result process (juce::AudioPluginInstance& instance, const Stream& stream);

/** Prepares the instance for the input's channel count, processes the input block by block into
    output (as long as the input) and releases it again, all on the message thread. Uncompensated,
    the output is the plug-in's stream as it comes; compensated, it is the stream without its first
    waitForLatency() samples, with as much silence fed after the input. The message loop runs
    between blocks, so afterwards getLatencySamples() is what the plug-in last reported. */
juce::Result render (juce::AudioPluginInstance& instance,
                     const juce::AudioBuffer<float>& input,
                     juce::AudioBuffer<float>& output,
                     double sampleRateHz,
                     int blockSize,
                     const std::function<void (double fractionDone)>& onProgress = nullptr,
                     bool compensateLatency = false);
} // namespace PluginHost
