#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/ReadableFiles.h"

juce::Array<juce::File> QuorvaneAudioProcessorEditor::audioFilesAmong (const juce::Array<juce::File>& chosen,
                                                                       const juce::AudioFormatManager& formats)
{
    const auto extensions = quorvane::readableExtensions (formats);
    juce::Array<juce::File> found;

    struct ByPath
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            const auto order = a.getFullPathName().compareNatural (b.getFullPathName());
            return order != 0 ? order : a.getFullPathName().compare (b.getFullPathName());
        }
    };

    for (const auto& item : chosen)
    {
        if (! item.isDirectory())
        {
            // Named by the user, so even a file of an unknown kind is tried and its refusal told.
            found.addIfNotAlreadyThere (item);
            continue;
        }

        juce::Array<juce::File> audio;

        for (const auto& child : item.findChildFiles (juce::File::findFiles, false))
            if (extensions.contains (child.getFileExtension().trimCharactersAtStart (".").toLowerCase()))
                audio.add (child);

        // Results are written beside their sources by default: one whose source is here is an
        // earlier batch's, which would come out cleaned twice.
        juce::StringArray results;

        for (const auto& file : audio)
            results.addArray ({ quorvane::cleanedFileName (file, false), quorvane::cleanedFileName (file, true) });

        for (const auto& file : audio)
            if (! results.contains (file.getFileName()))
                found.addIfNotAlreadyThere (file);
    }

    // Dialogs and file managers hand over their choices in no order that means anything.
    ByPath comparator;
    found.sort (comparator, true);
    return found;
}

void QuorvaneAudioProcessorEditor::loadAudioFiles (const juce::Array<juce::File>& chosen, bool firstDroppedLoads)
{
    if (! isStandalone() || chosen.isEmpty())
        return;

    const auto files = audioFilesAmong (chosen, audioProcessor.formatManager);

    // A drop loads what it always loaded, the first file dropped, or the first audio file of a
    // folder dropped first; a choice in the dialog, the first of the sorted list.
    const auto preview = firstDroppedLoads ? audioFilesAmong ({ chosen.getFirst() }, audioProcessor.formatManager) : files;

    if (! preview.isEmpty())
        loadAudioFrom (preview.getFirst());

    offerBatchExport (files);
}

void QuorvaneAudioProcessorEditor::offerBatchExport (const juce::Array<juce::File>& files)
{
    if (! isStandalone() || files.isEmpty())
        return;

    if (batchPanel == nullptr)
    {
        batchPanel = std::make_unique<BatchPanel> ([this] (std::vector<quorvane::BatchTask> tasks, int bitDepth,
                                                           double sampleRate, bool keepSourceRate)
        {
            quorvane::ExportOptions options;
            options.bitDepth = bitDepth;
            options.sampleRate = sampleRate;
            options.keepSourceRate = keepSourceRate;
            return audioProcessor.startBatchExport (std::move (tasks), std::move (options));
        });

        batchPanel->onChooseFolder = [this] { chooseBatchFolder(); };
        batchPanel->setDarkTheme (isDarkTheme);
    }

    // A running batch keeps its files; the window only comes forward.
    if (! batchPanel->isRunning())
        batchPanel->setFiles (files, files.getFirst().getParentDirectory());

    // An editor on no screen (painted off screen) has nowhere to put a window.
    if (getPeer() == nullptr)
        return;

    if (batchWindow == nullptr)
    {
        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = "Batch Export";
        options.content.setNonOwned (batchPanel.get());
        options.componentToCentreAround = this;
        options.dialogBackgroundColour = isDarkTheme ? QuorvanePalette::headerDark : juce::Colour (0xffe0e0ec);
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = false;
        batchWindow.reset (options.create());
        batchWindow->setLookAndFeel (&lookAndFeel);
    }

    batchWindow->setVisible (true);
    batchWindow->toFront (true);
}

void QuorvaneAudioProcessorEditor::chooseBatchFolder()
{
    if (batchPanel == nullptr || batchPanel->isRunning())
        return;

    launchFileChooser (std::make_unique<juce::FileChooser> ("Choose the Destination Folder...", batchPanel->getDestinationFolder()),
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                       [this] (const juce::File& folder)
                       {
                           if (batchPanel != nullptr && folder.isDirectory())
                               batchPanel->setDestinationFolder (folder);
                       });
}
