#include "AudioTools.h"

#include <cmath>
#include <limits>

namespace AudioTools
{
namespace
{
/** Passes writes on to a stream that someone else owns and closes. */
class NonOwningOutputStream : public juce::OutputStream
{
public:
    explicit NonOwningOutputStream (juce::OutputStream& targetStream) : target (targetStream) {}

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};
} // namespace

float gainToDb (double gain)
{
    return gain > 0.0 ? (float) (20.0 * std::log10 (gain)) : -std::numeric_limits<float>::infinity();
}

juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRateHz)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("input file not found: " + file.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return juce::Result::fail ("input is not a readable WAV, AIFF or FLAC file: " + file.getFullPathName());

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail ("input has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported");

    if (reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return juce::Result::fail ("input is too long: " + file.getFullPathName());

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return juce::Result::fail ("input could not be read: " + file.getFullPathName());

    sampleRateHz = reader->sampleRate;
    return juce::Result::ok();
}

juce::Result writeFileAtomically (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write)
{
    const auto cannotWrite = juce::Result::fail ("cannot write output file: " + file.getFullPathName());

    if (! file.getParentDirectory().isDirectory())
        return cannotWrite;

    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream stream (temporary.getFile());

        if (stream.failedToOpen() || ! write (stream))
            return cannotWrite;

        stream.flush();

        if (stream.getStatus().failed())
            return cannotWrite;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return cannotWrite;

    return juce::Result::ok();
}

juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz)
{
    return writeFileAtomically (file, [&] (juce::OutputStream& stream) {
        juce::WavAudioFormat wav;

        // The writer owns the stream it is given, so it gets a wrapper that does not own ours.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new NonOwningOutputStream (stream),
                                                                              sampleRateHz,
                                                                              (unsigned int) audio.getNumChannels(),
                                                                              32, {}, 0));
        return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    });
}

float peakDb (const juce::AudioBuffer<float>& audio)
{
    return gainToDb (audio.getMagnitude (0, audio.getNumSamples()));
}

float rmsDb (const juce::AudioBuffer<float>& audio)
{
    double sumOfSquares = 0.0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sumOfSquares += juce::square ((double) audio.getSample (channel, i));

    const auto count = (double) audio.getNumChannels() * audio.getNumSamples();
    return gainToDb (count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0);
}

float differenceRmsDb (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int latencySamples)
{
    const auto numChannels = juce::jmin (dry.getNumChannels(), wet.getNumChannels());
    const auto overlap = juce::jmin (dry.getNumSamples(), wet.getNumSamples() - latencySamples);

    if (numChannels == 0 || overlap <= 0)
        return -std::numeric_limits<float>::infinity();

    double sumOfSquares = 0.0;

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < overlap; ++i)
            sumOfSquares += juce::square ((double) wet.getSample (channel, i + latencySamples) - dry.getSample (channel, i));

    return gainToDb (std::sqrt (sumOfSquares / ((double) numChannels * overlap)));
}
} // namespace AudioTools
