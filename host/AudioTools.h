#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace AudioTools
{
/** Reads a mono or stereo WAV, AIFF or FLAC file; fails with a one-line reason otherwise. */
juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRateHz);

/** Writes a file through a temporary file beside the target, so a failed write never leaves a
    partial file under the target's name. `write` returns false when it could not write. */
juce::Result writeFileAtomically (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write);

/** Writes 32-bit float WAV through a temporary file beside the target, so a failed write never
    leaves a partial file under the target's name. */
juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz);

/** A gain as a level in dB; 0 and below is minus infinity. */
float gainToDb (double gain);

/** Levels over all channels in dBFS; silence and empty audio are minus infinity. */
float peakDb (const juce::AudioBuffer<float>& audio);
float rmsDb (const juce::AudioBuffer<float>& audio);

/** RMS in dBFS of wet minus dry, with wet read latencySamples later than dry, over the samples
    both cover; minus infinity when they cover none. */
float differenceRmsDb (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int latencySamples);
} // namespace AudioTools
