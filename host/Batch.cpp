#include "Batch.h"

#include "AudioTools.h"
#include "ListeningPage.h"
#include "ListeningReport.h"
#include "Pictures.h"
#include "ProgressBar.h"
#include "SettingWriter.h"
#include "Settings.h"

#include <iostream>

namespace Batch
{
namespace
{
/** Share of one setting's progress that its render takes; measuring and writing take the rest. */
constexpr double renderShare = 0.6;

/** What this run has put on disk, so that a batch failing half way leaves nothing of itself. */
class WrittenFiles
{
public:
    void addFolder (const juce::File& folder) { folders.insert (0, folder); }
    void addFile (const juce::File& file) { files.add (file); }

    void removeAll()
    {
        for (const auto& file : files)
            file.deleteFile();

        // Innermost first; a folder that holds anything else stays.
        for (const auto& folder : folders)
            folder.deleteFile();

        files.clear();
        folders.clear();
    }

private:
    juce::Array<juce::File> files, folders;
};

juce::Result prepareFolder (const juce::File& folder, WrittenFiles& written)
{
    const auto cannotWrite = juce::Result::fail ("cannot write to output folder: " + folder.getFullPathName());

    if (! folder.isDirectory())
    {
        juce::Array<juce::File> missing;

        for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
            missing.add (f);

        if (folder.exists() || ! folder.createDirectory())
            return cannotWrite;

        for (const auto& created : missing)
            written.addFolder (created);
    }

    // Permissions alone do not tell (think of root or a read-only mount), so try a file.
    const juce::TemporaryFile probe (folder.getChildFile ("report.jsonl"));

    if (! probe.getFile().replaceWithText ("probe"))
        return cannotWrite;

    return juce::Result::ok();
}

/** Makes the page's folder and writes the input into it, the first signal the page loads. */
juce::Result startPage (const juce::File& outputFolder, const juce::AudioBuffer<float>& dry, WrittenFiles& written)
{
    const auto pageFolder = outputFolder.getChildFile (ListeningPage::folderName);

    if (! pageFolder.isDirectory())
    {
        if (! pageFolder.createDirectory())
            return juce::Result::fail ("cannot write to output folder: " + pageFolder.getFullPathName());

        written.addFolder (pageFolder);
    }

    const auto dryScript = outputFolder.getChildFile (ListeningPage::getDryScriptPath());
    written.addFile (dryScript);
    return ListeningPage::writeAudioScript (dryScript, ListeningPage::getDryScriptPath(), dry);
}

juce::Result collectSettings (const Options& options, std::vector<Setting>& settings)
{
    if (options.settingsFile != juce::File())
        return Settings::readFile (options.settingsFile, settings);

    for (int index = 0; index < options.settingLines.size(); ++index)
    {
        Setting setting;
        setting.origin = "--setting " + juce::String (index + 1);
        const auto parsed = Settings::parseLine (options.settingLines[index], setting.parameters);

        if (parsed.failed())
            return juce::Result::fail (setting.origin + ": " + parsed.getErrorMessage());

        settings.push_back (std::move (setting));
    }

    return juce::Result::ok();
}

/** Every choice of the plug-in's codec menu at the plug-in's defaults. */
juce::Result makeDefaultSettings (const juce::AudioPluginInstance& plugin, std::vector<Setting>& settings)
{
    const auto* codec = PluginHost::findParameter (plugin, "codec");
    const auto choices = codec != nullptr ? PluginHost::getStepTexts (*codec) : juce::StringArray();

    if (choices.isEmpty())
        return juce::Result::fail ("the plug-in has no codec menu to go through; give the settings in a file or with --setting");

    for (const auto& choice : choices)
    {
        Setting setting;
        setting.parameters.emplace_back ("codec", choice);
        setting.origin = "codec " + choice;
        settings.push_back (std::move (setting));
    }

    return juce::Result::ok();
}

juce::Result checkSettings (const juce::AudioPluginInstance& plugin, const Options& options, const std::vector<Setting>& settings)
{
    for (const auto& [id, value] : options.parameters)
        if (const auto checked = PluginHost::checkParameter (plugin, id, value); checked.failed())
            return checked;

    for (const auto& setting : settings)
        for (const auto& [id, value] : setting.parameters)
            if (const auto checked = PluginHost::checkParameter (plugin, id, value); checked.failed())
                return juce::Result::fail (setting.origin + ": " + checked.getErrorMessage());

    return juce::Result::ok();
}

juce::String describeInput (const Options& options, const juce::AudioBuffer<float>& dry, double sampleRateHz)
{
    return (options.useSignal ? juce::String ("built-in signal") : options.input.getFileName()) + ", " + juce::String (dry.getNumSamples() / sampleRateHz, 2) + " s at " + juce::String (sampleRateHz) + " Hz, " + (dry.getNumChannels() == 1 ? "mono" : "stereo");
}
} // namespace

int run (const Options& options)
{
    WrittenFiles written;

    auto fail = [&written] (const juce::String& message) {
        written.removeAll();
        std::cerr << "rasplet-render: " << message << "\n";
        return 1;
    };

    juce::AudioBuffer<float> dry;
    double sampleRateHz = 0.0;

    if (const auto loaded = CommandLine::loadInput (options, dry, sampleRateHz); loaded.failed())
        return fail (loaded.getErrorMessage());

    std::vector<Setting> settings;

    if (const auto collected = collectSettings (options, settings); collected.failed())
        return fail (collected.getErrorMessage());

    juce::PluginDescription description;

    if (const auto described = PluginHost::describePlugin (options.bundle, description); described.failed())
        return fail (described.getErrorMessage());

    juce::String loadError;
    auto plugin = PluginHost::createInstance (description, sampleRateHz, options.blockSize, loadError);

    if (plugin == nullptr)
        return fail (loadError);

    if (settings.empty())
        if (const auto made = makeDefaultSettings (*plugin, settings); made.failed())
            return fail (made.getErrorMessage());

    if (const auto checked = checkSettings (*plugin, options, settings); checked.failed())
        return fail (checked.getErrorMessage());

    if (const auto prepared = prepareFolder (options.outputFolder, written); prepared.failed())
        return fail (prepared.getErrorMessage());

    if (options.writePage)
        if (const auto started = startPage (options.outputFolder, dry, written); started.failed())
            return fail (started.getErrorMessage());

    const auto names = Settings::makeFileNames (settings);
    const auto numSamples = dry.getNumSamples();
    auto settingWidth = 12;

    for (const auto& setting : settings)
        settingWidth = juce::jmax (settingWidth, setting.getText().length() + 2);

    const auto inputDescription = describeInput (options, dry, sampleRateHz);
    BatchInput input { std::move (dry), sampleRateHz, inputDescription, {} };
    std::vector<std::unique_ptr<SettingWriter>> writers;
    ProgressBar progress;

    if (options.drawPictures)
        input.view = Pictures::makeView (input.audio, 0, numSamples, sampleRateHz);

    std::cout << "input: " << input.description << "\n"
              << ListeningReport::formatTableHeader (settingWidth) << std::endl;

    for (size_t index = 0; index < settings.size(); ++index)
    {
        const auto& setting = settings[index];
        const auto detail = juce::String (index + 1) + "/" + juce::String (settings.size()) + " " + setting.getText();
        const auto reportProgress = [&] (double fractionOfSetting) {
            progress.update (((double) index + fractionOfSetting) / (double) settings.size(), detail);
        };

        if (plugin == nullptr)
            plugin = PluginHost::createInstance (description, sampleRateHz, options.blockSize, loadError);

        if (plugin == nullptr)
            return fail (loadError);

        auto& writer = *writers.emplace_back (std::make_unique<SettingWriter> (options, input, setting, options.outputFolder, names[(int) index]));

        if (const auto rendered = writer.render (*plugin, [&] (double fractionDone) { reportProgress (renderShare * fractionDone); }); rendered.failed())
            return fail (rendered.getErrorMessage());

        // Every setting starts from a freshly loaded plug-in, so nothing carries over.
        plugin.reset();

        const auto wrote = writer.write ([&written] (const juce::File& file) { written.addFile (file); },
                                         [&] { reportProgress (renderShare + 0.5 * (1.0 - renderShare)); });

        if (wrote.failed())
            return fail (wrote.getErrorMessage());

        progress.clear();
        std::cout << ListeningReport::formatTableRow (writer.getRow(), settingWidth) << std::endl;
    }

    std::vector<ReportRow> rows;

    for (const auto& writer : writers)
        rows.push_back (writer->getRow());

    juce::String report;

    for (const auto& row : rows)
        report << ListeningReport::toJsonLine (row) << "\n";

    const auto reportFile = options.outputFolder.getChildFile ("report.jsonl");
    const auto savedReport = AudioTools::writeFileAtomically (reportFile, [&report] (juce::OutputStream& stream) {
        return stream.writeText (report, false, false, nullptr);
    });

    if (savedReport.failed())
        return fail (savedReport.getErrorMessage());

    written.addFile (reportFile);

    if (options.drawPictures)
    {
        std::vector<std::pair<const Pictures::SignalView*, Pictures::Caption>> cells;
        cells.push_back ({ &*input.view, { "input", "peak " + ListeningReport::formatDb (AudioTools::peakDb (input.audio)) + ", RMS " + ListeningReport::formatDb (AudioTools::rmsDb (input.audio)) + " dBFS", false } });

        for (size_t index = 0; index < rows.size(); ++index)
            cells.push_back ({ &*writers[index]->getView(), { rows[index].setting, ListeningReport::describeBriefly (rows[index]), rows[index].overshoots() } });

        const auto overview = Pictures::drawOverview (input.description, cells);
        const auto overviewFile = options.outputFolder.getChildFile ("overview.png");
        if (const auto saved = Pictures::writePng (overviewFile, overview); saved.failed())
            return fail (saved.getErrorMessage());

        written.addFile (overviewFile);
    }

    if (options.writePage)
    {
        const ListeningPage::Input pageInput { input.description, sampleRateHz, input.audio.getNumChannels(), numSamples };
        juce::Array<juce::File> pageFiles;
        const auto savedPage = ListeningPage::writePage (options.outputFolder, ListeningPage::describeBatch (pageInput, rows, names, options.drawPictures), pageFiles);

        for (const auto& file : pageFiles)
            written.addFile (file);

        if (savedPage.failed())
            return fail (savedPage.getErrorMessage());
    }

    progress.finish();
    std::cout << "wrote " << rows.size() << " setting(s) and report.jsonl to " << options.outputFolder.getFullPathName() << std::endl;

    if (options.writePage)
        std::cout << "listening page: open " << options.outputFolder.getChildFile ("index.html").getFullPathName() << " in a browser" << std::endl;

    return 0;
}
} // namespace Batch
