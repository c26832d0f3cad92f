#include "SettingWriter.h"

#include "AudioTools.h"
#include "ListeningPage.h"

SettingWriter::SettingWriter (const Options& batchOptions, const BatchInput& batchInput, const Setting& renderedSetting, const juce::File& outputFolder, const juce::String& fileName)
    : options (batchOptions),
      input (batchInput),
      setting (renderedSetting),
      folder (outputFolder),
      name (fileName)
{
}

juce::Result SettingWriter::render (juce::AudioPluginInstance& plugin, const std::function<void (double)>& onProgress)
{
    for (const auto* values : { &options.parameters, &setting.parameters })
        for (const auto& [id, value] : *values)
            if (const auto set = PluginHost::setParameter (plugin, id, value); set.failed())
                return juce::Result::fail (setting.origin + ": " + set.getErrorMessage());

    const auto rendered = PluginHost::render (plugin, input.audio, wet, input.sampleRateHz, options.blockSize, onProgress);

    if (rendered.failed())
        return juce::Result::fail (setting.origin + ": " + rendered.getErrorMessage());

    latencySamples = plugin.getLatencySamples();
    return juce::Result::ok();
}

juce::Result SettingWriter::writeAudioScript (const juce::String& scriptPath, const juce::AudioBuffer<float>& audio, const FileListener& onFileWritten) const
{
    const auto scriptFile = folder.getChildFile (scriptPath);
    onFileWritten (scriptFile);
    return ListeningPage::writeAudioScript (scriptFile, scriptPath, audio);
}

juce::Result SettingWriter::write (const FileListener& onFileWritten, const std::function<void()>& onMeasured)
{
    const auto outputFile = folder.getChildFile (name + ".wav");

    if (const auto saved = AudioTools::writeFloatWav (outputFile, wet, input.sampleRateHz); saved.failed())
        return saved;

    onFileWritten (outputFile);

    if (options.writePage)
        if (const auto saved = writeAudioScript (ListeningPage::getOutputScriptPath (name), wet, onFileWritten); saved.failed())
            return saved;

    juce::AudioBuffer<float> difference;
    row = ListeningReport::measure (input.audio, wet, latencySamples, input.sampleRateHz, difference);
    row.setting = setting.getText();
    row.fileName = outputFile.getFileName();
    onMeasured();

    if (options.writeDifference)
    {
        const auto differenceFile = folder.getChildFile (name + "-difference.wav");

        if (const auto saved = AudioTools::writeFloatWav (differenceFile, difference, input.sampleRateHz); saved.failed())
            return saved;

        onFileWritten (differenceFile);
    }

    if (options.writePage)
        if (const auto saved = writeAudioScript (ListeningPage::getDifferenceScriptPath (name), difference, onFileWritten); saved.failed())
            return saved;

    if (options.drawPictures)
    {
        const auto numSamples = input.audio.getNumSamples();
        view = Pictures::makeView (wet, row.getAlignmentSamples(), numSamples, input.sampleRateHz);
        const auto picture = Pictures::drawSetting (*input.view, *view, { row.setting, ListeningReport::describe (row), row.overshoots() }, input.sampleRateHz, numSamples);
        const auto pictureFile = folder.getChildFile (name + ".png");

        if (const auto saved = Pictures::writePng (pictureFile, picture); saved.failed())
            return saved;

        onFileWritten (pictureFile);
    }

    return juce::Result::ok();
}
