#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The signals the command-line host, the tests, the benchmarks, the editor snapshots and the fuzz
    harness play into the plug-in. Every one is the same on every call with the same arguments,
    so a failure or a render can be replayed.
*/
namespace TestSignals
{
/** The command-line host's built-in signal (--signal): a re-struck chord with harmonics, a slow
    sine sweep and noise bursts from a fixed seed. The stereo signal peaks at -6 dBFS; mono is the
    average of its two channels. Renders of it are compared byte for byte, so it never changes. */
juce::AudioBuffer<float> makeBuiltIn (double sampleRateHz, int numChannels, double seconds);

/** Quiet white noise from a fixed seed under three steady partials (220, 331 and 1250 Hz):
    something every codec has to work at. Channel k's partials are shifted by k quarter periods. */
juce::AudioBuffer<float> makeMusicLike (int numChannels, int numSamples, double sampleRateHz);

/** A glottal pulse train on a slowly gliding pitch, shaped by formant resonators (including a
    broad one near 5 kHz, as in fricatives) and a syllable-rate envelope, scaled to rmsLevel.
    Every channel carries the same signal; formants above 0.45 of the rate are left out. */
juce::AudioBuffer<float> makeSpeechLike (int numChannels, int numSamples, double sampleRateHz, float rmsLevel = 0.1f);

/** White noise between -amplitude and amplitude from a seed, different in every channel. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, juce::int64 seed);

/** Fills the buffer with white noise between -amplitude and amplitude, channel after channel,
    drawn from a generator the caller keeps (and so replays from its own seed). */
void fillNoise (juce::AudioBuffer<float>& buffer, float amplitude, juce::Random& random);

/** A sine from sample startSample of a stream on; channel k is shifted by k quarter periods. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequencyHz, double sampleRateHz,
                                   float amplitude, juce::int64 startSample = 0);

/** Fills the buffer with the sine makeSine makes. */
void fillSine (juce::AudioBuffer<float>& buffer, double frequencyHz, double sampleRateHz, float amplitude,
               juce::int64 startSample = 0);

/** A sine played block by block, the same in every channel, that goes on where the last block
    ended whatever the block sizes. */
class SineOscillator
{
public:
    SineOscillator (float amplitudeToUse, double radiansPerSampleToUse);

    /** Writes the next buffer.getNumSamples() samples into every channel. */
    void fill (juce::AudioBuffer<float>& buffer);

private:
    float amplitude;
    double radiansPerSample;
    double phaseRadians = 0.0;
};
} // namespace TestSignals
