#include "AudioTools.h"

#include <cmath>
#include <limits>

namespace AudioTools
{
namespace
{
float toDb (double gain)
{
    return gain > 0.0 ? (float) (20.0 * std::log10 (gain)) : -std::numeric_limits<float>::infinity();
}
} // namespace

juce::Result readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRateHz)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("input file not found: " + file.getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return juce::Result::fail ("input is not a readable WAV file: " + file.getFullPathName());

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail ("input has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported");

    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return juce::Result::fail ("input is too long: " + file.getFullPathName());

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return juce::Result::fail ("input could not be read: " + file.getFullPathName());

    sampleRateHz = reader->sampleRate;
    return juce::Result::ok();
}

juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz)
{
    const auto cannotWrite = juce::Result::fail ("cannot write output file: " + file.getFullPathName());

    if (! file.getParentDirectory().isDirectory())
        return cannotWrite;

    juce::TemporaryFile temporary (file);
    std::unique_ptr<juce::FileOutputStream> stream (temporary.getFile().createOutputStream());

    if (stream == nullptr || stream->failedToOpen())
        return cannotWrite;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRateHz,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          32, {}, 0));
    if (writer == nullptr)
        return cannotWrite;

    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return cannotWrite;

    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return cannotWrite;

    return juce::Result::ok();
}

float peakDb (const juce::AudioBuffer<float>& audio)
{
    return toDb (audio.getMagnitude (0, audio.getNumSamples()));
}

float rmsDb (const juce::AudioBuffer<float>& audio)
{
    double sumOfSquares = 0.0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sumOfSquares += juce::square ((double) audio.getSample (channel, i));

    const auto count = (double) audio.getNumChannels() * audio.getNumSamples();
    return toDb (count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0);
}

float differenceRmsDb (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int latencySamples)
{
    const auto numChannels = juce::jmin (dry.getNumChannels(), wet.getNumChannels());
    const auto overlap = juce::jmin (dry.getNumSamples(), wet.getNumSamples() - latencySamples);

    if (numChannels == 0 || overlap <= 0)
        return std::numeric_limits<float>::quiet_NaN();

    double sumOfSquares = 0.0;

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < overlap; ++i)
            sumOfSquares += juce::square ((double) wet.getSample (channel, i + latencySamples) - dry.getSample (channel, i));

    return toDb (std::sqrt (sumOfSquares / ((double) numChannels * overlap)));
}
} // namespace AudioTools
