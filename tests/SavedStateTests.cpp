/*
 * Restores states saved by earlier releases and compares each with a processor whose parameters
 * were set directly to the listed values. Every parameter of the two processors must be equal.
 * Both are then rendered over one second of music-like stereo at 48 kHz and must produce identical
 * samples, and the restored output must be loud enough that two silent renders cannot match
 * trivially.
 */
#include "ProcessorFixture.h"
#include "TestHelpers.h"

#include <map>

namespace
{
/** A state saved by an earlier release, and the settings it was saved with. */
struct SavedState
{
    const char* file;
    // Parameters left out keep the fresh processor's defaults, so the empty map for "defaults"
    // expects every default.
    std::map<juce::String, float> settings;
};

// Each file name is the fixture's stem; loadFixture appends ".state".
const SavedState savedStates[] = {
    { "defaults", {} },
    { "opus-60ms", { { "opusFrameSize", 5.0f }, { "opusBitrate", 24000.0f }, { "opusBandwidth", 3.0f }, { "opusComplexity", 9.0f }, { "mix", 75.0f } } },
    { "vorbis-low", { { "codec", 1.0f }, { "vorbisQuality", -0.05f }, { "vorbisLowpass", 3000.0f }, { "vorbisIblock", -7.5f }, { "drive", 6.0f } } },
    { "mp3-speex", { { "codec", 2.0f }, { "mp3Bitrate", 2.0f }, { "mp3Lowpass", 4000.0f }, { "mp3AthOffset", -12.0f }, { "speexMode", 2.0f }, { "speexQuality", 3.0f } } },
    { "codec2-loss", { { "codec", 4.0f }, { "codec2Mode", 6.0f }, { "packetLossEnabled", 1.0f }, { "packetLossDensity", 35.0f }, { "packetLossSyncEnabled", 1.0f }, { "packetLossSyncRate", 4.0f }, { "outputGain", -3.0f } } },
    { "adpcm-bypass", { { "codec", 7.0f }, { "bypass", 1.0f }, { "mix", 40.0f } } },
};

juce::MemoryBlock loadFixture (const char* name)
{
    juce::MemoryBlock data;
    // The path is the fixtures directory, then "states", then the name with ".state" appended.
    const auto file = juce::File (RASPLET_TEST_FIXTURES).getChildFile ("states").getChildFile (juce::String (name) + ".state");
    // A failed load is reported, but the empty block is still returned, and the test goes on with
    // it.
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    return data;
}

juce::AudioBuffer<float> render (RaspletAudioProcessor& processor)
{
    constexpr double sampleRate = 48000.0;
    // 480 samples is 10 ms at 48 kHz. Both processors are prepared identically, so their renders
    // are comparable sample by sample.
    constexpr int blockSize = 480;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // One second of audio is processed in place, so the returned buffer holds the processor's
    // output.
    auto signal = TestSignals::makeMusicLike (2, 48000, sampleRate);
    testhelpers::processInBlocks (signal, blockSize, [&] (auto& block) { testhelpers::processBlock (processor, block); });
    return signal;
}
} // namespace

TEST (SavedStates, EarlierReleasesStatesRestoreTheirSettingsAndSound)
{
    for (const auto& saved : savedStates)
    {
        SCOPED_TRACE (saved.file);
        const auto data = loadFixture (saved.file);

        RaspletAudioProcessor restored;
        restored.setStateInformation (data.getData(), (int) data.getSize());

        RaspletAudioProcessor expected;
        for (const auto& [id, value] : saved.settings)
            testhelpers::setParameter (expected, id, value);

        for (auto* parameter : expected.getParameters())
        {
            // The reference form of dynamic_cast throws std::bad_cast for any parameter that is
            // not an AudioProcessorParameterWithID.
            const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID;
            EXPECT_FLOAT_EQ (restored.apvts.getRawParameterValue (id)->load(), expected.apvts.getRawParameterValue (id)->load()) << id;
        }

        const auto restoredOutput = render (restored);
        const auto expectedOutput = render (expected);
        // The peak must exceed 0.05, so two silent outputs cannot pass the comparison that
        // follows.
        EXPECT_GT (restoredOutput.getMagnitude (0, restoredOutput.getNumSamples()), 0.05f);
        // Zero tolerance: a restored state must sound exactly like the same settings set by hand.
        testhelpers::expectSameSamples (restoredOutput, expectedOutput, 0.0f);
    }
}
