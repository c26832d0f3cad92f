/*
 * Checks that AudioTools::readAudioFile reads the same 16-bit stereo test signal back from WAV,
 * AIFF and FLAC files, with the written rate, channel count and length. Each format writes its own
 * file into one scratch folder, and SCOPED_TRACE names the format in any failure.
 */
#include "AudioTools.h"
#include "HostTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

TEST (AudioFiles, WavAiffAndFlacReadAsTheSameSamples)
{
    constexpr double sampleRateHz = 44100.0;
    const hosttest::Scratch scratch;
    const auto source = TestSignals::makeBuiltIn (sampleRateHz, 2, 0.5);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const std::pair<juce::AudioFormat*, const char*> formats[] = { { &wav, "wav" }, { &aiff, "aiff" }, { &flac, "flac" } };

    for (const auto& [format, extension] : formats)
    {
        SCOPED_TRACE (extension);
        const auto file = scratch.folder.getChildFile (juce::String ("input.") + extension);
        ASSERT_TRUE (hosttest::writeAudio (*format, file, source, sampleRateHz, 16));

        juce::AudioBuffer<float> read;
        double readRateHz = 0.0;
        const auto result = AudioTools::readAudioFile (file, read, readRateHz);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (readRateHz, sampleRateHz);
        ASSERT_EQ (read.getNumChannels(), 2);
        ASSERT_EQ (read.getNumSamples(), source.getNumSamples());

        // Each sample may differ by about one 16-bit quantisation step, 1/32767, from the float it
        // was written from; the first sample outside that stops the test and reports its channel
        // and index.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < source.getNumSamples(); ++i)
                ASSERT_NEAR (read.getSample (channel, i), source.getSample (channel, i), 1.0f / 32767.0f) << "channel " << channel << " sample " << i;
    }
}
