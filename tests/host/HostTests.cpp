/*
 * Loads the built VST3 bundle through PluginHost and checks what a host sees: its description, its
 * parameter list, how parameter values are parsed from text, which bus layouts it accepts, its
 * saved state, and the audio it renders. Most tests use the HostedPlugin fixture, which loads a
 * new instance in SetUp, so settings never carry from one test to the next. Cases within one test
 * share that instance and whatever earlier cases left set. Expected names, defaults and layouts
 * come from the expected namespace, input signals from TestSignals, and levels from AudioTools.
 */
#include "AudioTools.h"
#include "ExpectedPluginView.h"
#include "PluginHost.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

namespace
{
// Path of the built bundle, fixed at build time by the RASPLET_VST3_BUNDLE definition.
const juce::File bundle { RASPLET_VST3_BUNDLE };
// Every instance is prepared at this rate and block size when it is loaded; the test that renders
// at other host rates passes its own rate to PluginHost::render.
constexpr double sampleRateHz = 48000.0;
constexpr int blockSize = 512;

// When loading fails this records a non-fatal failure carrying the loader's error text and still
// returns the null pointer, so callers check it themselves, as SetUp does.
std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin()
{
    juce::String error;
    auto plugin = PluginHost::loadPlugin (bundle, sampleRateHz, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The text the parameter shows for its current value, which is what the tests compare, rather than
// its normalised value.
juce::String shownValue (const juce::AudioProcessorParameter& parameter)
{
    return parameter.getCurrentValueAsText();
}

class HostedPlugin : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so every test can use plugin without
    // checking it again.
    void SetUp() override
    {
        plugin = loadBuiltPlugin();
        ASSERT_NE (plugin, nullptr);
    }

    // Looks the parameter up by its string ID and records a failure naming that ID when it is not
    // found.
    juce::AudioProcessorParameter& parameter (const juce::String& id)
    {
        auto* found = PluginHost::findParameter (*plugin, id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    // Loaded again for each test; cases inside one test all share it.
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

// Describes the bundle without loading the fixture's instance. The category is a '|'-separated
// list, so the test splits it and only requires both tokens, in any order and alongside any
// others.
TEST (HostedDescription, ListsAsAStereoDistortionEffectFromItsVendor)
{
    juce::PluginDescription description;
    const auto described = PluginHost::describePlugin (bundle, description);
    ASSERT_TRUE (described.wasOk()) << described.getErrorMessage();

    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Rasplet");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_FALSE (description.isInstrument);

    const auto categories = juce::StringArray::fromTokens (description.category, "|", {});
    EXPECT_TRUE (categories.contains ("Fx")) << description.category;
    EXPECT_TRUE (categories.contains ("Distortion")) << description.category;
}

TEST_F (HostedPlugin, HasNoMidi)
{
    EXPECT_EQ (plugin->getName(), "Rasplet");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
}

TEST_F (HostedPlugin, ShowsEveryParameterInOrderWithNameDefaultAndLabel)
{
    // The first release's parameters keep their place at the front; parameters added since
    // follow; the bypass the VST3 wrapper adds (it has no string ID) comes last.
    const std::vector<expected::Parameter> rows (std::begin (expected::parameters), std::end (expected::parameters));

    const auto& parameters = plugin->getParameters();
    // Strictly greater, because the list must hold at least the trailing bypass parameter beyond
    // the expected rows.
    ASSERT_GT (parameters.size(), (int) rows.size());

    // Position i in the host's list must be row i: same name, same text for the default value, the
    // default shown now because nothing has been set yet, the same label, and a lookup by the
    // row's ID that returns this very object.
    for (int index = 0; index < (int) rows.size(); ++index)
    {
        const auto& row = rows[(size_t) index];
        const auto& parameter = *parameters[index];
        SCOPED_TRACE (juce::String (index) + " " + row.name);

        EXPECT_EQ (parameter.getName (100), row.name);
        EXPECT_EQ (parameter.getText (parameter.getDefaultValue(), 100), row.defaultText);
        EXPECT_EQ (shownValue (parameter), row.defaultText);
        EXPECT_EQ (parameter.getLabel(), row.label);
        EXPECT_EQ (PluginHost::findParameter (*plugin, row.id), &parameter);
    }

    // Parameters between the expected rows and the trailing bypass only need a name; the loop
    // stops one short of the last.
    for (int index = (int) rows.size(); index < parameters.size() - 1; ++index)
        EXPECT_TRUE (parameters[index]->getName (100).isNotEmpty()) << index;

    // The host's own bypass switch comes last, shows off by default and carries the VST3 bypass flag.
    EXPECT_EQ (parameters.getLast()->getName (100), "Bypass");
    EXPECT_EQ (shownValue (*parameters.getLast()), "Off");
    // Compared by pointer, so the plug-in's bypass must be that exact last parameter.
    EXPECT_EQ (plugin->getBypassParameter(), parameters.getLast());
}

TEST_F (HostedPlugin, TakesValuesAsTextAndRefusesOnesItCannotTake)
{
    struct Case
    {
        const char* id;
        const char* text;
        std::optional<const char*> shown; // empty when the value must be refused
    };

    // Cases run in order on one instance, so each refusal is checked against whatever an earlier
    // case left. Codec names match regardless of case and show in the plug-in's spelling, and a
    // bare number such as "7" is also taken. Unknown names, out-of-range numbers and empty text
    // are refused. For mix, a trailing "%" unit is accepted.
    const Case cases[] = {
        { "codec", "G.711 A-law", "G.711 A-law" },
        { "codec", "g.711 MU-LAW", "G.711 mu-law" },
        { "codec", "7", "IMA ADPCM" },
        { "codec", "FLAC", std::nullopt },
        { "codec", "99", std::nullopt },
        { "codec", "", std::nullopt },
        { "bypass", "true", "On" },
        { "bypass", "0", "Off" },
        { "bypass", "on", "On" },
        { "bypass", "maybe", std::nullopt },
        { "mix", "50", "50.0" },
        { "mix", "12.5 %", "12.5" },
        { "mix", "150", std::nullopt },
        { "mix", "-1", std::nullopt },
        { "drive", "abc", std::nullopt },
        { "opusBitrate", "12000", "12000" },
        { "opusBitrate", "200000", std::nullopt },
        { "opusComplexity", "10", "10" },
        { "opusComplexity", "11", std::nullopt },
        { "opusFrameSize", "10 ms", "10 ms" },
        { "packetLossSyncRate", "1/16", "1/16" },
        { "vorbisQuality", "-0.05", "-0.050" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.text);
        auto& target = parameter (c.id);
        // Kept so that a refused text can be shown to leave the value unchanged.
        const auto before = target.getValue();
        const auto result = PluginHost::setParameter (*plugin, c.id, c.text);

        if (c.shown)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (shownValue (target), *c.shown);
        }
        else
        {
            EXPECT_TRUE (result.failed());
            // A refusal's message must name the parameter ID.
            EXPECT_TRUE (result.getErrorMessage().contains (c.id)) << result.getErrorMessage();
            EXPECT_EQ (target.getValue(), before);
        }
    }

    // An ID the plug-in does not have also fails, and the message names that ID.
    const auto unknown = PluginHost::setParameter (*plugin, "nosuchParameter", "1");
    EXPECT_TRUE (unknown.failed());
    EXPECT_TRUE (unknown.getErrorMessage().contains ("nosuchParameter"));
}

TEST_F (HostedPlugin, AcceptsMonoAndStereoInPlaceOnly)
{
    // Each entry pairs an input set with an output set and says whether that pair must be
    // accepted.
    const auto cases = expected::layouts();

    // The prepared instance is released first, so every layout is changed while it is not prepared
    // to play.
    plugin->releaseResources();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input.getDescription() + " -> " + c.output.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        // checkBusesLayoutSupported only asks. Each accepted layout is then applied, and the main
        // buses must report the requested channel counts.
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);

        if (c.accepted)
        {
            ASSERT_TRUE (plugin->setBusesLayout (layout));
            EXPECT_EQ (plugin->getMainBusNumInputChannels(), c.input.size());
            EXPECT_EQ (plugin->getMainBusNumOutputChannels(), c.output.size());
        }
    }
}

TEST_F (HostedPlugin, SavedStateRestoresIntoAFreshInstance)
{
    // Every value differs from its default, which the loop over the fresh instance confirms before
    // restoring, so a restore that changed nothing could not pass.
    const std::map<juce::String, juce::String> changed {
        { "codec", "G.711 A-law" },
        { "mix", "25.0" },
        { "opusFrameSize", "10 ms" },
        { "packetLossEnabled", "On" },
        { "mp3Lowpass", "8000" },
    };

    for (const auto& [id, text] : changed)
        ASSERT_TRUE (PluginHost::setParameter (*plugin, id, text).wasOk()) << id;

    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    // A second instance, so the state is restored into one that did not save it.
    auto fresh = loadBuiltPlugin();
    ASSERT_NE (fresh, nullptr);

    for (const auto& [id, text] : changed)
        ASSERT_NE (shownValue (*PluginHost::findParameter (*fresh, id)), text) << id;

    fresh->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& [id, text] : changed)
        EXPECT_EQ (shownValue (*PluginHost::findParameter (*fresh, id)), text) << id;
}

TEST_F (HostedPlugin, AudioPassesThroughTheCodecOrUntouchedWhenBypassed)
{
    struct Case
    {
        int numChannels;
        std::map<juce::String, juce::String> settings;
        bool bypassed;
    };

    // All cases share the instance, so the bypass case keeps the codec set by the cases before it
    // and only bypass differs.
    const Case cases[] = {
        { 2, { { "codec", "G.711 mu-law" } }, false },
        { 1, { { "codec", "G.711 mu-law" } }, false },
        { 2, { { "codec", "G.711 mu-law" }, { "bypass", "on" } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.numChannels) + " channel(s), bypassed " + (c.bypassed ? "yes" : "no"));

        for (const auto& [id, text] : c.settings)
            ASSERT_TRUE (PluginHost::setParameter (*plugin, id, text).wasOk()) << id;

        const auto dry = TestSignals::makeBuiltIn (sampleRateHz, c.numChannels, 1.0);
        juce::AudioBuffer<float> wet;
        const auto rendered = PluginHost::render (*plugin, dry, wet, sampleRateHz, blockSize);
        ASSERT_TRUE (rendered.wasOk()) << rendered.getErrorMessage();
        ASSERT_EQ (wet.getNumChannels(), c.numChannels);
        ASSERT_EQ (wet.getNumSamples(), dry.getNumSamples());

        // The level of the difference between dry and wet, computed with the plug-in's reported
        // latency.
        const auto differenceDb = AudioTools::differenceRmsDb (dry, wet, plugin->getLatencySamples());

        if (c.bypassed)
        {
            // Compared at the same indices, so bypassed output must equal the input sample for
            // sample, with no delay.
            for (int channel = 0; channel < c.numChannels; ++channel)
                for (int i = 0; i < dry.getNumSamples(); ++i)
                    ASSERT_EQ (wet.getSample (channel, i), dry.getSample (channel, i)) << "channel " << channel << " sample " << i;
        }
        else
        {
            // 8-bit companding: clearly altered, yet far below the signal.
            EXPECT_GT (differenceDb, -90.0f);
            // For example, a dry level of -20 dB needs a difference below -45 dB.
            EXPECT_LT (differenceDb, AudioTools::rmsDb (dry) - 25.0f);
        }
    }
}

TEST_F (HostedPlugin, Codec2KeepsIdenticalChannelsIdenticalWhenLoadedAsABundle)
{
    // libcodec2 synthesises with random phases from one process-wide generator; the plug-in gives
    // each channel its own, which only works if the library finds the plug-in's generator when the
    // bundle is loaded the way a DAW loads it.
    ASSERT_TRUE (PluginHost::setParameter (*plugin, "codec", "Codec2").wasOk());

    auto dry = TestSignals::makeBuiltIn (sampleRateHz, 2, 1.0);
    // Copies channel 0 over channel 1, so both channels carry the same input.
    dry.copyFrom (1, 0, dry, 0, 0, dry.getNumSamples());
    juce::AudioBuffer<float> wet;
    const auto rendered = PluginHost::render (*plugin, dry, wet, sampleRateHz, blockSize);
    ASSERT_TRUE (rendered.wasOk()) << rendered.getErrorMessage();

    // Output must be audible first, so two silent channels cannot pass as identical.
    ASSERT_GT (AudioTools::rmsDb (wet), -40.0f);
    // Exact equality on every sample, so any difference between the channels' synthesis shows up.
    for (int i = 0; i < wet.getNumSamples(); ++i)
        ASSERT_EQ (wet.getSample (1, i), wet.getSample (0, i)) << "sample " << i;
}

TEST_F (HostedPlugin, EveryCodecSoundsAtEveryRateInMonoAndStereo)
{
    // Each codec resamples to its own rate, so a host rate it was never tuned for must still
    // come out as sound: finite, bounded and not silent on any channel once the delay has passed.
    const auto codecs = PluginHost::getStepTexts (parameter ("codec"));
    ASSERT_GE (codecs.size(), 8);

    // The dry signal is made once for each rate and channel count, then reused for every codec.
    for (const auto rateHz : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto numChannels : { 1, 2 })
        {
            const auto dry = TestSignals::makeBuiltIn (rateHz, numChannels, 1.5);

            for (const auto& codec : codecs)
            {
                SCOPED_TRACE (codec + " at " + juce::String (rateHz) + " Hz, " + juce::String (numChannels) + " channel(s)");
                ASSERT_TRUE (PluginHost::setParameter (*plugin, "codec", codec).wasOk());

                juce::AudioBuffer<float> wet;
                ASSERT_TRUE (PluginHost::render (*plugin, dry, wet, rateHz, blockSize).wasOk());

                const auto latency = plugin->getLatencySamples();
                // The latency must stay below half the input, so at least half the output is left
                // for the level check.
                ASSERT_LT (latency, dry.getNumSamples() / 2);

                for (int channel = 0; channel < numChannels; ++channel)
                {
                    const auto* samples = wet.getReadPointer (channel);
                    double sumOfSquares = 0.0;

                    for (int i = 0; i < wet.getNumSamples(); ++i)
                    {
                        // Every sample, including those before the latency, must be finite and
                        // under 4.0 in magnitude.
                        ASSERT_TRUE (std::isfinite (samples[i]) && std::abs (samples[i]) < 4.0f) << "channel " << channel << " sample " << i << ": " << samples[i];

                        // Only samples past the latency count toward the level.
                        if (i >= latency)
                            sumOfSquares += (double) samples[i] * samples[i];
                    }

                    // The RMS covers only those samples; for example, 72000 samples with a latency
                    // of 1000 divides by 71000.
                    const auto rmsDb = AudioTools::gainToDb (std::sqrt (sumOfSquares / (double) (wet.getNumSamples() - latency)));
                    // Each channel on its own must stay within 30 dB of the dry level.
                    EXPECT_GT (rmsDb, AudioTools::rmsDb (dry) - 30.0f) << "channel " << channel;
                }
            }
        }
    }
}

TEST_F (HostedPlugin, StatesSavedByTheFirstReleaseRestoreTheirSettings)
{
    // Saved through a host from the first release's bundle, before later parameters existed:
    // what it set comes back, and everything else (including every later parameter) is default.
    const std::map<juce::String, std::map<juce::String, juce::String>> savedStates {
        { "hosted-speex", { { "codec", "Speex" }, { "speexMode", "Wideband (16kHz)" }, { "speexQuality", "3" }, { "mix", "60.0" }, { "packetLossEnabled", "On" }, { "packetLossDensity", "35.0" }, { "opusBitrate", "24000" } } },
        { "hosted-mp3", { { "codec", "MP3" }, { "mp3Bitrate", "64 kbps" }, { "mp3Lowpass", "8000" }, { "drive", "6.00" }, { "bypass", "On" } } },
        { "hosted-codec2", { { "codec", "Codec2" }, { "codec2Mode", "700C bps" }, { "outputGain", "-3.00" }, { "packetLossSyncEnabled", "On" }, { "packetLossSyncRate", "1/16" } } },
    };

    for (const auto& [name, changed] : savedStates)
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock state;
        // Each saved state is a file named after its map key, in the states folder of the test
        // fixtures.
        ASSERT_TRUE (juce::File (RASPLET_TEST_FIXTURES).getChildFile ("states/" + name + ".vst3state").loadFileAsData (state));

        auto restored = loadBuiltPlugin();
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (state.getData(), (int) state.getSize());
        // Pending messages are dispatched before the restored values are read, since parameter
        // updates go through this thread's message loop.
        PluginHost::dispatchMessages (20);

        // Expected texts start from the fixture's own instance, which this test never changes, so
        // it still holds the defaults. They are indexed by parameter position.
        auto expectedTexts = juce::StringArray();
        for (auto* fresh : plugin->getParameters())
            expectedTexts.add (shownValue (*fresh));

        // Each saved setting replaces the default at its parameter's position.
        for (const auto& [id, text] : changed)
            expectedTexts.set (parameter (id).getParameterIndex(), text);

        const auto& restoredParameters = restored->getParameters();
        // Same count, so parameters added after the first release still exist after a restore and
        // must show their defaults.
        ASSERT_EQ (restoredParameters.size(), expectedTexts.size());

        for (int i = 0; i < restoredParameters.size(); ++i)
            EXPECT_EQ (shownValue (*restoredParameters[i]), expectedTexts[i]) << restoredParameters[i]->getName (64);
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The VST3 host runs loading, parameters and latency updates on this thread's message loop.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
