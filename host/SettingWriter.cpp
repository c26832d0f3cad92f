/*
 * Carries one input through one setting. prepare() applies the parameter values and prepares the
 * plug-in, and setLatency() stores the latency the caller reports. render() streams the shared dry
 * input through PluginHost::process into the wet buffer. write() saves the wet audio, measures it
 * against the dry input into the row, then writes the optional difference, scripts and picture.
 * The calls belong in that order, because write() reads the wet buffer and the latency that the
 * earlier calls leave in members.
 */
#include "SettingWriter.h"

#include "AudioTools.h"
#include "ListeningPage.h"

SettingWriter::SettingWriter (const Options& batchOptions,
                              std::shared_ptr<const BatchInput> batchInput,
                              const Setting& renderedSetting,
                              const juce::File& outputFolder,
                              const juce::String& prefix,
                              const juce::String& fileName)
    : options (batchOptions),
      input (std::move (batchInput)),
      setting (renderedSetting),
      folder (outputFolder),
      outputPrefix (prefix),
      name (fileName)
{
}

// The list matches the files write() produces under the same options: the output WAV always, then
// the difference, the picture and both page scripts as enabled. For example, name "a" with only
// pictures on gives "a.wav" and "a.png".
juce::StringArray SettingWriter::getFileNames (const Options& options, const juce::String& name)
{
    juce::StringArray names { name + ".wav" };

    if (options.writeDifference)
        names.add (name + "-difference.wav");

    if (options.drawPictures)
        names.add (name + ".png");

    if (options.writePage)
        names.addArray ({ ListeningPage::getOutputScriptPath (name), ListeningPage::getDifferenceScriptPath (name) });

    return names;
}

juce::Result SettingWriter::prepare (juce::AudioPluginInstance& plugin)
{
    // The batch-wide values are applied first and the setting's own after, so for an ID set in
    // both, the setting's value is the last one applied. The first parameter that fails stops the
    // loop and names the setting's origin.
    for (const auto* values : { &options.parameters, &setting.parameters })
        for (const auto& [id, value] : *values)
            if (const auto set = PluginHost::setParameter (plugin, id, value); set.failed())
                return juce::Result::fail (setting.origin + ": " + set.getErrorMessage());

    if (const auto prepared = PluginHost::prepare (plugin, input->audio.getNumChannels(), input->sampleRateHz, options.blockSize); prepared.failed())
        return juce::Result::fail (setting.origin + ": " + prepared.getErrorMessage());

    return juce::Result::ok();
}

void SettingWriter::setLatency (int reportedLatencySamples)
{
    latencySamples = reportedLatencySamples;
}

juce::Result SettingWriter::render (juce::AudioPluginInstance& plugin, const std::function<void (double)>& onProgress)
{
    const auto& dry = input->audio;
    wet.setSize (dry.getNumChannels(), dry.getNumSamples());
    int written = 0;

    PluginHost::Stream stream;
    stream.numChannels = dry.getNumChannels();
    stream.blockSize = options.blockSize;
    stream.numInputSamples = dry.getNumSamples();
    stream.compensationSamples = options.compensateLatency ? latencySamples : 0;
    stream.onProgress = onProgress;
    // The read callback copies each requested block straight from the dry buffer at the stream's
    // start position. The block's channels and span must therefore lie within the dry buffer.
    stream.read = [&dry] (juce::AudioBuffer<float>& block, juce::int64 start) {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, dry, channel, (int) start, block.getNumSamples());

        return true;
    };
    stream.write = [this, &written] (const juce::AudioBuffer<float>& block, int startInBlock, int length) {
        // The write callback appends at the running count and clips each block so that no more
        // than the dry length is kept. For example, with 1000 dry samples, 960 already written and
        // a 64-sample block, only 40 are copied and the other 24 are dropped.
        const auto kept = juce::jmin (length, wet.getNumSamples() - written);

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            wet.copyFrom (channel, written, block, channel, startInBlock, kept);

        written += kept;
        return true;
    };

    if (const auto processed = PluginHost::process (plugin, stream); processed.failed())
        return juce::Result::fail (setting.origin + ": " + processed.getErrorMessage());

    return juce::Result::ok();
}

juce::Result SettingWriter::write (const std::function<void()>& onMeasured)
{
    const auto sampleRateHz = input->sampleRateHz;
    const auto writeScript = [this] (const juce::String& scriptPath, const juce::AudioBuffer<float>& audio) {
        const auto scriptFile = folder.getChildFile (scriptPath);

        AudioTools::makeFolder (scriptFile.getParentDirectory());

        return ListeningPage::writeAudioScript (scriptFile, scriptPath, audio);
    };

    const auto outputFile = folder.getChildFile (name + ".wav");

    if (const auto saved = AudioTools::writeFloatWav (outputFile, wet, sampleRateHz); saved.failed())
        return saved;

    if (options.writePage)
        if (const auto saved = writeScript (ListeningPage::getOutputScriptPath (name), wet); saved.failed())
            return saved;

    juce::AudioBuffer<float> difference;
    // measure() fills difference as well as returning the row. It receives the reported latency
    // and, separately, the compensation actually used, which is 0 for raw renders.
    row = ListeningReport::measure (input->audio, wet, latencySamples, options.compensateLatency ? latencySamples : 0, sampleRateHz, difference);
    row.setting = setting.getText();
    row.fileName = outputPrefix + outputFile.getFileName();
    // The row has its setting text and file name before onMeasured runs. The callback comes before
    // the difference, scripts and picture are written, so the caller can use the row even when one
    // of those later files fails.
    onMeasured();

    if (options.writeDifference)
        if (const auto saved = AudioTools::writeFloatWav (folder.getChildFile (name + "-difference.wav"), difference, sampleRateHz); saved.failed())
            return saved;

    if (options.writePage)
        if (const auto saved = writeScript (ListeningPage::getDifferenceScriptPath (name), difference); saved.failed())
            return saved;

    if (options.drawPictures)
    {
        const auto numSamples = input->audio.getNumSamples();
        // The view is built from the wet buffer shifted by the row's alignment. It is kept in the
        // member so that getView() can hand it out after write() returns.
        view = Pictures::makeView (wet, row.getAlignmentSamples(), numSamples, sampleRateHz);
        juce::Image picture;
        Pictures::drawExclusively ([&] {
            // input->view is dereferenced here, which relies on the batch having made it whenever
            // drawPictures is on.
            picture = Pictures::drawSetting (*input->view, *view, { row.setting, ListeningReport::describe (row), row.overshoots() }, sampleRateHz, numSamples);
        });

        if (const auto saved = Pictures::writePng (folder.getChildFile (name + ".png"), picture); saved.failed())
            return saved;
    }

    return juce::Result::ok();
}
