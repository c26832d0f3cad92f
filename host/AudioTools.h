#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace AudioTools
{
/** Reads a mono or stereo WAV file; fails with a one-line reason otherwise. */
juce::Result readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRateHz);

/** Writes 32-bit float WAV through a temporary file beside the target, so a failed write never
    leaves a partial file under the target's name. */
juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz);

/** Levels over all channels in dBFS; silence is minus infinity. */
float peakDb (const juce::AudioBuffer<float>& audio);
float rmsDb (const juce::AudioBuffer<float>& audio);

/** RMS in dBFS of wet minus dry, with wet read latencySamples later than dry, over the samples
    both cover. */
float differenceRmsDb (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int latencySamples);
} // namespace AudioTools
