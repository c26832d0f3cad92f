/*
 * Tests how the processor's parameter tree is turned into engine settings, and how the tree is
 * laid out for hosts. readSettings starts from EngineSettings::defaults and lets
 * EngineSettingsReader overwrite it from the tree's raw atomics. Each codec's Settings::from then
 * decodes that codec's slot of the generic per-codec settings. The mapping tests write raw values
 * straight into the atomics, including out-of-range and NaN values, and trace how each one is
 * truncated, clamped, scaled or copied. The layout tests check parameter order against the
 * released table, the per-codec groups and the skewed ranges.
 */
#include "ExpectedPluginView.h"
#include "ProcessorFixture.h"
#include "StageHelpers.h"
#include "codecs/Codec2Codec.h"
#include "codecs/Mp3Codec.h"
#include "codecs/OpusCodec.h"
#include "codecs/SpeexCodec.h"
#include "codecs/VorbisCodec.h"

#include <functional>

using testhelpers::parameterValues;

namespace
{
/** What the processor hands the engine with the parameters as they stand. */
EngineSettings readSettings (RaspletAudioProcessor& processor)
{
    // Starting from the defaults means any field the reader leaves alone keeps its default value,
    // which the first test compares directly.
    auto settings = EngineSettings::defaults();
    EngineSettingsReader (processor.apvts).read (settings);
    return settings;
}

const CodecSettings& settingsOf (const EngineSettings& settings, const char* codecName)
{
    // The codec's index from the test helper selects its entry in the per-codec settings array.
    return settings.codecs[(size_t) testhelpers::codecIndex (codecName)];
}
} // namespace

TEST (ParameterMapping, FreshProcessorMapsDefaultsIntoEngine)
{
    RaspletAudioProcessor processor;
    const auto settings = readSettings (processor);

    // A fresh processor maps to codec index 0, 0 dB drive and output gain, and a fully wet mix.
    EXPECT_EQ (settings.codecIndex, 0);
    EXPECT_FLOAT_EQ (settings.driveDb, 0.0f);
    EXPECT_FLOAT_EQ (settings.mix, 1.0f);
    EXPECT_FLOAT_EQ (settings.outputGainDb, 0.0f);

    const auto opus = OpusCodec::Settings::from (settingsOf (settings, "Opus"));
    EXPECT_EQ (opus.bitrate, 6000);
    EXPECT_EQ (opus.complexity, 5);
    EXPECT_EQ (opus.frameSizeAt48k, 960);
    // Bandwidth −1000 is also what a raw bandwidth value of 0 maps to in the table below.
    EXPECT_EQ (opus.bandwidth, -1000);
    const auto vorbis = VorbisCodec::Settings::from (settingsOf (settings, "Vorbis"));
    EXPECT_FLOAT_EQ (vorbis.quality, 0.1f);
    EXPECT_FLOAT_EQ (vorbis.lowpassHz, 5000.0f);
    EXPECT_FLOAT_EQ (vorbis.impulseBlockBias, 0.0f);
    const auto mp3 = Mp3Codec::Settings::from (settingsOf (settings, "MP3"));
    EXPECT_EQ (mp3.bitrateKbps, 96);
    EXPECT_FLOAT_EQ (mp3.lowpassHz, 11000.0f);
    EXPECT_FLOAT_EQ (mp3.athOffsetDb, 0.0f);
    const auto speex = SpeexCodec::Settings::from (settingsOf (settings, "Speex"));
    EXPECT_EQ (speex.modeIndex, 0);
    EXPECT_EQ (speex.quality, 8);
    EXPECT_EQ (speex.complexity, 3);
    EXPECT_EQ (Codec2Codec::Settings::from (settingsOf (settings, "Codec2")).mode, 0);

    // Loss starts off, with density 0.2, sync off and sync rate index 2.
    EXPECT_FALSE (settings.loss.enabled);
    EXPECT_FLOAT_EQ (settings.loss.density, 0.2f);
    EXPECT_FALSE (settings.loss.syncEnabled);
    EXPECT_EQ (settings.loss.syncRateIndex, 2);

    // The defaults the engine starts from before any parameter is read are the same.
    const auto defaults = EngineSettings::defaults();
    // A processor that never reads its parameters therefore runs the same codec settings, mix and
    // loss density as a freshly read one.
    EXPECT_EQ (defaults.codecs, settings.codecs);
    EXPECT_FLOAT_EQ (defaults.mix, settings.mix);
    EXPECT_FLOAT_EQ (defaults.loss.density, settings.loss.density);
}

TEST (ParameterMapping, RawValuesAreTruncatedAndClampedIntoTheEngine)
{
    // Raw values are written straight into the tree's atomics, as a host or a restored state
    // could leave them, including values outside each parameter's range.
    struct Case
    {
        // Parameter ID whose atomic is overwritten.
        const char* id;
        // Raw value in the parameter's own units: percent for mix and density, an index for
        // choices.
        float raw;
        // Returns the mapped field as a float, so one table can cover ints, bools and floats.
        std::function<float (const EngineSettings&)> read;
        float expected;
    };

    auto codec = [] (const EngineSettings& e) { return (float) e.codecIndex; };
    auto mix = [] (const EngineSettings& e) { return e.mix; };
    auto density = [] (const EngineSettings& e) { return e.loss.density; };
    auto enabled = [] (const EngineSettings& e) { return e.loss.enabled ? 1.0f : 0.0f; };
    auto sync = [] (const EngineSettings& e) { return e.loss.syncEnabled ? 1.0f : 0.0f; };
    auto syncRate = [] (const EngineSettings& e) { return (float) e.loss.syncRateIndex; };
    // Each codec lambda decodes the whole codec Settings. The field lambdas below copy it with [=]
    // and pick out one member.
    auto opus = [] (const EngineSettings& e) { return OpusCodec::Settings::from (settingsOf (e, "Opus")); };
    auto opusBitrate = [=] (const EngineSettings& e) { return (float) opus (e).bitrate; };
    auto opusFrame = [=] (const EngineSettings& e) { return (float) opus (e).frameSizeAt48k; };
    auto opusBandwidth = [=] (const EngineSettings& e) { return (float) opus (e).bandwidth; };
    auto vorbis = [] (const EngineSettings& e) { return VorbisCodec::Settings::from (settingsOf (e, "Vorbis")); };
    auto vorbisQuality = [=] (const EngineSettings& e) { return vorbis (e).quality; };
    auto vorbisLowpass = [=] (const EngineSettings& e) { return vorbis (e).lowpassHz; };
    auto vorbisBias = [=] (const EngineSettings& e) { return vorbis (e).impulseBlockBias; };
    auto mp3 = [] (const EngineSettings& e) { return Mp3Codec::Settings::from (settingsOf (e, "MP3")); };
    auto mp3Bitrate = [=] (const EngineSettings& e) { return (float) mp3 (e).bitrateKbps; };
    auto mp3Lowpass = [=] (const EngineSettings& e) { return mp3 (e).lowpassHz; };
    auto mp3Ath = [=] (const EngineSettings& e) { return mp3 (e).athOffsetDb; };
    auto speex = [] (const EngineSettings& e) { return SpeexCodec::Settings::from (settingsOf (e, "Speex")); };
    auto speexMode = [=] (const EngineSettings& e) { return (float) speex (e).modeIndex; };
    auto speexQuality = [=] (const EngineSettings& e) { return (float) speex (e).quality; };
    auto speexComplexity = [=] (const EngineSettings& e) { return (float) speex (e).complexity; };
    auto codec2Mode = [] (const EngineSettings& e) { return (float) Codec2Codec::Settings::from (settingsOf (e, "Codec2")).mode; };
    // Highest valid codec index, codecNames().size() − 1, which is the clamp limit for a codec
    // value that is too large.
    const auto lastCodec = (float) (codecNames().size() - 1);

    // Choice indices truncate toward zero and then clamp: codec 2.9 gives 2, 1000 gives the last
    // codec, and −3, −0.5 and NaN give 0. Percentages are divided by 100: mix 150 gives 1.5
    // unclamped, while density 150 clamps to 1.0 and −5 to 0. Booleans need more than 0.5, so 0.5
    // is off and 0.51 is on. Opus frame index 2.9 gives 480, 9 clamps to 2880 and −1 to 120.
    // Codec2 choices 6 and 9 both give mode 8.
    const Case cases[] = {
        { "codec", 2.9f, codec, 2.0f },
        { "codec", 7.0f, codec, 7.0f },
        { "codec", 1000.0f, codec, lastCodec },
        { "codec", -3.0f, codec, 0.0f },
        { "codec", -0.5f, codec, 0.0f },
        { "mix", 150.0f, mix, 1.5f },
        { "mix", 37.5f, mix, 0.375f },
        { "packetLossDensity", 150.0f, density, 1.0f },
        { "packetLossDensity", -5.0f, density, 0.0f },
        { "packetLossDensity", 37.5f, density, 0.375f },
        { "packetLossEnabled", 0.5f, enabled, 0.0f },
        { "packetLossEnabled", 0.51f, enabled, 1.0f },
        { "packetLossSyncEnabled", 0.5f, sync, 0.0f },
        { "packetLossSyncEnabled", 1.0f, sync, 1.0f },
        { "packetLossSyncRate", 6.7f, syncRate, 6.0f },
        { "packetLossSyncRate", 40.0f, syncRate, 6.0f },
        { "packetLossSyncRate", -1.0f, syncRate, 0.0f },
        { "codec", std::numeric_limits<float>::quiet_NaN(), codec, 0.0f },
        { "opusBitrate", 512.9f, opusBitrate, 512.0f },
        { "opusFrameSize", 2.9f, opusFrame, 480.0f },
        { "opusFrameSize", 9.0f, opusFrame, 2880.0f },
        { "opusFrameSize", -1.0f, opusFrame, 120.0f },
        { "opusBandwidth", 5.5f, opusBandwidth, 1105.0f },
        { "opusBandwidth", 0.0f, opusBandwidth, -1000.0f },
        // The Vorbis and MP3 settings are copied; their stages limit and quantise them.
        { "vorbisQuality", 0.309f, vorbisQuality, 0.309f },
        { "vorbisLowpass", 100.0f, vorbisLowpass, 100.0f },
        { "vorbisIblock", -20.25f, vorbisBias, -20.25f },
        { "mp3Bitrate", 6.9f, mp3Bitrate, 96.0f },
        { "mp3Bitrate", 20.0f, mp3Bitrate, 320.0f },
        { "mp3Bitrate", -1.0f, mp3Bitrate, 32.0f },
        { "mp3Lowpass", 11130.0f, mp3Lowpass, 11130.0f },
        { "mp3AthOffset", -2.5f, mp3Ath, -2.5f },
        { "speexMode", 2.9f, speexMode, 2.0f },
        { "speexMode", 5.0f, speexMode, 2.0f },
        { "speexMode", -1.0f, speexMode, 0.0f },
        // Quality and complexity are limited by the stage where they are used, not here.
        { "speexQuality", 12.7f, speexQuality, 12.0f },
        { "speexComplexity", -3.0f, speexComplexity, -3.0f },
        { "codec2Mode", 2.9f, codec2Mode, 2.0f },
        { "codec2Mode", 6.0f, codec2Mode, 8.0f },
        { "codec2Mode", 9.0f, codec2Mode, 8.0f },
        { "codec2Mode", -1.0f, codec2Mode, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The trace names the failing case, since every case shares one EXPECT.
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.raw));
        // A fresh processor for each case keeps one raw write out of the next case; every other
        // parameter stays at its default.
        RaspletAudioProcessor processor;
        // Storing to the atomic bypasses the parameter's range and normalisation, so the reader
        // sees the raw value exactly as given.
        processor.apvts.getRawParameterValue (c.id)->store (c.raw);
        EXPECT_FLOAT_EQ (c.read (readSettings (processor)), c.expected);
    }
}

TEST (ParameterMapping, DriveAndOutputAreCopiedUnchanged)
{
    RaspletAudioProcessor processor;
    // −150.25 dB and 7.5 dB must come back unchanged, so the reader neither clamps nor quantises
    // drive and output gain.
    processor.apvts.getRawParameterValue ("drive")->store (-150.25f);
    processor.apvts.getRawParameterValue ("outputGain")->store (7.5f);
    const auto settings = readSettings (processor);
    EXPECT_FLOAT_EQ (settings.driveDb, -150.25f);
    EXPECT_FLOAT_EQ (settings.outputGainDb, 7.5f);
}

TEST (ParameterLayout, ReleasedParametersComeFirstAndNewOnesFollowInTableOrder)
{
    RaspletAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // The number of leading positions that are checked against the released table.
    const auto numReleased = (int) std::size (expected::parameters);

    // Parameters added since the first release, after all the released ones: the listening
    // switch, then every codec parameter that release lacked, in table order.
    std::vector<const ParameterSpec*> added { Parameters::findSpec ("monitor") };
    // A codec parameter counts as added when no released row has its ID. Codecs are walked in
    // codecTable order, and their parameters in declaration order.
    for (const auto& codec : codecTable())
        for (const auto& spec : codec.parameters)
            if (std::none_of (std::begin (expected::parameters), std::end (expected::parameters),
                              [&] (const auto& row) { return spec.id == row.id; }))
                added.push_back (&spec);

    // The total must equal released plus added, which rules out parameters that are missing, extra
    // or counted twice.
    ASSERT_EQ (parameters.size(), numReleased + (int) added.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Every parameter must be a RangedAudioParameter, automatable, with version hint 1.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getVersionHint(), 1);

        if (i < numReleased)
        {
            const auto& row = expected::parameters[i];
            SCOPED_TRACE (row.id);
            EXPECT_EQ (parameter->paramID, row.id);
            EXPECT_EQ (parameter->getName (100), row.name);
            // Released parameters are also matched on their visible text: name up to 100
            // characters, default value as text, and label.
            EXPECT_EQ (parameter->getCurrentValueAsText(), row.defaultText);
            EXPECT_EQ (parameter->getLabel(), row.label);
        }
        else
        {
            const auto& spec = *added[(size_t) (i - numReleased)];
            SCOPED_TRACE (spec.id);
            EXPECT_EQ (parameter->paramID, spec.id);
            EXPECT_EQ (parameter->getName (100), spec.name);
            // For an added parameter, the normalised default converted back to its real range must
            // equal the spec's default value.
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), spec.defaultValue);
        }
    }
}

TEST (ParameterLayout, EachCodecsParametersFormOneGroupNamedAfterIt)
{
    RaspletAudioProcessor processor;
    const auto& tree = processor.getParameterTree();

    for (const auto& codec : codecTable())
    {
        SCOPED_TRACE (codec.name);
        const juce::AudioProcessorParameterGroup* found = nullptr;
        // Only direct subgroups are searched, and found ends up as the last one with the codec's
        // name.
        for (const auto* group : tree.getSubgroups (false))
            if (group->getName() == codec.name)
                found = group;

        // A codec without parameters must get no group at all.
        if (codec.parameters.empty())
        {
            EXPECT_EQ (found, nullptr);
            continue;
        }

        ASSERT_NE (found, nullptr);
        const auto members = found->getParameters (false);
        // Group members must match the codec's parameter list in both count and order.
        ASSERT_EQ (members.size(), (int) codec.parameters.size());
        for (size_t i = 0; i < codec.parameters.size(); ++i)
            EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (members[(int) i])->paramID, codec.parameters[i].id);
    }
}

TEST (ParameterLayout, SkewedRangesGiveTheLowerEndMoreTravel)
{
    RaspletAudioProcessor processor;

    struct Case
    {
        const char* id;
        // A reference value per parameter; the check below compares against half of it.
        float arithmeticMiddle;
    };
    // With a skew below 1 the control's midpoint sits well below the arithmetic middle.
    for (auto c : { Case { "opusBitrate", 64250.0f }, Case { "vorbisLowpass", 10250.0f }, Case { "mp3Lowpass", 11000.0f } })
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.apvts.getParameter (c.id);
        // The real value at half travel must lie below half the given middle. For opusBitrate that
        // means below 64250 × 0.5 = 32125.
        EXPECT_LT (parameter->convertFrom0to1 (0.5f), c.arithmeticMiddle * 0.5f);
    }
}
