#include "PluginProcessor.h"

#include "editor/PluginEditor.h"

#include <cmath>
#include <limits>

namespace
{
/** Truncates toward zero; NaN becomes 0 and values beyond the int range saturate. */
int truncateToInt (float value) noexcept
{
    if (std::isnan (value))
        return 0;
    if (value >= (float) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= (float) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) value;
}

/** Truncates a choice's raw value and clamps it to the list's index range. */
int choiceIndex (float value, int numChoices) noexcept
{
    return juce::jlimit (0, numChoices - 1, truncateToInt (value));
}

template <typename T, size_t N>
T tableEntry (const T (&table)[N], float value) noexcept
{
    return table[choiceIndex (value, (int) N)];
}

bool isOn (float value) noexcept { return value > 0.5f; }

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

juce::NormalisableRange<float> floatRange (float start, float end, float interval, float skew)
{
    return { start, end, interval, skew, false };
}
} // namespace

RaspletAudioProcessor::RaspletAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    codecParam = apvts.getRawParameterValue (ParamIDs::codec);
    driveParam = apvts.getRawParameterValue (ParamIDs::drive);
    mixParam = apvts.getRawParameterValue (ParamIDs::mix);
    outputGainParam = apvts.getRawParameterValue (ParamIDs::outputGain);
    bypassParam = apvts.getRawParameterValue (ParamIDs::bypass);
    opusBitrateParam = apvts.getRawParameterValue (ParamIDs::opusBitrate);
    opusComplexityParam = apvts.getRawParameterValue (ParamIDs::opusComplexity);
    opusFrameSizeParam = apvts.getRawParameterValue (ParamIDs::opusFrameSize);
    opusBandwidthParam = apvts.getRawParameterValue (ParamIDs::opusBandwidth);
    vorbisQualityParam = apvts.getRawParameterValue (ParamIDs::vorbisQuality);
    vorbisLowpassParam = apvts.getRawParameterValue (ParamIDs::vorbisLowpass);
    vorbisIblockParam = apvts.getRawParameterValue (ParamIDs::vorbisIblock);
    speexModeParam = apvts.getRawParameterValue (ParamIDs::speexMode);
    speexQualityParam = apvts.getRawParameterValue (ParamIDs::speexQuality);
    speexComplexityParam = apvts.getRawParameterValue (ParamIDs::speexComplexity);
    codec2ModeParam = apvts.getRawParameterValue (ParamIDs::codec2Mode);
    mp3BitrateParam = apvts.getRawParameterValue (ParamIDs::mp3Bitrate);
    mp3LowpassParam = apvts.getRawParameterValue (ParamIDs::mp3Lowpass);
    mp3AthOffsetParam = apvts.getRawParameterValue (ParamIDs::mp3AthOffset);
    packetLossEnabledParam = apvts.getRawParameterValue (ParamIDs::packetLossEnabled);
    packetLossDensityParam = apvts.getRawParameterValue (ParamIDs::packetLossDensity);
    packetLossSyncEnabledParam = apvts.getRawParameterValue (ParamIDs::packetLossSyncEnabled);
    packetLossSyncRateParam = apvts.getRawParameterValue (ParamIDs::packetLossSyncRate);
}

RaspletAudioProcessor::~RaspletAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout RaspletAudioProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Int = juce::AudioParameterInt;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    using FloatAttributes = juce::AudioParameterFloatAttributes;

    auto id = [] (const juce::String& paramId) { return juce::ParameterID { paramId, 1 }; };
    auto label = [] (const char* unit) { return FloatAttributes().withLabel (unit); };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Choice> (id (ParamIDs::codec), "Codec", CodecParams::codecChoices, 0),
                std::make_unique<Float> (id (ParamIDs::drive), "Drive", floatRange (-12.0f, 36.0f, 0.01f, 1.0f), 0.0f, label ("dB")),
                std::make_unique<Float> (id (ParamIDs::mix), "Mix", floatRange (0.0f, 100.0f, 0.1f, 1.0f), 100.0f, label ("%")),
                std::make_unique<Float> (id (ParamIDs::outputGain), "Output", floatRange (-24.0f, 12.0f, 0.01f, 1.0f), 0.0f, label ("dB")),
                std::make_unique<Bool> (id (ParamIDs::bypass), "Bypass", false),
                std::make_unique<Float> (id (ParamIDs::opusBitrate), "Opus Bitrate", floatRange (500.0f, 128000.0f, 1.0f, 0.3f), 6000.0f, label ("bps")),
                std::make_unique<Int> (id (ParamIDs::opusComplexity), "Opus Complexity", 0, 10, 5),
                std::make_unique<Choice> (id (ParamIDs::opusFrameSize), "Opus Frame Size", CodecParams::frameSizeChoices, 3),
                std::make_unique<Choice> (id (ParamIDs::opusBandwidth), "Opus Bandwidth", CodecParams::bandwidthChoices, 0),
                std::make_unique<Float> (id (ParamIDs::vorbisQuality), "Vorbis Quality", floatRange (-0.1f, 1.0f, 0.001f, 1.0f), 0.1f),
                std::make_unique<Float> (id (ParamIDs::vorbisLowpass), "Vorbis Lowpass", floatRange (500.0f, 20000.0f, 1.0f, 0.4f), 5000.0f, label ("Hz")),
                std::make_unique<Float> (id (ParamIDs::vorbisIblock), "Vorbis Impulse Bias", floatRange (-15.0f, 0.0f, 0.01f, 1.0f), 0.0f),
                std::make_unique<Choice> (id (ParamIDs::speexMode), "Speex Mode", CodecParams::speexModeChoices, 0),
                std::make_unique<Int> (id (ParamIDs::speexQuality), "Speex Quality", 0, 10, 8),
                std::make_unique<Int> (id (ParamIDs::speexComplexity), "Speex Complexity", 0, 10, 3),
                std::make_unique<Choice> (id (ParamIDs::codec2Mode), "Codec2 Mode", CodecParams::codec2ModeChoices, 0),
                std::make_unique<Choice> (id (ParamIDs::mp3Bitrate), "MP3 Bitrate", CodecParams::mp3BitrateChoices, 6),
                std::make_unique<Float> (id (ParamIDs::mp3Lowpass), "MP3 Lowpass", floatRange (2000.0f, 20000.0f, 1.0f, 0.4f), 11000.0f, label ("Hz")),
                std::make_unique<Float> (id (ParamIDs::mp3AthOffset), "MP3 ATH Offset", floatRange (-30.0f, 20.0f, 0.1f, 1.0f), 0.0f, label ("dB")),
                std::make_unique<Bool> (id (ParamIDs::packetLossEnabled), "Packet Loss", false),
                std::make_unique<Float> (id (ParamIDs::packetLossDensity), "Loss Density", floatRange (0.0f, 100.0f, 0.1f, 1.0f), 20.0f, label ("%")),
                std::make_unique<Bool> (id (ParamIDs::packetLossSyncEnabled), "Loss Sync", false),
                std::make_unique<Choice> (id (ParamIDs::packetLossSyncRate), "Loss Sync Rate", CodecParams::packetLossSyncRateChoices, 2));
    return layout;
}

void RaspletAudioProcessor::pullParametersIntoEngine()
{
    engine.codecIndex.store (choiceIndex (codecParam->load(), CodecParams::codecChoices.size()));
    engine.driveDb.store (driveParam->load());
    engine.mix.store (mixParam->load() * 0.01f);
    engine.outputGainDb.store (outputGainParam->load());

    auto& opus = engine.opus;
    opus.bitrate.store (truncateToInt (opusBitrateParam->load()));
    opus.complexity.store (truncateToInt (opusComplexityParam->load()));
    opus.frameSizeAt48k.store (tableEntry (CodecParams::frameSizeSamplesAt48k, opusFrameSizeParam->load()));
    opus.bandwidth.store (tableEntry (CodecParams::bandwidthValues, opusBandwidthParam->load()));

    auto& vorbis = engine.vorbis;
    vorbis.quality.store (vorbisQualityParam->load());
    vorbis.lowpassHz.store (vorbisLowpassParam->load());
    vorbis.impulseBlockBias.store (vorbisIblockParam->load());

    auto& speex = engine.speex;
    speex.modeIndex.store (choiceIndex (speexModeParam->load(), CodecParams::speexModeChoices.size()));
    speex.quality.store (truncateToInt (speexQualityParam->load()));
    speex.complexity.store (truncateToInt (speexComplexityParam->load()));

    engine.codec2.mode.store (tableEntry (CodecParams::codec2ModeValues, codec2ModeParam->load()));

    auto& mp3 = engine.mp3;
    mp3.bitrateKbps.store (tableEntry (CodecParams::mp3BitrateValues, mp3BitrateParam->load()));
    mp3.lowpassHz.store (mp3LowpassParam->load());
    mp3.athOffsetDb.store (mp3AthOffsetParam->load());

    auto& loss = engine.packetLoss;
    loss.enabled.store (isOn (packetLossEnabledParam->load()));
    loss.density.store (juce::jlimit (0.0f, 100.0f, packetLossDensityParam->load()) * 0.01f);
    loss.syncEnabled.store (isOn (packetLossSyncEnabledParam->load()));
    loss.syncRateIndex.store (choiceIndex (packetLossSyncRateParam->load(), CodecParams::packetLossSyncRateChoices.size()));
}

const juce::String RaspletAudioProcessor::getName() const { return "Rasplet"; }

void RaspletAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    engine.prepare (sampleRate, samplesPerBlock, numChannels);
    pullParametersIntoEngine();
    setLatencySamples (engine.getLatencySamples());
}

void RaspletAudioProcessor::releaseResources() { engine.reset(); }

void RaspletAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    pullParametersIntoEngine();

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

    engine.packetLoss.setPpqPosition (currentPpq);

    const auto latency = engine.getLatencySamples();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    if (bypassParam->load() > 0.5f)
        return;

    engine.process (buffer);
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
