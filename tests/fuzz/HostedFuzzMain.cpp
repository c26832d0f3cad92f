#include "FuzzHarness.h"
#include "PluginHost.h"

#include <cstdio>

namespace
{
/** The plug-in's own state travels base64-encoded in the "IComponent" element of JUCE's host state. */
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

juce::MemoryBlock withComponentState (juce::AudioProcessor& instance, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("VST3PluginState");

    xml->deleteAllChildElementsWithTagName ("IComponent");
    xml->createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    // The VST3 host loads the bundle, sets parameters from the message thread and learns of latency
    // changes on this thread's message loop.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    auto arguments = juce::StringArray (argv + 1, argc - 1);
    juce::File bundle { RASPLET_VST3_BUNDLE };

    if (const auto index = arguments.indexOf ("--bundle"); index >= 0)
    {
        bundle = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[index + 1]);
        arguments.removeRange (index, 2);
    }

    fuzz::Options options;
    juce::String error;

    if (! fuzz::parseOptions (arguments, options, error))
    {
        std::printf ("%s [--bundle PATH]\n", error.toRawUTF8());
        return 2;
    }

    fuzz::Target target;
    target.createInstance = [bundle] (juce::String& message) -> std::unique_ptr<juce::AudioProcessor> {
        return PluginHost::loadPlugin (bundle, 48000.0, 512, message);
    };
    // JUCE's host sets up the processing (and skips it when nothing changed) inside prepareToPlay.
    target.prepare = [] (juce::AudioProcessor& instance, double sampleRate, int maximumBlockSize) {
        instance.prepareToPlay (sampleRate, maximumBlockSize);
    };
    target.wrapPluginState = withComponentState;
    target.unwrapPluginState = componentState;

    // JUCE's VST3 client copies every block into a scratch buffer sized for the prepared maximum,
    // so a host that sends longer blocks breaks the VST3 contract before the plug-in's code runs.
    // The in-process harness covers longer blocks.
    target.allowBlocksBeyondPreparedMaximum = false;
    target.valuesAreThePluginsOwn = false;

    std::printf ("fuzz through the VST3 bundle %s\n", bundle.getFullPathName().toRawUTF8());
    return fuzz::run (target, options);
}
