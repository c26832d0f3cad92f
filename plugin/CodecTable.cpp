/*
 * Builds one table that describes every codec: its menu text and section, accent colour,
 * description, parameter specs, editor slots and a factory for its stage, and offers lookups over
 * it by menu text and parameter ID. The ParameterSpec factories all fill one description through
 * number and then set the kind, and createParameter turns a description into the matching JUCE
 * host parameter. CodecDescriptor turns a list of ID and value pairs into a CodecSettings ordered
 * as the stage reads it, starting from the parameter defaults.
 */
#include "CodecTable.h"

#include "codecs/AacCodec.h"
#include "codecs/AdpcmCodec.h"
#include "codecs/AmrNbCodec.h"
#include "codecs/AmrWbCodec.h"
#include "codecs/AptxCodec.h"
#include "codecs/Codec2Codec.h"
#include "codecs/G711Codec.h"
#include "codecs/G722Codec.h"
#include "codecs/GsmCodec.h"
#include "codecs/Lc3Codec.h"
#include "codecs/Mp3Codec.h"
#include "codecs/OpusCodec.h"
#include "codecs/SbcCodec.h"
#include "codecs/SpeexCodec.h"
#include "codecs/VorbisCodec.h"

namespace
{
// The arguments are captured by value, so every call of the returned function constructs a fresh,
// independent stage; G.711 passes its law this way, while the other rows pass nothing.
template <typename Stage, typename... Args>
std::function<std::unique_ptr<CodecStage>()> make (Args... args)
{
    return [args...] { return std::make_unique<Stage> (args...); };
}
} // namespace

// A function-local static, built once on the first call and returned by reference afterwards, so
// the pointers findCodec hands out stay valid. Rows with no parameters also have no knob or menu
// slots.
const std::vector<CodecDescriptor>& codecTable()
{
    // Menu text, menu section, accent colour, description, parameters, knob slots, menu slots, stage.
    static const std::vector<CodecDescriptor> table {
        { "Opus", "Streaming", 0xFF00E5FF, "real-time libopus round trip - crank the bitrate down and the frame size up", OpusCodec::parameters(), { { "opusBitrate", "Bitrate" }, { "opusComplexity", "Complexity" } }, { { "opusFrameSize", "Frame Size" }, { "opusBandwidth", "Bandwidth" } }, make<OpusCodec>() },
        { "Vorbis", "Streaming", 0xFFB28DFF, "real-time libvorbis round trip - quality, lowpass, and impulse-block bias all live-tunable", VorbisCodec::parameters(), { { "vorbisQuality", "Quality" }, { "vorbisLowpass", "Lowpass" }, { "vorbisIblock", "Impulse Bias" } }, {}, make<VorbisCodec>() },
        { "MP3", "Streaming", 0xFFFF5D5D, "LAME encode into a live libmpg123 decode - the sound of a bad rip", Mp3Codec::parameters(), { { "mp3Lowpass", "Lowpass" }, { "mp3AthOffset", "ATH Offset" } }, { { "mp3Bitrate", "Bitrate" } }, make<Mp3Codec>() },
        { "Speex", "Speech", 0xFF5DE6C2, "libspeex, built for telephony - narrowband crunch to ultra-wideband clarity", SpeexCodec::parameters(), { { "speexQuality", "Quality" }, { "speexComplexity", "Complexity" } }, { { "speexMode", "Mode" } }, make<SpeexCodec>() },
        { "Codec2", "Speech", 0xFFFF9D3D, "libcodec2's discrete ultra-low-bitrate modes - the most extreme, robotic option here", Codec2Codec::parameters(), {}, { { "codec2Mode", "Mode" } }, make<Codec2Codec>() },
        { "G.711 mu-law", "Classic", 0xFFFFB020, "ITU-T G.711 mu-law companding - classic North American telephone crunch", {}, {}, {}, make<G711Codec> (G711Law::MuLaw) },
        { "G.711 A-law", "Classic", 0xFFFF3D9A, "ITU-T G.711 A-law companding - the European telephone network's flavour of grit", {}, {}, {}, make<G711Codec> (G711Law::ALaw) },
        { "IMA ADPCM", "Classic", 0xFF7CFF6B, "IMA ADPCM 4-bit differential coding - warbly, gritty, unmistakably 90s multimedia", {}, {}, {}, make<AdpcmCodec>() },
        { "AAC", "Streaming", 0xFF4F8CFF, "libavcodec's AAC-LC round trip - starve the bitrate for swirly, underwater highs", AacCodec::parameters(), { { "aacBitrate", "Bitrate" } }, { { "aacLowpass", "Lowpass" } }, make<AacCodec>() },
        { "SBC", "Bluetooth", 0xFFF2E94E, "libsbc, what every A2DP headset speaks - drop the bitpool for cheap-earbud smear", SbcCodec::parameters(), { { "sbcBitpool", "Bitpool" }, { "sbcBlocks", "Blocks" }, { "sbcChannelMode", "Channel Mode" } }, { { "sbcSubbands", "Subbands" }, { "sbcAllocation", "Allocation" } }, make<SbcCodec>() },
        { "aptX", "Bluetooth", 0xFFE55CFF, "libfreeaptx aptX and aptX HD - fixed-rate subband ADPCM, grit just under the hiss", AptxCodec::parameters(), {}, { { "aptxVariant", "Variant" } }, make<AptxCodec>() },
        { "LC3", "Bluetooth", 0xFFB8F53D, "liblc3, the LE Audio codec - short frames, bitrate per channel down to 16 kbit/s", Lc3Codec::parameters(), { { "lc3Bitrate", "Bitrate" } }, { { "lc3FrameDuration", "Frame" } }, make<Lc3Codec>() },
        { "AMR-NB", "Phone", 0xFF7A6CFF, "opencore AMR narrowband, the mobile call's codec - 12.2 kbps down to a 4.75 kbps warble", AmrNbCodec::parameters(), {}, { { "amrnbMode", "Mode" } }, make<AmrNbCodec>() },
        { "AMR-WB", "Phone", 0xFFD9B38C, "AMR wideband at 16 kHz - the clearer mobile call, from a 6.6 kbps smear to 23.85 kbps", AmrWbCodec::parameters(), {}, { { "amrwbMode", "Mode" } }, make<AmrWbCodec>() },
        { "GSM", "Phone", 0xFFC8CCD8, "libgsm 06.10 full rate at 13 kbps - the buzzy, boxy sound of an early digital mobile", {}, {}, {}, make<GsmCodec>() },
        { "G.722", "Phone", 0xFF8FD8FF, "ITU-T G.722 sub-band ADPCM at 16 kHz - the crisp, slightly hissy desk phone and VoIP call", G722Codec::parameters(), {}, { { "g722Bitrate", "Bitrate" } }, make<G722Codec>() },
    };

    return table;
}

// The array's order is the table's, so a name's index here is the codec's stored index.
juce::StringArray codecNames()
{
    juce::StringArray names;
    for (const auto& codec : codecTable())
        names.add (codec.name);
    return names;
}

// A linear scan with an exact, case-sensitive comparison of the menu text; the first matching row
// wins.
const CodecDescriptor* findCodec (const juce::String& name)
{
    for (const auto& codec : codecTable())
        if (codec.name == name)
            return &codec;
    return nullptr;
}

// Parameters left out of the list keep their defaults. A repeated ID overwrites the earlier value,
// and values are stored as given, without clamping to the parameter's range.
CodecSettings CodecDescriptor::settingsWith (const std::vector<std::pair<juce::String, float>>& values) const
{
    auto settings = defaultSettings();
    for (const auto& [id, value] : values)
        if (const auto index = indexOfParameter (id); index >= 0)
            settings[(size_t) index] = value;
    return settings;
}

// Only the first parameters.size() slots are written, in table order; any further slots keep what
// CodecSettings {} gave them.
CodecSettings CodecDescriptor::defaultSettings() const
{
    CodecSettings settings {};
    for (size_t i = 0; i < parameters.size(); ++i)
        settings[i] = parameters[i].defaultValue;
    return settings;
}

// Returns the first matching position. For example, in the Opus row, whose first parameter spec
// carries the ID opusBitrate, that ID returns 0 and an unknown ID returns -1.
int CodecDescriptor::indexOfParameter (const juce::String& parameterId) const
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].id == parameterId)
            return (int) i;
    return -1;
}

// The general factory; integer, choice and toggle are all built through it and then only change
// the kind, plus the texts for a choice.
ParameterSpec ParameterSpec::number (juce::String id, juce::String name, float minimum, float maximum, float interval,
                                     float skew, float defaultValue, juce::String unit)
{
    ParameterSpec spec;
    spec.id = std::move (id);
    spec.name = std::move (name);
    spec.kind = Kind::number;
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.interval = interval;
    spec.skew = skew;
    spec.defaultValue = defaultValue;
    spec.unit = std::move (unit);
    return spec;
}

ParameterSpec ParameterSpec::integer (juce::String id, juce::String name, int minimum, int maximum, int defaultValue)
{
    // Integers step by 1 with no skew and carry no unit.
    auto spec = number (std::move (id), std::move (name), (float) minimum, (float) maximum, 1.0f, 1.0f, (float) defaultValue);
    spec.kind = Kind::integer;
    return spec;
}

ParameterSpec ParameterSpec::choice (juce::String id, juce::String name, juce::StringArray choices, int defaultIndex)
{
    // A choice is stored as its index, so three texts give a range from 0 to 2 with the default
    // index as the default value.
    auto spec = number (std::move (id), std::move (name), 0.0f, (float) (choices.size() - 1), 1.0f, 1.0f, (float) defaultIndex);
    spec.kind = Kind::choice;
    spec.choices = std::move (choices);
    return spec;
}

ParameterSpec ParameterSpec::toggle (juce::String id, juce::String name, bool defaultValue)
{
    // A switch is a 0 to 1 range stepping by 1, so it can only hold 0 or 1.
    auto spec = number (std::move (id), std::move (name), 0.0f, 1.0f, 1.0f, 1.0f, defaultValue ? 1.0f : 0.0f);
    spec.kind = Kind::toggle;
    return spec;
}

std::unique_ptr<juce::RangedAudioParameter> ParameterSpec::createParameter() const
{
    // The id also serves as the saved key, so the ID text must stay as it is in every version of
    // the parameter.
    const juce::ParameterID parameterId { id, 1 };

    // The number kind leaves the switch, so every kind reaches a return, with numbers built after
    // it.
    switch (kind)
    {
        case Kind::integer:
            return std::make_unique<juce::AudioParameterInt> (parameterId, name, (int) minimum, (int) maximum, (int) defaultValue);
        case Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (parameterId, name, choices, (int) defaultValue);
        case Kind::toggle:
            // The float default is compared with 0.5 rather than 1, so any value above a half
            // counts as on.
            return std::make_unique<juce::AudioParameterBool> (parameterId, name, defaultValue > 0.5f);
        case Kind::number:
            break;
    }

    // Only numbers take interval, skew and unit; the false asks JUCE for an ordinary,
    // non-symmetric skew.
    return std::make_unique<juce::AudioParameterFloat> (parameterId, name,
                                                        juce::NormalisableRange<float> { minimum, maximum, interval, skew, false },
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}
