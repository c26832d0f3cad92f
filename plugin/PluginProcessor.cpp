#include "PluginProcessor.h"

#include "editor/PluginEditor.h"

#include <cmath>
#include <limits>

namespace
{
/** The saved state is two levels deep (the tree and its parameters). */
constexpr int deepestStateNesting = 16;

/**
    Whether the XML inside a state written by copyXmlToBinary opens more than maximumDepth elements
    inside each other. JUCE's XML parser recurses once per level, so a damaged or hostile state
    nested many thousands deep would overflow the stack before anything could reject it. Quoted
    attribute values are skipped; comments and declarations do not nest.
*/
bool stateNestsDeeperThan (const void* data, int sizeInBytes, int maximumDepth)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::jmin ((juce::int64) sizeInBytes - 8, (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4));
    const auto* text = bytes + 8;
    int depth = 0;

    for (juce::int64 i = 0; i < length; ++i)
    {
        if (text[i] != '<' || i + 1 >= length)
            continue;

        const auto next = text[i + 1];

        if (next == '/')
        {
            depth = juce::jmax (0, depth - 1);
            continue;
        }

        char quote = 0;
        auto j = i + 1;

        for (; j < length; ++j)
        {
            const auto c = text[j];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if ((c == '"' || c == '\'') && next != '!' && next != '?')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        const auto opensElement = next != '!' && next != '?' && j < length && text[j - 1] != '/';

        if (opensElement && ++depth > maximumDepth)
            return true;

        i = j;
    }

    return false;
}

} // namespace

RaspletAudioProcessor::RaspletAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

RaspletAudioProcessor::~RaspletAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout RaspletAudioProcessor::createParameterLayout()
{
    return Parameters::createLayout();
}

const juce::String RaspletAudioProcessor::getName() const { return "Rasplet"; }

void RaspletAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    settingsReader.read (settings);
    engine.setBypassed (settingsReader.isBypassed());
    engine.setNonRealtime (isNonRealtime());
    engine.prepare (sampleRate, samplesPerBlock, numChannels, settings);
    setLatencySamples (engine.getLatencySamples());
}

void RaspletAudioProcessor::releaseResources() { engine.reset(); }

void RaspletAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void RaspletAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void RaspletAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    settingsReader.read (settings);
    engine.setSettings (settings);
    engine.setNonRealtime (isNonRealtime());
    engine.setBypassed (hostBypassed || settingsReader.isBypassed());

    auto tempoBpm = 120.0;
    bool hostGavePosition = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            tempoBpm = position->getBpm().orFallback (120.0);

            if (const auto ppq = position->getPpqPosition())
            {
                currentPpq = *ppq;
                hostGavePosition = true;
            }
        }
    }

    if (! hostGavePosition && getSampleRate() > 0.0)
        currentPpq += (double) buffer.getNumSamples() / getSampleRate() * (tempoBpm / 60.0);

    engine.setPpqPosition (currentPpq);
    engine.process (buffer);

    // Told as soon as the block in which a new stage took over is done.
    const auto latency = engine.getLatencySamples();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

double RaspletAudioProcessor::getTailLengthSeconds() const { return 0.0; }

bool RaspletAudioProcessor::acceptsMidi() const { return false; }
bool RaspletAudioProcessor::producesMidi() const { return false; }
bool RaspletAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* RaspletAudioProcessor::createEditor()
{
    return new RaspletAudioProcessorEditor (*this);
}

bool RaspletAudioProcessor::hasEditor() const { return true; }

int RaspletAudioProcessor::getNumPrograms() { return 1; }
int RaspletAudioProcessor::getCurrentProgram() { return 0; }
void RaspletAudioProcessor::setCurrentProgram (int) {}

// Hosts list programs by name, and validators reject an unnamed one.
const juce::String RaspletAudioProcessor::getProgramName (int) { return "Default"; }

void RaspletAudioProcessor::changeProgramName (int, const juce::String&) {}

void RaspletAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void RaspletAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (stateNestsDeeperThan (data, sizeInBytes, deepestStateNesting))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Only this plug-in's parameters are taken, one entry each, with a value its range allows:
    // unknown entries, repeats and damaged values never reach the tree, so the next save writes
    // exactly the settings in use. The root is taken under the tree's own type whatever its case.
    const auto incoming = juce::ValueTree::fromXml (*xml);
    juce::ValueTree restored { apvts.state.getType() };

    for (const auto& current : apvts.state)
    {
        const auto id = current.getProperty ("id").toString();
        auto* parameter = apvts.getParameter (id);

        if (parameter == nullptr)
            continue;

        // The last entry for an ID wins, as it does inside the parameter tree.
        juce::ValueTree entry;
        for (const auto& child : incoming)
            if (child.getProperty ("id").toString() == id)
                entry = child;

        // A parameter the state leaves out keeps its setting.
        auto value = apvts.getRawParameterValue (id)->load();

        if (entry.isValid())
        {
            // JUCE reads "nan" and "inf" as numbers and its ranges pass NaN through, so a value
            // that is not a finite number gives the default, as a missing value does.
            const auto saved = (double) entry.getProperty ("value", std::numeric_limits<double>::quiet_NaN());
            const auto& range = parameter->getNormalisableRange();
            value = std::isfinite (saved) ? parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) juce::jlimit ((double) range.start, (double) range.end, saved)))
                                          : parameter->convertFrom0to1 (parameter->getDefaultValue());
        }

        restored.appendChild (juce::ValueTree { "PARAM", { { "id", id }, { "value", value } } }, nullptr);
    }

    apvts.replaceState (restored);
}

bool RaspletAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new RaspletAudioProcessor();
}
