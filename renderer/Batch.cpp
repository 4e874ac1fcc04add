#include "Batch.h"

#include "engine/render/PendingFiles.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::render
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

    /** Everything printed on standard error, from any thread. */
    class Reporter final
    {
    public:
        Reporter (const juce::StringArray& fileNames, bool showProgressToUse)
            : names (fileNames), showProgress (showProgressToUse), fractions ((size_t) fileNames.size(), -1.0)
        {
        }

        void started (size_t index)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[index] = 0.0;
            redraw (true);
        }

        void progress (size_t index, double fraction)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[index] = fraction;
            redraw (false);
        }

        /** figures, when given, are shown on the file's line, which is then printed even when
            standard error is no terminal. */
        void finished (size_t index, const juce::File& input, const juce::File& output, const juce::Result& result,
                       const juce::String& figures = {})
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[index] = -1.0;
            ++numFinished;

            if (result.failed())
                print (input.getFullPathName() + ": " + result.getErrorMessage());
            else if (showProgress || figures.isNotEmpty())
                print ("Wrote " + output.getFullPathName() + figures);

            redraw (true);
        }

        void refused (const juce::File& input, const juce::String& reason)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++numFinished;
            print (input.getFullPathName() + ": " + reason);
        }

        /** A file not written because its output exists: no error, so quiet keeps it quiet. */
        void skipped (size_t index, const juce::File& input, const juce::File& output, bool quiet)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[index] = -1.0;
            ++numFinished;

            if (! quiet)
                print (input.getFullPathName() + ": skipped, " + output.getFullPathName() + " exists.");

            redraw (true);
        }

        void summary (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            print (line);
        }

    private:
        void print (const juce::String& line)
        {
            clearStatus();
            std::fputs ((onOneLine (line) + "\n").toRawUTF8(), stderr);
            std::fflush (stderr);
        }

        void clearStatus()
        {
            if (statusShown)
                std::fputs ("\r\033[K", stderr);

            statusShown = false;
        }

        void redraw (bool now)
        {
            if (! showProgress)
                return;

            const auto time = juce::Time::getMillisecondCounter();

            if (! now && time - lastDrawn < 100)
                return;

            lastDrawn = time;
            juce::String status;
            status << "[" << (int) numFinished << "/" << (int) fractions.size() << "]";

            for (size_t i = 0; i < fractions.size(); ++i)
                if (fractions[i] >= 0.0)
                    status << "  " << names[i] << " " << juce::roundToInt (fractions[i] * 100.0) << "%";

            clearStatus();
            std::fputs (status.toRawUTF8(), stderr);
            std::fflush (stderr);
            statusShown = true;
        }

        const juce::StringArray names;
        const bool showProgress;
        std::mutex mutex;
        std::vector<double> fractions;
        size_t numFinished = 0;
        juce::uint32 lastDrawn = 0;
        bool statusShown = false;
    };

    using Measurements = FinishingOptions::Measurements;

    /** What the report gives as the reason a file has no figures when it was skipped. */
    constexpr auto skippedReason = "The output exists; --force replaces it.";

    juce::String number (double value)
    {
        return std::isfinite (value) ? juce::String (value, 2) : juce::String ("null");
    }

    juce::String signedFigure (double value)
    {
        return (value >= 0.0 ? "+" : "") + juce::String (value, 1);
    }

    juce::String figure (double value)
    {
        if (std::isnan (value))
            return "unknown";

        return std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf");
    }

    /** What the file's line adds: the loudness before and after, the change, and the true peak. */
    juce::String describe (const Measurements& m)
    {
        juce::String text;
        text << " (loudness " << figure (m.inputLoudness) << " -> " << figure (m.outputLoudness) << " LUFS";

        if (std::isfinite (m.inputLoudness) && std::isfinite (m.outputLoudness))
            text << ", " << signedFigure (m.outputLoudness - m.inputLoudness) << " LU";

        text << "; true peak " << figure (m.outputTruePeak) << " dBTP";

        if (m.clippedSamples > 0)
            text << "; " << (juce::int64) m.clippedSamples << " samples clipped";

        return text + ")";
    }

    juce::String quoted (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text));
    }

    /** The JSON document: one object per input, in the order given. Figures that do not exist
        (the loudness of silence, those of a file that failed) are null. */
    juce::String reportDocument (const std::vector<Task>& tasks, const std::vector<Measurements>& figures,
                                 const std::vector<juce::String>& errors)
    {
        juce::String json ("{\n  \"files\": [");

        for (size_t i = 0; i < tasks.size(); ++i)
        {
            const auto failed = errors[i].isNotEmpty();
            const auto& m = figures[i];
            const auto value = [failed] (double v) { return failed ? juce::String ("null") : number (v); };

            json << (i == 0 ? "\n" : ",\n")
                 << "    {\n"
                 << "      \"input\": " << quoted (tasks[i].input.getFullPathName()) << ",\n"
                 << "      \"output\": " << quoted (tasks[i].output.getFullPathName()) << ",\n"
                 << "      \"input_loudness_lufs\": " << value (m.inputLoudness) << ",\n"
                 << "      \"output_loudness_lufs\": " << value (m.outputLoudness) << ",\n"
                 << "      \"output_loudness_range_lu\": " << value (m.outputRange) << ",\n"
                 << "      \"output_sample_peak_dbfs\": " << value (m.outputSamplePeak) << ",\n"
                 << "      \"output_true_peak_dbtp\": " << value (m.outputTruePeak) << ",\n"
                 << "      \"output_clipped_samples\": " << (failed ? juce::String ("null") : juce::String ((juce::int64) m.clippedSamples)) << ",\n"
                 << "      \"error\": " << (failed ? quoted (onOneLine (errors[i])) : juce::String ("null")) << "\n"
                 << "    }";
        }

        return json + (tasks.empty() ? "]\n}\n" : "\n  ]\n}\n");
    }

    /** The report on standard output; false, with errno set, when it could not be written
        whole (a full disk, a closed pipe). */
    bool printToStandardOutput (const juce::String& document)
    {
        const auto* text = document.toRawUTF8();
        const auto size = std::strlen (text);
        return std::fwrite (text, 1, size, stdout) == size && std::fflush (stdout) == 0;
    }

    /** Puts the report in the file's place whole, or leaves the place as it was; empty, or
        why not. JUCE's own text writing tells no failure of the disk, only of the open. */
    juce::String writeWhole (const juce::File& file, const juce::String& document)
    {
        const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
        const PendingFiles::Entry pending (temporary.getFile());
        const auto* text = document.toRawUTF8();
        const auto size = std::strlen (text);
        const auto descriptor = ::open (temporary.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor < 0)
            return std::strerror (errno);

        auto error = 0;

        for (size_t done = 0; done < size && error == 0;)
        {
            const auto written = ::write (descriptor, text + done, size - done);

            if (written > 0)
                done += (size_t) written;
            else if (written == 0)
                error = ENOSPC;
            else if (errno != EINTR)
                error = errno;
        }

        if (::close (descriptor) != 0 && error == 0)
            error = errno;

        if (error != 0)
        {
            temporary.deleteTemporaryFile();
            return std::strerror (error);
        }

        if (! temporary.overwriteTargetFileWithTemporary())
        {
            temporary.deleteTemporaryFile();
            return "it could not be moved into place";
        }

        return {};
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

int renderAll (const Request& request)
{
    const auto numTasks = request.tasks.size();
    juce::StringArray names;

    for (const auto& task : request.tasks)
        names.add (task.input.getFileName());

    Reporter reporter (names, ! request.quiet && isatty (STDERR_FILENO) != 0);

    // Refusals are settled before anything is written, so that the batch's own outputs cannot
    // make a later file look as if it already existed.
    std::vector<size_t> toRender;
    std::map<juce::String, size_t> claimedOutputs;
    int numFailed = 0;
    std::atomic<int> numSkipped { 0 };
    std::vector<Measurements> figures (numTasks);
    std::vector<juce::String> errors (numTasks);
    const bool measuring = request.wantsReport();

    // Another task would read what one writes, or have it replaced while it reads it: every
    // input, by path and by the file it is, however it is named.
    std::set<juce::String> inputPaths;
    std::set<FileIdentity> inputFiles;

    for (const auto& task : request.tasks)
    {
        inputPaths.insert (task.input.getFullPathName());

        if (const auto identity = identityOf (task.input); identity.has_value())
            inputFiles.insert (*identity);
    }

    for (size_t i = 0; i < numTasks; ++i)
    {
        const auto& task = request.tasks[i];
        juce::String refusal;

        const auto outputIdentity = identityOf (task.output);

        // An output there already is left as it is, so no other input of the batch can be
        // touched through it.
        const auto skip = ! request.force && task.output.exists();

        if (sameFile (task.input, task.output))
            refusal = "The output would overwrite the input itself.";
        else if (claimedOutputs.count (task.output.getFullPathName()) > 0)
            refusal = "Another input of this batch is written to the same output, " + task.output.getFullPathName() + ".";
        else if (! skip && (inputPaths.count (task.output.getFullPathName()) > 0
                            || (outputIdentity.has_value() && inputFiles.count (*outputIdentity) > 0)))
            refusal = "The output " + task.output.getFullPathName() + " is another input of this batch.";

        claimedOutputs.emplace (task.output.getFullPathName(), i);

        if (refusal.isEmpty() && skip)
        {
            reporter.skipped (i, task.input, task.output, request.quiet);
            errors[i] = skippedReason;
            ++numSkipped;
        }
        else if (refusal.isNotEmpty())
        {
            reporter.refused (task.input, refusal);
            errors[i] = refusal;
            ++numFailed;
        }
        else
        {
            toRender.push_back (i);
        }
    }

    // Made only for something to write, and taken away again if nothing was written into it.
    const auto madeFolders = toRender.empty() ? std::vector<juce::File>() : makeFolders (request.outputFolder);

    const auto numWorkers = (size_t) juce::jmin ((int) toRender.size(), request.jobs);
    std::vector<std::unique_ptr<QuorvaneAudioProcessor>> processors;

    for (size_t w = 0; w < numWorkers; ++w)
        processors.push_back (std::make_unique<QuorvaneAudioProcessor>());

    std::atomic<size_t> nextTask { 0 };
    std::atomic<int> failures { 0 };

    auto work = [&] (QuorvaneAudioProcessor& processor)
    {
        for (auto n = nextTask++; n < toRender.size(); n = nextTask++)
        {
            const auto index = toRender[n];
            const auto& task = request.tasks[index];
            auto options = request.options;

            // Files side by side share the cores: each export gets its share of them, so that
            // no file's threads wait on another's.
            if (numWorkers > 1 && options.maxThreads == 0)
                options.maxThreads = juce::jmax (1, juce::SystemStats::getNumCpus() / (int) numWorkers);

            options.onProgress = [&reporter, index] (double fraction) { reporter.progress (index, fraction); };

            // From the name alone, so the same file gives the same dither on every run, while
            // stems of one song, dithered alike, would not sum their noise in step.
            options.finishing.ditherSeed = (juce::uint64) task.input.getFileName().hashCode64();
            options.finishing.measurements = measuring ? &figures[index] : nullptr;
            options.replaceExisting = request.force;

            reporter.started (index);
            const auto result = processor.exportFile (task.input, task.output, options);

            // Made meanwhile, by another run or another input of a name that differs only in case.
            if (result.failed() && result.getErrorMessage() == destinationExists)
            {
                reporter.skipped (index, task.input, task.output, request.quiet);
                errors[index] = skippedReason;
                ++numSkipped;
                continue;
            }

            reporter.finished (index, task.input, task.output, result,
                               measuring && result.wasOk() && ! request.quiet ? describe (figures[index]) : juce::String());

            if (result.failed())
            {
                errors[index] = result.getErrorMessage();
                ++failures;
            }
        }
    };

    std::vector<std::thread> threads;

    for (size_t w = 1; w < numWorkers; ++w)
    {
        try
        {
            threads.emplace_back (work, std::ref (*processors[w]));
        }
        catch (const std::system_error&)
        {
            break; // the system refuses more threads: the ones running take the rest of the files
        }
    }

    if (numWorkers > 0)
        work (*processors[0]);

    for (auto& thread : threads)
        thread.join();

    // Removing a folder fails while anything is in it, and never removes anything else.
    for (const auto& folder : madeFolders)
        ::rmdir (folder.getFullPathName().toRawUTF8());

    numFailed += failures.load();
    const auto numWritten = (int) numTasks - numFailed - numSkipped.load();

    bool reportFailed = false;

    if (measuring)
    {
        const auto document = reportDocument (request.tasks, figures, errors);

        if (request.reportToStandardOutput)
        {
            if (! printToStandardOutput (document))
            {
                reporter.summary ("The report could not be written to standard output: "
                                  + juce::String (std::strerror (errno)).trimCharactersAtEnd (".") + ".");
                reportFailed = true;
            }
        }
        else if (const auto problem = writeWhole (request.reportFile, document); problem.isNotEmpty())
        {
            reporter.summary ("The report could not be written to " + request.reportFile.getFullPathName() + ": "
                              + problem.trimCharactersAtEnd (".") + ".");
            reportFailed = true;
        }
    }

    if (! request.quiet)
    {
        juce::String line;
        line << "Wrote " << numWritten << " of " << (int) numTasks << (numTasks == 1 ? " file" : " files");

        if (numFailed > 0)
            line << "; " << numFailed << " failed";

        if (const auto skipped = numSkipped.load(); skipped > 0)
            line << "; " << skipped << (skipped == 1 ? " skipped: it exists; --force replaces it"
                                                     : " skipped: they exist; --force replaces them");

        reporter.summary (line + ".");
    }

    return numFailed + (reportFailed ? 1 : 0);
}

} // namespace quorvane::render
