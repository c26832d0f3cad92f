#pragma once

#include "AudioTools.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace hosttest
{
/** A fresh folder for one test, removed afterwards. */
struct Scratch
{
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("rasplet-host-test");
};

/** Writes audio in the given format, as another program would have made the file. */
inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRateHz, int bitsPerSample)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRateHz, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** The built command-line host and the bundle it loads. */
inline const juce::File renderTool { RASPLET_RENDER };
inline const juce::File bundle { RASPLET_VST3_BUNDLE };

struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs rasplet-render on the built bundle. */
inline Run runRender (const juce::StringArray& arguments)
{
    juce::StringArray commandLine { renderTool.getFullPathName(), "--plugin", bundle.getFullPathName() };
    commandLine.addArray (arguments);

    Run run;
    juce::ChildProcess process;

    if (! process.start (commandLine, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

inline juce::AudioBuffer<float> readAudio (const juce::File& file, double& sampleRateHz)
{
    juce::AudioBuffer<float> audio;
    const auto read = AudioTools::readAudioFile (file, audio, sampleRateHz);
    EXPECT_TRUE (read.wasOk()) << read.getErrorMessage();
    return audio;
}

inline std::vector<juce::var> readReport (const juce::File& file)
{
    std::vector<juce::var> rows;

    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        if (line.isEmpty())
            continue;

        juce::var row;
        EXPECT_TRUE (juce::JSON::parse (line, row).wasOk()) << line;
        rows.push_back (row);
    }

    return rows;
}

inline std::set<juce::String> fileNamesIn (const juce::File& folder)
{
    std::set<juce::String> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.insert (entry.getFile().getFileName());

    return names;
}

/** Every file below the folder (hidden ones too) by its path relative to it, with its bytes. */
inline std::map<juce::String, std::string> readTree (const juce::File& folder)
{
    std::map<juce::String, std::string> tree;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock content;
        entry.getFile().loadFileAsData (content);
        auto& bytes = tree[entry.getFile().getRelativePathFrom (folder)];

        // An empty block has no data to copy from at all.
        if (content.getSize() > 0)
            bytes.assign (static_cast<const char*> (content.getData()), content.getSize());
    }

    return tree;
}
} // namespace hosttest
