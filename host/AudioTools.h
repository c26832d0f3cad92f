#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

namespace AudioTools
{
/** Reads a mono or stereo WAV, AIFF or FLAC file; fails with a one-line reason otherwise. */
juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRateHz);

/** Opens a mono or stereo WAV, AIFF or FLAC file for reading, with the checks readAudioFile makes. */
juce::Result openAudioFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader);

/** Writes a file through a temporary file beside the target, so a failed write never leaves a
    partial file under the target's name. `write` returns false when it could not write. The
    temporary file is hidden and ends in .partial; Ctrl-C or a termination signal removes it. */
juce::Result writeFileAtomically (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write);

/** Makes a folder and any missing parents; true when it is there. Safe while other threads make
    folders beside it: JUCE's createDirectory() gives up when another thread makes a shared
    parent between its look and its mkdir. */
bool makeFolder (const juce::File& folder);

/** A fresh name for a temporary file beside the target: hidden, ending in .partial. */
juce::File getTemporaryFileFor (const juce::File& file);

/** Removes temporary files that a killed run left beside this target. Only the run writing the
    target may call it, since another run's temporary files look the same. */
void removeStaleTemporaryFiles (const juce::File& file);

/** A 32-bit float WAV file written piece by piece through a hidden temporary file, which becomes
    the target only when finish() succeeds; otherwise the temporary file is removed. */
class FloatWavWriter
{
public:
    FloatWavWriter (const juce::File& file, double sampleRateHz, int numChannels);
    ~FloatWavWriter();

    /** Appends numSamples samples of every channel from startSample on; false once anything failed. */
    bool write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples);

    /** Completes the file and gives it its name. */
    juce::Result finish();

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;
};

/** Writes 32-bit float WAV through a temporary file beside the target, so a failed write never
    leaves a partial file under the target's name. */
juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz);

/** The sum of (a[i] - b[i])^2, or of a[i]^2 when b is nullptr, in double precision. */
double sumOfSquaredDifferences (const float* a, const float* b, int numSamples);

/** Peak and RMS of audio that comes in pieces, added up as it goes. */
struct RunningLevels
{
    /** Adds numSamples samples of every channel from startSample on; with `reference`, the levels
        are those of audio minus reference, read referenceStart on. */
    void add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, const juce::AudioBuffer<float>* reference = nullptr, int referenceStart = 0);

    /** The levels so far in dBFS; minus infinity before any sample or for silence. */
    float getPeakDb() const;
    float getRmsDb() const;

    /** The sum of every sample squared, the highest magnitude, and how many samples (over all
        channels) went in. */
    double sumOfSquares = 0.0;
    float peak = 0.0f;
    juce::int64 numValues = 0;
};

/** A gain as a level in dB; 0 and below is minus infinity. */
float gainToDb (double gain);

/** Levels over all channels in dBFS; silence and empty audio are minus infinity. */
float peakDb (const juce::AudioBuffer<float>& audio);
float rmsDb (const juce::AudioBuffer<float>& audio);

/** RMS in dBFS of wet minus dry, with wet read latencySamples later than dry, over the samples
    both cover; minus infinity when they cover none. */
float differenceRmsDb (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int latencySamples);
} // namespace AudioTools
