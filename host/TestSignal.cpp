/*
 * Synthesises the signal sample by sample into a stereo buffer. It sums a chord of five harmonic
 * notes re-struck every second and panned across the field, a logarithmic sweep shared by both
 * channels, and short noise bursts from a fixed-seed generator. The result is then scaled so its
 * peak is 0.5. For any channel count other than 2, it is downmixed to one channel.
 */
#include "TestSignal.h"

#include <cmath>

namespace TestSignal
{
namespace
{
struct Note
{
    double frequencyHz;
    // The left channel gets 1 - pan and the right gets pan, so 0.5 is centred and 0.2 leans left.
    float pan; // 0 is left, 1 is right
};

constexpr Note chord[] = { { 110.0, 0.5f }, { 220.0, 0.3f }, { 277.18, 0.7f }, { 329.63, 0.2f }, { 440.0, 0.8f } };
constexpr int numHarmonics = 6;
constexpr double chordPeriodSeconds = 1.0;
constexpr double burstPeriodSeconds = 0.75;
constexpr double burstLengthSeconds = 0.06;
constexpr juce::int64 noiseSeed = 0x5eed;

// The envelope rises linearly from 0 to 1 over the attack, then decays exponentially. With an
// attack of 0.01 s and a decay of 2.5 per second, it is exp(-2.5 × 0.49) ≈ 0.29 at 0.5 s.
float envelope (double secondsSinceOnset, double attackSeconds, double decayPerSecond)
{
    if (secondsSinceOnset < attackSeconds)
        return (float) (secondsSinceOnset / attackSeconds);

    return (float) std::exp (-(secondsSinceOnset - attackSeconds) * decayPerSecond);
}
} // namespace

juce::AudioBuffer<float> make (double sampleRateHz, int numChannels, double seconds)
{
    const auto numSamples = (int) std::lround (seconds * sampleRateHz);
    juce::AudioBuffer<float> stereo (2, numSamples);
    stereo.clear();

    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto sweepStartHz = 40.0;
    // At 22050 Hz the sweep ends at 9922.5 Hz; at 48000 Hz it is capped at 16000 Hz.
    const auto sweepEndHz = juce::jmin (16000.0, 0.45 * sampleRateHz);
    // The rate makes the frequency reach sweepEndHz at t = seconds. The 1 ms floor keeps a zero
    // length from dividing by zero.
    const auto sweepRate = std::log (sweepEndHz / sweepStartHz) / juce::jmax (seconds, 1.0e-3);
    juce::Random noise (noiseSeed);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRateHz;
        const auto chordLevel = 0.12f * envelope (std::fmod (t, chordPeriodSeconds), 0.01, 2.5);
        float left = 0.0f, right = 0.0f;

        for (const auto& note : chord)
        {
            float sample = 0.0f;

            for (int harmonic = 1; harmonic <= numHarmonics; ++harmonic)
                if (note.frequencyHz * harmonic < 0.45 * sampleRateHz)
                    sample += (float) std::sin (twoPi * note.frequencyHz * harmonic * t) / (float) harmonic;

            left += chordLevel * sample * (1.0f - note.pan);
            right += chordLevel * sample * note.pan;
        }

        // Logarithmic sweep: the phase is the integral of the exponentially rising frequency.
        const auto sweep = 0.15f * (float) std::sin (twoPi * sweepStartHz * (std::exp (sweepRate * t) - 1.0) / sweepRate);
        left += sweep;
        right += sweep;

        // The 0.3 s offset makes the first burst start at t = 0.45 s, then every 0.75 s after
        // that, each lasting 60 ms.
        const auto burstPosition = std::fmod (t + 0.3, burstPeriodSeconds);
        const auto burstLevel = burstPosition < burstLengthSeconds ? 0.3f * envelope (burstPosition, 0.001, 60.0) : 0.0f;
        left += burstLevel * (noise.nextFloat() * 2.0f - 1.0f);
        right += burstLevel * (noise.nextFloat() * 2.0f - 1.0f);

        stereo.setSample (0, i, left);
        stereo.setSample (1, i, right);
    }

    const auto peak = stereo.getMagnitude (0, numSamples);

    // An all-silent buffer, for example with zero samples, skips the gain rather than dividing by
    // zero.
    if (peak > 0.0f)
        stereo.applyGain (0.5f / peak);

    if (numChannels == 2)
        return stereo;

    juce::AudioBuffer<float> mono (1, numSamples);
    mono.clear();
    mono.addFrom (0, 0, stereo, 0, 0, numSamples, 0.5f);
    mono.addFrom (0, 0, stereo, 1, 0, numSamples, 0.5f);
    return mono;
}
} // namespace TestSignal
