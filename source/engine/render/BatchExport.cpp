#include "engine/render/BatchExport.h"
#include "engine/AmountNames.h"
#include "engine/FactoryPresets.h"
#include "engine/render/FileAnalysis.h"
#include "engine/render/FileExport.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane
{

namespace
{
    using FileIdentity = std::pair<dev_t, ino_t>;

    std::optional<FileIdentity> identityOf (const juce::File& file, bool followLink)
    {
        struct stat info {};
        const auto path = file.getFullPathName().toRawUTF8();

        if ((followLink ? ::stat (path, &info) : ::lstat (path, &info)) != 0)
            return {};

        return FileIdentity { info.st_dev, info.st_ino };
    }

    /** Anything under the name, a link included wherever it leads or whether it leads anywhere. */
    bool somethingNamed (const juce::File& file)
    {
        struct stat info {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    /** The path with links resolved: all of them, or only those of the folders on the way, for
        a name whose own link is not followed. Links that loop resolve to nothing but the name. */
    juce::String resolvedPath (const juce::File& file, bool followLink)
    {
        std::error_code error;
        const std::filesystem::path name (file.getFullPathName().toStdString());
        auto place = std::filesystem::weakly_canonical (followLink ? name : name.parent_path(), error);

        if (error || place.empty())
            return file.getFullPathName();

        if (! followLink)
            place /= name.filename();

        return juce::String::fromUTF8 (place.c_str());
    }

    /** Where a file is, both by its resolved path and, when it exists, by the file it is: two
        names of one file on a file system that ignores case resolve to different paths. */
    struct Place
    {
        Place (const juce::File& file, bool followLink)
            : path (resolvedPath (file, followLink)), identity (identityOf (file, followLink)) {}

        /** Where an output goes: its own name, since a batch replaces a link there, not what it
            leads to; two names of one file, a hard link among them, are still one place. */
        static Place ofOutput (const juce::File& file)       { return Place (file, false); }

        /** What an input is read from, through any link. */
        static Place ofInput (const juce::File& file)        { return Place (file, true); }

        const juce::String path;
        const std::optional<FileIdentity> identity;
    };

    bool samePlace (const Place& a, const Place& b)
    {
        return a.path == b.path || (a.identity.has_value() && a.identity == b.identity);
    }

    /** An input is both the file read and its own name, which a batch would replace. */
    struct InputPlaces
    {
        explicit InputPlaces (const juce::File& input)  : read (Place::ofInput (input)), named (Place::ofOutput (input)) {}

        bool contain (const Place& place) const     { return samePlace (read, place) || samePlace (named, place); }

        const Place read, named;
    };

    /** Places met so far, to tell when another one is among them. */
    class Places
    {
    public:
        void add (const Place& place)
        {
            paths.insert (place.path);

            if (place.identity.has_value())
                identities.insert (*place.identity);
        }

        void add (const InputPlaces& input)
        {
            add (input.read);
            add (input.named);
        }

        bool contains (const Place& place) const
        {
            return paths.count (place.path) > 0 || (place.identity.has_value() && identities.count (*place.identity) > 0);
        }

    private:
        std::set<juce::String> paths;
        std::set<FileIdentity> identities;
    };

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
    {
        auto formats = std::make_unique<juce::AudioFormatManager>();
        formats->registerBasicFormats();
        formatManagers.push_back (std::move (formats));
    }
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
    // make a later file look as if it already existed. Outputs are told apart by their names
    // with linked folders resolved, so that two names of one file through a linked folder are
    // one output, while a link at an output's name is that output alone.
    Places claimedOutputs;

    // Another task would read what one writes, or have it replaced while it reads it: every
    // input, however it is named.
    // Each input's places are looked up once, for the batch and for its own task.
    Places inputs;
    std::vector<InputPlaces> inputPlaces;
    inputPlaces.reserve (tasks.size());

    for (const auto& task : tasks)
        inputs.add (inputPlaces.emplace_back (task.input));

    for (size_t i = 0; i < tasks.size(); ++i)
    {
        const auto& task = tasks[i];
        const auto& ownInput = inputPlaces[i];
        const auto output = Place::ofOutput (task.output);
        juce::String refusal;

        // An output there already is left as it is, so no other input of the batch can be
        // touched through it. A link under the name is there too, even one leading nowhere:
        // what it points at is not for a folder's contents to choose.
        const auto skip = ! settings.replaceExisting && somethingNamed (task.output);

        // The input's own name is never an output; another name of it (a hard link), like any
        // file there already, is only skipped unless it is to be replaced.
        if (ownInput.named.path == output.path || (! skip && ownInput.contain (output)))
            refusal = "The output would overwrite the input itself.";
        else if (claimedOutputs.contains (output))
            refusal = "Another input of this batch is written to the same output, " + task.output.getFullPathName() + ".";
        else if (! skip && inputs.contains (output))
            refusal = "The output " + task.output.getFullPathName() + " is another input of this batch.";

        claimedOutputs.add (output);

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

const juce::File* BatchExport::fileReplacedBy (const juce::File& name, const BatchTask& task)
{
    // The new file lands at the name itself; what a link there leads to counts as well, as a
    // file the name already stands for.
    const InputPlaces places (name);
    const InputPlaces input (task.input);
    const auto output = Place::ofOutput (task.output);

    if (input.contain (places.named) || input.contain (places.read))
        return &task.input;

    if (samePlace (output, places.named) || samePlace (output, places.read))
        return &task.output;

    return nullptr;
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
            threads.emplace_back ([this, &formats = *formatManagers[w], &toRender, numWorkers]
                                  { work (formats, toRender, numWorkers); });
        }
        catch (const std::system_error&)
        {
            break; // the system refuses more threads: the ones running take the rest of the files
        }
    }

    if (numWorkers > 0)
        work (*formatManagers[0], toRender, numWorkers);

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

void BatchExport::work (juce::AudioFormatManager& formats, const std::vector<size_t>& toRender, size_t numWorkers)
{
    for (auto n = nextTask++; n < toRender.size() && ! isCancelling(); n = nextTask++)
    {
        const auto index = toRender[n];
        const auto& task = tasks[index];
        auto options = settings.options;

        // Files side by side share the cores: each export gets its share of them, so that
        // no file's threads wait on another's.
        if (numWorkers > 1 && options.maxThreads == 0)
            options.maxThreads = juce::jmax (1, usableCores() / (int) numWorkers);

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
        options.writeThroughLinkAtDestination = false;
        options.stopRequested = &stopRequested;

        update (index, State::running, 0.0);

        if (listener != nullptr)
            listener->fileStarted (index);

        auto result = juce::Result::ok();
        juce::String presetName;

        if (settings.presetByStemName)
        {
            if (const auto* preset = presetForStemName (task.input.getFileName()))
            {
                options.amounts = preset->amounts;
                presetName = preset->name;
            }
        }

        if (settings.suggestForEachFile)
        {
            // The analysis reads the whole file once; it counts for a fifth of the file's progress.
            const auto render = options.onProgress;
            analysis::Findings findings;
            result = analyseFile (formats, task.input, findings, [&render] (double f) { render (0.2 * f); }, &stopRequested);

            if (result.wasOk())
            {
                const auto& proposal = findings.proposal;
                for (size_t a = 0; a < numAmountNames; ++a)
                    if (! settings.keptOverProposal[a])
                        options.amounts.*amountNames[a].field = proposal.*amountNames[a].field;

                options.engine = Engine::studio;
                options.onProgress = [render] (double f) { render (0.2 + 0.8 * f); };

                const std::lock_guard<std::mutex> lock (statusLock);
                statuses[index].findings = findings;
            }
        }

        {
            const std::lock_guard<std::mutex> lock (statusLock);
            statuses[index].amounts = options.amounts;
            statuses[index].preset = presetName;
        }

        if (result.wasOk())
            result = exportFile (formats, task.input, task.output, options);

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
