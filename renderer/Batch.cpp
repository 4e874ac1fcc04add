/*
 * Renders the files of a request as a batch with a JSON report if one is wanted, or analyses them
 * without rendering and prints what was found. In renderAll the batch's events go through a
 * listener to one Reporter, which keeps the lines on standard error in order under a mutex; when
 * the run is over, the status of each file is gathered for the report and the closing line. A
 * task's index in the request ties together its name, line, status and report entry, so lists kept
 * per file must have the same length and order. Documents go to standard output or a file, apart
 * from the messages. Both entry points return the number of failed files, plus one if their
 * document could not be written.
 */
#include "Batch.h"

#include "engine/AmountNames.h"
#include "engine/input/ReadableFiles.h"
#include "engine/render/FileAnalysis.h"

#include "engine/render/PendingFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::render
{

namespace
{
    /** Everything printed on standard error, from any thread. */
    class Reporter final
    {
    public:
        // The per-file lists get their full size here and are not resized later, so an index
        // passed to the other methods must be below the number of names. A fraction of -1 marks a
        // file that is not being rendered at the moment.
        Reporter (const juce::StringArray& fileNames, bool showProgressToUse)
            : names (fileNames), showProgress (showProgressToUse), fractions ((size_t) fileNames.size(), -1.0),
              lines ((size_t) fileNames.size()), told ((size_t) fileNames.size(), false)
        {
        }

        // A fraction of 0 puts the file on the status line, which is drawn at once whatever the
        // time since the last drawing.
        void started (size_t index)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[index] = 0.0;
            redraw (true);
        }

        // The fraction is stored even when the drawing is left out for coming too soon, so the
        // next redraw shows the newest value.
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

            // A failure is told even when progress is off. The empty line in the last case prints
            // nothing but still marks the file as told; without it the lines of all later files
            // would be held back until the end.
            if (result.failed())
                tell (index, input.getFullPathName() + ": " + result.getErrorMessage());
            else if (showProgress || figures.isNotEmpty())
                tell (index, "Wrote " + output.getFullPathName() + figures);
            else
                tell (index, {});

            redraw (true);
        }

        // Counts the file as finished, so that the count on the status line can reach the total;
        // the new count shows at the next redraw.
        void refused (size_t index, const juce::File& input, const juce::String& reason)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++numFinished;
            tell (index, input.getFullPathName() + ": " + reason);
        }

        /** A file not written because its output exists: no error, so quiet keeps it quiet. */
        void skipped (size_t index, const juce::File& input, const juce::File& output, bool quiet)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            fractions[index] = -1.0;
            ++numFinished;

            tell (index, quiet ? juce::String() : input.getFullPathName() + ": skipped, " + output.getFullPathName() + " exists.");
            redraw (true);
        }

        // Lines still held go out first, so the summary comes after everything told about the
        // files.
        void summary (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            flushAll();
            print (line);
        }

    private:
        /** A file's line, held until the lines of every file before it are out, so that a log
            reads in the order of the command line whatever order the files finish in. */
        void tell (size_t index, const juce::String& line)
        {
            // nextToPrint is the first file not yet told. If file 2 ends first its line waits;
            // file 0 then prints its own line alone, and file 1 prints its own and file 2's.
            // Called with the mutex held.
            lines[index] = line;
            told[index] = true;

            while (nextToPrint < told.size() && told[nextToPrint])
            {
                if (lines[nextToPrint].isNotEmpty())
                    print (lines[nextToPrint]);
                ++nextToPrint;
            }
        }

        /** What is still held when the batch ends (a file never told: cancelled). */
        void flushAll()
        {
            // Unlike tell, this steps over files that were never told. It leaves nextToPrint at
            // the end, so a second summary prints no line twice.
            for (; nextToPrint < told.size(); ++nextToPrint)
                if (told[nextToPrint] && lines[nextToPrint].isNotEmpty())
                    print (lines[nextToPrint]);
        }

        // The status line has to go first, or the text would be appended to it. It is not drawn
        // again here: callers that want it back call redraw.
        void print (const juce::String& line)
        {
            clearStatus();
            std::fputs ((onOneLine (line) + "\n").toRawUTF8(), stderr);
            std::fflush (stderr);
        }

        void clearStatus()
        {
            // The carriage return goes back to the start of the line and the escape sequence
            // erases to its end. As statusShown is set only by redraw when progress is on, a log
            // that is not a terminal gets no such codes.
            if (statusShown)
                std::fputs ("\r\033[K", stderr);

            statusShown = false;
        }

        void redraw (bool now)
        {
            if (! showProgress)
                return;

            const auto time = juce::Time::getMillisecondCounter();

            // Limits drawing to about ten times a second. The subtraction is unsigned, so it holds
            // when the millisecond counter wraps: from 4294967290 to 10 gives 16.
            if (! now && time - lastDrawn < 100)
                return;

            lastDrawn = time;
            juce::String status;
            status << "[" << (int) numFinished << "/" << (int) fractions.size() << "]";

            // Files waiting, finished or skipped have a negative fraction and are left out; 0.426
            // shows as 43%.
            for (size_t i = 0; i < fractions.size(); ++i)
                if (fractions[i] >= 0.0)
                    status << "  " << names[(int) i] << " " << juce::roundToInt (fractions[i] * 100.0) << "%";

            clearStatus();
            std::fputs (status.toRawUTF8(), stderr);
            std::fflush (stderr);
            statusShown = true;
        }

        const juce::StringArray names;
        const bool showProgress;
        // Taken by the public methods; the private ones expect it to be held already. It is not
        // recursive, so a private method that locked it again would deadlock.
        std::mutex mutex;
        std::vector<double> fractions;
        size_t numFinished = 0;
        juce::uint32 lastDrawn = 0;
        bool statusShown = false;
        std::vector<juce::String> lines;
        // Kept apart from lines because an empty line is a valid thing to have told: it means
        // there is nothing to print for that file.
        std::vector<bool> told;
        size_t nextToPrint = 0;
    };

    using Measurements = FinishingOptions::Measurements;

    /** What the report gives as the reason a file has no figures when it was skipped. */
    constexpr auto skippedReason = "The output exists; --force replaces it.";

    // JSON has no NaN or infinity, so these become null. Other values get two decimals: -14.237 is
    // written as -14.24.
    juce::String number (double value)
    {
        return std::isfinite (value) ? juce::String (value, 2) : juce::String ("null");
    }

    // The minus sign comes with the number, so only the plus is added: 1.24 gives "+1.2" and -0.5
    // gives "-0.5".
    juce::String signedFigure (double value)
    {
        return (value >= 0.0 ? "+" : "") + juce::String (value, 1);
    }

    // For people rather than JSON: a figure that is not known is told apart from the infinite
    // loudness of silence.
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

        // Without two finite values the difference would itself be infinite or NaN, so it is left
        // out. From -20.3 to -16.0 it reads "+4.3 LU".
        if (std::isfinite (m.inputLoudness) && std::isfinite (m.outputLoudness))
            text << ", " << signedFigure (m.outputLoudness - m.inputLoudness) << " LU";

        text << "; true peak " << figure (m.outputTruePeak) << " dBTP";

        if (m.clippedSamples > 0)
            text << "; " << (juce::int64) m.clippedSamples << " samples clipped";

        return text + ")";
    }

    // Goes through the JSON writer for its escaping, so that a quote or backslash in a path cannot
    // break the document.
    juce::String quoted (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text));
    }

    /** The JSON document: one object per input, in the order given. Figures that do not exist
        (the loudness of silence, those of a file that failed) are null. */
    juce::String reportDocument (const std::vector<Task>& tasks, const std::vector<Measurements>& figures,
                                 const std::vector<juce::String>& errors,
                                 const std::vector<BatchExport::FileStatus>* suggested)
    {
        juce::String json ("{\n  \"files\": [");

        for (size_t i = 0; i < tasks.size(); ++i)
        {
            const auto failed = errors[i].isNotEmpty();
            const auto& m = figures[i];
            // A skipped file counts as failed here, because renderAll gives it an error text too;
            // its figures are then null rather than the values of an empty measurement.
            const auto value = [failed] (double v) { return failed ? juce::String ("null") : number (v); };

            // The comma is written before every object but the first, so none is left hanging
            // after the last.
            json << (i == 0 ? "\n" : ",\n")
                 << "    {\n"
                 << "      \"input\": " << quoted (tasks[i].input.getFullPathName()) << ",\n"
                 << "      \"output\": " << quoted (tasks[i].output.getFullPathName()) << ",\n"
                 << "      \"input_loudness_lufs\": " << value (m.inputLoudness) << ",\n"
                 << "      \"output_loudness_lufs\": " << value (m.outputLoudness) << ",\n"
                 << "      \"output_loudness_range_lu\": " << value (m.outputRange) << ",\n"
                 << "      \"output_sample_peak_dbfs\": " << value (m.outputSamplePeak) << ",\n"
                 << "      \"output_true_peak_dbtp\": " << value (m.outputTruePeak) << ",\n"
                 << "      \"output_clipped_samples\": " << (failed ? juce::String ("null") : juce::String ((juce::int64) m.clippedSamples)) << ",\n";

            // With --auto: what the analysis found and the amounts the file was rendered with.
            if (suggested != nullptr)
            {
                const auto& status = (*suggested)[i];
                // Without findings this is a void var, and both entries below become null. It does
                // not look at failed, so a file that was analysed but could not be rendered still
                // shows its findings.
                const auto findings = status.findings.has_value() ? status.findings->toVar() : juce::var();
                const auto indented = [] (const juce::var& v) { return juce::JSON::toString (v, true); };
                juce::String amounts ("{ \"engine\": \"studio\"");

                // The member access binds tighter than .*, so name.field is read first and then
                // applied to the amounts. The object stays open here; its closing brace is added
                // below, where it is used.
                for (const auto& name : amountNames)
                    amounts << ", \"" << name.shown << "\": " << juce::String (status.amounts.*name.field);

                // Only the inner "findings" part is taken. The amounts come from the status
                // instead of the proposal.
                json << "      \"findings\": " << (findings.isObject() ? indented (findings["findings"]) : juce::String ("null")) << ",\n"
                     << "      \"amounts\": " << (findings.isObject() ? amounts + " }" : juce::String ("null")) << ",\n";
            }

            json
                 << "      \"error\": " << (failed ? quoted (onOneLine (errors[i])) : juce::String ("null")) << "\n"
                 << "    }";
        }

        // An empty list closes on the same line, as "files": [].
        return json + (tasks.empty() ? "]\n}\n" : "\n  ]\n}\n");
    }

    // Declared ahead because writeReport uses it before its definition.
    juce::String writeWhole (const juce::File& file, const juce::String& document);

    /** The report into its file; in the output folder the run makes, that folder is made for it
        when no file was written there (a batch takes away the folder it made and left empty). */
    juce::String writeReport (const Request& request, const juce::String& document)
    {
        const auto folder = request.reportFile.getParentDirectory();

        // A missing folder anywhere else is not made: the open in writeWhole fails there, and its
        // reason is what the user is told.
        if (! folder.isDirectory() && request.outputFolder != juce::File() && folder == request.outputFolder)
            if (const auto made = folder.createDirectory(); made.failed())
                return made.getErrorMessage();

        return writeWhole (request.reportFile, document);
    }

    /** The report on standard output; false, with errno set, when it could not be written
        whole (a full disk, a closed pipe). */
    bool printToStandardOutput (const juce::String& document)
    {
        const auto* text = document.toRawUTF8();
        const auto size = std::strlen (text);
        // fwrite may only have filled the buffer, so a full disk can first show itself in the
        // flush. Both must succeed.
        return std::fwrite (text, 1, size, stdout) == size && std::fflush (stdout) == 0;
    }

    /** Puts the report in the file's place whole, or leaves the place as it was; empty, or
        why not. JUCE's own text writing tells no failure of the disk, only of the open. */
    juce::String writeWhole (const juce::File& file, const juce::String& document)
    {
        // JUCE places the temporary file in the target's own folder, so the final move stays
        // within one file system.
        const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
        const PendingFiles::Entry pending (temporary.getFile());
        const auto* text = document.toRawUTF8();
        const auto size = std::strlen (text);
        // O_EXCL makes the open fail if the name is already taken, rather than write into a file
        // that something else made.
        const auto descriptor = ::open (temporary.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor < 0)
            return std::strerror (errno);

        auto error = 0;

        // A write may take less than it was offered: if 4096 of 10000 bytes go out, the next round
        // starts at byte 4096 with 5904 left. An interrupted call is simply tried again, while a
        // write of nothing is treated as a full disk, since the loop could otherwise go on for
        // ever.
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

        // The descriptor is closed in either case, which is why that comes first in the condition.
        // Some file systems report a failed write only here; an earlier error is kept, as it is
        // the cause.
        if (::close (descriptor) != 0 && error == 0)
            error = errno;

        // The reason is taken from the saved error, not from errno, which deleting the temporary
        // file may change.
        if (error != 0)
        {
            temporary.deleteTemporaryFile();
            return std::strerror (error);
        }

        // Up to this point the target has not been touched, so each return above leaves an older
        // report as it was.
        if (! temporary.overwriteTargetFileWithTemporary())
        {
            temporary.deleteTemporaryFile();
            return "it could not be moved into place";
        }

        return {};
    }
}

// Turns the request into a batch that has not been started, so the caller can still attach a
// listener.
std::unique_ptr<BatchExport> batchFor (const Request& request)
{
    BatchExport::Settings settings;
    settings.options = request.options;
    settings.jobs = request.jobs;
    settings.replaceExisting = request.force;
    // Measuring is tied to the report: its document and the figures on a file's line are what use
    // the measurements.
    settings.measure = request.wantsReport();
    settings.outputFolder = request.outputFolder;
    settings.suggestForEachFile = request.autoSuggest;
    settings.presetByStemName = request.presetByName;
    settings.keptOverProposal = request.keptOverProposal;

    return std::make_unique<BatchExport> (request.tasks, std::move (settings));
}

// Skipped files do not count as failures in the returned number.
int renderAll (const Request& request)
{
    const auto numTasks = request.tasks.size();
    juce::StringArray names;

    for (const auto& task : request.tasks)
        names.add (task.input.getFileName());

    // The status line needs a terminal; with standard error sent to a file, only whole lines are
    // written.
    Reporter reporter (names, ! request.quiet && isatty (STDERR_FILENO) != 0);
    const bool measuring = request.wantsReport();

    // What the engine tells of each file, printed as it happens.
    struct Printer final : public BatchExport::Listener
    {
        Printer (const Request& r, Reporter& rep) : request (r), reporter (rep) {}

        void fileRefused (size_t index, const juce::String& reason) override
        {
            reporter.refused (index, request.tasks[index].input, reason);
        }

        void fileSkipped (size_t index) override
        {
            reporter.skipped (index, request.tasks[index].input, request.tasks[index].output, request.quiet);
        }

        void fileStarted (size_t index) override                   { reporter.started (index); }
        void fileProgress (size_t index, double fraction) override { reporter.progress (index, fraction); }

        // A good result adds its preset and figures unless quiet is set. If that text is empty and
        // there is no terminal, the Reporter prints nothing for the file, and only the summary
        // tells of it.
        void fileFinished (size_t index, const juce::Result& result, const BatchExport::FileStatus& status) override
        {
            const auto& task = request.tasks[index];
            juce::String told;
            if (result.wasOk() && ! request.quiet)
            {
                if (status.preset.isNotEmpty())
                    told << " [" << status.preset << "]";
                if (request.wantsReport())
                    told << describe (status.figures);
            }
            reporter.finished (index, task.input, task.output, result, told);
        }

        const Request& request;
        Reporter& reporter;
    };

    // Declared before the batch and so destroyed after it: the batch holds a pointer to the
    // printer, which in turn refers to the reporter above.
    Printer printer (request, reporter);
    const auto batch = batchFor (request);
    // Set before run, so that the first events are not missed.
    batch->setListener (&printer);
    batch->run();

    std::vector<Measurements> figures (numTasks);
    std::vector<juce::String> errors (numTasks);
    std::vector<BatchExport::FileStatus> statuses (numTasks);
    int numFailed = 0, numSkipped = 0;

    for (size_t i = 0; i < numTasks; ++i)
    {
        const auto status = batch->getStatus (i);
        figures[i] = status.figures;
        statuses[i] = status;

        // The reason goes into errors, which makes the report's figures null, but the file is
        // counted apart from the failures.
        if (status.state == BatchExport::State::skipped)
        {
            errors[i] = skippedReason;
            ++numSkipped;
        }
        else if (status.state != BatchExport::State::written)
        {
            // Every state other than written or skipped ends up here, whatever kept the file from
            // being written.
            errors[i] = status.message;
            ++numFailed;
        }
    }

    const auto numWritten = (int) numTasks - numFailed - numSkipped;

    bool reportFailed = false;

    if (measuring)
    {
        // The statuses are passed only with auto; a null pointer leaves the findings and amounts
        // out of the document altogether.
        const auto document = reportDocument (request.tasks, figures, errors, request.autoSuggest ? &statuses : nullptr);

        if (request.reportToStandardOutput)
        {
            if (! printToStandardOutput (document))
            {
                reporter.summary ("The report could not be written to standard output: "
                                  + juce::String (std::strerror (errno)).trimCharactersAtEnd (".") + ".");
                reportFailed = true;
            }
        }
        else if (const auto problem = writeReport (request, document); problem.isNotEmpty())
        {
            // A full stop at the end of the reason is trimmed before one is added, so the message
            // does not end in two. This is printed even when quiet is set.
            reporter.summary ("The report could not be written to " + request.reportFile.getFullPathName() + ": "
                              + problem.trimCharactersAtEnd (".") + ".");
            reportFailed = true;
        }
    }

    if (! request.quiet)
    {
        // With five files, one failed and one skipped, this reads "Wrote 3 of 5 files; 1 failed; 1
        // skipped: it exists; --force replaces it."
        juce::String line;
        line << "Wrote " << numWritten << " of " << (int) numTasks << (numTasks == 1 ? " file" : " files");

        if (numFailed > 0)
            line << "; " << numFailed << " failed";

        if (const auto skipped = numSkipped; skipped > 0)
            line << "; " << skipped << (skipped == 1 ? " skipped: it exists; --force replaces it"
                                                     : " skipped: they exist; --force replaces them");

        reporter.summary (line + ".");
    }

    // Two failed files and a report that could not be written give 3.
    return numFailed + (reportFailed ? 1 : 0);
}

// Works through the files one after another on the calling thread, without the Reporter. A file
// that cannot be analysed gets an entry with its error and does not stop the rest.
int suggestAll (const Request& request)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::Array<juce::var> files;
    int failures = 0;

    for (const auto& task : request.tasks)
    {
        analysis::Findings findings;
        const auto result = analyseFile (formats, task.input, findings);
        auto entry = result.wasOk() ? findings.toVar() : juce::var (new juce::DynamicObject());
        // This points into entry, which owns the object, so what is set through it shows up in
        // entry. It is used without a null check, so toVar must give an object.
        auto* object = entry.getDynamicObject();

        object->setProperty ("input", task.input.getFullPathName());
        if (result.failed())
        {
            // Set to null rather than left out, so a reader of the document finds the same keys
            // for a failed file.
            object->setProperty ("findings", juce::var());
            object->setProperty ("proposal", juce::var());
            ++failures;

            std::fprintf (stderr, "quorvane-render: %s: %s\n", onOneLine (task.input.getFullPathName()).toRawUTF8(),
                         onOneLine (result.getErrorMessage()).toRawUTF8());
        }

        object->setProperty ("error", result.wasOk() ? juce::var() : juce::var (result.getErrorMessage()));
        files.add (entry);
    }

    // The var made two statements below takes ownership and, being a temporary, deletes the object
    // when that statement ends. The pointer must not be used after that.
    auto* document = new juce::DynamicObject();
    document->setProperty ("files", files);
    const auto text = juce::JSON::toString (juce::var (document), false) + "\n";

    // The text may sit in the buffer until the flush, so both calls are checked before the
    // findings count as written.
    if (std::fputs (text.toRawUTF8(), stdout) < 0 || std::fflush (stdout) != 0)
    {
        std::fprintf (stderr, "quorvane-render: the findings could not be written to standard output.\n");
        return failures + 1;
    }

    return failures;
}

} // namespace quorvane::render
