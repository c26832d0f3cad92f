#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace TestSignal
{
/** A music-like test signal: a re-struck chord with harmonics, a slow sine sweep and noise
    bursts from a fixed seed, identical on every call with the same arguments. The stereo signal
    peaks at -6 dBFS; mono is the average of its two channels. */
juce::AudioBuffer<float> make (double sampleRateHz, int numChannels, double seconds);
} // namespace TestSignal
