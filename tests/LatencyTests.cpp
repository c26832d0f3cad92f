#include "CodecEngine.h"
#include "PluginProcessor.h"
#include "SpeechAndDelay.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

namespace
{
using namespace testhelpers;

struct LatencyCase
{
    const char* codec;
    ParameterValues settings;
    /** How far the measured delay may be from the reported latency, in samples at the host rate. */
    double toleranceSamples;
    /** Where the tolerance is a time: samples at 48 kHz, as many more at a higher rate. */
    bool toleranceScalesWithRate = false;
    /** Codec2 keeps no waveform: its delay shows only in the speech envelope. */
    bool byEnvelope = false;
};

/** Rectified and smoothed at about 30 Hz, twice in each direction so that the smoothing adds no delay. */
std::vector<float> envelopeOf (const float* signal, int numSamples, double sampleRate)
{
    const auto coefficient = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * 30.0 / sampleRate);
    std::vector<float> envelope ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        envelope[(size_t) i] = std::abs (signal[i]);

    for (int pass = 0; pass < 2; ++pass)
    {
        float state = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            envelope[(size_t) i] = state = coefficient * state + (1.0f - coefficient) * envelope[(size_t) i];
        state = 0.0f;
        for (int i = numSamples - 1; i >= 0; --i)
            envelope[(size_t) i] = state = coefficient * state + (1.0f - coefficient) * envelope[(size_t) i];
    }

    // Without its mean, so that the correlation follows the syllables, not their common level.
    double mean = 0.0;
    for (auto e : envelope)
        mean += e;
    mean /= juce::jmax (numSamples, 1);
    for (auto& e : envelope)
        e -= (float) mean;
    return envelope;
}
} // namespace

class LatencyAtRate : public ::testing::TestWithParam<double>
{
};

TEST_P (LatencyAtRate, ReportedLatencyIsTheDelayTheSoundHas)
{
    // At 6 to 8 kbit/s Opus codes speech in its other mode, whose band-limited output sits about
    // 4 samples (at 48 kHz) later than the look-ahead says, for any bitrate it shares a latency with.
    // Codec2's delays come from the speech envelope of ten other passages; single passages spread
    // 3 ms either side of the mean at 700C, and this one reads 1.4 to 4 ms above it. AMR-NB at
    // 4.75 kbit/s reshapes this passage enough that its delay reads up to 1.1 samples off, and
    // moves by a tenth of a sample when the input changes in its last bit.
    const LatencyCase cases[] = {
        { "Opus", { { "opusBitrate", 12000.0f } }, 1.0 },
        { "Opus", { { "opusBitrate", 64000.0f }, { "opusFrameSize", 2.0f } }, 1.0 },
        { "Opus", { { "opusBitrate", 96000.0f }, { "opusFrameSize", 5.0f } }, 1.0 },
        { "Opus", { { "opusBitrate", 6000.0f } }, 6.0, true },
        { "Opus", { { "opusBitrate", 8000.0f }, { "opusFrameSize", 4.0f } }, 6.0, true },
        { "Speex", { { "speexMode", 0.0f } }, 6.0 },
        { "Speex", { { "speexMode", 1.0f } }, 1.0 },
        { "Speex", { { "speexMode", 2.0f } }, 1.0 },
        { "MP3", {}, 1.0 },
        { "MP3", { { "mp3Bitrate", 0.0f }, { "mp3Lowpass", 2000.0f } }, 1.0 },
        { "MP3", { { "mp3Lowpass", 15500.0f } }, 1.0 },
        { "MP3", { { "mp3Bitrate", 13.0f }, { "mp3Lowpass", 20000.0f } }, 1.0 },
        { "Vorbis", {}, 1.0 },
        { "Vorbis", { { "vorbisQuality", 0.6f }, { "vorbisLowpass", 15000.0f } }, 1.0 },
        { "Vorbis", { { "vorbisQuality", -0.1f } }, 1.0 },
        { "G.711 mu-law", {}, 1.0 },
        { "G.711 A-law", {}, 1.0 },
        { "IMA ADPCM", {}, 1.0 },
        { "Codec2", { { "codec2Mode", 0.0f } }, 0.005, false, true },
        { "Codec2", { { "codec2Mode", 4.0f } }, 0.005, false, true },
        { "Codec2", { { "codec2Mode", 6.0f } }, 0.005, false, true },
        { "AAC", {}, 1.0 },
        { "AAC", { { "aacBitrate", 32.0f } }, 1.0 },
        { "AAC", { { "aacBitrate", 320.0f }, { "aacLowpass", 7.0f } }, 1.0 },
        { "AAC", { { "aacLowpass", 3.0f } }, 1.0 },
        { "SBC", {}, 1.0 },
        { "SBC", { { "sbcSubbands", 0.0f }, { "sbcBlocks", 0.0f } }, 1.0 },
        { "SBC", { { "sbcBitpool", 12.0f }, { "sbcAllocation", 1.0f }, { "sbcChannelMode", 0.0f } }, 1.0 },
        { "SBC", { { "sbcBitpool", 250.0f }, { "sbcBlocks", 2.0f }, { "sbcChannelMode", 1.0f } }, 1.0 },
        { "aptX", {}, 1.0 },
        { "aptX", { { "aptxVariant", 1.0f } }, 1.0 },
        { "LC3", {}, 1.0 },
        { "LC3", { { "lc3FrameDuration", 0.0f } }, 1.0 },
        { "LC3", { { "lc3Bitrate", 32.0f } }, 1.0 },
        { "LC3", { { "lc3FrameDuration", 0.0f }, { "lc3Bitrate", 320.0f } }, 1.0 },
        { "AMR-NB", { { "amrnbMode", 0.0f } }, 1.5 },
        { "AMR-NB", { { "amrnbMode", 7.0f } }, 1.0 },
        { "AMR-WB", { { "amrwbMode", 0.0f } }, 1.0 },
        { "AMR-WB", { { "amrwbMode", 2.0f } }, 1.0 },
        { "AMR-WB", { { "amrwbMode", 8.0f } }, 1.0 },
        { "GSM", {}, 1.0 },
        { "G.722", { { "g722Bitrate", 0.0f } }, 1.0 },
        { "G.722", { { "g722Bitrate", 2.0f } }, 1.0 },
    };

    const auto sampleRate = GetParam();
    {
        const auto numSamples = (int) (3.0 * sampleRate);
        const auto speech = speechAt (sampleRate, 2, numSamples, 0.1f);
        const auto noise = TestSignals::makeNoise (2, numSamples, 0.1f, 2024);
        // Codec2 codes only what lies below 4 kHz; the envelope of what lies above would pull the
        // comparison, so it gets speech that has nothing there.
        const auto narrowSpeech = speechAt (sampleRate, 2, numSamples, 0.1f, 3600.0);

        for (const auto& c : cases)
        {
            auto description = juce::String (c.codec) + " at " + juce::String (sampleRate) + " Hz";
            for (const auto& [id, value] : c.settings)
                description << " " << id << "=" << value;
            SCOPED_TRACE (description);

            for (const auto* input : { c.byEnvelope ? &narrowSpeech : &speech, &noise })
            {
                if (c.byEnvelope && input == &noise)
                    continue;

                StageUnderTest stage (c.codec, c.settings, sampleRate, 2, 512);
                const auto latency = stage.getLatencySamples();
                auto output = *input;
                processInBlocks (output, 512, [&] (auto& block) { stage.process (block); });

                // Measured over the second half, well after the start and any settling.
                const auto start = numSamples / 2;
                const auto length = numSamples / 2 - 1;
                const auto maxLag = latency + (int) (0.05 * sampleRate);
                double measured = 0.0;

                if (c.byEnvelope)
                {
                    const auto in = envelopeOf (input->getReadPointer (0), numSamples, sampleRate);
                    const auto out = envelopeOf (output.getReadPointer (0), numSamples, sampleRate);
                    measured = measureDelay (in.data(), out.data(), start, length, maxLag, nullptr, 0.0);
                    EXPECT_NEAR (measured, latency, c.toleranceSamples * sampleRate);
                }
                else
                {
                    double height = 0.0;
                    measured = measureDelay (input->getReadPointer (0), output.getReadPointer (0), start, length, maxLag, &height);
                    // White noise through a speech codec keeps only its narrow band: a low peak, but a peak.
                    EXPECT_GT (height, 0.02) << (input == &speech ? "speech" : "noise");
                    const auto tolerance = c.toleranceSamples * (c.toleranceScalesWithRate ? juce::jmax (1.0, sampleRate / 48000.0) : 1.0);
                    EXPECT_NEAR (measured, latency, tolerance) << (input == &speech ? "speech" : "noise");
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LatencyAtRate, ::testing::Values (22050.0, 44100.0, 48000.0, 96000.0));

namespace
{
/** Mean power per band of a few hundred hertz, from half-overlapping Hann-windowed spectra. */
std::vector<double> bandPowers (const float* signal, int numSamples, double sampleRate, const std::vector<double>& edgesHz)
{
    constexpr int order = 12;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<float> work (2 * size);
    std::vector<double> powers (edgesHz.size() - 1, 0.0);

    for (int start = 0; start + size <= numSamples; start += size / 2)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        std::copy_n (signal + start, size, work.begin());
        window.multiplyWithWindowingTable (work.data(), (size_t) size);
        fft.performFrequencyOnlyForwardTransform (work.data());

        for (int bin = 1; bin < size / 2; ++bin)
        {
            const auto hz = bin * sampleRate / size;
            for (size_t band = 0; band + 1 < edgesHz.size(); ++band)
                if (hz >= edgesHz[band] && hz < edgesHz[band + 1])
                    powers[band] += (double) work[(size_t) bin] * work[(size_t) bin];
        }
    }

    return powers;
}
} // namespace

TEST (Latency, HalfWetHalfDryOpusHasNoCombNotches)
{
    // Sixth-octave bands from 100 Hz to 10 kHz: a dry path off by the look-ahead (312 samples)
    // would cut notches every 154 Hz, many of them 20 dB deep.
    std::vector<double> edges;
    for (auto hz = 100.0; hz <= 10000.0 * 1.0001; hz *= std::pow (2.0, 1.0 / 6.0))
        edges.push_back (hz);

    for (const auto sampleRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (sampleRate);
        auto settings = EngineSettings::defaults();
        settings.codecIndex = codecIndex ("Opus");
        settings.codecs[(size_t) settings.codecIndex] = codecSettings ("Opus", { { "opusBitrate", 64000.0f } });
        settings.mix = 0.5f;

        CodecEngine engine;
        engine.setNonRealtime (true);
        engine.prepare (sampleRate, 512, 2, settings);

        // Speech, which the codec keeps close to its waveform at this bitrate: noise it would
        // partly replace with noise of its own, which does not add up with the dry signal.
        const auto numSamples = (int) (8.0 * sampleRate);
        const auto input = speechAt (sampleRate, 2, numSamples, 0.1f);
        auto output = input;
        processInBlocks (output, 512, [&] (auto& block) {
            engine.setSettings (settings);
            engine.process (block);
        });

        const auto latency = engine.getLatencySamples();
        const auto start = latency + (int) sampleRate;
        const auto length = numSamples - start;
        const auto in = bandPowers (input.getReadPointer (0, start - latency), length, sampleRate, edges);
        const auto out = bandPowers (output.getReadPointer (0, start), length, sampleRate, edges);

        for (size_t band = 0; band < in.size(); ++band)
            EXPECT_NEAR (10.0 * std::log10 (out[band] / in[band]), 0.0, 1.0) << "band from " << edges[band] << " Hz";
    }
}

TEST (Latency, ARestoredStateGivesItsLatencyAtPrepareWithNoRebuildInTheFirstBlock)
{
    juce::MemoryBlock state;
    ASSERT_TRUE (juce::File (RASPLET_TEST_FIXTURES).getChildFile ("states/opus-60ms.state").loadFileAsData (state));

    RaspletAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.prepareToPlay (48000.0, 512);

    // 60 ms frames: 2880 + 16 of priming and 312 + 2 + 2 of coding delay.
    EXPECT_EQ (processor.getLatencySamples(), 3212);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    EXPECT_FALSE (processor.engine.isChangingStage());
    EXPECT_EQ (processor.getLatencySamples(), 3212);
}

TEST (Latency, Mp3KeepsItsDelayForAnHour)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an hour of MP3 takes too long under a sanitizer; the normal build runs it";
#endif

    struct Case
    {
        double sampleRate;
        float lowpassHz;
        int blockSize;
    };

    // A 15.5 kHz lowpass at 48 kHz gives a 44.1 kHz stream, the defaults at 44.1 kHz a 24 kHz one:
    // neither rate a whole multiple of the other.
    for (const auto& c : { Case { 48000.0, 15500.0f, 32 }, Case { 48000.0, 15500.0f, 512 }, Case { 48000.0, 15500.0f, 8192 },
                           Case { 44100.0, 11000.0f, 32 }, Case { 44100.0, 11000.0f, 512 }, Case { 44100.0, 11000.0f, 8192 } })
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, lowpass " + juce::String (c.lowpassHz) + ", blocks of " + juce::String (c.blockSize));
        StageUnderTest mp3 ("MP3", { { "mp3Lowpass", c.lowpassHz } }, c.sampleRate, 1, c.blockSize);
        const auto latency = mp3.getLatencySamples();

        // An hour of noise made block by block; the input is kept only around the two windows the
        // delay is measured in, ten seconds at the start and ten at the end.
        const auto total = (int64_t) (3600.0 * c.sampleRate);
        const auto window = (int) (10.0 * c.sampleRate);
        const auto margin = latency + (int) (0.1 * c.sampleRate);
        const int64_t windowStarts[] = { (int64_t) (5.0 * c.sampleRate), total - window - 1 };
        std::vector<float> inputs[2], outputs[2];
        for (auto& kept : inputs)
            kept.assign ((size_t) (window + margin), 0.0f);
        for (auto& kept : outputs)
            kept.assign ((size_t) window, 0.0f);

        juce::Random random (4321);
        juce::AudioBuffer<float> block (1, c.blockSize);
        int64_t longestGap = 0, gap = 0;

        for (int64_t position = 0; position < total; position += c.blockSize)
        {
            const auto length = (int) juce::jmin ((int64_t) c.blockSize, total - position);
            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 1, length);
            for (int i = 0; i < length; ++i)
                part.setSample (0, i, 0.2f * (random.nextFloat() - 0.5f));

            for (int w = 0; w < 2; ++w)
                for (int i = 0; i < length; ++i)
                    if (const auto at = position + i - (windowStarts[w] - margin); at >= 0 && at < (int64_t) inputs[w].size())
                        inputs[w][(size_t) at] = part.getSample (0, i);

            mp3.process (part);

            for (int i = 0; i < length; ++i)
            {
                const auto at = position + i;
                for (int w = 0; w < 2; ++w)
                    if (at >= windowStarts[w] && at < windowStarts[w] + window)
                        outputs[w][(size_t) (at - windowStarts[w])] = part.getSample (0, i);

                // Past the start, a queue that ran dry would show as exact zeros.
                gap = part.getSample (0, i) == 0.0f ? gap + 1 : 0;
                if (at > margin)
                    longestGap = juce::jmax (longestGap, gap);
            }
        }

        double delays[2];
        for (int w = 0; w < 2; ++w)
        {
            std::vector<float> output ((size_t) margin, 0.0f);
            output.insert (output.end(), outputs[w].begin(), outputs[w].end());
            delays[w] = measureDelay (inputs[w].data(), output.data(), margin, window, margin - 1);
        }

        EXPECT_NEAR (delays[0], latency, 1.0);
        EXPECT_NEAR (delays[1], delays[0], 1.0);
        EXPECT_LT (longestGap, 8);
    }
}
