/*
 * Checks RaspletAudioProcessor from the outside: how it tracks the musical position with and
 * without a host play head, what bypass and latency reporting do, how saved state is restored when
 * it is good, oddly cased, damaged or hostile, which bus layouts it accepts, and how odd input and
 * the difference monitor behave. PreparedProcessor gives most tests a processor with a chosen
 * rate, block size and mono or stereo layout, prepared in non-realtime mode so a parameter change
 * is taken in the very next block. Some tests set parameters before calling prepareToPlay, so the
 * latency they then read is the one prepared with those settings.
 */
#include "CodecEngine.h"
#include "ExpectedPluginView.h"
#include "ProcessorFixture.h"
#include "TestHelpers.h"

using testhelpers::parameterValues;
using testhelpers::processBlock;
using testhelpers::setParameter;

namespace
{
// Either field may be left empty, which lets a test model a host that sends a tempo only, a
// position too, or nothing.
juce::AudioPlayHead::PositionInfo positionWith (juce::Optional<double> bpm, juce::Optional<double> ppq)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (bpm);
    info.setPpqPosition (ppq);
    return info;
}

// The layout and play configuration are set before prepareToPlay, so the processor is prepared for
// the chosen channel count.
struct PreparedProcessor
{
    explicit PreparedProcessor (double sampleRate = 48000.0, int blockSize = 480, int numChannels = 2)
    {
        // Any channel count other than 1 gets a stereo layout.
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        // As an offline render: every change is taken in the block that sees it.
        processor.setNonRealtime (true);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    RaspletAudioProcessor processor;
};
} // namespace

// With no play head the position moves at 120 bpm: 480 samples at 48 kHz are 0.01 s, and 2 beats
// per second make that 0.02 quarter notes per block, so the reading after block n is 0.02 n.
TEST (MusicalPosition, WithoutPlayHeadAdvancesAtOneHundredTwentyBpm)
{
    PreparedProcessor p;
    juce::AudioBuffer<float> block (2, 480);

    for (auto expected : { 0.02, 0.04, 0.06 })
    {
        block.clear();
        processBlock (p.processor, block);
        // The position is read back from the engine's packet-loss stage; the tolerance allows only
        // for accumulated rounding.
        EXPECT_NEAR (p.processor.engine.getPacketLoss().getPpqPosition(), expected, 1e-12);
    }
}

// A tempo with no position still sets the rate: at 180 bpm each 0.01 s block is 0.03 quarter
// notes, so two blocks give 0.06.
TEST (MusicalPosition, HostTempoWithoutPositionAdvancesAtThatTempo)
{
    PreparedProcessor p;
    ScriptedPlayHead playHead;
    playHead.position = positionWith (180.0, {});
    p.processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> block (2, 480);
    processBlock (p.processor, block);
    processBlock (p.processor, block);
    EXPECT_NEAR (p.processor.engine.getPacketLoss().getPpqPosition(), 0.06, 1e-12);
}

TEST (MusicalPosition, HostPositionIsTakenExactlyAndTheFallbackContinuesFromIt)
{
    PreparedProcessor p;
    ScriptedPlayHead playHead;
    playHead.position = positionWith (90.0, 17.25);
    p.processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> block (2, 480);
    processBlock (p.processor, block);
    // Compared exactly: the host's position must arrive without any arithmetic applied to it.
    EXPECT_EQ (p.processor.engine.getPacketLoss().getPpqPosition(), 17.25);

    // The host stops sending positions: the running position moves on at 120 bpm.
    playHead.position = {};
    processBlock (p.processor, block);
    // 17.25 + 0.02 = 17.27, so the fallback runs at 120 bpm rather than the last host tempo of 90
    // bpm, which would have given 17.265.
    EXPECT_NEAR (p.processor.engine.getPacketLoss().getPpqPosition(), 17.27, 1e-12);

    // The position also keeps moving while the plug-in is bypassed.
    setParameter (p.processor, "bypass", 1.0f);
    processBlock (p.processor, block);
    // Another 0.02 on top of 17.27; read through getCurrentPpq because the plug-in is now
    // bypassed.
    EXPECT_NEAR (p.processor.getCurrentPpq(), 17.29, 1e-12);
}

// For both codecs the bypassed output must be the input shifted by the reported latency, with
// silence before it, matched sample for sample.
TEST (Bypass, OnPlaysTheInputDelayedByTheLatencyAndHalfIsNotBypassed)
{
    for (const auto codec : { 5.0f, 0.0f }) // mu-law without latency, Opus with
    {
        SCOPED_TRACE (codec);
        RaspletAudioProcessor processor;
        // Codec and bypass are set before prepareToPlay, so the latency read below belongs to the
        // chosen codec.
        setParameter (processor, "codec", codec);
        setParameter (processor, "bypass", 1.0f);
        processor.setNonRealtime (true);
        processor.prepareToPlay (48000.0, 480);
        const auto latency = processor.getLatencySamples();

        auto signal = TestSignals::makeSine (2, 10 * 480, 440.0, 48000.0, 0.7f);
        // An untouched copy to compare against, since processing happens in place on signal.
        const auto input = signal;
        testhelpers::processInBlocks (signal, 480, [&] (auto& block) { processBlock (processor, block); });

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ (signal.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency)) << ch << ":" << i;
    }

    PreparedProcessor p;
    setParameter (p.processor, "codec", 5.0f);
    // Writing 0.5 straight into the raw value skips setValueNotifyingHost, leaving the processor a
    // value midway between off and on; the test expects it to act as not bypassed.
    p.processor.apvts.getRawParameterValue ("bypass")->store (0.5f);
    const auto input = TestSignals::makeSine (2, 480, 440.0, 48000.0, 0.7f);
    auto processed = input;
    processBlock (p.processor, processed);
    // Only the second block is measured, so whatever the first block does on starting up does not
    // count.
    processed = input;
    processBlock (p.processor, processed);
    int changed = 0;
    for (int i = 0; i < input.getNumSamples(); ++i)
        changed += processed.getSample (0, i) != input.getSample (0, i) ? 1 : 0;
    // More than half the samples of the mu-law output must differ from the input, which shows the
    // codec was applied.
    EXPECT_GT (changed, input.getNumSamples() / 2);
}

// The latency is reported after prepareToPlay and follows a codec change within the block that
// made it, even while bypassed.
TEST (Latency, ReportedAtPrepareAndAsSoonAsTheBlockThatChangedItIsDone)
{
    PreparedProcessor p;
    EXPECT_EQ (p.processor.getLatencySamples(), 1292); // Opus with 20 ms frames at 48 kHz

    // Rendering offline the new codec takes over in the block that sees it, bypassed or not.
    setParameter (p.processor, "codec", 5.0f);
    setParameter (p.processor, "bypass", 1.0f);
    juce::AudioBuffer<float> block (2, 480);
    block.clear();
    processBlock (p.processor, block);
    EXPECT_EQ (p.processor.getLatencySamples(), 0);

    setParameter (p.processor, "codec", 0.0f);
    processBlock (p.processor, block);
    EXPECT_EQ (p.processor.getLatencySamples(), 1292);
}

// Sets several parameters away from their defaults, saves, and restores into a new processor,
// which must then match the source on every parameter.
TEST (State, RoundTripRestoresEveryParameter)
{
    RaspletAudioProcessor source;
    setParameter (source, "codec", 6.0f);
    setParameter (source, "drive", 12.5f);
    setParameter (source, "mix", 42.0f);
    setParameter (source, "opusBitrate", 24000.0f);
    setParameter (source, "speexMode", 2.0f);
    setParameter (source, "mp3Bitrate", 13.0f);
    setParameter (source, "packetLossEnabled", 1.0f);
    setParameter (source, "packetLossSyncRate", 5.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);

    RaspletAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
    RaspletAudioProcessor fresh;
    // Proves the values set above differ from a fresh processor's, so the equality above cannot
    // hold by defaults alone.
    EXPECT_NE (parameterValues (restored), parameterValues (fresh));
}

// A root tag spelt in lower case is still accepted, and the next save writes it back as
// PARAMETERS.
TEST (State, RootTagIsMatchedIgnoringCaseAndSavedCanonically)
{
    RaspletAudioProcessor source;
    setParameter (source, "codec", 7.0f);
    // Starts from the processor's own state, so everything but the tag is valid.
    auto xml = source.apvts.copyState().createXml();
    xml->setTagName ("parameters");
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);

    RaspletAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.apvts.getRawParameterValue ("codec")->load(), 7.0f);

    juce::MemoryBlock saved;
    restored.getStateInformation (saved);
    auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedXml, nullptr);
    EXPECT_EQ (savedXml->getTagName(), "PARAMETERS");
}

// Each of five bad inputs, fed in turn to the same processor, must leave every parameter exactly
// as it was.
TEST (State, BadDataLeavesEveryParameterUnchanged)
{
    RaspletAudioProcessor processor;
    setParameter (processor, "codec", 3.0f);
    setParameter (processor, "drive", -6.0f);
    const auto before = parameterValues (processor);

    juce::MemoryBlock good;
    processor.getStateInformation (good);

    // Besides renaming the root, the first entry's value is changed, so accepting this state would
    // show up as a changed parameter.
    auto wrongRoot = processor.apvts.copyState().createXml();
    wrongRoot->setTagName ("SETTINGS");
    wrongRoot->getChildElement (0)->setAttribute ("value", 1.0);
    juce::MemoryBlock wrongRootState;
    juce::AudioProcessor::copyXmlToBinary (*wrongRoot, wrongRootState);

    // A fixed seed, printed with any failure, keeps the random bytes the same on every run.
    const juce::int64 seed = 20261213;
    SCOPED_TRACE ("random seed " + juce::String (seed));
    juce::Random random (seed);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    struct Case
    {
        const char* what;
        const void* data;
        int size;
    };
    // The header-only case takes 8 bytes, the two ints of copyXmlToBinary's header, with none of
    // the text after it.
    const Case cases[] = {
        { "empty", nullptr, 0 },
        { "random bytes", noise.getData(), (int) noise.getSize() },
        { "truncated", good.getData(), (int) good.getSize() / 2 },
        { "header only", good.getData(), 8 },
        { "wrong root", wrongRootState.getData(), (int) wrongRootState.getSize() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setStateInformation (c.data, c.size);
        EXPECT_EQ (parameterValues (processor), before);
    }
}

// For each damaged value the value in use must be the parameter's default or the nearest end of
// its range; audio must stay finite; and the next save must hold the value actually in use.
TEST (State, DamagedValuesAreClampedOrDefaultedAndSavedAsUsed)
{
    struct Case
    {
        const char* id;
        const char* savedValue;
        float expected; // the plain value in use afterwards
    };

    // The highest codec index, to which an out-of-range 99 is expected to clamp.
    const auto lastCodec = (float) (codecNames().size() - 1);

    // mix defaults to 100 %, drive to 0 dB, bypass to off; out-of-range values are clamped.
    const Case cases[] = {
        { "mix", "nan", 100.0f },
        { "mix", "inf", 100.0f },
        { "drive", "-inf", 0.0f },
        { "drive", "1e39", 36.0f },
        { "outputGain", "-1e30", -24.0f },
        { "bypass", "0.3", 0.0f },
        { "codec", "99", lastCodec },
        { "opusComplexity", "abc", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.savedValue);
        PreparedProcessor p;
        // Moves the parameter off the value expected after restoring, so the check below can only
        // pass if the restore set it.
        setParameter (p.processor, c.id, 1.0f);

        auto xml = p.processor.apvts.copyState().createXml();
        // Damages the value in the parameter's existing entry.
        xml->getChildByAttribute ("id", c.id)->setAttribute ("value", c.savedValue);
        // An unknown entry and a repeat of a known one, which the last occurrence overrides.
        xml->createNewChildElement ("PARAM")->setAttribute ("id", "notAParameter");
        auto* repeat = xml->createNewChildElement ("PARAM");
        repeat->setAttribute ("id", c.id);
        repeat->setAttribute ("value", c.savedValue);
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);

        p.processor.setStateInformation (state.getData(), (int) state.getSize());
        // drive 1e39 clamps to its 36 dB top and outputGain -1e30 to its -24 dB bottom, while NaN,
        // infinities and text fall back to defaults.
        EXPECT_EQ (p.processor.apvts.getRawParameterValue (c.id)->load(), c.expected);

        auto block = TestSignals::makeSine (2, 480, 440.0, 48000.0, 0.5f);
        // Twenty blocks processed in place on the same buffer, so any non-finite value would carry
        // through into the final block.
        for (int i = 0; i < 20; ++i)
            processBlock (p.processor, block);
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (0, i))) << "sample " << i;

        // The next save holds one entry per parameter, each with the value in use.
        juce::MemoryBlock saved;
        p.processor.getStateInformation (saved);
        const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (savedXml, nullptr);
        // One entry per parameter, so neither the unknown entry nor the repeated one is written
        // back.
        EXPECT_EQ (savedXml->getNumChildElements(), p.processor.getParameters().size());
        // The saved value equals the value in use, not the damaged text that was loaded.
        EXPECT_EQ ((float) savedXml->getChildByAttribute ("id", c.id)->getDoubleAttribute ("value"), c.expected);
    }
}

// State nested a million levels deep must be rejected as a whole, codec entry included, without
// exhausting the stack.
TEST (State, DeeplyNestedStateIsIgnoredWithoutOverflowingTheStack)
{
    RaspletAudioProcessor processor;
    setParameter (processor, "codec", 3.0f);
    const auto before = parameterValues (processor);

    // Far deeper than the parser's recursion survives on a default thread stack.
    constexpr int depth = 1000000;
    juce::MemoryOutputStream text;
    text << "<PARAMETERS><PARAM id=\"codec\" value=\"5\"/>";
    for (int i = 0; i < depth; ++i)
        text << "<a b=\"/>\">";
    text << "</PARAMETERS>";

    juce::MemoryOutputStream state;
    state.writeInt (0x21324356); // copyXmlToBinary's header: magic, then the text's length
    // The length counts the terminating zero byte written after the text.
    state.writeInt ((int) text.getDataSize() + 1);
    state.write (text.getData(), text.getDataSize());
    state.writeByte (0);

    processor.setStateInformation (state.getData(), (int) state.getDataSize());
    // The codec entry of 5 is not applied either, so the state is dropped as a whole.
    EXPECT_EQ (parameterValues (processor), before);
}

// Each expected layout is checked, plus a disabled input feeding a stereo output, which must be
// rejected.
TEST (BusLayouts, OnlyMonoToMonoAndStereoToStereoAreAccepted)
{
    auto cases = expected::layouts();
    cases.push_back ({ juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false });

    RaspletAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input.getDescription() + " -> " + c.output.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

// Every codec with packet loss on runs 40 blocks of 256 samples at 44.1 kHz; every third block
// carries a NaN and two infinities, and each output sample must be finite.
TEST (Robustness, NonFiniteSamplesNeverCrashAndLeaveFiniteOutput)
{
    for (int codec = 0; codec < codecNames().size(); ++codec)
    {
        SCOPED_TRACE (codecNames()[codec]);
        PreparedProcessor p (44100.0, 256);
        setParameter (p.processor, "codec", (float) codec);
        setParameter (p.processor, "packetLossEnabled", 1.0f);

        for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
        {
            auto block = TestSignals::makeSine (2, 256, 330.0, 44100.0, 0.5f, blockIndex * 256);
            // Blocks 0, 3, 6 and so on up to 39, fourteen in all.
            if (blockIndex % 3 == 0)
            {
                block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
                block.setSample (1, 20, std::numeric_limits<float>::infinity());
                block.setSample (0, 30, -std::numeric_limits<float>::infinity());
            }
            processBlock (p.processor, block);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << "block " << blockIndex << " sample " << i;
        }
    }
}

// A zero-length block must pass through a prepared mono processor, and a following mono block must
// still come out.
TEST (Robustness, EmptyBlockAndMonoLayoutAreHandled)
{
    PreparedProcessor mono (48000.0, 512, 1);
    setParameter (mono.processor, "codec", 7.0f);

    juce::AudioBuffer<float> empty (1, 0);
    processBlock (mono.processor, empty);

    auto block = TestSignals::makeSine (1, 512, 1000.0, 48000.0, 0.5f);
    processBlock (mono.processor, block);
    // A 0.5 amplitude sine has an RMS of about 0.354, so more than 0.2 means codec 7 passes most
    // of the signal in mono.
    EXPECT_GT (testhelpers::rms (block.getReadPointer (0), 512), 0.2);
}

// Runs once with the plug-in's bypass parameter and once with the host calling
// processBlockBypassed, bypassing blocks 20 to 39 of a 60-block sine.
TEST (Bypass, EitherBypassPlaysTheInputAtTheLatencyAndSwitchesWithoutAStep)
{
    // Host compensation leaves the output where the input was; bypass must not move it, and
    // switching either way cross-fades between two signals that are already lined up.
    enum class Which
    {
        own,
        host
    };

    for (const auto which : { Which::own, Which::host })
    {
        SCOPED_TRACE (which == Which::own ? "the plug-in's bypass" : "the host's bypass");
        PreparedProcessor p (48000.0, 480);
        setParameter (p.processor, "opusBitrate", 128000.0f);
        // Prepares again after the bitrate change, so the latency read next is the one prepared
        // for it.
        p.processor.prepareToPlay (48000.0, 480);
        const auto latency = p.processor.getLatencySamples();
        ASSERT_GT (latency, 0);

        constexpr int numBlocks = 60;
        auto signal = TestSignals::makeSine (2, numBlocks * 480, 220.0, 48000.0, 0.5f);
        const auto input = signal;
        juce::MidiBuffer midi;

        // Bypassed from block 20 to 39.
        testhelpers::processInBlocks (signal, 480, [&, blockIndex = 0] (auto& block) mutable {
            const auto bypassed = blockIndex >= 20 && blockIndex < 40;
            ++blockIndex;
            if (which == Which::own)
            {
                // Writes the raw value every block, so the processor sees the switch in exactly
                // the block it happens.
                p.processor.apvts.getRawParameterValue ("bypass")->store (bypassed ? 1.0f : 0.0f);
                p.processor.processBlock (block, midi);
            }
            else if (bypassed)
            {
                p.processor.processBlockBypassed (block, midi);
            }
            else
            {
                p.processor.processBlock (block, midi);
            }
        });

        // While bypassed, after the fade: the input delayed by the latency, sample for sample.
        const auto fade = juce::roundToInt (CodecEngine::crossfadeSeconds * 48000.0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 20 * 480 + fade; i < 40 * 480; ++i)
                ASSERT_EQ (signal.getSample (ch, i), input.getSample (ch, i - latency)) << ch << ":" << i;

        // No step larger than the sine's own anywhere after the start.
        float largestStep = 0.0f, inputStep = 0.0f;
        // Skips the first latency plus one block of samples, where the delayed signal is still
        // starting.
        for (int i = latency + 480 + 1; i < signal.getNumSamples(); ++i)
        {
            largestStep = juce::jmax (largestStep, std::abs (signal.getSample (0, i) - signal.getSample (0, i - 1)));
            inputStep = juce::jmax (inputStep, std::abs (input.getSample (0, i) - input.getSample (0, i - 1)));
        }
        // The largest sample-to-sample jump of the output must stay within 1.1 times the input's,
        // so neither switch adds a click.
        EXPECT_LT (largestStep, 1.1f * inputStep);
    }
}

// Renders the same music-like second of audio through mu-law twice, once normally and once with
// the difference monitor on.
TEST (Monitor, DifferencePlaysTheCodingError)
{
    // The difference from the aligned input is what the codec added: for mu-law (no latency) the
    // output minus the input exactly.
    const auto input = TestSignals::makeMusicLike (2, 48000, 48000.0);

    auto render = [&] (float monitor) {
        PreparedProcessor p;
        setParameter (p.processor, "codec", 5.0f);
        setParameter (p.processor, "monitor", monitor);
        // Prepares after setting codec and monitor, so both renders start from the same settings.
        p.processor.prepareToPlay (48000.0, 480);
        auto output = input;
        testhelpers::processInBlocks (output, 480, [&] (auto& block) { processBlock (p.processor, block); });
        return output;
    };

    const auto processed = render (0.0f);
    const auto difference = render (1.0f);

    double errorSum = 0.0, differenceSum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto error = (double) processed.getSample (ch, i) - input.getSample (ch, i);
            errorSum += error * error;
            differenceSum += (double) difference.getSample (ch, i) * difference.getSample (ch, i);
        }

    // The coding error must be nonzero, both to make the ratio meaningful and to show the codec
    // changed the signal.
    ASSERT_GT (errorSum, 0.0);
    // The RMS of the monitored difference must match the RMS of output minus input to within 1e-4.
    EXPECT_NEAR (std::sqrt (differenceSum / errorSum), 1.0, 1.0e-4);
}
