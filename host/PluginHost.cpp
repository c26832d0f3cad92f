/*
 * Loads a VST3 bundle through JUCE's hosting, turns a string ID and value text into a hosted
 * parameter and a normalised value, and runs an instance offline over a buffer. loadPlugin goes
 * through describePlugin and then createInstance. checkParameter and setParameter both go through
 * findValue, which pairs findParameter with parseValue; numeric text is checked by asking the
 * plug-in to show the value it would take. render calls prepare, then waitForLatency, then process
 * with a Stream whose read and write callbacks copy from the input and into the output, and
 * releases the instance at the end.
 */
#include "PluginHost.h"

#include <cmath>
#include <cstdlib>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace PluginHost
{
namespace
{
// Longest text asked of getText; every call here passes it.
constexpr int maxTextLength = 1024;

/** Discrete parameters with at most this many steps are matched against each step's text. */
constexpr int maxEnumeratedSteps = 1024;

// Only digits, '.', signs and 'e' get past the filter, so words such as "inf" or "nan" never reach
// strtod. Text strtod stops short of, such as "1e" or "-", fails the end-pointer check and gives
// empty.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        return {};

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return {};

    return value;
}

// Digits after the first '.': "12.50" gives 2, "12" gives 0.
int countDecimalPlaces (const juce::String& numberText)
{
    const auto point = numberText.indexOfChar ('.');
    return point < 0 ? 0 : numberText.length() - point - 1;
}

// Lets a switch given as true/false match step texts shown as on/off; any other text passes
// unchanged.
juce::String withSwitchWordsAsShown (const juce::String& text)
{
    if (text.equalsIgnoreCase ("true"))
        return "on";
    if (text.equalsIgnoreCase ("false"))
        return "off";
    return text;
}

// Succeeds only when the plug-in's own text for the value it took reads back as the number asked
// for. For example, a 0 to 10 range asked for 12 shows "10.0", which is 2 away, so the result is
// empty.
std::optional<float> parseNumericValue (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto wanted = parseNumber (text);

    if (! wanted)
        return {};

    // The plug-in clamps and snaps whatever it is given, so its own text for the result tells
    // whether the value was one it can take.
    const auto value = parameter.getValueForText (text);
    const auto shownText = parameter.getText (value, maxTextLength).trim();
    const auto shown = parseNumber (shownText);

    if (! shown)
        return {};

    // Continuous parameters allow half a unit in the last shown decimal: "0.50" gives 0.005, so
    // 0.503 passes. Discrete ones must match exactly.
    const auto tolerance = parameter.isDiscrete() ? 0.0 : 0.5 * std::pow (10.0, -countDecimalPlaces (shownText));

    // The relative term absorbs float rounding in large values, where a tolerance of 0 would
    // otherwise reject exact matches.
    if (std::abs (*shown - *wanted) > tolerance + 1.0e-6 * std::abs (*wanted))
        return {};

    return value;
}

// Named steps are listed when there are at most 32. Anything else, including numeric steps for
// which getStepTexts is empty, is described by the texts at both ends plus the label, e.g. "from
// 0.0 to 10.0 ms".
juce::String describeAllowedValues (const juce::AudioProcessorParameter& parameter)
{
    if (parameter.getNumSteps() <= 32)
        if (const auto shown = getStepTexts (parameter); ! shown.isEmpty())
            return "one of: " + shown.joinIntoString (", ");

    return "from " + parameter.getText (0.0f, maxTextLength) + " to " + parameter.getText (1.0f, maxTextLength) + (parameter.getLabel().isNotEmpty() ? " " + parameter.getLabel() : juce::String());
}

/** The parameter and the normalised value for an ID and value text, or a message naming the problem. */
juce::Result findValue (const juce::AudioPluginInstance& instance,
                        const juce::String& parameterId,
                        const juce::String& valueText,
                        juce::AudioPluginInstance::HostedParameter*& parameter,
                        float& value)
{
    // parameter is written before the value is parsed, so on a value failure it still points at
    // the parameter while value is left as it was.
    parameter = findParameter (instance, parameterId);

    if (parameter == nullptr)
        return juce::Result::fail ("unknown parameter ID '" + parameterId + "'");

    const auto parsed = parseValue (*parameter, valueText);

    if (! parsed)
        return juce::Result::fail ("parameter '" + parameterId + "' cannot take the value '" + valueText + "' (" + describeAllowedValues (*parameter) + ")");

    value = *parsed;
    return juce::Result::ok();
}
} // namespace

juce::File getDefaultBundle()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Rasplet.vst3");
}

juce::Result describePlugin (const juce::File& bundle, juce::PluginDescription& description)
{
    if (! bundle.exists())
        return juce::Result::fail ("plug-in bundle not found: " + bundle.getFullPathName());

    // A fresh VST3 format scans the bundle; when it holds several types, the first found is used
    // and the rest are ignored.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        return juce::Result::fail ("plug-in bundle could not be loaded as a VST3: " + bundle.getFullPathName());

    description = *found.getFirst();
    return juce::Result::ok();
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                           double sampleRateHz,
                                                           int blockSize,
                                                           juce::String& errorMessage)
{
    // A format manager with VST3 only, made per call, so nothing is shared between instances.
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::String formatError;
    auto instance = formats.createPluginInstance (description, sampleRateHz, blockSize, formatError);

    if (instance == nullptr)
        errorMessage = "plug-in could not be instantiated from " + description.fileOrIdentifier + ": " + formatError;

    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRateHz,
                                                       int blockSize,
                                                       juce::String& errorMessage)
{
    juce::PluginDescription description;
    const auto described = describePlugin (bundle, description);

    if (described.failed())
    {
        errorMessage = described.getErrorMessage();
        return nullptr;
    }

    return createInstance (description, sampleRateHz, blockSize, errorMessage);
}

juce::uint32 getVst3ParameterId (const juce::String& parameterId)
{
    // Clearing the top bit keeps the ID in 31 bits; the same string always maps to the same
    // number.
    return (juce::uint32) parameterId.hashCode() & 0x7fffffffu;
}

juce::AudioPluginInstance::HostedParameter* findParameter (const juce::AudioPluginInstance& instance,
                                                           const juce::String& parameterId)
{
    // Linear scan comparing each hosted parameter's ID text with the decimal number, e.g. a hash
    // of 123456 matches "123456".
    const auto find = [&instance] (const juce::String& numericId) -> juce::AudioPluginInstance::HostedParameter* {
        for (int index = 0; index < instance.getParameters().size(); ++index)
            if (auto* parameter = instance.getHostedParameter (index); parameter != nullptr && parameter->getParameterID() == numericId)
                return parameter;

        return nullptr;
    };

    if (auto* parameter = find (juce::String (getVst3ParameterId (parameterId))))
        return parameter;

    // A parameter whose string ID the plug-in does not tell goes by its VST3 number.
    return parameterId.containsOnly ("0123456789") && parameterId.isNotEmpty() ? find (parameterId) : nullptr;
}

std::optional<float> parseValue (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    auto wanted = text.trim();
    const auto label = parameter.getLabel().trim();

    // Strips a trailing label in any case: "3 dB" with label "dB" gives "3". The length check
    // keeps a text that is only the label unchanged.
    if (label.isNotEmpty() && wanted.endsWithIgnoreCase (label) && wanted.length() > label.length())
        wanted = wanted.dropLastCharacters (label.length()).trim();

    const auto numSteps = parameter.getNumSteps();

    // Continuous parameters, those with fewer than two steps and those with more than
    // maxEnumeratedSteps are parsed as plain numbers.
    if (! parameter.isDiscrete() || numSteps < 2 || numSteps > maxEnumeratedSteps)
        return parseNumericValue (parameter, wanted);

    const auto asShown = withSwitchWordsAsShown (wanted);
    auto stepsAreNumbers = true;

    // Steps are spread evenly over 0 to 1: 3 steps give 0, 0.5 and 1. A text match returns at
    // once, before the remaining steps are checked.
    for (int step = 0; step < numSteps; ++step)
    {
        const auto value = (float) step / (float) (numSteps - 1);
        const auto shown = parameter.getText (value, maxTextLength).trim();

        if (shown.equalsIgnoreCase (asShown))
            return value;

        // Stays true only if every step checked so far shows a parseable number.
        stepsAreNumbers = stepsAreNumbers && parseNumber (shown).has_value();
    }

    // Numeric steps go through the round trip, where a discrete parameter needs an exact match.
    if (stepsAreNumbers)
        return parseNumericValue (parameter, wanted);

    // Choices and switches also take their index.
    if (wanted.containsOnly ("0123456789") && wanted.isNotEmpty() && wanted.length() < 6)
        if (const auto index = wanted.getIntValue(); index < numSteps)
            return (float) index / (float) (numSteps - 1);

    return {};
}

// Whether the steps are named is judged by the first step's text alone.
juce::StringArray getStepTexts (const juce::AudioProcessorParameter& parameter)
{
    const auto numSteps = parameter.getNumSteps();

    if (! parameter.isDiscrete() || numSteps < 2 || numSteps > maxEnumeratedSteps)
        return {};

    juce::StringArray shown;

    for (int step = 0; step < numSteps; ++step)
        shown.add (parameter.getText ((float) step / (float) (numSteps - 1), maxTextLength).trim());

    if (parseNumber (shown[0]))
        return {};

    return shown;
}

juce::Result checkParameter (const juce::AudioPluginInstance& instance, const juce::String& parameterId, const juce::String& valueText)
{
    juce::AudioPluginInstance::HostedParameter* parameter = nullptr;
    float value = 0.0f;
    return findValue (instance, parameterId, valueText, parameter, value);
}

// The value is set only after both the ID and the text have been accepted; setValueNotifyingHost
// also tells any listeners.
juce::Result setParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId, const juce::String& valueText)
{
    juce::AudioPluginInstance::HostedParameter* parameter = nullptr;
    float value = 0.0f;
    const auto found = findValue (instance, parameterId, valueText, parameter, value);

    if (found.wasOk())
        parameter->setValueNotifyingHost (value);

    return found;
}

// Returns false without touching the instance when the set is disabled or either direction has no
// bus. Input and output main buses get the same set, and setBusesLayout decides whether the
// plug-in takes it.
bool setChannelLayout (juce::AudioPluginInstance& instance, int numChannels)
{
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);

    if (channelSet.isDisabled() || instance.getBusCount (true) < 1 || instance.getBusCount (false) < 1)
        return false;

    auto layout = instance.getBusesLayout();
    layout.getChannelSet (true, 0) = channelSet;
    layout.getChannelSet (false, 0) = channelSet;
    return instance.setBusesLayout (layout);
}

void dispatchMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::Result prepare (juce::AudioPluginInstance& instance, int numChannels, double sampleRateHz, int blockSize)
{
    // Releasing has to come before setChannelLayout, which needs an unprepared instance.
    instance.releaseResources();

    if (! setChannelLayout (instance, numChannels))
        return juce::Result::fail ("the plug-in does not accept " + juce::String (numChannels) + " channel(s) in and out");

    // Set before prepareToPlay, so the plug-in already knows it runs offline while preparing.
    instance.setNonRealtime (true);
    instance.prepareToPlay (sampleRateHz, blockSize);
    return juce::Result::ok();
}

std::optional<int> askLatencySamples (juce::AudioPluginInstance& instance)
{
    // Only a VST3 client fills in the component; other formats leave it null, so the result is
    // empty.
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    ComponentFinder finder;
    instance.getExtensions (finder);

    if (finder.component == nullptr)
        return {};

    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    // A successful queryInterface adds a reference, which is dropped right after the latency is
    // read.
    if (finder.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk || processor == nullptr)
        return {};

    const auto latencySamples = (int) processor->getLatencySamples();
    processor->release();
    return juce::jmax (0, latencySamples);
}

// An unknown latency (-1) gets one 20 ms dispatch and then the host's value. A known one is polled
// every 2 ms until the host agrees or a second has passed; the unsigned millisecond difference
// stays correct across counter wraparound.
int waitForLatency (juce::AudioPluginInstance& instance)
{
    constexpr juce::uint32 maxWaitMs = 1000;
    const auto reported = askLatencySamples (instance).value_or (-1);
    const auto startMs = juce::Time::getMillisecondCounter();

    dispatchMessages (reported < 0 ? 20 : 1);

    while (reported >= 0 && instance.getLatencySamples() != reported && juce::Time::getMillisecondCounter() - startMs < maxWaitMs)
        dispatchMessages (2);

    return reported >= 0 ? reported : instance.getLatencySamples();
}

// Runs input plus compensation samples. With 1000 input samples, 300 compensated and blocks of
// 512, the blocks start at 0, 512 and 1024. They write 212 (300 dropped), then 512 (24 of silence
// fed) and then 276 (all silence), which is 1000 in total.
juce::Result process (juce::AudioPluginInstance& instance, const Stream& stream)
{
    const auto numChannels = stream.numChannels;
    const auto blockSize = stream.blockSize;
    const auto numSamples = stream.numInputSamples + stream.compensationSamples;
    const auto cannotRead = juce::Result::fail ("input could not be read");
    const auto cannotWrite = juce::Result::fail ("output could not be written");

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    auto lastProgressMs = juce::Time::getMillisecondCounter();

    for (juce::int64 start = 0; start < numSamples; start += blockSize)
    {
        const auto length = (int) juce::jmin ((juce::int64) blockSize, numSamples - start);
        const auto inputLength = (int) juce::jlimit ((juce::int64) 0, (juce::int64) length, stream.numInputSamples - start);
        // avoidReallocating keeps one allocation across blocks of varying length.
        block.setSize (numChannels, length, false, false, true);

        if (inputLength > 0)
        {
            // Shrinking first makes read see exactly inputLength samples; growing back with
            // keepExistingContent keeps them.
            block.setSize (numChannels, inputLength, false, false, true);

            if (! stream.read (block, start))
                return cannotRead;

            block.setSize (numChannels, length, true, false, true);
        }

        // Past the input comes silence, to push the compensated samples out.
        if (inputLength < length)
            for (int channel = 0; channel < numChannels; ++channel)
                block.clear (channel, inputLength, length - inputLength);

        // Cleared each block, so events the plug-in leaves in the buffer are not fed back in.
        midi.clear();
        instance.processBlock (block, midi);

        // Counts how much of this block still falls inside the compensated lead; from the block
        // after it, this is 0.
        const auto dropped = (int) juce::jlimit ((juce::int64) 0, (juce::int64) length, stream.compensationSamples - start);

        if (dropped < length && ! stream.write (block, dropped, length - dropped))
            return cannotWrite;

        // Progress is reported at most once per 50 ms, so the final fraction of 1.0 may never be
        // reported.
        if (stream.onProgress != nullptr && juce::Time::getMillisecondCounter() - lastProgressMs >= 50)
        {
            stream.onProgress ((double) (start + length) / (double) numSamples);
            lastProgressMs = juce::Time::getMillisecondCounter();
        }
    }

    return juce::Result::ok();
}

juce::Result render (juce::AudioPluginInstance& instance,
                     const juce::AudioBuffer<float>& input,
                     juce::AudioBuffer<float>& output,
                     double sampleRateHz,
                     int blockSize,
                     const std::function<void (double)>& onProgress,
                     bool compensateLatency)
{
    const auto numChannels = input.getNumChannels();

    if (const auto prepared = prepare (instance, numChannels, sampleRateHz, blockSize); prepared.failed())
        return prepared;

    const auto latencySamples = waitForLatency (instance);
    dispatchMessages (20);

    // The output is exactly as long as the input, whatever the plug-in's latency.
    output.setSize (numChannels, input.getNumSamples());
    int written = 0;

    Stream stream;
    stream.numChannels = numChannels;
    stream.blockSize = blockSize;
    stream.numInputSamples = input.getNumSamples();
    stream.compensationSamples = compensateLatency ? latencySamples : 0;
    // Copies the block's length from the same channel index of the input; the block has as many
    // channels as the input.
    stream.read = [&input] (juce::AudioBuffer<float>& block, juce::int64 start) {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, input, channel, (int) start, block.getNumSamples());

        return true;
    };
    stream.write = [&output, &written] (const juce::AudioBuffer<float>& block, int startInBlock, int length) {
        // Clamps to the room left, so the output never takes more samples than the input has;
        // written is where the next block lands.
        const auto kept = juce::jmin (length, output.getNumSamples() - written);

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            output.copyFrom (channel, written, block, channel, startInBlock, kept);

        written += kept;
        return true;
    };

    // A dispatch costs about a millisecond, so it only comes with the progress, every 50 ms.
    stream.onProgress = [&onProgress] (double fractionDone) {
        dispatchMessages (1);

        if (onProgress != nullptr)
            onProgress (fractionDone);
    };

    const auto processed = process (instance, stream);
    dispatchMessages (20);
    // Released even when processing failed, so the result is returned with the instance
    // unprepared.
    instance.releaseResources();
    return processed;
}
} // namespace PluginHost
