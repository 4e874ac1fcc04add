// The batch engine that the app and the renderer share: the good files of a batch come out as the
// app's single export writes them, the others are reported with their reason while the rest go
// on, an existing output is never replaced, and a cancel leaves nothing half-written.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioFiles.h"
#include "TestHelpers.h"
#include "Batch.h"
#include "CommandLine.h"
#include "engine/input/ReadableFiles.h"
#include "engine/render/BatchExport.h"

using namespace quorvane::test;
using State = quorvane::BatchExport::State;

namespace
{
    /** Files an export leaves behind while it writes: none may outlive a batch. */
    juce::StringArray temporaryFilesIn (const TempFolder& folder)
    {
        // Goes by name alone: a leading ".quorvane" or a trailing ".tmp". Were the engine to name
        // its temporary files otherwise, the checks built on this would pass without looking at
        // them.
        juce::StringArray found;

        for (const auto& name : folder.names())
            if (name.startsWith (".quorvane") || name.endsWith (".tmp"))
                found.add (name);

        return found;
    }

    juce::File cleaned (const juce::File& source)
    {
        // Asks the same function that names the app's results, so the expected outputs follow any
        // change to the naming rule.
        return source.getSiblingFile (quorvane::cleanedFileName (source, false));
    }

    quorvane::ExportOptions formatOf (int bitDepth, double rate)
    {
        // Only depth and rate are set; the other options keep their defaults, so a batch and a
        // single export given the same result here differ in nothing.
        quorvane::ExportOptions options;
        options.bitDepth = bitDepth;
        options.sampleRate = rate;
        return options;
    }

    /** Every event, as a window or a printer would hear it. */
    struct Recorder final : public quorvane::BatchExport::Listener
    {
        // The events are plain text with the task's index, such as "refused 1: reason" or "started
        // 0", so a test can search for them or compare their order.
        void fileRefused (size_t index, const juce::String& reason) override    { add ("refused " + juce::String ((int) index) + ": " + reason); }
        void fileSkipped (size_t index) override                                 { add ("skipped " + juce::String ((int) index)); }
        void fileStarted (size_t index) override                                 { add ("started " + juce::String ((int) index)); }
        // Counted, not listed: the number of reports depends on the length of the files and would
        // bury the other events.
        void fileProgress (size_t, double) override                              { ++progressCalls; }

        void fileFinished (size_t index, const juce::Result& result, const quorvane::BatchExport::FileStatus&) override
        {
            add ((result.wasOk() ? "written " : "failed ") + juce::String ((int) index));
        }

        void add (const juce::String& event)
        {
            // With more than one job, events can come from several workers at once, and
            // StringArray has no locking of its own. The tests read the list without the lock,
            // which is right only once the batch has ended.
            const std::lock_guard<std::mutex> lock (mutex);
            events.add (event);
        }

        std::mutex mutex;
        juce::StringArray events;
        std::atomic<int> progressCalls { 0 };
    };
}

TEST (BatchExport, WritesTheGoodFilesAsTheSingleExportAndReportsTheRest)
{
    TempFolder folder;

    // A table of what a folder of stems holds: good files at two rates, a damaged one, an
    // unreadable one, and one whose result exists already.
    struct Case { const char* name; State expected; const char* reason; };
    // The order matters: tasks are made from this table in turn, so that index i means the same
    // file in the table, the task list and the batch.
    const Case cases[] {
        { "bass.wav",        State::written, "" },
        { "damaged.wav",     State::failed,  "cut short" },
        { "drums 48k.wav",   State::written, "" },
        { "exists.wav",      State::skipped, "exists" },
        { "notes.wav",       State::failed,  "could not be opened as audio" },
        { "vocals.wav",      State::written, "" },
    };

    // The three good files differ in rate, depth, length or channels, and in seed, so a result
    // written under the wrong name cannot match by chance.
    writeWav (folder.file ("bass.wav"), randomSignal (2, 20011, 1), 44100.0, 24);
    writeWav (folder.file ("drums 48k.wav"), randomSignal (2, 19001, 2), 48000.0, 16);
    writeWav (folder.file ("vocals.wav"), randomSignal (1, 15013, 3), 44100.0, 32);
    writeWav (folder.file ("exists.wav"), randomSignal (2, 9000, 4), 44100.0, 24);
    // Stands at the output of exists.wav before the batch begins. Its text is read again after
    // each round to show that it was left alone.
    ASSERT_TRUE (folder.file ("exists_cleaned.wav").replaceWithText ("not to be replaced"));
    ASSERT_TRUE (folder.file ("notes.wav").replaceWithText ("These are the lyrics, not audio."));

    // A WAV whose header promises twice what is on disk.
    writeWav (folder.file ("damaged.wav"), randomSignal (2, 20000, 5), 44100.0, 16);
    {
        // 20000 samples of 2 channels at 2 bytes are 80000 bytes of audio. Cutting the file in
        // half leaves about 40000, while the header at the front still states 80000.
        juce::MemoryBlock whole;
        ASSERT_TRUE (folder.file ("damaged.wav").loadFileAsData (whole));
        whole.setSize (whole.getSize() / 2);
        ASSERT_TRUE (folder.file ("damaged.wav").replaceWithData (whole.getData(), whole.getSize()));
    }

    auto processor = makeStandaloneProcessor();
    // Every amount is above zero and no two are equal, so an amount that the batch dropped or
    // swapped would show in the bytes compared below.
    processor->setRepairAmounts (0.8f, 0.6f, 0.7f, 0.3f, 0.5f, 0.4f, 0.25f);

    // Each round has to convert something: at 44100 Hz the drums file changes rate, and at 48000
    // Hz the bass and vocals files do.
    for (const auto& format : { formatOf (24, 44100.0), formatOf (16, 48000.0) })
    {
        SCOPED_TRACE (juce::String (format.bitDepth) + " bits at " + juce::String (format.sampleRate));

        std::vector<quorvane::BatchTask> tasks;

        for (const auto& c : cases)
            tasks.push_back ({ folder.file (c.name), cleaned (folder.file (c.name)) });

        const auto batch = processor->startBatchExport (tasks, format);
        // The batch works in the background, so its states are final, and the processor free for
        // the single exports, only after this wait.
        ASSERT_TRUE (finishes (*batch));

        for (size_t i = 0; i < std::size (cases); ++i)
        {
            const auto& c = cases[i];
            SCOPED_TRACE (c.name);
            // A damaged neighbour must not change this file's own state, which is why each is
            // checked by index and not by a total.
            const auto status = batch->getStatus (i);
            EXPECT_EQ (status.state, c.expected) << status.message;
            EXPECT_TRUE (status.message.contains (c.reason)) << status.message;
            EXPECT_FALSE (status.message.containsAnyOf ("\r\n"));

            // The files that were not written have no output to compare, so the single export is
            // made only for the others.
            if (c.expected != State::written)
                continue;

            // The app's single Export of the same file, with the same amounts and settings.
            const auto single = folder.file ("single.wav");
            // Loading changes the file but not the amounts set above, so this export and the batch
            // start from the same settings.
            ASSERT_TRUE (processor->loadAudioFile (folder.file (c.name)).wasOk());
            const auto job = processor->startExport (single, format);
            ASSERT_TRUE (finishes (*job));
            ASSERT_TRUE (job->getResult().wasOk()) << job->getResult().getErrorMessage();
            // Whole files are compared, header included, so a difference in the format written
            // fails as well as one in the samples.
            EXPECT_TRUE (bytesOf (single) == bytesOf (tasks[i].output));
            // Removed so that the next file's export starts with nothing at this name.
            single.deleteFile();
        }

        EXPECT_EQ (folder.file ("exists_cleaned.wav").loadFileAsString(), "not to be replaced");
        EXPECT_FALSE (folder.file ("damaged_cleaned.wav").exists());
        EXPECT_FALSE (folder.file ("notes_cleaned.wav").exists());
        EXPECT_TRUE (temporaryFilesIn (folder).isEmpty()) << temporaryFilesIn (folder).joinIntoString (", ");

        // The next round writes afresh; the existing file stays.
        for (const auto* name : { "bass_cleaned.wav", "drums 48k_cleaned.wav", "vocals_cleaned.wav" })
            folder.file (name).deleteFile();
    }
}

TEST (BatchExport, RefusesOutputsThatAreInputsOrClaimedTwiceBeforeWritingAnything)
{
    TempFolder folder;
    writeWav (folder.file ("a.wav"), randomSignal (2, 5000, 6), 44100.0, 24);
    writeWav (folder.file ("b.wav"), randomSignal (2, 5000, 7), 44100.0, 24);
    // The contents of both inputs are kept, since a refusal that came too late would already have
    // damaged one of them.
    const auto before = bytesOf (folder.file ("b.wav"));
    const auto aBefore = bytesOf (folder.file ("a.wav"));

    // Other names of the inputs: a link at an output's name is replaced, not followed, but these
    // are the inputs themselves.
    ASSERT_EQ (::link (folder.file ("a.wav").getFullPathName().toRawUTF8(), folder.file ("hard a.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::link (folder.file ("b.wav").getFullPathName().toRawUTF8(), folder.file ("hard b.wav").getFullPathName().toRawUTF8()), 0);
    // The link leads to the folder it is in, so "alias/a.wav" and "a.wav" are the same entry
    // reached by two paths.
    ASSERT_EQ (::symlink (".", folder.file ("alias").getFullPathName().toRawUTF8()), 0);

    // Without replacing, an output that is there already is only skipped, whatever file it is;
    // the one name the input has is refused all the same.
    struct Case
    {
        const char* name;
        std::vector<quorvane::BatchTask> tasks;
        // One expected state for each task, in task order: first with replaceExisting on, then
        // with it off.
        std::vector<State> replacing, keeping;
        const char* reason;
    };

    // In "onto another input", a.wav would be written to b.wav. Replacing, that is refused, as
    // b.wav is still to be read; keeping, b.wav exists and is skipped. The second task goes to
    // out.wav and is written both times. The linked folder stays refused when keeping, because
    // there the output is the very name of the input, while a hard link is another name and is
    // only skipped.
    const Case cases[] {
        { "onto itself", { { folder.file ("a.wav"), folder.file ("a.wav") } }, { State::refused }, { State::refused },
          "overwrite the input itself" },
        { "onto another input", { { folder.file ("a.wav"), folder.file ("b.wav") }, { folder.file ("b.wav"), folder.file ("out.wav") } },
          { State::refused, State::written }, { State::skipped, State::written }, "is another input" },
        { "one output twice", { { folder.file ("a.wav"), folder.file ("same.wav") }, { folder.file ("b.wav"), folder.file ("same.wav") } },
          { State::written, State::refused }, { State::written, State::refused }, "same output" },
        { "onto a hard link of itself", { { folder.file ("a.wav"), folder.file ("hard a.wav") } }, { State::refused }, { State::skipped },
          "overwrite the input itself" },
        { "onto itself through a linked folder", { { folder.file ("a.wav"), folder.file ("alias/a.wav") } }, { State::refused },
          { State::refused }, "overwrite the input itself" },
        { "onto a hard link of another input", { { folder.file ("a.wav"), folder.file ("hard b.wav") }, { folder.file ("b.wav"), folder.file ("out.wav") } },
          { State::refused, State::written }, { State::skipped, State::written }, "is another input" },
    };

    for (const auto& c : cases)
    for (const auto replace : { true, false })
    {
        SCOPED_TRACE (juce::String (c.name) + (replace ? ", replacing" : ", keeping"));
        quorvane::BatchExport::Settings settings;
        // Two workers, so that the checks before writing also have to hold when both tasks could
        // start together.
        settings.jobs = 2;
        settings.replaceExisting = replace;
        const auto& expected = replace ? c.replacing : c.keeping;

        Recorder recorder;
        quorvane::BatchExport batch (c.tasks, settings);
        // Set before run(), since refusals and skips are told at its beginning and would otherwise
        // be missed.
        batch.setListener (&recorder);
        batch.run();

        for (size_t i = 0; i < expected.size(); ++i)
        {
            // run() returns when the batch is over, so the states can be read with no wait.
            EXPECT_EQ (batch.getStatus (i).state, expected[i]) << batch.getStatus (i).message;

            if (expected[i] == State::refused)
            {
                EXPECT_TRUE (batch.getStatus (i).message.contains (c.reason)) << batch.getStatus (i).message;
            }
        }

        // Refusals and skips are told first, before any file starts.
        ASSERT_FALSE (recorder.events.isEmpty());
        // Each case has at least one refusal or skip. In "one output twice" the second task is the
        // refused one, and yet its "refused 1" has to come before "started 0".
        EXPECT_TRUE (recorder.events[0].startsWith ("refused") || recorder.events[0].startsWith ("skipped"))
            << recorder.events.joinIntoString ("; ");
        EXPECT_TRUE (bytesOf (folder.file ("b.wav")) == before);
        EXPECT_TRUE (bytesOf (folder.file ("a.wav")) == aBefore);

        // The round that keeps existing files comes second and would find these and skip them,
        // where the table expects them to be written.
        folder.file ("out.wav").deleteFile();
        folder.file ("same.wav").deleteFile();
    }
}

TEST (BatchExport, RefusesAnOutputThatALinkMakesTheSameAsAnotherOutput)
{
    // Outputs that meet through a linked folder are one output, and the later one is refused. A
    // link at an output's name is that output alone: replacing replaces the link, never what it
    // leads to, even when that is another task's output; keeping, it is skipped as existing.
    constexpr int aLength = 5000, bLength = 4000;

    struct Case
    {
        const char* name;
        bool replaceExisting, bOutputExists;
        // The link is made at linkName and leads to linkTarget, both inside the case's folder;
        // aOutput is the path given to the first task, which may pass through that link.
        const char* linkName;
        const char* linkTarget;
        const char* aOutput;
        State first, second;
        std::map<std::string, int> written;   // output names and the length of the audio there
    };

    // Take the linked folder: "alias" leads to ".", so "alias/b_cleaned.wav" is b_cleaned.wav. The
    // first task claims it and is written, the second is refused, and the one output holds 5000
    // samples, those of a.wav. With a link at a_cleaned.wav instead, both are written when
    // replacing, 5000 and 4000 samples, because the link gives way to a file of its own.
    const Case cases[] {
        { "replacing, a link at a's output to b's, which exists", true, true, "a_cleaned.wav", "b_cleaned.wav",
          "a_cleaned.wav", State::written, State::written, { { "a_cleaned.wav", aLength }, { "b_cleaned.wav", bLength } } },
        { "replacing, a link at a's output to b's, not there yet", true, false, "a_cleaned.wav", "b_cleaned.wav",
          "a_cleaned.wav", State::written, State::written, { { "a_cleaned.wav", aLength }, { "b_cleaned.wav", bLength } } },
        { "keeping, a link at a's output to b's, which exists", false, true, "a_cleaned.wav", "b_cleaned.wav",
          "a_cleaned.wav", State::skipped, State::skipped, {} },
        { "keeping, a link at a's output to b's, not there yet", false, false, "a_cleaned.wav", "b_cleaned.wav",
          "a_cleaned.wav", State::skipped, State::written, { { "b_cleaned.wav", bLength } } },
        { "replacing, a's output is b's through a linked folder", true, false, "alias", ".",
          "alias/b_cleaned.wav", State::written, State::refused, { { "b_cleaned.wav", aLength } } },
        { "keeping, a's output is b's through a linked folder", false, false, "alias", ".",
          "alias/b_cleaned.wav", State::written, State::refused, { { "b_cleaned.wav", aLength } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder for each case, so that no link or output of an earlier one is found there.
        TempFolder folder;
        writeWav (folder.file ("a.wav"), randomSignal (2, aLength, 11), 44100.0, 24);
        writeWav (folder.file ("b.wav"), randomSignal (2, bLength, 12), 44100.0, 24);

        if (c.bOutputExists)
        {
            ASSERT_TRUE (folder.file ("b_cleaned.wav").replaceWithText ("an earlier result"));
        }

        // The target is relative, so it is looked up from the folder holding the link. It need not
        // exist, which gives the cases where b's output is not there yet.
        ASSERT_EQ (::symlink (c.linkTarget, folder.file (c.linkName).getFullPathName().toRawUTF8()), 0);
        // Taken once the link and any earlier result are in place, so that what is found to differ
        // afterwards is the batch's doing.
        const auto before = entriesUnder (folder.getFolder());

        quorvane::BatchExport::Settings settings;
        settings.replaceExisting = c.replaceExisting;
        quorvane::BatchExport batch ({ { folder.file ("a.wav"), folder.file (c.aOutput) },
                                       { folder.file ("b.wav"), folder.file ("b_cleaned.wav") } }, settings);
        batch.run();

        // Pairs each state with its task index, so both tasks go through the same checks.
        const std::pair<size_t, State> expected[] { { 0, c.first }, { 1, c.second } };

        for (const auto& [index, state] : expected)
        {
            const auto status = batch.getStatus (index);
            EXPECT_EQ (status.state, state) << index << ": " << status.message;

            if (state == State::skipped)
            {
                // The whole message is compared, so a link that leads nowhere must be reported
                // just as an ordinary existing file is.
                EXPECT_EQ (status.message, quorvane::BatchExport::existsMessage);
            }
            else if (state == State::refused)
            {
                // The refused task is the later one, b, and the message has to give its output in
                // full, by the path that the task was given.
                EXPECT_EQ (status.message, "Another input of this batch is written to the same output, "
                                               + folder.file ("b_cleaned.wav").getFullPathName() + ".");
            }
            else
            {
                EXPECT_TRUE (status.message.isEmpty()) << status.message;
            }
        }

        // An empty map stands for a batch that wrote nothing, as where both tasks are skipped.
        expectOnlyWritten (folder.getFolder(), before, c.written);
    }
}

TEST (BatchExport, AnOutputIsWhereItReallyGoesWhateverLinksLeadThere)
{
    // What a folder may hold under an output's name or on the way to it. Kept, anything there is
    // skipped; replacing replaces a link there itself, so that what it leads to, made by the batch
    // or not, is never written; two names of one place through a linked folder are one output.
    struct Link { const char* name; const char* target; };

    struct Case
    {
        const char* what;
        std::vector<const char*> earlier;   // files there before, each holding its name
        std::vector<Link> links;
        std::vector<const char*> inputs;    // each written beside it as NAME_cleaned.wav
        std::vector<State> keeping, replacing;
        const char* replaced;               // what was there before and is rewritten when replacing
        const char* made;                   // what either way makes that was not there before
        // Left out of a table row, this stays 2. One row gives 1, so that its two tasks do not run
        // side by side.
        int jobs = 2;
    };

    // In the chain, a_cleaned.wav leads to hop.wav and that to elsewhere/target.wav. Kept, the
    // task is skipped; replacing, a_cleaned.wav turns into a file of 4000 samples, while hop.wav
    // stays a link and target.wav keeps its text.
    const Case cases[] {
        { "a plain existing file", { "src/a_cleaned.wav" }, {}, { "src/a.wav" },
          { State::skipped }, { State::written }, "src/a_cleaned.wav", nullptr },
        { "a link leading nowhere", {}, { { "src/a_cleaned.wav", "../elsewhere/planted.wav" } }, { "src/a.wav" },
          { State::skipped }, { State::written }, "src/a_cleaned.wav", nullptr },
        { "a link to an existing file in another folder", { "elsewhere/target.wav" },
          { { "src/a_cleaned.wav", "../elsewhere/target.wav" } },
          { "src/a.wav" }, { State::skipped }, { State::written }, "src/a_cleaned.wav", nullptr },
        { "a chain of two links", { "elsewhere/target.wav" },
          { { "src/a_cleaned.wav", "hop.wav" }, { "src/hop.wav", "../elsewhere/target.wav" } },
          { "src/a.wav" }, { State::skipped }, { State::written }, "src/a_cleaned.wav", nullptr },
        { "a link to another input of the batch", {}, { { "src/a_cleaned.wav", "../elsewhere/b.wav" } },
          { "src/a.wav", "elsewhere/b.wav" }, { State::skipped, State::written }, { State::written, State::written },
          "src/a_cleaned.wav", "elsewhere/b_cleaned.wav" },
        { "a link leading nowhere yet to the output of a task before", {},
          { { "src/a_cleaned.wav", "../elsewhere/b_cleaned.wav" } }, { "elsewhere/b.wav", "src/a.wav" },
          { State::written, State::skipped }, { State::written, State::written }, "src/a_cleaned.wav",
          "elsewhere/b_cleaned.wav", 1 },
        { "outputs that meet through a linked folder", {}, { { "alias", "src" } }, { "src/a.wav", "alias/a.flac" },
          { State::written, State::refused }, { State::written, State::refused }, nullptr, "src/a_cleaned.wav" },
        { "two inputs with the same stem", {}, {}, { "src/a.wav", "src/a.flac" },
          { State::written, State::refused }, { State::written, State::refused }, nullptr, "src/a_cleaned.wav" },
    };

    // Of different lengths, so that each output shows which input it came from.
    constexpr int wavLength = 4000, flacLength = 3000, otherLength = 3500;
    // Goes by the name of the input: 3000 for a .flac, 3500 for b.wav, otherwise 4000. It works
    // through a linked folder too, since "alias/a.flac" still ends in .flac.
    const auto lengthOf = [] (const juce::File& input)
    {
        return input.hasFileExtension ("flac") ? flacLength : input.getFileName() == "b.wav" ? otherLength : wavLength;
    };

    for (const auto& c : cases)
    {
        for (const auto replaceExisting : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (replaceExisting ? ", replacing" : ", keeping"));
            // Made anew for both settings, as the first round may have written outputs that the
            // second would take for existing ones.
            TempFolder root;
            ASSERT_TRUE (root.file ("src").createDirectory());
            ASSERT_TRUE (root.file ("elsewhere").createDirectory());
            // All three inputs are written for every case, even where the case does not use them;
            // they are then part of what must not change.
            writeWav (root.file ("src/a.wav"), randomSignal (2, wavLength, 21), 44100.0, 24);
            juce::FlacAudioFormat flac;
            writeAudioFile (root.file ("src/a.flac"), flac, randomSignal (2, flacLength, 22), 44100.0, 24);
            writeWav (root.file ("elsewhere/b.wav"), randomSignal (2, otherLength, 23), 44100.0, 24);

            // Each earlier file holds its own name, so the contents of two of them cannot be
            // mistaken for one another.
            for (const auto* name : c.earlier)
                ASSERT_TRUE (root.file (name).replaceWithText (juce::String ("earlier ") + name));

            for (const auto& link : c.links)
                ASSERT_EQ (::symlink (link.target, root.file (link.name).getFullPathName().toRawUTF8()), 0) << link.name;

            // The state to compare with, taken after the links and earlier files are made and
            // before the batch can touch anything.
            const auto before = entriesUnder (root.getFolder());

            std::vector<quorvane::BatchTask> tasks;

            // The output is placed beside the input as it was named, so "alias/a.flac" gives
            // "alias/a_cleaned.wav", which meets the output of "src/a.wav" only once the link is
            // followed.
            for (const auto* input : c.inputs)
                tasks.push_back ({ root.file (input), cleaned (root.file (input)) });

            quorvane::BatchExport::Settings settings;
            settings.replaceExisting = replaceExisting;
            settings.jobs = c.jobs;
            quorvane::BatchExport batch (tasks, settings);
            batch.run();

            const auto& expected = replaceExisting ? c.replacing : c.keeping;

            for (size_t i = 0; i < tasks.size(); ++i)
            {
                const auto status = batch.getStatus (i);
                // This comes first because the branches below go by the expected state; a file
                // that failed is reported here with its message.
                EXPECT_EQ (status.state, expected[i]) << c.inputs[i] << ": " << status.message;

                if (expected[i] == State::skipped)
                {
                    EXPECT_EQ (status.message, quorvane::BatchExport::existsMessage);
                }
                else if (expected[i] == State::refused)
                {
                    EXPECT_TRUE (status.message.startsWith ("Another input of this batch is written to the same output"))
                        << status.message;
                }
                else if (expected[i] == State::written)
                {
                    // The length proves the source: where a link led to b's output, a mix-up would
                    // give 3500 samples in place of 4000.
                    EXPECT_EQ (decode (tasks[i].output).samples.getNumSamples(), lengthOf (tasks[i].input)) << c.inputs[i];
                }
            }

            // Nothing made anywhere but the outputs: no target of a link leading nowhere, and no
            // temporary file left.
            const auto after = entriesUnder (root.getFolder());
            // A replaced output is not a new name, since something was there before; only c.made
            // may be added. Where it is null, no new name is expected at all.
            expectNamesOf (after, before, c.made != nullptr ? std::vector<std::string> { c.made } : std::vector<std::string>());

            // Nothing there before changed, links included, but what replacing was asked to replace.
            for (const auto& [name, was] : before)
            {
                // A name that is gone has no entry to compare, and the end iterator must not be
                // read.
                const auto now = after.find (name);

                if (now == after.end())
                    continue;

                if (replaceExisting && c.replaced != nullptr && name == c.replaced)
                {
                    // rfind with position 0 looks only at the start, so this asks whether the
                    // entry begins with "file ". Where a link was replaced, it shows that a real
                    // file has taken its place.
                    EXPECT_EQ (now->second.rfind ("file ", 0), 0u) << name << " is no file now";
                    EXPECT_TRUE (now->second != was) << name << " is as it was";
                    // In each case that names a replaced output, that output belongs to src/a.wav,
                    // so the length is wavLength throughout.
                    EXPECT_EQ (decode (root.file (name)).samples.getNumSamples(), wavLength) << name;
                }
                else
                {
                    // Applies to the inputs as well, to the targets of links and, when keeping, to
                    // whatever stood at the output's name.
                    EXPECT_TRUE (now->second == was) << name << " changed";
                }
            }

        }
    }
}

TEST (BatchExport, InputsThatAreNoRegularFilesFailWithoutHoldingUpTheBatch)
{
    TempFolder folder;
    writeWav (folder.file ("good.wav"), randomSignal (2, 5000, 13), 44100.0, 24);
    // Opening a pipe to read waits until someone opens it to write, which no one does here. A
    // batch that simply opened its inputs would stand still at this one.
    ASSERT_EQ (::mkfifo (folder.file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
    // The link is the second argument's partner, made at "link to pipe.wav" and leading to the
    // pipe, so a check of the link itself and not of its target would miss it.
    ASSERT_TRUE (folder.file ("pipe.wav").createSymbolicLink (folder.file ("link to pipe.wav"), false));
    ASSERT_TRUE (folder.file ("folder.wav").createDirectory());

    std::vector<quorvane::BatchTask> tasks;

    // The good file is last, so the others are ahead of it in the list. /dev/zero can be read
    // without end, so reading it to the end would never finish.
    for (const auto& input : { folder.file ("pipe.wav"), folder.file ("link to pipe.wav"), folder.file ("folder.wav"),
                               juce::File ("/dev/zero"), folder.file ("good.wav") })
        tasks.push_back ({ input, folder.file (quorvane::cleanedFileName (input, false)) });

    // There are four bad inputs and at most three workers, so if each bad input held up a worker,
    // none would be left for the good file.
    for (const auto jobs : { 1, 3 })
    {
        SCOPED_TRACE (juce::String (jobs) + " jobs");
        quorvane::BatchExport::Settings settings;
        settings.jobs = jobs;
        quorvane::BatchExport batch (tasks, settings);
        // start() returns at once, so that the wait below can give up. With run() a batch that
        // hangs would take the test with it.
        batch.start();
        ASSERT_TRUE (finishes (batch, 20000));

        // Stops one short of the end, since the last task is the good file.
        for (size_t i = 0; i + 1 < tasks.size(); ++i)
        {
            EXPECT_EQ (batch.getStatus (i).state, State::failed) << tasks[i].input.getFullPathName();
            EXPECT_FALSE (tasks[i].output.exists()) << tasks[i].output.getFileName();
        }

        EXPECT_EQ (batch.getStatus (tasks.size() - 1).state, State::written) << batch.getStatus (tasks.size() - 1).message;
        EXPECT_TRUE (temporaryFilesIn (folder).isEmpty()) << temporaryFilesIn (folder).joinIntoString (", ");
        // The second round would otherwise skip the good file as already there.
        folder.file ("good_cleaned.wav").deleteFile();
    }
}

TEST (BatchExport, NoJobsAskedForStillWritesOneFileAtATime)
{
    TempFolder folder;
    writeWav (folder.file ("a.wav"), randomSignal (1, 3000, 14), 44100.0, 16);

    // Zero and a negative number both have to end up as at least one worker; with none, the file
    // would never be written.
    for (const auto jobs : { 0, -3 })
    {
        quorvane::BatchExport::Settings settings;
        settings.jobs = jobs;
        quorvane::BatchExport batch ({ { folder.file ("a.wav"), cleaned (folder.file ("a.wav")) } }, settings);
        batch.run();
        EXPECT_EQ (batch.getStatus (0).state, State::written) << jobs << " jobs: " << batch.getStatus (0).message;
        // Makes room for the next round, and fails if the file reported as written is not there.
        EXPECT_TRUE (cleaned (folder.file ("a.wav")).deleteFile());
    }
}

TEST (BatchExport, CancelStopsTheFilesInProgressAndLeavesNothingOfThem)
{
    TempFolder folder;
    std::vector<quorvane::BatchTask> tasks;

    for (int i = 0; i < 5; ++i)
    {
        const auto source = folder.file ("stem " + juce::String (i) + ".wav");
        // One second of audio each, with seeds 10 to 14, so that there is plenty left to do when
        // the cancel comes.
        writeWav (source, randomSignal (2, 44100, (unsigned) (10 + i)), 44100.0, 16);
        tasks.push_back ({ source, cleaned (source) });
    }

    // Cancelled from inside the first progress report of whichever file gives one: every file
    // started is then past its first piece of many and not yet done, with either worker ahead.
    struct CancelMidway final : public quorvane::BatchExport::Listener
    {
        void fileRefused (size_t, const juce::String&) override {}
        void fileSkipped (size_t) override {}
        void fileStarted (size_t) override {}
        void fileFinished (size_t, const juce::Result&, const quorvane::BatchExport::FileStatus&) override {}

        // Runs inside the batch's own reporting, so cancel() must not wait there for the workers
        // to end. It may also be called more than once, by each report that still comes through.
        void fileProgress (size_t, double) override
        {
            if (batch != nullptr)
                batch->cancel();
        }

        // Null until the batch exists: the listener has to be made first, so that it outlives the
        // batch that calls it.
        quorvane::BatchExport* batch = nullptr;
    };

    for (const auto jobs : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (jobs) + " jobs");
        quorvane::BatchExport::Settings settings;
        // At 1024 samples a piece, 44100 samples make 44 pieces, the last one short. The first
        // report thus comes long before a file is done.
        settings.options.chunkSize = 1024;
        settings.jobs = jobs;

        CancelMidway canceller;
        quorvane::BatchExport batch (tasks, settings);
        // Both ends are joined before start(), or the first report could find no batch to cancel
        // or no listener.
        canceller.batch = &batch;
        batch.setListener (&canceller);
        batch.start();
        ASSERT_TRUE (finishes (batch));

        // This covers the files that never started too: of five, at most two are in progress, and
        // the rest must also end as cancelled, not stay waiting.
        for (size_t i = 0; i < tasks.size(); ++i)
            EXPECT_EQ (batch.getStatus (i).state, State::cancelled) << i << ": " << batch.getStatus (i).message;

        for (const auto& task : tasks)
            EXPECT_FALSE (task.output.exists()) << task.output.getFileName();

        EXPECT_TRUE (temporaryFilesIn (folder).isEmpty()) << temporaryFilesIn (folder).joinIntoString (", ");
    }
}

TEST (BatchExport, TheRenderersBatchIsTheEnginesAndWritesWhatTheAppsBatchWrites)
{
    TempFolder sources, appFolder, rendererFolder;
    writeWav (sources.file ("one.wav"), randomSignal (2, 12007, 8), 44100.0, 24);
    writeWav (sources.file ("two.wav"), randomSignal (2, 11003, 9), 48000.0, 24);

    // A name as long as a prompt: both name the result alike, cut short to what a file name holds.
    const auto longName = juce::String::repeatedString ("long prompt ", 21).trim() + ".wav";
    writeWav (sources.file (longName), randomSignal (1, 8009, 10), 44100.0, 16);

    // Receives the amounts given by --set, which are read back further down to set up the app in
    // the same way.
    QuorvaneAudioProcessor settings;
    quorvane::render::Request request;
    // The inputs are given by bare name and found through the sources folder passed along, so the
    // test does not depend on the current directory.
    const auto parsed = quorvane::render::parseCommandLine ({ "--jobs", "2", "--bit-depth", "16", "--rate", "48000",
                                                              "--set", "phaseAlignment=0.9", "--set", "bleedCleanup=0.1",
                                                              "--out-dir", rendererFolder.getFolder().getFullPathName(),
                                                              "one.wav", "two.wav", longName },
                                                            sources.getFolder(), settings, request);
    ASSERT_TRUE (parsed.wasOk()) << parsed.getErrorMessage();

    const auto rendererBatch = quorvane::render::batchFor (request);
    EXPECT_EQ (rendererBatch->getSettings().jobs, 2);
    EXPECT_FALSE (rendererBatch->getSettings().replaceExisting);

    const auto& rendererTasks = rendererBatch->getTasks();
    // Fatal, since the tasks are used by index and in order from here on.
    ASSERT_EQ (rendererTasks.size(), 3u);

    for (const auto& task : rendererTasks)
    {
        // The shortened name has to come out alike from the command line and from the naming
        // function, or the app and the renderer would name one result differently.
        EXPECT_EQ (task.output.getFileName(), quorvane::cleanedFileName (task.input, false));
        // The limit is in bytes, not characters, so the UTF-8 length is what is measured.
        EXPECT_LE (task.output.getFileName().getNumBytesAsUTF8(), 255);
    }

    Recorder recorder;
    rendererBatch->setListener (&recorder);
    rendererBatch->run();
    EXPECT_EQ (rendererBatch->countOf (State::written), 3);
    EXPECT_GT (recorder.progressCalls.load(), 0);

    // Only the presence of each event is checked: with two jobs, the order in which files start
    // and finish is not fixed.
    for (const auto* event : { "started 0", "started 1", "started 2", "written 0", "written 1", "written 2" })
        EXPECT_TRUE (recorder.events.contains (event)) << event;

    // The app with the same amounts, through the same engine.
    auto processor = makeStandaloneProcessor();
    const auto amounts = settings.getRepairAmounts();
    // The command line's phaseAlignment is the value held here as repairAmount. This check makes
    // sure that --set had an effect; otherwise both sides could agree on defaults.
    EXPECT_EQ (amounts.repairAmount, 0.9f);
    // Passed by position, so the order here has to follow that of setRepairAmounts; two swapped
    // amounts would compile and show only as differing bytes.
    processor->setRepairAmounts (amounts.repairAmount, amounts.transientRestore, amounts.bleedCleanup, amounts.stereoMicroDrift,
                                 amounts.hfAirSynth, amounts.tapeNonLinearity, amounts.roomCoupling);
    std::vector<quorvane::BatchTask> appTasks;

    // Same inputs and same output names in another folder, in the same order, so that index i
    // below compares results of one input.
    for (const auto& task : rendererTasks)
        appTasks.push_back ({ task.input, appFolder.getFolder().getChildFile (task.output.getFileName()) });

    // 16 bits at 48000 Hz repeats what the command line above asks for; the two have to be changed
    // together.
    const auto appBatch = processor->startBatchExport (appTasks, formatOf (16, 48000.0));
    ASSERT_TRUE (finishes (*appBatch));

    for (size_t i = 0; i < appTasks.size(); ++i)
    {
        ASSERT_EQ (appBatch->getStatus (i).state, State::written) << appBatch->getStatus (i).message;
        EXPECT_TRUE (bytesOf (appTasks[i].output) == bytesOf (rendererTasks[i].output)) << appTasks[i].output.getFileName();
    }

   #ifdef QUORVANE_RENDER_PATH
    // And the program itself writes those bytes too.
    TempFolder programFolder;
    // The same options as those parsed above, which must stay in step for the bytes to match. The
    // inputs are full paths this time, as the program looks up bare names on its own.
    const auto outcome = runProcess ({ QUORVANE_RENDER_PATH, "-q", "--jobs", "2", "--bit-depth", "16", "--rate", "48000",
                                       "--set", "phaseAlignment=0.9", "--set", "bleedCleanup=0.1",
                                       "--out-dir", programFolder.getFolder().getFullPathName(),
                                       sources.file ("one.wav").getFullPathName(), sources.file ("two.wav").getFullPathName(),
                                       sources.file (longName).getFullPathName() });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.output;

    // The app's results were found equal to the renderer batch's above, so equality here ties all
    // three together.
    for (const auto& task : appTasks)
        EXPECT_TRUE (bytesOf (task.output) == bytesOf (programFolder.getFolder().getChildFile (task.output.getFileName())))
            << task.output.getFileName();
   #endif
}

TEST (BatchExport, TakesAsManyWorkersAsTheCoresItMayRunOn)
{
    // Bound to fewer cores than the machine has (taskset, a container), no more workers than
    // those run: the thread's own binding is what counts.
    cpu_set_t before;
    // Zero stands for the calling thread, so the binding read and later put back is this thread's
    // own.
    ASSERT_EQ (sched_getaffinity (0, sizeof (before), &before), 0);
    // The smaller of the two counts is expected, so neither a binding nor the machine's own number
    // of cores is exceeded.
    EXPECT_EQ (quorvane::usableCores(), juce::jmin (CPU_COUNT (&before), juce::SystemStats::getNumCpus()));

    size_t first = 0;

    // Looks for a core that this thread may use already. Core 0 may be outside the set, in a
    // container for instance, and binding to it could then fail.
    while (first < (size_t) CPU_SETSIZE && ! CPU_ISSET (first, &before))
        ++first;

    cpu_set_t one;
    // The set has to be cleared first, as a fresh cpu_set_t holds whatever was in memory.
    CPU_ZERO (&one);
    CPU_SET (first, &one);
    ASSERT_EQ (sched_setaffinity (0, sizeof (one), &one), 0);
    // The count is only stored here and judged after the old binding is back, so that a wrong
    // count cannot leave the thread, and the tests after this one, on a single core.
    const auto bound = quorvane::usableCores();
    ASSERT_EQ (sched_setaffinity (0, sizeof (before), &before), 0);

    EXPECT_EQ (bound, 1);
}
