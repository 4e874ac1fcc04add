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

    // The files named keep the order they came in, the order the user saw them in; a folder's
    // own, which nobody has seen in any order, are sorted as people sort names.
    for (const auto& item : chosen)
    {
        if (! item.isDirectory())
        {
            // Named by the user, so even a file of an unknown kind is tried and its refusal told.
            found.addIfNotAlreadyThere (item);
            continue;
        }

        auto children = item.findChildFiles (juce::File::findFiles, false);
        ByPath comparator;
        children.sort (comparator, true);

        for (const auto& child : children)
            if (extensions.contains (child.getFileExtension().trimCharactersAtStart (".").toLowerCase()))
                found.addIfNotAlreadyThere (child);
    }

    return found;
}

void QuorvaneAudioProcessorEditor::loadAudioFiles (const juce::Array<juce::File>& chosen)
{
    if (! isStandalone() || chosen.isEmpty())
        return;

    // The first named loads as it always did; a folder named first gives its first audio file.
    const auto fromFirst = audioFilesAmong ({ chosen.getFirst() }, audioProcessor.formatManager);

    if (! fromFirst.isEmpty())
        loadAudioFrom (fromFirst.getFirst());

    offerBatchExport (audioFilesAmong (chosen, audioProcessor.formatManager));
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
