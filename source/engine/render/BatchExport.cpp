#include "engine/render/BatchExport.h"
#include "engine/QuorvaneAudioProcessor.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane
{

namespace
{
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        std::error_code error;

        if (std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error))
            return true;

        return a == b;
    }

    using FileIdentity = std::pair<dev_t, ino_t>;

    std::optional<FileIdentity> identityOf (const juce::File& file)
    {
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return {};

        return FileIdentity { info.st_dev, info.st_ino };
    }

    /** Where the export puts the file: through a link, the file the link leads to, whether or
        not it exists yet, as the export itself resolves it. */
    juce::String placeWritten (const juce::File& output)
    {
        return (output.isSymbolicLink() ? output.getLinkedTarget() : output).getFullPathName();
    }

    /** At least one worker for any file: no jobs asked for must not read as a cancel. */
    size_t workersFor (size_t numFiles, int jobs)
    {
        return juce::jmin (numFiles, (size_t) juce::jmax (1, jobs));
    }

    /** Makes the folder and those missing on the way to it; returns the ones this run made,
        the deepest first. Anything already there under a name, a link that leads nowhere
        included, is not this run's. */
    std::vector<juce::File> makeFolders (const juce::File& folder)
    {
        std::vector<juce::File> missing, made;

        for (auto f = folder; f != juce::File() && f != f.getParentDirectory(); f = f.getParentDirectory())
        {
            struct stat info {};

            if (::lstat (f.getFullPathName().toRawUTF8(), &info) == 0)
                break;

            missing.push_back (f);
        }

        for (auto f = missing.rbegin(); f != missing.rend(); ++f)
        {
            if (::mkdir (f->getFullPathName().toRawUTF8(), 0777) == 0)
                made.insert (made.begin(), *f);
            else if (errno != EEXIST)
                break;
        }

        return made;
    }
}

BatchExport::BatchExport (std::vector<BatchTask> tasksToRun, Settings settingsToUse)
    : tasks (std::move (tasksToRun)), settings (std::move (settingsToUse)), statuses (tasks.size())
{
    // Made here, on the caller's thread (the app's message thread), not on the workers.
    const auto numWorkers = workersFor (tasks.size(), settings.jobs);

    for (size_t w = 0; w < numWorkers; ++w)
        processors.push_back (std::make_unique<QuorvaneAudioProcessor>());
}

BatchExport::~BatchExport()
{
    cancel();

    if (runner.joinable())
        runner.join();
}

BatchExport::FileStatus BatchExport::getStatus (size_t index) const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return index < statuses.size() ? statuses[index] : FileStatus();
}

int BatchExport::countOf (State state) const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return (int) std::count_if (statuses.begin(), statuses.end(), [state] (const FileStatus& s) { return s.state == state; });
}

void BatchExport::update (size_t index, State state, double progress, const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    auto& status = statuses[index];
    status.state = state;
    status.progress = progress;
    status.message = message;
}

void BatchExport::start()
{
    if (runner.joinable() || isFinished())
        return;

    try
    {
        runner = std::thread ([this] { run(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: every file says so rather than the batch never finishing.
        for (size_t i = 0; i < tasks.size(); ++i)
            update (i, State::failed, 0.0, "The export could not be started: the system has no thread to spare.");

        finished.store (true, std::memory_order_release);
    }
}

void BatchExport::checkTasks (std::vector<size_t>& toRender)
{
    // Refusals are settled before anything is written, so that the batch's own outputs cannot
    // make a later file look as if it already existed.
    std::map<juce::String, size_t> claimedOutputs;

    // Another task would read what one writes, or have it replaced while it reads it: every
    // input, by path and by the file it is, however it is named.
    std::set<juce::String> inputPaths;
    std::set<FileIdentity> inputFiles;

    for (const auto& task : tasks)
    {
        inputPaths.insert (task.input.getFullPathName());

        if (const auto identity = identityOf (task.input); identity.has_value())
            inputFiles.insert (*identity);
    }

    for (size_t i = 0; i < tasks.size(); ++i)
    {
        const auto& task = tasks[i];
        juce::String refusal;

        const auto outputIdentity = identityOf (task.output);

        // An output there already is left as it is, so no other input of the batch can be
        // touched through it.
        const auto skip = ! settings.replaceExisting && task.output.exists();

        if (sameFile (task.input, task.output))
            refusal = "The output would overwrite the input itself.";
        else if (claimedOutputs.count (placeWritten (task.output)) > 0)
            refusal = "Another input of this batch is written to the same output, " + task.output.getFullPathName() + ".";
        else if (! skip && (inputPaths.count (task.output.getFullPathName()) > 0
                            || (outputIdentity.has_value() && inputFiles.count (*outputIdentity) > 0)))
            refusal = "The output " + task.output.getFullPathName() + " is another input of this batch.";

        claimedOutputs.emplace (placeWritten (task.output), i);

        if (refusal.isEmpty() && skip)
        {
            update (i, State::skipped, 0.0, existsMessage);

            if (listener != nullptr)
                listener->fileSkipped (i);
        }
        else if (refusal.isNotEmpty())
        {
            update (i, State::refused, 0.0, refusal);

            if (listener != nullptr)
                listener->fileRefused (i, refusal);
        }
        else
        {
            toRender.push_back (i);
        }
    }
}

void BatchExport::run()
{
    std::vector<size_t> toRender;
    checkTasks (toRender);

    // Made only for something to write, and taken away again if nothing was written into it.
    const auto madeFolders = toRender.empty() ? std::vector<juce::File>() : makeFolders (settings.outputFolder);

    const auto numWorkers = workersFor (toRender.size(), settings.jobs);

    std::vector<std::thread> threads;

    for (size_t w = 1; w < numWorkers; ++w)
    {
        try
        {
            threads.emplace_back ([this, &processor = *processors[w], &toRender, numWorkers]
                                  { work (processor, toRender, numWorkers); });
        }
        catch (const std::system_error&)
        {
            break; // the system refuses more threads: the ones running take the rest of the files
        }
    }

    if (numWorkers > 0)
        work (*processors[0], toRender, numWorkers);

    for (auto& thread : threads)
        thread.join();

    // Removing a folder fails while anything is in it, and never removes anything else.
    for (const auto& folder : madeFolders)
        ::rmdir (folder.getFullPathName().toRawUTF8());

    // What a cancel kept from starting.
    {
        const std::lock_guard<std::mutex> lock (statusLock);

        for (auto& status : statuses)
            if (status.state == State::waiting)
                status.state = State::cancelled;
    }

    finished.store (true, std::memory_order_release);
}

void BatchExport::work (QuorvaneAudioProcessor& processor, const std::vector<size_t>& toRender, size_t numWorkers)
{
    for (auto n = nextTask++; n < toRender.size() && ! isCancelling(); n = nextTask++)
    {
        const auto index = toRender[n];
        const auto& task = tasks[index];
        auto options = settings.options;

        // Files side by side share the cores: each export gets its share of them, so that
        // no file's threads wait on another's.
        if (numWorkers > 1 && options.maxThreads == 0)
            options.maxThreads = juce::jmax (1, juce::SystemStats::getNumCpus() / (int) numWorkers);

        options.onProgress = [this, index] (double fraction)
        {
            {
                const std::lock_guard<std::mutex> lock (statusLock);
                statuses[index].progress = fraction;
            }

            if (listener != nullptr)
                listener->fileProgress (index, fraction);
        };

        // From the name alone, so the same file gives the same dither on every run, while
        // stems of one song, dithered alike, would not sum their noise in step.
        FinishingOptions::Measurements figures;
        options.finishing.ditherSeed = (juce::uint64) task.input.getFileName().hashCode64();
        options.finishing.measurements = settings.measure ? &figures : nullptr;
        options.replaceExisting = settings.replaceExisting;
        options.stopRequested = &stopRequested;

        update (index, State::running, 0.0);

        if (listener != nullptr)
            listener->fileStarted (index);

        const auto result = processor.exportFile (task.input, task.output, options);

        // Made meanwhile, by another run or another input of a name that differs only in case.
        if (result.failed() && result.getErrorMessage() == destinationExists)
        {
            update (index, State::skipped, 0.0, existsMessage);

            if (listener != nullptr)
                listener->fileSkipped (index);

            continue;
        }

        FileStatus status;

        {
            const std::lock_guard<std::mutex> lock (statusLock);
            auto& held = statuses[index];

            if (result.wasOk())
                held.state = State::written;
            else
                held.state = isCancelling() && result.getErrorMessage() == ExportRenderer::stoppedMessage ? State::cancelled
                                                                                                          : State::failed;

            held.progress = result.wasOk() ? 1.0 : held.progress;
            held.message = result.wasOk() ? juce::String() : result.getErrorMessage();
            held.figures = figures;
            status = held;
        }

        if (listener != nullptr)
            listener->fileFinished (index, result, status);
    }
}

} // namespace quorvane
