#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/ReadableFiles.h"

#include <set>

juce::Array<juce::File> QuorvaneAudioProcessorEditor::audioFilesAmong (const juce::Array<juce::File>& chosen,
                                                                       const juce::AudioFormatManager& formats)
{
    const auto extensions = quorvane::readableExtensions (formats);
    juce::Array<juce::File> found;

    // A folder may hold many thousands of files: each is looked up in a set, not in a list.
    std::set<juce::String> foundPaths;

    const auto add = [&found, &foundPaths] (const juce::File& file)
    {
        if (foundPaths.insert (file.getFullPathName()).second)
            found.add (file);
    };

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
            add (item);
            continue;
        }

        juce::Array<juce::File> audio;

        for (const auto& child : item.findChildFiles (juce::File::findFiles, false))
            if (extensions.contains (child.getFileExtension().trimCharactersAtStart (".").toLowerCase()))
                audio.add (child);

        // Results are written beside their sources by default: one whose source is here is an
        // earlier batch's, which would come out cleaned twice.
        std::set<juce::String> results;

        for (const auto& file : audio)
        {
            results.insert (quorvane::cleanedFileName (file, false));
            results.insert (quorvane::cleanedFileName (file, true));
        }

        for (const auto& file : audio)
            if (results.count (file.getFileName()) == 0)
                add (file);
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
                                                           double sampleRate, bool keepSourceRate, bool suggestForEachFile)
        {
            quorvane::ExportOptions options;
            options.bitDepth = bitDepth;
            options.sampleRate = sampleRate;
            options.keepSourceRate = keepSourceRate;
            options.finishing.format = batchPanel->isFlac() ? quorvane::FinishingOptions::Format::flac
                                                            : quorvane::FinishingOptions::Format::wav;

            // What an earlier export wrote says nothing of this batch.
            if (! exportPanel.isRunning())
                exportPanel.showFinished ({});

            return audioProcessor.startBatchExport (std::move (tasks), std::move (options), suggestForEachFile,
                                                    batchPanel->replaceToggle.getToggleState(),
                                                    batchPanel->presetByNameToggle.getToggleState());
        });

        batchPanel->onClose = [this]
        {
            if (batchWindow != nullptr)
                batchWindow->setVisible (false);

            showBatchCaption();
        };

        batchPanel->onChooseFolder = [this] { chooseBatchFolder(); };
        batchPanel->onProgress = [this] { showBatchCaption(); };
        batchPanel->setDarkTheme (isDarkTheme);
    }

    // A running batch keeps its files; the window comes forward and says so.
    if (batchPanel->isRunning())
        batchPanel->setNote ("A batch is running: " + (files.size() == 1 ? juce::String ("the new file was")
                                                                         : "the " + juce::String (files.size()) + " new files were")
                             + " not added. Offer them again once it is done.");
    else
        batchPanel->setFiles (files);

    showBatchWindow();
}

void QuorvaneAudioProcessorEditor::showBatchWindow()
{
    // An editor on no screen (painted off screen) has nowhere to put a window.
    if (batchPanel == nullptr || getPeer() == nullptr)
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
    showBatchCaption();
}

void QuorvaneAudioProcessorEditor::showBatchCaption()
{
    // While a batch runs with its window closed, and after it ended so until the window is seen
    // again: no batch goes on or ends unseen, its failures with it.
    const auto running = batchPanel != nullptr && batchPanel->isRunning();
    const auto hidden = batchWindow == nullptr || ! batchWindow->isVisible();

    if (! hidden)
        batchEndedUnseen = false;
    else if (batchWasRunning && ! running)
        batchEndedUnseen = true;

    batchWasRunning = running;
    const auto shown = hidden && (running || batchEndedUnseen) && batchPanel != nullptr && batchPanel->getBatch() != nullptr;

    if (shown)
    {
        const auto total = juce::String (batchPanel->getFiles().size());
        batchCaption.setButtonText (running ? "Batch: " + juce::String (batchPanel->countDone()) + " of " + total
                                            : "Batch: " + juce::String (batchPanel->getBatch()->countOf (quorvane::BatchExport::State::written))
                                                  + " of " + total + " written");
    }

    batchCaption.setVisible (shown);
}

void QuorvaneAudioProcessorEditor::chooseBatchFolder()
{
    if (batchPanel == nullptr)
        return;

    if (batchPanel->isRunning())
    {
        batchPanel->folderChosen ({});
        return;
    }

    const auto files = batchPanel->getFiles();
    const auto start = batchPanel->getDestinationFolder() != juce::File() ? batchPanel->getDestinationFolder()
                                                                          : files.isEmpty() ? juce::File() : files.getFirst().getParentDirectory();

    // Not through launchFileChooser: it answers any folder dialog it replaces as cancelled, and
    // the panel already waits for this one.
    fileChooser = std::make_unique<juce::FileChooser> ("Choose the Destination Folder...", start);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const juce::FileChooser& chosen)
                              {
                                  if (batchPanel != nullptr)
                                      batchPanel->folderChosen (chosen.getResult());
                              });
}
