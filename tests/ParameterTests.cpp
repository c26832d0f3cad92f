#include "ExpectedPluginView.h"
#include "ProcessorFixture.h"

#include <functional>

using testhelpers::parameterValues;

TEST (ParameterMapping, FreshProcessorMapsDefaultsIntoEngine)
{
    RaspletAudioProcessor processor;
    processor.pullParametersIntoEngine();
    const auto& engine = processor.engine;

    EXPECT_EQ (engine.codecIndex.load(), 0);
    EXPECT_FLOAT_EQ (engine.driveDb.load(), 0.0f);
    EXPECT_FLOAT_EQ (engine.mix.load(), 1.0f);
    EXPECT_FLOAT_EQ (engine.outputGainDb.load(), 0.0f);
    EXPECT_EQ (engine.opus.bitrate.load(), 6000);
    EXPECT_EQ (engine.opus.complexity.load(), 5);
    EXPECT_EQ (engine.opus.frameSizeAt48k.load(), 960);
    EXPECT_EQ (engine.opus.bandwidth.load(), -1000);
    EXPECT_FLOAT_EQ (engine.vorbis.quality.load(), 0.1f);
    EXPECT_FLOAT_EQ (engine.vorbis.lowpassHz.load(), 5000.0f);
    EXPECT_FLOAT_EQ (engine.vorbis.impulseBlockBias.load(), 0.0f);
    EXPECT_EQ (engine.mp3.bitrateKbps.load(), 96);
    EXPECT_FLOAT_EQ (engine.mp3.lowpassHz.load(), 11000.0f);
    EXPECT_FLOAT_EQ (engine.mp3.athOffsetDb.load(), 0.0f);
    EXPECT_EQ (engine.speex.modeIndex.load(), 0);
    EXPECT_EQ (engine.speex.quality.load(), 8);
    EXPECT_EQ (engine.speex.complexity.load(), 3);
    EXPECT_EQ (engine.codec2.mode.load(), 0);
    EXPECT_FALSE (engine.packetLoss.enabled.load());
    EXPECT_FLOAT_EQ (engine.packetLoss.density.load(), 0.2f);
    EXPECT_FALSE (engine.packetLoss.syncEnabled.load());
    EXPECT_EQ (engine.packetLoss.syncRateIndex.load(), 2);
}

TEST (ParameterMapping, RawValuesAreTruncatedAndClampedIntoTheEngine)
{
    // Raw values are written straight into the tree's atomics, as a host or a restored state
    // could leave them, including values outside each parameter's range.
    struct Case
    {
        const char* id;
        float raw;
        std::function<float (const CodecEngine&)> read;
        float expected;
    };

    auto codec = [] (const CodecEngine& e) { return (float) e.codecIndex.load(); };
    auto mix = [] (const CodecEngine& e) { return e.mix.load(); };
    auto density = [] (const CodecEngine& e) { return e.packetLoss.density.load(); };
    auto enabled = [] (const CodecEngine& e) { return e.packetLoss.enabled.load() ? 1.0f : 0.0f; };
    auto sync = [] (const CodecEngine& e) { return e.packetLoss.syncEnabled.load() ? 1.0f : 0.0f; };
    auto syncRate = [] (const CodecEngine& e) { return (float) e.packetLoss.syncRateIndex.load(); };
    auto opusBitrate = [] (const CodecEngine& e) { return (float) e.opus.bitrate.load(); };
    auto opusFrame = [] (const CodecEngine& e) { return (float) e.opus.frameSizeAt48k.load(); };
    auto opusBandwidth = [] (const CodecEngine& e) { return (float) e.opus.bandwidth.load(); };
    auto vorbisQuality = [] (const CodecEngine& e) { return e.vorbis.quality.load(); };
    auto vorbisLowpass = [] (const CodecEngine& e) { return e.vorbis.lowpassHz.load(); };
    auto vorbisBias = [] (const CodecEngine& e) { return e.vorbis.impulseBlockBias.load(); };
    auto mp3Bitrate = [] (const CodecEngine& e) { return (float) e.mp3.bitrateKbps.load(); };
    auto mp3Lowpass = [] (const CodecEngine& e) { return e.mp3.lowpassHz.load(); };
    auto mp3Ath = [] (const CodecEngine& e) { return e.mp3.athOffsetDb.load(); };
    auto speexMode = [] (const CodecEngine& e) { return (float) e.speex.modeIndex.load(); };
    auto speexQuality = [] (const CodecEngine& e) { return (float) e.speex.quality.load(); };
    auto speexComplexity = [] (const CodecEngine& e) { return (float) e.speex.complexity.load(); };
    auto codec2Mode = [] (const CodecEngine& e) { return (float) e.codec2.mode.load(); };

    const Case cases[] = {
        { "codec", 2.9f, codec, 2.0f },
        { "codec", 7.0f, codec, 7.0f },
        { "codec", 12.0f, codec, 7.0f },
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
        // The Vorbis and MP3 settings are copied; their adapters limit and quantise them.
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
        // Quality and complexity are limited by the adapter where they are used, not here.
        { "speexQuality", 12.7f, speexQuality, 12.0f },
        { "speexComplexity", -3.0f, speexComplexity, -3.0f },
        { "codec2Mode", 2.9f, codec2Mode, 2.0f },
        { "codec2Mode", 6.0f, codec2Mode, 8.0f },
        { "codec2Mode", 9.0f, codec2Mode, 8.0f },
        { "codec2Mode", -1.0f, codec2Mode, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.raw));
        RaspletAudioProcessor processor;
        processor.apvts.getRawParameterValue (c.id)->store (c.raw);
        processor.pullParametersIntoEngine();
        EXPECT_FLOAT_EQ (c.read (processor.engine), c.expected);
    }
}

TEST (ParameterMapping, DriveAndOutputAreCopiedUnchanged)
{
    RaspletAudioProcessor processor;
    processor.apvts.getRawParameterValue ("drive")->store (-150.25f);
    processor.apvts.getRawParameterValue ("outputGain")->store (7.5f);
    processor.pullParametersIntoEngine();
    EXPECT_FLOAT_EQ (processor.engine.driveDb.load(), -150.25f);
    EXPECT_FLOAT_EQ (processor.engine.outputGainDb.load(), 7.5f);
}

TEST (ParameterLayout, TwentyThreeParametersInOrderWithDefaultsAndLabels)
{
    RaspletAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (expected::parameters));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = expected::parameters[i];
        SCOPED_TRACE (row.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->paramID, row.id);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (parameter->getLabel(), row.label);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getVersionHint(), 1);
    }
}

TEST (ParameterLayout, SkewedRangesGiveTheLowerEndMoreTravel)
{
    RaspletAudioProcessor processor;

    struct Case
    {
        const char* id;
        float arithmeticMiddle;
    };
    // With a skew below 1 the control's midpoint sits well below the arithmetic middle.
    for (auto c : { Case { "opusBitrate", 64250.0f }, Case { "vorbisLowpass", 10250.0f }, Case { "mp3Lowpass", 11000.0f } })
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.apvts.getParameter (c.id);
        EXPECT_LT (parameter->convertFrom0to1 (0.5f), c.arithmeticMiddle * 0.5f);
    }
}
