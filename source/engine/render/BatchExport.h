#pragma once

#include <array>
#include <optional>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/analysis/Analyser.h"
#include "engine/render/ExportRenderer.h"

namespace quorvane
{

/** One file of a batch and where its result goes. */
struct BatchTask
{
    juce::File input, output;
};

/** Exports many files side by side: the command-line renderer's batches and the app's.

    Before anything is written every task is checked, in order: an output that is its own input,
    another input of the batch or the output of an earlier task (by a hard link, or through a
    linked folder) is refused, and one that exists already, a link under its name included, is
    skipped unless told to replace it. Replacing replaces a link under the name itself, never what
    it leads to. The rest go to as many workers as asked, each with an export of its own; a file
    that fails is reported and the others go on.

    Cancelling lets no further file start and stops the ones being written, which leave nothing
    behind; what had not started is reported as cancelled.

    The listener hears of every file on the thread that did the work: refusals and skips found
    before the start on the thread that runs the batch, in task order, the rest on the workers.
    Whoever would rather poll (a window's timer) reads getStatus() from any thread instead.
*/
class BatchExport final
{
public:
    enum class State { waiting, running, written, skipped, refused, failed, cancelled };

    struct FileStatus
    {
        State state = State::waiting;
        double progress = 0.0;

        /** Why the file was not written, in one line; empty otherwise. */
        juce::String message;

        /** Filled in when the settings ask for measurements and the file was written. */
        FinishingOptions::Measurements figures;

        /** With suggestForEachFile: what the analysis found, once it has run. */
        std::optional<analysis::Findings> findings;

        /** The amounts the file is rendered with, once it has started. */
        RepairAmounts amounts;

        /** With presetByStemName: the built-in preset the file's name chose; empty otherwise. */
        juce::String preset;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void fileRefused (size_t index, const juce::String& reason)                          = 0;
        virtual void fileSkipped (size_t index)                                                      = 0;
        virtual void fileStarted (size_t index)                                                      = 0;
        virtual void fileProgress (size_t index, double fraction)                                    = 0;
        virtual void fileFinished (size_t index, const juce::Result& result, const FileStatus& status) = 0;
    };

    struct Settings
    {
        /** What every file is rendered with; its progress, stop and measurement fields are the
            batch's own and are replaced. */
        ExportOptions options;

        /** Files written at once; fewer than one counts as one. */
        int jobs = 1;

        bool replaceExisting = false;
        bool measure = false;

        /** Each file analysed first, then rendered with the Studio engine and the amounts its
            analysis proposes, but for those marked kept, which stay as the options give them. */
        bool suggestForEachFile = false;

        /** Each file whose name holds a stem's word (see presetForStemName) rendered with that
            stem's built-in preset in place of the options' amounts; any other keeps them. */
        bool presetByStemName = false;
        std::array<bool, 7> keptOverProposal {};

        /** Made, with any folder missing on the way, once there is something to write; taken away
            again if it stays empty. Empty: the outputs' folders must exist. */
        juce::File outputFolder;
    };

    BatchExport (std::vector<BatchTask> tasks, Settings settings);

    /** Cancels what still runs and waits for it. */
    ~BatchExport();

    const std::vector<BatchTask>& getTasks() const noexcept  { return tasks; }
    const Settings& getSettings() const noexcept              { return settings; }

    /** Set before the batch runs; it must outlive the run. */
    void setListener (Listener* newListener) noexcept         { listener = newListener; }

    /** Runs the whole batch on the calling thread and as many more as the jobs ask for, and
        returns when every file is done. */
    void run();

    /** Runs the batch on a thread of its own and returns at once. */
    void start();

    /** Lets no further file start and stops those in progress, which leave nothing behind. */
    void cancel() noexcept                        { stopRequested.store (true, std::memory_order_relaxed); }
    bool isCancelling() const noexcept            { return stopRequested.load (std::memory_order_relaxed); }

    bool isFinished() const noexcept              { return finished.load (std::memory_order_acquire); }

    FileStatus getStatus (size_t index) const;
    int countOf (State state) const;

    /** The task's file that a file put in place of whatever has this name would replace: its
        input, read through any link or under its own name, or its output, whether or not it
        exists yet; each told by where its path leads (linked folders resolved) and, when it
        exists, by the file it is (a hard link). Null when neither. */
    static const juce::File* fileReplacedBy (const juce::File& name, const BatchTask& task);

    /** The reason given for a skipped file. */
    static constexpr const char* existsMessage = "The output exists already.";

private:
    void checkTasks (std::vector<size_t>& toRender);
    void work (juce::AudioFormatManager& formats, const std::vector<size_t>& toRender, size_t numWorkers);
    void update (size_t index, State state, double progress, const juce::String& message = {});

    const std::vector<BatchTask> tasks;
    const Settings settings;
    Listener* listener = nullptr;

    /** One per worker: each export reads through its own. */
    std::vector<std::unique_ptr<juce::AudioFormatManager>> formatManagers;

    mutable std::mutex statusLock;
    std::vector<FileStatus> statuses;

    std::atomic<size_t> nextTask { 0 };
    std::atomic<bool> stopRequested { false }, finished { false };
    std::thread runner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchExport)
};

} // namespace quorvane
