#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/render/BatchExport.h"

/** The export of many files at once: the bit depth and rate for all of them, the folder they go
    to, and a list that shows each file's progress and result while the batch runs beside the
    window. Nothing here waits on the batch; a timer follows it while it runs.
*/
class BatchPanel final : public juce::Component,
                         private juce::ListBoxModel,
                         private juce::Timer
{
public:
    /** Starts the batch of the tasks with the chosen depth and rates, each file with its own
        proposal when suggestForEachFile is set; the panel follows it. */
    using Starter = std::function<std::unique_ptr<quorvane::BatchExport> (std::vector<quorvane::BatchTask>,
                                                                         int bitDepth, double sampleRate, bool keepSourceRate,
                                                                         bool suggestForEachFile)>;

    explicit BatchPanel (Starter starter);
    ~BatchPanel() override;

    /** The files to offer, each result beside its source until a folder is chosen. A running
        batch keeps its files. */
    void setFiles (const juce::Array<juce::File>& files);

    void setDestinationFolder (const juce::File& folder);

    /** The folder chosen for all the results; none while each goes beside its source. */
    juce::File getDestinationFolder() const    { return destination; }
    const juce::Array<juce::File>& getFiles() const noexcept  { return files; }

    /** Where each file's result goes: NAME_cleaned.wav in the chosen folder, or beside the source. */
    juce::File outputFor (const juce::File& source) const;

    /** The line under the settings that says where the results go. */
    juce::String describeDestination() const;

    /** The answer of the dialog that the Folder button opened, none when it was cancelled or closed
        unanswered. Until it comes Start waits, or the batch would not go where the dialog says. */
    void folderChosen (const juce::File& folder);
    bool isChoosingFolder() const noexcept      { return choosingFolder; }

    /** A line about what was not done, such as files offered while a batch runs; cleared by new files. */
    void setNote (const juce::String& newNote);
    juce::String getNote() const                { return note; }

    void startBatch();
    void cancelBatch();
    bool isRunning() const noexcept            { return batch != nullptr && ! batch->isFinished(); }

    /** The files the running or last batch is done with, whatever their result. */
    int countDone() const;
    const quorvane::BatchExport* getBatch() const noexcept  { return batch.get(); }

    /** What the list shows for the file: waiting, its progress, Written, or why not; with
        "Suggest for each file", what its analysis found and the amounts it was given. */
    juce::String describeRow (int row) const;
    juce::String getSummary() const            { return summary; }

    /** "Wrote W of N files", then how many failed, were skipped as they exist, were cancelled. */
    static juce::String summarise (const quorvane::BatchExport& finished, int numFiles);

    /** Follows the batch; the timer calls it while the batch runs. */
    void poll();

    void setDarkTheme (bool dark);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ComboBox bitDepthBox, sampleRateBox;
    juce::TextButton folderButton { juce::String::fromUTF8 ("Folder\xe2\x80\xa6") };
    juce::TextButton startButton { "Start" };
    juce::TextButton cancelButton { "Cancel" };

    /** Each file analysed first and rendered with the Studio engine and its own proposal. */
    juce::ToggleButton suggestToggle { "Suggest for each file" };
    juce::ListBox list;

    /** WAV or FLAC, as the single export offers them. */
    juce::ComboBox formatBox;
    bool isFlac() const                         { return formatBox.getSelectedId() == 2; }

    /** Off, as the renderer without --force: an output that exists is skipped. */
    juce::ToggleButton replaceToggle { "Replace existing files" };

    /** Each stem named as separators name them gets its built-in preset. */
    juce::ToggleButton presetByNameToggle { "Preset by stem name" };

    /** Hides the window; a running batch goes on, as the caption in the main window shows. */
    juce::TextButton closeButton { "Close" };
    std::function<void()> onClose;

    /** Asks for another destination folder; the editor shows the dialog. */
    std::function<void()> onChooseFolder;

    /** Told at every look at a running batch and at its end, so others can follow it without
        a timer of their own. */
    std::function<void()> onProgress;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    juce::String getTooltipForRow (int row) override;
    void timerCallback() override               { poll(); }
    void showState();
    juce::String describePreset (const quorvane::BatchExport::FileStatus& status) const;

    Starter starter;
    juce::Array<juce::File> files;
    juce::File destination;
    std::unique_ptr<quorvane::BatchExport> batch;
    juce::String summary, note;
    bool isDarkTheme = true, choosingFolder = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchPanel)
};
