/*
 * Generates repeatable test audio: seeded noise, sines, a resonator-filtered pulse train shaped
 * like speech, and a built-in mix of chord, sweep and noise bursts. The make functions return new
 * buffers, while the fill functions overwrite an existing one, letting a caller carry a Random or
 * a start sample across blocks. SineOscillator instead keeps its phase between calls.
 */
#include "TestSignals.h"

#include <cmath>
#include <vector>

namespace TestSignals
{
namespace
{
struct Note
{
    double frequencyHz;
    float pan; // 0 is left, 1 is right
};

constexpr Note chord[] = { { 110.0, 0.5f }, { 220.0, 0.3f }, { 277.18, 0.7f }, { 329.63, 0.2f }, { 440.0, 0.8f } };
constexpr int numHarmonics = 6;
constexpr double chordPeriodSeconds = 1.0;
constexpr double burstPeriodSeconds = 0.75;
constexpr double burstLengthSeconds = 0.06;
constexpr juce::int64 noiseSeed = 0x5eed;

// Linear rise to 1 over attackSeconds, then exponential decay: with attack 0.01 and decay 2.5,
// 0.41 s after onset gives exp(-1).
float envelope (double secondsSinceOnset, double attackSeconds, double decayPerSecond)
{
    if (secondsSinceOnset < attackSeconds)
        return (float) (secondsSinceOnset / attackSeconds);

    return (float) std::exp (-(secondsSinceOnset - attackSeconds) * decayPerSecond);
}
} // namespace

juce::AudioBuffer<float> makeBuiltIn (double sampleRateHz, int numChannels, double seconds)
{
    const auto numSamples = (int) std::lround (seconds * sampleRateHz);
    juce::AudioBuffer<float> stereo (2, numSamples);
    stereo.clear();

    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto sweepStartHz = 40.0;
    // Ends at 16 kHz, or 0.45 of the sample rate if lower: at 22050 Hz, near 9.9 kHz.
    const auto sweepEndHz = juce::jmin (16000.0, 0.45 * sampleRateHz);
    // With frequency 40·exp(rate·t), this rate reaches the end frequency exactly at seconds; the 1
    // ms floor guards a zero length.
    const auto sweepRate = std::log (sweepEndHz / sweepStartHz) / juce::jmax (seconds, 1.0e-3);
    juce::Random noise (noiseSeed);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) i / sampleRateHz;
        // The chord re-strikes every second with a 10 ms attack.
        const auto chordLevel = 0.12f * envelope (std::fmod (t, chordPeriodSeconds), 0.01, 2.5);
        float left = 0.0f, right = 0.0f;

        for (const auto& note : chord)
        {
            float sample = 0.0f;

            for (int harmonic = 1; harmonic <= numHarmonics; ++harmonic)
                if (note.frequencyHz * harmonic < 0.45 * sampleRateHz)
                    sample += (float) std::sin (twoPi * note.frequencyHz * harmonic * t) / (float) harmonic;

            // Linear pan: pan 0.3 sends 0.7 of the note left and 0.3 right.
            left += chordLevel * sample * (1.0f - note.pan);
            right += chordLevel * sample * note.pan;
        }

        // Logarithmic sweep: the phase is the integral of the exponentially rising frequency.
        const auto sweep = 0.15f * (float) std::sin (twoPi * sweepStartHz * (std::exp (sweepRate * t) - 1.0) / sweepRate);
        left += sweep;
        right += sweep;

        // The 0.3 s offset puts the first burst at 0.45 s, then one every 0.75 s, each 60 ms long.
        const auto burstPosition = std::fmod (t + 0.3, burstPeriodSeconds);
        const auto burstLevel = burstPosition < burstLengthSeconds ? 0.3f * envelope (burstPosition, 0.001, 60.0) : 0.0f;
        left += burstLevel * (noise.nextFloat() * 2.0f - 1.0f);
        right += burstLevel * (noise.nextFloat() * 2.0f - 1.0f);

        stereo.setSample (0, i, left);
        stereo.setSample (1, i, right);
    }

    // Normalises to a 0.5 peak across both channels; a silent or empty buffer is left as is.
    const auto peak = stereo.getMagnitude (0, numSamples);

    if (peak > 0.0f)
        stereo.applyGain (0.5f / peak);

    // Any other channel count gets one channel, the average of left and right.
    if (numChannels == 2)
        return stereo;

    juce::AudioBuffer<float> mono (1, numSamples);
    mono.clear();
    mono.addFrom (0, 0, stereo, 0, 0, numSamples, 0.5f);
    mono.addFrom (0, 0, stereo, 1, 0, numSamples, 0.5f);
    return mono;
}

juce::AudioBuffer<float> makeMusicLike (int numChannels, int numSamples, double sampleRateHz)
{
    // Fixed seed and partials, so the result repeats exactly.
    auto signal = makeNoise (numChannels, numSamples, 0.05f, 20240611);

    for (const auto hz : { 220.0, 331.0, 1250.0 })
    {
        const auto partial = makeSine (numChannels, numSamples, hz, sampleRateHz, 0.15f);

        for (int ch = 0; ch < numChannels; ++ch)
            signal.addFrom (ch, 0, partial, ch, 0, numSamples);
    }

    return signal;
}

juce::AudioBuffer<float> makeSpeechLike (int numChannels, int numSamples, double sampleRateHz, float rmsLevel)
{
    struct Formant
    {
        double hz, bandwidthHz, gain;
    };

    const Formant formants[] = { { 650.0, 80.0, 1.0 }, { 1150.0, 90.0, 0.6 }, { 2500.0, 120.0, 0.3 }, { 3400.0, 150.0, 0.2 }, { 5200.0, 600.0, 1.5 } };
    const auto twoPi = juce::MathConstants<double>::twoPi;

    std::vector<double> pulses ((size_t) numSamples, 0.0);
    double phase = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRateHz;
        const auto pitchHz = 120.0 + 25.0 * std::sin (twoPi * 0.7 * t);
        // The accumulator emits a unit pulse each time it wraps, so spacing follows the pitch,
        // which wobbles between 95 and 145 Hz at 0.7 Hz.
        phase += pitchHz / sampleRateHz;

        if (phase >= 1.0)
        {
            phase -= 1.0;
            pulses[(size_t) i] = 1.0;
        }
    }

    std::vector<float> speech ((size_t) numSamples, 0.0f);

    for (const auto& f : formants)
    {
        // Skips formants above 0.45 of the sample rate: at 8 kHz that drops the 5200 Hz one.
        if (f.hz > 0.45 * sampleRateHz)
            continue;

        // A two-pole resonator at the formant's frequency and bandwidth.
        const auto r = std::exp (-juce::MathConstants<double>::pi * f.bandwidthHz / sampleRateHz);
        // Poles at radius r and the formant's angle; wider bandwidth means smaller r and faster
        // decay. Input is scaled by 1 - r.
        const auto a1 = 2.0 * r * std::cos (twoPi * f.hz / sampleRateHz), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto y = (1.0 - r) * pulses[(size_t) i] + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            speech[(size_t) i] += (float) (f.gain * y);
        }
    }

    for (int i = 0; i < numSamples; ++i)
        speech[(size_t) i] *= (float) (0.6 + 0.4 * std::sin (twoPi * 4.0 * i / sampleRateHz));

    double sum = 0.0;

    for (auto x : speech)
        sum += (double) x * x;

    // Brings the RMS to rmsLevel; an empty or silent signal yields zeros, copied to every channel.
    const auto scale = numSamples > 0 && sum > 0.0 ? rmsLevel / (float) std::sqrt (sum / numSamples) : 0.0f;

    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, scale * speech[(size_t) i]);

    return buffer;
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    fillNoise (buffer, amplitude, random);
    return buffer;
}

void fillNoise (juce::AudioBuffer<float>& buffer, float amplitude, juce::Random& random)
{
    // Channel 0 draws all its values before channel 1, so seed and shape fix the buffer; values
    // lie in [-amplitude, amplitude).
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequencyHz, double sampleRateHz,
                                   float amplitude, juce::int64 startSample)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    fillSine (buffer, frequencyHz, sampleRateHz, amplitude, startSample);
    return buffer;
}

void fillSine (juce::AudioBuffer<float>& buffer, double frequencyHz, double sampleRateHz, float amplitude,
               juce::int64 startSample)
{
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto quarterPeriodRadians = 1.5707963;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (twoPi * frequencyHz * (double) (startSample + i) / sampleRateHz + ch * quarterPeriodRadians));
}

SineOscillator::SineOscillator (float amplitudeToUse, double radiansPerSampleToUse)
    : amplitude (amplitudeToUse), radiansPerSample (radiansPerSampleToUse)
{
}

void SineOscillator::fill (juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto value = amplitude * (float) std::sin (phaseRadians);
        // Wrapping into one turn keeps the phase precise over long runs; it persists between
        // calls, and every channel gets the same value.
        phaseRadians = std::fmod (phaseRadians + radiansPerSample, juce::MathConstants<double>::twoPi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, value);
    }
}
} // namespace TestSignals
