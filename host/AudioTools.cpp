/*
 * Reads, measures and writes audio files. One summing routine, sumOfSquaredDifferences, serves
 * plain RMS, the running levels, and the difference between a dry signal and a delayed wet one;
 * gainToDb turns each result into decibels. Output never goes straight to its name. FloatWavWriter
 * and writeFileAtomically write a hidden .partial sibling named by getTemporaryFileFor, and
 * replace the target only after every write and the final write-out have succeeded.
 * removeStaleTemporaryFiles deletes leftover siblings that match the same naming pattern.
 */
#include "AudioTools.h"

#include "Interruption.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

namespace AudioTools
{
namespace
{
/** Hands what a file stream holds back to the system. FileOutputStream::flush() also waits for
    the disk (fsync), which an interrupted run does not need: the rename that completes a file is
    what keeps a half-written one from ever carrying its name. */
void writeOut (juce::FileOutputStream& stream)
{
    // Moving to where it is writes the stream's buffer out, and nothing more.
    stream.setPosition (stream.getPosition());
}

/** Passes writes on to a file stream that someone else owns and closes. */
class NonOwningOutputStream : public juce::OutputStream
{
public:
    explicit NonOwningOutputStream (juce::FileOutputStream& targetStream) : target (targetStream) {}

    // Flushes go through writeOut rather than the target's own flush, so the writer's flushes
    // never wait for the disk.
    void flush() override { writeOut (target); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::FileOutputStream& target;
};
} // namespace

// Four running sums instead of one let the additions overlap, which makes it several times faster.
double sumOfSquaredDifferences (const float* a, const float* b, int numSamples)
{
    // With b null the difference is taken against zero, giving a plain sum of squares.
    double sums[4] = {};
    int i = 0;

    // For numSamples = 6, one pass handles samples 0 to 3 across the four lanes, and the tail loop
    // adds samples 4 and 5 to sums[0].
    for (; i + 4 <= numSamples; i += 4)
        for (int lane = 0; lane < 4; ++lane)
            sums[lane] += juce::square ((double) a[i + lane] - (b != nullptr ? (double) b[i + lane] : 0.0));

    for (; i < numSamples; ++i)
        sums[0] += juce::square ((double) a[i] - (b != nullptr ? (double) b[i] : 0.0));

    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void RunningLevels::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples, const juce::AudioBuffer<float>* reference, int referenceStart)
{
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        const auto* samples = audio.getReadPointer (channel, startSample);
        // With a reference, each channel is measured as its difference from the same reference
        // channel starting at referenceStart, so the reference must have at least as many channels
        // and samples.
        sumOfSquares += sumOfSquaredDifferences (samples, reference != nullptr ? reference->getReadPointer (channel, referenceStart) : nullptr, numSamples);

        // The peak tracks only the signal itself; while a difference is being measured it is left
        // as it was.
        if (reference == nullptr)
            peak = juce::jmax (peak, juce::FloatVectorOperations::findMaximum (samples, numSamples), -juce::FloatVectorOperations::findMinimum (samples, numSamples));
    }

    // The count is per value, not per frame: 512 stereo samples add 1024, matching the per-channel
    // sums.
    numValues += (juce::int64) audio.getNumChannels() * numSamples;
}

float RunningLevels::getPeakDb() const
{
    return gainToDb (peak);
}

float RunningLevels::getRmsDb() const
{
    // With nothing added yet the gain is 0, which reports minus infinity.
    return gainToDb (numValues > 0 ? std::sqrt (sumOfSquares / (double) numValues) : 0.0);
}

float gainToDb (double gain)
{
    // A gain of 0.5 gives about -6.02; a zero or negative gain gives minus infinity instead of
    // taking a log of zero.
    return gain > 0.0 ? (float) (20.0 * std::log10 (gain)) : -std::numeric_limits<float>::infinity();
}

juce::Result openAudioFile (const juce::File& file, std::unique_ptr<juce::AudioFormatReader>& reader)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("input file not found: " + file.getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    reader.reset (formats.createReaderFor (file));

    if (reader == nullptr)
        return juce::Result::fail ("input is not a readable WAV, AIFF or FLAC file: " + file.getFullPathName());

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail ("input has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported");

    // AudioBuffer sizes are int, so a longer file would not fit the buffer that readAudioFile
    // makes.
    if (reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return juce::Result::fail ("input is too long: " + file.getFullPathName());

    return juce::Result::ok();
}

juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRateHz)
{
    std::unique_ptr<juce::AudioFormatReader> reader;

    if (const auto opened = openAudioFile (file, reader); opened.failed())
        return opened;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return juce::Result::fail ("input could not be read: " + file.getFullPathName());

    // sampleRateHz is set only on success; on failure it keeps its old value.
    sampleRateHz = reader->sampleRate;
    return juce::Result::ok();
}

juce::File getTemporaryFileFor (const juce::File& file)
{
    // Unique within a run (a counter) and between runs (a random start drawn once), and safe to
    // ask for from several threads at once, which juce::Random is not.
    static const auto runStart = ((juce::uint64) std::random_device {}() << 32) ^ std::random_device {}();
    static std::atomic<juce::uint64> count { 0 };
    // For "out.wav" this yields a hidden sibling named ".out.wav.<hex>.partial", the shape that
    // removeStaleTemporaryFiles looks for.
    return file.getSiblingFile ("." + file.getFileName() + "." + juce::String::toHexString ((juce::int64) (runStart + count++)) + ".partial");
}

// Declaration order matters: the writer, declared last, is destroyed before the stream that its
// wrapper refers to.
struct FloatWavWriter::Pimpl
{
    Pimpl (const juce::File& target, double sampleRateHz, int numChannels)
        : file (target),
          temporary (target, getTemporaryFileFor (target)),
          guard (temporary.getFile())
    {
        // Each early return leaves ok false, so later write and finish calls fail without touching
        // a writer that was never made.
        if (! file.getParentDirectory().isDirectory())
            return;

        stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

        // A file stream appends to what is there, and a killed run may have left that very name.
        if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
            return;

        juce::WavAudioFormat wav;

        // The writer owns the stream it is given, so it gets a wrapper that does not own ours.
        writer.reset (wav.createWriterFor (new NonOwningOutputStream (*stream), sampleRateHz, (unsigned int) numChannels, 32, {}, 0));
        ok = writer != nullptr;
    }

    juce::File file;
    juce::TemporaryFile temporary;
    Interruption::TemporaryFileGuard guard;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool ok = false;
};

FloatWavWriter::FloatWavWriter (const juce::File& file, double sampleRateHz, int numChannels)
    : pimpl (std::make_unique<Pimpl> (file, sampleRateHz, numChannels))
{
}

FloatWavWriter::~FloatWavWriter() = default;

bool FloatWavWriter::write (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
{
    // ok is sticky: once a write or the stream fails, later writes short-circuit and finish
    // reports failure.
    pimpl->ok = pimpl->ok && pimpl->writer->writeFromAudioSampleBuffer (audio, startSample, numSamples) && pimpl->stream->getStatus().wasOk();
    return pimpl->ok;
}

juce::Result FloatWavWriter::finish()
{
    const auto cannotWrite = juce::Result::fail ("cannot write output file: " + pimpl->file.getFullPathName());

    if (! pimpl->ok)
        return cannotWrite;

    // The WAV header gets its final sizes when the writer goes.
    pimpl->writer.reset();
    // The buffered bytes are handed to the system and checked before the stream closes; ok is then
    // cleared, so a second finish or any later write fails.
    writeOut (*pimpl->stream);
    const auto streamOk = pimpl->stream->getStatus().wasOk();
    // The stream is closed before the temporary file replaces the target.
    pimpl->stream.reset();
    pimpl->ok = false;

    if (! streamOk || ! pimpl->temporary.overwriteTargetFileWithTemporary())
        return cannotWrite;

    return juce::Result::ok();
}

juce::Result writeFileAtomically (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write)
{
    const auto cannotWrite = juce::Result::fail ("cannot write output file: " + file.getFullPathName());

    if (! file.getParentDirectory().isDirectory())
        return cannotWrite;

    // The TemporaryFile deletes its file when it goes out of scope unless the file has been moved
    // over the target, so a failure below leaves the target untouched.
    juce::TemporaryFile temporary (file, getTemporaryFileFor (file));
    const Interruption::TemporaryFileGuard guard (temporary.getFile());

    {
        // The stream lives in its own scope so that it is closed before the rename.
        juce::FileOutputStream stream (temporary.getFile());

        // A write callback that returns false aborts the whole write.
        if (stream.failedToOpen() || ! stream.setPosition (0) || stream.truncate().failed() || ! write (stream))
            return cannotWrite;

        writeOut (stream);

        if (stream.getStatus().failed())
            return cannotWrite;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return cannotWrite;

    return juce::Result::ok();
}

bool makeFolder (const juce::File& folder)
{
    // Each try gets at least one level further, so a path's depth in tries always does it.
    for (auto f = folder; ! folder.isDirectory() && f != f.getParentDirectory(); f = f.getParentDirectory())
        folder.createDirectory();

    return folder.isDirectory();
}

void removeStaleTemporaryFiles (const juce::File& file)
{
    // Matches the names that getTemporaryFileFor makes for this file, in its own folder only and
    // not in subfolders.
    const auto pattern = "." + file.getFileName() + ".*.partial";

    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, pattern, juce::File::findFiles))
        entry.getFile().deleteFile();
}

juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz)
{
    FloatWavWriter writer (file, sampleRateHz, audio.getNumChannels());
    // The write result is not checked here because finish reports any earlier failure through ok.
    writer.write (audio, 0, audio.getNumSamples());
    return writer.finish();
}

float peakDb (const juce::AudioBuffer<float>& audio)
{
    // getMagnitude takes the largest absolute sample across every channel.
    return gainToDb (audio.getMagnitude (0, audio.getNumSamples()));
}

float rmsDb (const juce::AudioBuffer<float>& audio)
{
    double sumOfSquares = 0.0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        sumOfSquares += sumOfSquaredDifferences (audio.getReadPointer (channel), nullptr, audio.getNumSamples());

    const auto count = (double) audio.getNumChannels() * audio.getNumSamples();
    // An empty buffer gives a gain of 0 and so minus infinity.
    return gainToDb (count > 0.0 ? std::sqrt (sumOfSquares / count) : 0.0);
}

float differenceRmsDb (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int latencySamples)
{
    const auto numChannels = juce::jmin (dry.getNumChannels(), wet.getNumChannels());
    // The wet signal is read from latencySamples onward; for dry 1000, wet 1100 and latency 128,
    // the overlap is min(1000, 972) = 972 samples.
    const auto overlap = juce::jmin (dry.getNumSamples(), wet.getNumSamples() - latencySamples);

    if (numChannels == 0 || overlap <= 0)
        return -std::numeric_limits<float>::infinity();

    double sumOfSquares = 0.0;

    for (int channel = 0; channel < numChannels; ++channel)
        sumOfSquares += sumOfSquaredDifferences (wet.getReadPointer (channel, latencySamples), dry.getReadPointer (channel), overlap);

    // The sum is divided by channels times overlap, so the result is the RMS of the difference per
    // value.
    return gainToDb (std::sqrt (sumOfSquares / ((double) numChannels * overlap)));
}
} // namespace AudioTools
