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
    // 3 ms either side of the mean at 700C, and this one reads 1.4 to 4 ms above it.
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
