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
    /** Starts the batch of the tasks with the chosen depth and rates; the panel follows it. */
    using Starter = std::function<std::unique_ptr<quorvane::BatchExport> (std::vector<quorvane::BatchTask>,
                                                                         int bitDepth, double sampleRate, bool keepSourceRate)>;

    explicit BatchPanel (Starter starter);
    ~BatchPanel() override;

    /** The files to offer, and where their results go unless another folder is chosen. A running
        batch keeps its files. */
    void setFiles (const juce::Array<juce::File>& files, const juce::File& folder);

    void setDestinationFolder (const juce::File& folder);
    juce::File getDestinationFolder() const    { return destination; }
    const juce::Array<juce::File>& getFiles() const noexcept  { return files; }

    /** Where each file's result goes: NAME_cleaned.wav in the destination folder. */
    juce::File outputFor (const juce::File& source) const;

    void startBatch();
    void cancelBatch();
    bool isRunning() const noexcept            { return batch != nullptr && ! batch->isFinished(); }
    const quorvane::BatchExport* getBatch() const noexcept  { return batch.get(); }

    /** What the list shows for the file: waiting, its progress, Written, or why not. */
    juce::String describeRow (int row) const;
    juce::String getSummary() const            { return summary; }

    /** Follows the batch; the timer calls it while the batch runs. */
    void poll();

    void setDarkTheme (bool dark);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ComboBox bitDepthBox, sampleRateBox;
    juce::TextButton folderButton { juce::String::fromUTF8 ("Folder\xe2\x80\xa6") };
    juce::TextButton startButton { "Start" };
    juce::TextButton cancelButton { "Cancel" };
    juce::ListBox list;

    /** Asks for another destination folder; the editor shows the dialog. */
    std::function<void()> onChooseFolder;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void timerCallback() override               { poll(); }
    void showState();

    Starter starter;
    juce::Array<juce::File> files;
    juce::File destination;
    std::unique_ptr<quorvane::BatchExport> batch;
    juce::String summary;
    bool isDarkTheme = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchPanel)
};
