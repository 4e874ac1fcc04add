// The renderer over a batch as it meets other runs, signals and its own outputs: what exists is
// kept and counted as skipped, no output is another input, no temporary file outlives the run,
// and a report that cannot be written fails the run.

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "RendererProcess.h"
#include "engine/render/ExportRenderer.h"
#include "TestHelpers.h"

#ifdef QUORVANE_RENDER_PATH

using namespace quorvane::test;

namespace
{
    // Trailing white space goes first because fromLines would turn a final newline into an empty
    // last element. With it gone, the last element is the run's summary line, which several tests
    // index as size() - 1.
    juce::StringArray lines (const juce::String& text)
    {
        return juce::StringArray::fromLines (text.trimEnd());
    }
}

// Runs one batch twice in the same folder, then varies it: one output deleted, one input missing,
// -q, and a report. Each later run depends on the outputs the earlier ones left in clean, so the
// order of the steps matters.
TEST (RendererBatch, RunningABatchAgainSkipsWhatExistsAndIsNoFailure)
{
    TempFolder folder;
    // The seed is the same for all four, so the files differ only in name.
    for (const auto* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        writeWav (folder.file (name), randomSignal (2, 3000, 31), 44100.0, 16);

    // Relative names are resolved against the folder the renderer is started in, yet its messages
    // give full paths, as the expectations below show.
    const juce::StringArray batch { "--out-dir", "clean", "a.wav", "b.wav", "c.wav", "d.wav" };
    ASSERT_EQ (render (folder.getFolder(), batch).exitCode, 0);
    const auto firstBytes = bytesOf (folder.file ("clean/a_cleaned.wav"));

    const auto again = render (folder.getFolder(), batch);
    EXPECT_EQ (again.exitCode, 0) << again.err;
    const auto said = lines (again.err);
    // Four lines for the four skipped files, in the order given, and the summary as the fifth.
    ASSERT_EQ (said.size(), 5) << again.err;
    EXPECT_EQ (said[0], folder.file ("a.wav").getFullPathName() + ": skipped, " + folder.file ("clean/a_cleaned.wav").getFullPathName() + " exists.");
    EXPECT_EQ (said[4], "Wrote 0 of 4 files; 4 skipped: they exist; --force replaces them.");
    EXPECT_TRUE (bytesOf (folder.file ("clean/a_cleaned.wav")) == firstBytes);

    // Skipped beside written and failed: a failure still fails the run.
    folder.file ("clean/b_cleaned.wav").deleteFile();
    const auto mixed = render (folder.getFolder(), { "--out-dir", "clean", "a.wav", "b.wav", "missing.wav" });
    EXPECT_EQ (mixed.exitCode, 1);
    // a.wav is skipped, b.wav is written again since its output was deleted, and missing.wav
    // fails: 1 + 1 + 1 of 3. The summary is worded for one file here, "it exists", where four
    // skipped files gave "they exist".
    EXPECT_EQ (lines (mixed.err)[lines (mixed.err).size() - 1], "Wrote 1 of 3 files; 1 failed; 1 skipped: it exists; --force replaces it.");

    // Both outputs are still there from the first run, so nothing is written. Being skipped is not
    // an error, so -q leaves standard error empty.
    const auto quiet = render (folder.getFolder(), { "-q", "--out-dir", "clean", "a.wav", "c.wav" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.err, "");

    // In the report, a skipped file has no figures and says why.
    const auto reported = render (folder.getFolder(), { "-q", "--report", "-", "--out-dir", "clean", "a.wav" });
    EXPECT_EQ (reported.exitCode, 0);
    // With "--report -" the report goes to standard output, and nothing else may be printed there
    // or the JSON would not parse.
    const auto entry = juce::JSON::parse (reported.out)["files"][0];
    EXPECT_EQ (entry["error"].toString(), "The output exists; --force replaces it.") << reported.out;
    // Void covers both a property that is absent and one that is null, so either form of "no
    // figure" passes.
    EXPECT_TRUE (entry["output_loudness_lufs"].isVoid());
}

// The output folder is three levels deep and none of them exists, so a case passes only if all the
// levels are made together or none is left.
TEST (RendererBatch, NoOutputFolderIsMadeForNothing)
{
    TempFolder folder;
    folder.file ("broken.wav").replaceWithText ("no audio here");
    writeWav (folder.file ("good.wav"), randomSignal (1, 2000, 32), 44100.0, 16);

    // The first two cases fail at different moments: a missing input is known before anything is
    // opened, a broken one only after. The third fails too, with exit code 1, but good.wav was
    // written, so the folder stays.
    const struct { const char* what; juce::StringArray inputs; int exitCode; bool made; } cases[] = {
        { "only missing inputs", { "missing.wav" }, 1, false },
        { "only inputs that fail once opened", { "broken.wav" }, 1, false },
        { "a file written", { "broken.wav", "good.wav" }, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removing the topmost level makes each case start without any part of the path, whatever
        // the case before it left.
        folder.file ("new").deleteRecursively();
        auto arguments = juce::StringArray { "-q", "--out-dir", "new/deeper/still" };
        arguments.addArray (c.inputs);
        EXPECT_EQ (render (folder.getFolder(), arguments).exitCode, c.exitCode);
        // Looks at the top level, not the deepest one, so a parent left behind after its
        // subfolders were removed would be noticed.
        EXPECT_EQ (folder.file ("new").exists(), c.made);
        EXPECT_EQ (folder.file ("new/deeper/still/good_cleaned.wav").existsAsFile(), c.made);
    }
}

// A first run makes a_cleaned.wav, which is then given as an input beside a.wav, whose output has
// that very name. With --force the clash fails a.wav alone; without it a.wav is merely skipped.
TEST (RendererBatch, AnOutputIsNeverAnotherInputOfTheBatch)
{
    TempFolder folder;
    writeWav (folder.file ("a.wav"), randomSignal (2, 20000, 33), 44100.0, 16);
    ASSERT_EQ (render (folder.getFolder(), { "-q", "a.wav" }).exitCode, 0);
    const auto earlier = bytesOf (folder.file ("a_cleaned.wav"));

    // The second task reads a_cleaned.wav, which the first would replace while it is read.
    for (const auto* jobs : { "1", "2" })
    {
        SCOPED_TRACE (jobs);
        // Deleted on each round so that finding it afterwards proves this run wrote it.
        folder.file ("a_cleaned_cleaned.wav").deleteFile();
        // Only the clashing file is refused, so the code is 1, for a file that failed, and not 2,
        // and a_cleaned.wav is still rendered to a_cleaned_cleaned.wav.
        const auto run = render (folder.getFolder(), { "--force", "--jobs", jobs, "a.wav", "a_cleaned.wav" });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (lines (run.err).contains (folder.file ("a.wav").getFullPathName() + ": The output "
                                               + folder.file ("a_cleaned.wav").getFullPathName() + " is another input of this batch."))
            << run.err;
        EXPECT_TRUE (bytesOf (folder.file ("a_cleaned.wav")) == earlier);
        EXPECT_TRUE (folder.file ("a_cleaned_cleaned.wav").existsAsFile());
    }

    // Without --force the output there is kept, so nothing comes between the two: skipped,
    // as in any run again over a folder holding the earlier outputs.
    for (const auto* jobs : { "1", "2" })
    {
        SCOPED_TRACE (juce::String ("no --force, ") + jobs);
        folder.file ("a_cleaned_cleaned.wav").deleteFile();
        // a.wav is skipped because its output exists, and a_cleaned.wav is written: 1 of 2, with
        // exit code 0.
        const auto run = render (folder.getFolder(), { "--jobs", jobs, "a.wav", "a_cleaned.wav" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (lines (run.err)[lines (run.err).size() - 1], "Wrote 1 of 2 files; 1 skipped: it exists; --force replaces it.") << run.err;
        EXPECT_TRUE (bytesOf (folder.file ("a_cleaned.wav")) == earlier);
        EXPECT_TRUE (folder.file ("a_cleaned_cleaned.wav").existsAsFile());
    }
}

// Aims the report at the input or the output by several names and expects a refusal before any
// work. The cases share one folder, which is possible only because a refused run leaves it as it
// was.
TEST (RendererBatch, TheReportNeverReplacesAFileTheRunReadsOrWrites)
{
    TempFolder folder;
    writeWav (folder.file ("in.wav"), randomSignal (2, 3000, 41), 44100.0, 16);
    // Both names now stand for the same file on disk. Comparing paths cannot tell that, only
    // comparing the files' identity can.
    ASSERT_EQ (link (folder.file ("in.wav").getFullPathName().toRawUTF8(), folder.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    // The file the call is made on is the target, and the argument is the link to create: soft.wav
    // leads to in.wav.
    ASSERT_TRUE (folder.file ("in.wav").createSymbolicLink (folder.file ("soft.wav"), false));
    const auto source = bytesOf (folder.file ("in.wav"));

    // The last field is the name the message must give: the batch's own name for the file, not the
    // report's. "--report hard.wav in.wav" is told about in.wav. In the last case the report meets
    // the second file's output, so checking the first file alone would not be enough.
    const struct { const char* what; juce::StringArray arguments; const char* replaced; } cases[] = {
        { "the input", { "--report", "in.wav", "in.wav" }, "in.wav" },
        { "the input through a hard link", { "--report", "hard.wav", "in.wav" }, "in.wav" },
        { "the input through a symbolic link", { "--report", "soft.wav", "in.wav" }, "in.wav" },
        { "the output beside the input", { "--report", "in_cleaned.wav", "in.wav" }, "in_cleaned.wav" },
        { "the output named", { "--report", "out.wav", "-o", "out.wav", "in.wav" }, "out.wav" },
        { "the output in the output folder", { "--report", "in_cleaned.wav", "--out-dir", ".", "hard.wav", "in.wav" }, "in_cleaned.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = render (folder.getFolder(), c.arguments);
        // Code 2 is a refusal of the arguments as a whole, where 1 stands for files or a report
        // that failed during the run.
        EXPECT_EQ (run.exitCode, 2) << run.err;
        EXPECT_TRUE (run.err.contains ("The report would replace " + folder.file (c.replaced).getFullPathName())) << run.err;
        EXPECT_TRUE (bytesOf (folder.file ("in.wav")) == source);
        // No in_cleaned.wav, out.wav or temporary file among the names: the refusal came before
        // anything was rendered.
        EXPECT_EQ (folder.names().joinIntoString ("|"), "hard.wav|in.wav|soft.wav");
    }

    // A name of its own is written.
    const auto run = render (folder.getFolder(), { "-q", "--report", "report.json", "in.wav" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    // No error in the entry means the file was rendered and the report is complete enough to
    // parse.
    EXPECT_TRUE (juce::JSON::parse (folder.file ("report.json").loadFileAsString())["files"][0]["error"].isVoid());
    EXPECT_TRUE (bytesOf (folder.file ("in.wav")) == source);
}

// Each case gets a fresh folder in which lnk is a symbolic link to real, so one file can be
// reached as lnk/x or real/x. The report and the output are given by different paths, and the run
// must find that they meet even when the file does not exist yet.
TEST (RendererBatch, TheReportNeverReplacesAnOutputWhereverItsPathLeads)
{
    // Outputs that do not exist yet, reached from the report's path by another way: only where
    // the paths lead tells them apart.
    const struct { const char* what; juce::StringArray arguments; const char* replaced; } cases[] = {
        { "the output folder linked to the report's", { "--out-dir", "lnk", "--report", "real/in_cleaned.wav", "in.wav" }, "lnk/in_cleaned.wav" },
        { "the report's folder linked to the output's", { "--out-dir", "real", "--report", "lnk/in_cleaned.wav", "in.wav" }, "real/in_cleaned.wav" },
        { "a named output through a linked folder", { "-o", "lnk/out.wav", "--report", "real/out.wav", "in.wav" }, "lnk/out.wav" },
        { "a .. after a linked folder", { "--out-dir", "real", "--report", "lnk/sub/../in_cleaned.wav", "in.wav" }, "real/in_cleaned.wav" },
        { "a hard link of the output being replaced", { "--force", "--out-dir", "lnk", "--report", "old.wav", "in.wav" }, "lnk/in_cleaned.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        writeWav (folder.file ("in.wav"), randomSignal (2, 3000, 43), 44100.0, 16);
        ASSERT_TRUE (folder.file ("real").createDirectory());
        ASSERT_TRUE (folder.file ("real").createSymbolicLink (folder.file ("lnk"), false));
        // Only the --force case keeps this earlier output, since a hard link needs a file that
        // exists. For the other cases it is deleted again below.
        writeWav (folder.file ("real/in_cleaned.wav"), randomSignal (2, 1000, 44), 44100.0, 16);
        // old.wav shares no folder or name with the output, only the file itself, so following
        // links in the path would not reveal the clash.
        ASSERT_EQ (link (folder.file ("real/in_cleaned.wav").getFullPathName().toRawUTF8(), folder.file ("old.wav").getFullPathName().toRawUTF8()), 0);
        const auto earlier = bytesOf (folder.file ("real/in_cleaned.wav"));

        // The earlier output goes where an output not there yet is meant.
        if (! c.arguments.contains ("--force"))
        {
            ASSERT_TRUE (folder.file ("real/in_cleaned.wav").deleteFile());
            ASSERT_TRUE (folder.file ("old.wav").deleteFile());
        }

        // Lists everything below the folder by relative path. Links are not followed, so lnk
        // appears as one entry and the files of real are not listed twice; the names are sorted
        // because a directory may be read in any order.
        const auto contents = [&folder]
        {
            juce::StringArray names;

            for (const auto& entry : juce::RangedDirectoryIterator (folder.getFolder(), true, "*", juce::File::findFilesAndDirectories,
                                                                          juce::File::FollowSymlinks::no))
                names.add (entry.getFile().getRelativePathFrom (folder.getFolder()));

            names.sort (false);
            return names.joinIntoString ("|");
        };

        const auto before = contents();
        const auto run = render (folder.getFolder(), c.arguments);
        EXPECT_EQ (run.exitCode, 2) << run.err;
        // The output is named by the path the arguments lead to, through lnk where --out-dir or -o
        // said lnk, even when the report was given by way of real.
        EXPECT_TRUE (run.err.contains ("The report would replace " + folder.file (c.replaced).getFullPathName() + ", a file this run writes"))
            << run.err;
        // Catches new files and folders, temporary ones too, but compares names only; the contents
        // of the earlier output are compared next.
        EXPECT_EQ (contents(), before);

        if (c.arguments.contains ("--force"))
        {
            EXPECT_TRUE (bytesOf (folder.file ("real/in_cleaned.wav")) == earlier);
        }
    }

    // A name of its own in the linked folder is written beside the output.
    TempFolder folder;
    // The same layout as in the refused cases, but with a report name that no output has. This
    // shows that sharing a folder through a link is not itself a reason to refuse.
    writeWav (folder.file ("in.wav"), randomSignal (2, 3000, 43), 44100.0, 16);
    ASSERT_TRUE (folder.file ("real").createDirectory());
    ASSERT_TRUE (folder.file ("real").createSymbolicLink (folder.file ("lnk"), false));
    const auto run = render (folder.getFolder(), { "-q", "--out-dir", "lnk", "--report", "real/report.json", "in.wav" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (juce::JSON::parse (folder.file ("real/report.json").loadFileAsString())["files"][0]["error"].isVoid());
    EXPECT_TRUE (folder.file ("real/in_cleaned.wav").existsAsFile());
}

// A run in which every file fails removes the folders it made. The three cases run one after
// another in the same folder and check that the removal stops at what was there before: a link
// leading nowhere, an empty folder, and an empty folder in which the run made two more.
TEST (RendererBatch, NothingTheUserHadIsRemovedAsAnEmptyOutputFolder)
{
    TempFolder folder;
    folder.file ("broken.wav").replaceWithText ("no audio here");
    // Left empty on purpose: being empty must not be enough for it to be removed. In the last case
    // it becomes empty again once had/new is gone, and must still stay.
    ASSERT_TRUE (folder.file ("had").createDirectory());
    // The target nowhere/out does not exist, so dangling is a link to nothing.
    ASSERT_TRUE (folder.file ("nowhere/out").createSymbolicLink (folder.file ("dangling"), false));

    // Every file fails, so whatever this run made is taken away again; nothing else is.
    const struct { const char* outputFolder; const char* kept; const char* removed; } cases[] = {
        { "dangling", "dangling", nullptr },
        { "had", "had", nullptr },
        { "had/new/deeper", "had", "had/new" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outputFolder);
        EXPECT_EQ (render (folder.getFolder(), { "-q", "--out-dir", c.outputFolder, "broken.wav" }).exitCode, 1);
        // isDirectory follows links and is false for one leading nowhere, so the link has to be
        // asked for separately.
        EXPECT_TRUE (folder.file (c.kept).isSymbolicLink() || folder.file (c.kept).isDirectory()) << c.kept;

        if (c.removed != nullptr)
        {
            EXPECT_FALSE (folder.file (c.removed).exists());
        }
    }

    EXPECT_TRUE (folder.file ("dangling").isSymbolicLink());
    // There is no "nowhere" in the list, so the run did not make the folder the link points to
    // either.
    EXPECT_EQ (folder.names().joinIntoString ("|"), "broken.wav|dangling|had");
}

// Checks the refusal at two levels: first exportFile called directly with its destination already
// taken, then two renderer processes competing for one output name.
TEST (RendererBatch, AnOutputMadeMeanwhileIsNeverReplacedWithoutForce)
{
    TempFolder folder;
    const auto input = folder.file ("in.wav");
    // Twenty seconds of audio, 882000 frames, gives the two processes below time to overlap.
    writeWav (input, randomSignal (2, 44100 * 20, 34), 44100.0, 16);

    {
        SCOPED_TRACE ("the export, told not to replace, finds the destination taken at the end");
        // Calling the processor directly goes past the renderer's own look at which outputs exist,
        // so what is tested is the export's refusal and nothing before it.
        auto processor = makePluginProcessor();
        const auto destination = folder.file ("taken.wav");
        destination.replaceWithText ("made by someone else meanwhile");
        quorvane::ExportOptions options;
        options.replaceExisting = false;
        const auto result = processor->exportFile (input, destination, options);
        // The message is compared with the shared constant, so a caller can tell "already there"
        // from other failures by the text alone.
        EXPECT_EQ (result.getErrorMessage(), quorvane::destinationExists);
        EXPECT_EQ (destination.loadFileAsString(), "made by someone else meanwhile");

        // With the destination free, the same options succeed: replaceExisting = false refuses
        // only when something is there.
        destination.deleteFile();
        EXPECT_TRUE (processor->exportFile (input, destination, options).wasOk());
        EXPECT_EQ (decode (destination).samples.getNumSamples(), 44100 * 20);
        destination.deleteFile();
    }

    {
        SCOPED_TRACE ("nor does it make a file through a link leading nowhere, made meanwhile");
        auto processor = makePluginProcessor();
        const auto destination = folder.file ("planted link.wav");
        const auto target = folder.file ("planted.wav");
        // The link has the destination's name and its target is absent. A test for existence that
        // follows links would see nothing here.
        ASSERT_TRUE (target.createSymbolicLink (destination, false));

        // As a batch exports each file: the name itself, a link there never followed.
        quorvane::ExportOptions options;
        options.replaceExisting = false;
        options.writeThroughLinkAtDestination = false;
        // A link counts as something at the destination even though it leads nowhere. The lines
        // after check both sides: the link is still a link, and no file was made at its target.
        EXPECT_EQ (processor->exportFile (input, destination, options).getErrorMessage(), quorvane::destinationExists);
        EXPECT_TRUE (destination.isSymbolicLink());
        EXPECT_FALSE (target.exists());
        destination.deleteFile();
    }

    // Two runs at once: both find no output up front; exactly one writes it.
    StartedRenderer first (folder.getFolder(), { "--jobs", "1", "-o", "out.wav", "in.wav" });
    // Started before finish is called on the first, so that the two can run at the same time.
    // Waiting for the first one here would make them run in turn.
    StartedRenderer second (folder.getFolder(), { "--jobs", "1", "-o", "out.wav", "in.wav" });
    EXPECT_EQ (first.finish(), 0) << first.err();
    EXPECT_EQ (second.finish(), 0) << second.err();

    const auto said = first.err() + second.err();
    // Equal first and last positions mean the text does not occur twice, so the two runs did not
    // both claim to have written the file. The next check requires the other one's line.
    EXPECT_EQ (said.indexOf ("Wrote 1 of 1 file."), said.lastIndexOf ("Wrote 1 of 1 file.")) << said;
    EXPECT_TRUE (said.contains ("Wrote 0 of 1 file; 1 skipped: it exists; --force replaces it.")) << said;
    // The run that lost must also have removed whatever temporary file it had made.
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

// Puts a symbolic link where the output would go and runs with and without --force. The link is
// either kept, with the file counted as skipped, or replaced by a real file; in neither case may
// its target be made or changed.
TEST (RendererBatch, ALinkUnderAnOutputsNameNeverChoosesWhereTheRunWrites)
{
    // What the folder holds must not choose where the run writes: kept, a link is an output there
    // already; replaced, it is the link that is replaced, whatever it leads to, -o's output too.
    const struct { const char* what; const char* target; const char* output; juce::StringArray arguments; const char* summary; bool linkKept; } cases[] = {
        { "leading nowhere, without --force", "../elsewhere/planted.wav", "src/a_cleaned.wav", { "src/a.wav" },
          "Wrote 0 of 1 file; 1 skipped: it exists; --force replaces it.", true },
        { "leading nowhere, with --force", "../elsewhere/planted.wav", "src/a_cleaned.wav", { "--force", "src/a.wav" },
          "Wrote 1 of 1 file.", false },
        { "to a file outside the folder, without --force", "../home/.bashrc", "src/a_cleaned.wav", { "src/a.wav" },
          "Wrote 0 of 1 file; 1 skipped: it exists; --force replaces it.", true },
        { "to a file outside the folder, with --force", "../home/.bashrc", "src/a_cleaned.wav", { "--force", "src/a.wav" },
          "Wrote 1 of 1 file.", false },
        { "to a file outside the folder, named with -o and --force", "../home/.bashrc", "src/out.wav",
          { "--force", "-o", "src/out.wav", "src/a.wav" }, "Wrote 1 of 1 file.", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        ASSERT_TRUE (folder.file ("src").createDirectory());
        ASSERT_TRUE (folder.file ("elsewhere").createDirectory());
        ASSERT_TRUE (folder.file ("home").createDirectory());
        // Given known contents so that writing through the link would show as a change, not just
        // as a file that exists.
        ASSERT_TRUE (folder.file ("home/.bashrc").replaceWithText ("export PATH=\"$HOME/bin:$PATH\"\n"));
        writeWav (folder.file ("src/a.wav"), randomSignal (2, 3000, 36), 44100.0, 16);
        const auto output = folder.file (c.output);
        // symlink stores the target text as it is given, so the path is relative to src, where the
        // link lies: "../home/.bashrc" leads to home/.bashrc in the temporary folder.
        ASSERT_EQ (symlink (c.target, output.getFullPathName().toRawUTF8()), 0);
        // Taken after the link is made, so the link belongs to the starting state. The check at
        // the end gets this and the outputs expected to be new: none when the link is kept,
        // otherwise the output with 3000 frames, as many as a.wav has.
        const auto before = entriesUnder (folder.getFolder());

        const auto run = render (folder.getFolder(), c.arguments);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto said = lines (run.err);
        ASSERT_FALSE (said.isEmpty());
        EXPECT_EQ (said[said.size() - 1], c.summary) << run.err;

        if (c.linkKept)
        {
            EXPECT_EQ (said[0], folder.file ("src/a.wav").getFullPathName() + ": skipped, " + output.getFullPathName() + " exists.");
        }

        // The file linked to, and everything else, as it was; the link replaced when forced.
        expectOnlyWritten (folder.getFolder(), before, c.linkKept ? std::map<std::string, int>()
                                                                  : std::map<std::string, int> { { c.output, 3000 } });
    }
}

// Sends each signal in the middle of a render and checks three things: the process ends by that
// signal, the temporary file is gone, and the earlier output is untouched. That last point lets
// the three rounds share one folder.
TEST (RendererBatch, InterruptedItLeavesNoTemporaryFileBehind)
{
    TempFolder folder;
    // A minute at 48 kHz, 2880000 frames, keeps the renderer busy long enough to be caught while
    // writing.
    writeWav (folder.file ("long.wav"), randomSignal (2, 48000 * 60, 35), 48000.0, 16);
    folder.file ("long_cleaned.wav").replaceWithText ("an earlier rendering");

    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        SCOPED_TRACE (signalNumber);
        // --force is needed because long_cleaned.wav exists; without it the file would be skipped
        // and no temporary file would appear.
        StartedRenderer renderer (folder.getFolder(), { "--force", "--resampler", "high", "--report", "-", "long.wav" });

        // Signalled once the temporary file is there, while it is being written.
        bool seen = false;

        for (int i = 0; i < 20000 && ! seen; ++i)
        {
            // The folder starts with two files, long.wav and long_cleaned.wav, so a third name is
            // the temporary file. Up to 20000 looks with 500 microseconds between them wait about
            // ten seconds before the test gives up.
            seen = folder.names().size() > 2;

            if (! seen)
                usleep (500);
        }

        ASSERT_TRUE (seen) << "no temporary file appeared";
        kill (renderer.pid, signalNumber);

        // finish gives a negative number for a process ended by a signal, for example -15 for
        // SIGTERM. Cleaning up and then exiting normally with a code would not pass: the signal
        // itself has to end the process, so that whoever started it can tell.
        EXPECT_EQ (renderer.finish(), -signalNumber) << "ended as the signal ends a program";
        EXPECT_EQ (folder.names(), juce::StringArray ({ "long.wav", "long_cleaned.wav" }));
        EXPECT_EQ (folder.file ("long_cleaned.wav").loadFileAsString(), "an earlier rendering");
    }
}

// Starts the renderer as user 65534 under a process limit too low for the three jobs asked for.
// All three files must still be written, by however many threads could start.
TEST (RendererBatch, ThreadsTheSystemRefusesMeanFewerJobs)
{
    // Only a process limit stops a thread from starting, and it binds no one but an ordinary user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run the renderer as another user";

    TempFolder folder;
    // The folder belongs to root, who runs the test, and the renderer's other user has to be able
    // to create its outputs in it.
    chmod (folder.getFolder().getFullPathName().toRawUTF8(), 0777);

    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        writeWav (folder.file (name), randomSignal (2, 20000, 36), 44100.0, 16);

    // Two processes' worth for that user: three jobs want two threads beside the renderer's
    // own, so at least one is refused; by the exit the second is free again for a leak checker.
    StartedRenderer renderer (folder.getFolder(), { "--jobs", "3", "a.wav", "b.wav", "c.wav" }, {},
                              { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "prlimit", "--nproc=2" });
    const auto code = renderer.finish();

    // 126 and 127 are the usual codes for a command that could not be run or was not found, here
    // setpriv, prlimit or the renderer. Once "Wrote" has been printed the renderer did run, so the
    // code is its own and is judged below.
    if ((code == 126 || code == 127) && ! renderer.err().contains ("Wrote"))
        GTEST_SKIP() << "the renderer cannot be run as another user here: " << renderer.err();

    EXPECT_EQ (code, 0) << renderer.err();
    // The summary must be the only line: a refused thread is not reported, since the work is done
    // all the same.
    EXPECT_EQ (lines (renderer.err()).joinIntoString ("|"), "Wrote 3 of 3 files.");
    EXPECT_EQ (folder.names(), juce::StringArray ({ "a.wav", "a_cleaned.wav", "b.wav", "b_cleaned.wav", "c.wav", "c_cleaned.wav" }));
}

// Two ways for the report to fail after the audio has been written: standard output that takes
// nothing, and a report file that hits a size limit. Both end with code 1, keep the rendered files
// and give the system's reason even under -q.
TEST (RendererBatch, AReportThatCannotBeWrittenFailsTheRun)
{
    TempFolder folder;
    writeWav (folder.file ("in.wav"), randomSignal (2, 4000, 37), 44100.0, 16);

    // The third argument is where the process's standard output goes. Every write to /dev/full
    // fails as if the disk were full.
    StartedRenderer renderer (folder.getFolder(), { "-q", "--report", "-", "in.wav" }, "/dev/full");
    EXPECT_EQ (renderer.finish(), 1);
    EXPECT_EQ (renderer.err(), "The report could not be written to standard output: No space left on device.\n");
    EXPECT_TRUE (folder.file ("in_cleaned.wav").existsAsFile()) << "the file itself was written";

    // A report file the disk takes only in part: the files fit under the limit, the report not.
    for (const auto* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        writeWav (folder.file (name), randomSignal (2, 20, 42), 44100.0, 16);

    // An earlier report must survive the failure whole, so the new one may not be written straight
    // over it.
    folder.file ("report.json").replaceWithText ("an earlier report");
    // The limit applies to each file separately: the tiny outputs stay below 1024 bytes and a
    // report on four files does not. Writing past it raises SIGXFSZ, which by default ends a
    // process, so code 1 also shows that the renderer outlives the signal and reports the error.
    StartedRenderer limited (folder.getFolder(), { "-q", "--report", "report.json", "a.wav", "b.wav", "c.wav", "d.wav" }, {},
                             { "prlimit", "--fsize=1024" });
    EXPECT_EQ (limited.finish(), 1) << limited.err();
    EXPECT_EQ (limited.err(), "The report could not be written to " + folder.file ("report.json").getFullPathName() + ": File too large.\n");
    EXPECT_EQ (folder.file ("report.json").loadFileAsString(), "an earlier report") << "no report in part";
    EXPECT_TRUE (folder.file ("d_cleaned.wav").existsAsFile());
    // in.wav and its output, four more inputs and their four outputs, and report.json: 2 + 8 + 1 =
    // 11. A twelfth name would be a temporary file.
    EXPECT_EQ (folder.names().size(), 11) << folder.names().joinIntoString ("|") << ": a temporary file was left";
}

// Names are compared through the audio: each pair is rendered once with either name and the files
// must be equal byte for byte, which also needs a render to be repeatable. The rest checks the
// range, and the messages for values and names that are refused.
TEST (RendererBatch, SetTakesTheAppsNamesAndOnlyTheAppsRange)
{
    TempFolder folder;
    writeWav (folder.file ("in.wav"), randomSignal (2, 6000, 38), 44100.0, 16);

    // The names the app shows, in any case and spacing, give the bytes of the processor's names.
    const struct { const char* shown; const char* member; } names[] = {
        { "phaseAlignment=0.9", "repairAmount=0.9" },
        { "STEREO DRIFT=1", "stereoMicroDrift=1" },
        { "tape-saturation=0", "tapeNonLinearity=0" },
        { "transient_restore=0.05", "transientRestore=0.05" },
    };

    for (const auto& n : names)
    {
        SCOPED_TRACE (n.shown);
        ASSERT_EQ (render (folder.getFolder(), { "-q", "--force", "--set", n.shown, "-o", "shown.wav", "in.wav" }).exitCode, 0);
        ASSERT_EQ (render (folder.getFolder(), { "-q", "--force", "--set", n.member, "-o", "member.wav", "in.wav" }).exitCode, 0);
        EXPECT_TRUE (bytesOf (folder.file ("shown.wav")) == bytesOf (folder.file ("member.wav")));
    }

    // What the last pair above left in member.wav, rendered with transientRestore=0.05. The
    // refused runs below aim at this same file with --force, so any write would show as a
    // difference.
    const auto defaults = bytesOf (folder.file ("member.wav"));
    // Giving one amount twice is accepted, which lets a single run try both 0 and 1.
    EXPECT_EQ (render (folder.getFolder(), { "-q", "--force", "--set", "bleedCleanup=0", "--set", "bleedCleanup=1",
                                             "-o", "edge.wav", "in.wav" }).exitCode, 0) << "both ends are in the range";

    // Far outside the range, and just past either end: -0.001 and 1.0001 must be refused, not
    // rounded or clamped to 0 and 1.
    for (const auto* assignment : { "transientRestore=100", "bleedCleanup=50", "hfAirSynth=1e6", "roomCoupling=-0.001",
                                    "phaseAlignment=1.0001", "stereoDrift=-1" })
    {
        SCOPED_TRACE (assignment);
        const auto run = render (folder.getFolder(), { "--force", "--set", assignment, "-o", "member.wav", "in.wav" });
        EXPECT_EQ (run.exitCode, 2);
        // The value is repeated as it was typed: for "hfAirSynth=1e6" the text after "=" is "1e6",
        // so the line must end in "not 1e6." and not in 1000000.
        EXPECT_TRUE (lines (run.err)[0].endsWith ("must be from 0 to 1, not " + juce::String (assignment).fromFirstOccurrenceOf ("=", false, false) + "."))
            << run.err;
        EXPECT_TRUE (bytesOf (folder.file ("member.wav")) == defaults) << "a usage error writes nothing";
    }

    // A name it does not know is answered with every name it does.
    const auto unknown = render (folder.getFolder(), { "--force", "--set", "warmth=0.5", "-o", "member.wav", "in.wav" });
    EXPECT_EQ (unknown.exitCode, 2);
    // The whole line is compared, so an amount added, renamed or listed in another order needs
    // this text changed too. Three of the seven have a second name, in brackets.
    EXPECT_EQ (lines (unknown.err)[0], "quorvane-render: There is no amount called \"warmth\"; the amounts are phaseAlignment (or repairAmount), "
                                       "transientRestore, bleedCleanup, stereoDrift (or stereoMicroDrift), hfAirSynth, "
                                       "tapeSaturation (or tapeNonLinearity) and roomCoupling.");

    // Help goes to standard output, unlike the errors above, which are read from standard error.
    const auto help = render (folder.getFolder(), { "--help" });
    EXPECT_TRUE (help.out.contains ("from 0 to 1")) << help.out;
    EXPECT_TRUE (help.out.contains ("phaseAlignment") && help.out.contains ("tapeSaturation") && help.out.contains ("stereoDrift"));
}

// FLAC stores a rate in 16 bits, either in hertz or in tens of hertz, which gives the limits in
// the messages: 65535 and 655350. The cases lie on both sides of the first limit.
TEST (RendererBatch, FlacRatesItCannotHoldAreToldAsSuch)
{
    TempFolder folder;
    writeWav (folder.file ("in.wav"), randomSignal (2, 4000, 39), 44100.0, 16);
    writeWav (folder.file ("odd.wav"), randomSignal (2, 4000, 40), 96001.0, 16);

    // A rate given as a number can be refused with the arguments, code 2. With "--rate source" it
    // is known only from the file, so that file fails, code 1. 65535 is no multiple of ten but
    // still fits as plain hertz; 65537 does not, and 88201 lies between 88200 and 88210, the two
    // rates suggested.
    const struct { juce::StringArray arguments; int exitCode; const char* says; } cases[] = {
        { { "--rate", "88201", "--format", "flac", "in.wav" }, 2, "FLAC files hold rates above 65535 Hz only in whole tens of hertz, so not 88201 Hz; choose 88200 or 88210, or --format wav." },
        { { "--rate", "65537", "-o", "x.flac", "in.wav" }, 2, "FLAC files hold rates above 65535 Hz only in whole tens of hertz, so not 65537 Hz" },
        { { "--rate", "source", "--format", "flac", "odd.wav" }, 1, "FLAC files cannot hold a sample rate of 96001 Hz: above 65535 Hz only whole tens of hertz, up to 655350." },
        { { "--rate", "65535", "--format", "flac", "in.wav" }, 0, "Wrote 1 of 1 file." },
        { { "--rate", "88200", "--format", "flac", "in.wav" }, 0, "Wrote 1 of 1 file." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto arguments = c.arguments;
        // The last two cases both render in.wav to FLAC; without --force the second would find the
        // first one's output and be skipped.
        arguments.insert (0, "--force");
        const auto run = render (folder.getFolder(), arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        // A message about channels would give the wrong cause: the rate is what does not fit, and
        // every file here has two channels.
        EXPECT_FALSE (run.err.contains ("channels")) << run.err;
    }
}

// Measures each source twice, once at its own rate and once converted, and compares the input
// loudness in the two reports. A conversion that stops reading when its last output frame is
// settled would leave the source's last frames out of the figure.
TEST (RendererBatch, TheReportMeasuresTheWholeSourceAtEveryRateAndLength)
{
    TempFolder folder;

    // Lengths where the render has planned its last output frame before it reads the source's
    // last frame, and their neighbours.
    const struct { double sourceRate; int channels; int frames; const char* rate; const char* resampler; } cases[] = {
        { 48000.0, 2, 196639, "44100", "standard" },
        { 48000.0, 2, 196638, "44100", "standard" },
        { 48000.0, 2, 196640, "44100", "standard" },
        { 48000.0, 2, 196639, "44100", "high" },
        { 48000.0, 1, 48001, "44100", "standard" },
        { 96000.0, 2, 96007, "44100", "standard" },
        { 96000.0, 2, 96007, "8000", "standard" },
        { 44100.0, 2, 44101, "48000", "standard" },
        { 44100.0, 2, 44103, "8000", "high" },
        { 22050.0, 1, 22051, "384000", "standard" },
    };

    // Many lengths do not come to a whole number of output frames: 196639 frames from 48000 to
    // 44100 Hz are 196639 × 147 / 160 = 180662.08.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sourceRate) + " Hz, " + juce::String (c.frames) + " frames to " + c.rate + " (" + c.resampler + ")");
        const auto input = folder.file ("in.wav");
        // The frame count is also the seed, so a given length has the same signal in every run of
        // the test.
        writeWav (input, randomSignal (c.channels, c.frames, (unsigned) c.frames), c.sourceRate, 24);

        // At the source's own rate the render reads every frame: the figure to match.
        const auto whole = render (folder.getFolder(), { "-q", "--force", "--bypass", "--rate", "source", "--report", "-", "-o", "whole.wav", "in.wav" });
        // This run also processes the sound, which the other bypasses. That makes no difference to
        // the comparison, as the figure is taken from the input and not from the output.
        const auto converted = render (folder.getFolder(), { "-q", "--force", "--rate", c.rate, "--resampler", c.resampler,
                                                             "--report", "-", "-o", "out.wav", "in.wav" });
        ASSERT_EQ (whole.exitCode, 0) << whole.err;
        ASSERT_EQ (converted.exitCode, 0) << converted.err;

        const auto expected = juce::JSON::parse (whole.out)["files"][0]["input_loudness_lufs"];
        const auto measured = juce::JSON::parse (converted.out)["files"][0]["input_loudness_lufs"];
        // The type is checked first because a void value converts to 0.0, and two missing figures
        // would then compare as equal.
        ASSERT_TRUE (expected.isDouble()) << whole.out;
        EXPECT_TRUE (measured.isDouble()) << converted.out;
        // Compared exactly, with no tolerance: a few frames left out may shift the loudness by
        // very little.
        EXPECT_EQ ((double) measured, (double) expected);
    }
}

// The report's folder does not exist at the start, and is accepted only because it is the one
// --out-dir will make. It is made even when the single input is missing, since the report itself
// is then something to put there.
TEST (RendererBatch, TheReportMayGoIntoTheOutputFolderTheRunMakes)
{
    // Whether or not anything is written there, the folder --out-dir makes takes the report.
    const struct { const char* input; bool written; } cases[] = { { "good.wav", true }, { "missing.wav", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        TempFolder folder;
        writeWav (folder.file ("good.wav"), randomSignal (2, 3000, 51), 44100.0, 16);

        StartedRenderer run (folder.getFolder(), { "-q", "--out-dir", "rout", "--report", "rout/report.json", c.input });
        EXPECT_EQ (run.finish(), c.written ? 0 : 1) << run.err();
        const auto report = juce::JSON::parse (folder.file ("rout/report.json").loadFileAsString());
        ASSERT_TRUE (report.isObject()) << run.err();
        // A missing input still has its entry in the report.
        EXPECT_EQ (report["files"].size(), 1);
        EXPECT_EQ (folder.file ("rout/good_cleaned.wav").existsAsFile(), c.written);
    }

    // Any other folder that does not exist is still refused before anything is done.
    TempFolder folder;
    writeWav (folder.file ("good.wav"), randomSignal (2, 3000, 52), 44100.0, 16);
    StartedRenderer run (folder.getFolder(), { "-q", "--out-dir", "rout", "--report", "elsewhere/report.json", "good.wav" });
    // Code 2, and rout was not made either: the report's folder is checked before the output
    // folder is created.
    EXPECT_EQ (run.finish(), 2);
    EXPECT_TRUE (run.err().contains ("does not exist"));
    EXPECT_FALSE (folder.file ("rout").exists());
}

// With two jobs, one is busy with long.wav while the other finishes broken.wav and short.wav.
// Their lines have to be held back until the first file's line is out.
TEST (RendererBatch, EachFilesLineComesInTheOrderGivenWhateverOrderTheyFinishIn)
{
    // The first file takes long; the second fails at once (cut short, found when it is read).
    TempFolder folder;
    writeWav (folder.file ("long.wav"), randomSignal (2, 44100 * 20, 53), 44100.0, 16);
    // One second against the twenty of long.wav, so it will normally be finished well before it.
    writeWav (folder.file ("short.wav"), randomSignal (2, 44100, 54), 44100.0, 16);
    auto bytes = bytesOf (folder.file ("short.wav"));
    // Half the bytes keep the header at the start of the file, which still announces the full
    // length of 44100 frames, so the file looks sound until its samples are read.
    folder.file ("broken.wav").replaceWithData (bytes.getData(), bytes.getSize() / 2);

    StartedRenderer run (folder.getFolder(), { "--jobs", "2", "--report", "report.json", "long.wav", "broken.wav", "short.wav" });
    EXPECT_EQ (run.finish(), 1) << run.err();

    // This array hides the helper of the same name for the rest of the test.
    juce::StringArray lines;
    lines.addLines (run.err().trim());
    lines.removeEmptyStrings();
    // One line for each file and the summary; the failed file takes its place between the two that
    // were written.
    ASSERT_EQ (lines.size(), 4) << run.err();
    EXPECT_TRUE (lines[0].startsWith ("Wrote ") && lines[0].contains ("long_cleaned.wav")) << run.err();
    EXPECT_TRUE (lines[1].contains ("broken.wav:")) << run.err();
    EXPECT_TRUE (lines[2].startsWith ("Wrote ") && lines[2].contains ("short_cleaned.wav")) << run.err();
    EXPECT_TRUE (lines[3].startsWith ("Wrote 2 of 3 files; 1 failed")) << run.err();
}

// Renders all the stems in one run that picks presets by file name, then each alone with the
// preset it should have got, and compares the bytes. The comparison shows what was really applied,
// beyond what the printed lines say.
TEST (RendererBatch, APresetByStemNameRendersEachStemWithItsPreset)
{
    TempFolder folder;
    // A null preset means no match is expected. The instrument's name counts in any case and
    // between brackets, underscores, hyphens or the ends of the name, but not as part of a longer
    // word: "drumsolo" is not "drums".
    const struct { const char* name; const char* preset; } stems[] = {
        { "Song (Drums).wav", "drums" }, { "song_vocals.wav", "vocals" }, { "BASS-take2.wav", "bass" },
        { "guitar.wav", "guitar" }, { "song_other.wav", nullptr }, { "song_piano.wav", nullptr }, { "drumsolo.wav", nullptr },
    };

    // This amount is for the files without a matching preset. A file that gets one must come out
    // as with the preset alone, so 0.9 must not carry over into it.
    juce::StringArray inputs { "--set", "bleedCleanup=0.9", "--preset-by-name", "--out-dir", "by-name" };
    for (const auto& stem : stems)
    {
        writeWav (folder.file (stem.name), randomSignal (2, 4000, 55), 44100.0, 16);
        inputs.add (stem.name);
    }

    StartedRenderer byName (folder.getFolder(), inputs);
    ASSERT_EQ (byName.finish(), 0) << byName.err();

    // Each line says what the file got, in the order given.
    juce::StringArray lines;
    lines.addLines (byName.err().trim());
    // Four files got a preset and have a line each, then the summary; the three without one add no
    // line.
    ASSERT_EQ (lines.size(), 5) << byName.err();
    EXPECT_TRUE (lines[0].endsWith ("[Best for Drums]")) << lines[0];
    EXPECT_TRUE (lines[1].endsWith ("[Best for Vocals]")) << lines[1];
    EXPECT_TRUE (lines[3].endsWith ("[Best for Guitar]")) << lines[3];

    for (const auto& stem : stems)
    {
        SCOPED_TRACE (stem.name);
        // Used only to take the extension off a bare name: "Song (Drums).wav" gives "Song
        // (Drums)", and the file to compare is by-name/Song (Drums)_cleaned.wav.
        const auto output = juce::File::createFileWithoutCheckingPath (stem.name).getFileNameWithoutExtension();
        // Every stem is rendered to the same alone.wav, so --force is needed from the second one
        // on; without it the comparison would be with the first stem's sound.
        juce::StringArray alone { "-q", "-o", "alone.wav", "--force" };
        if (stem.preset != nullptr)
            alone.addArray (juce::StringArray { "--preset", stem.preset });
        else
            alone.addArray (juce::StringArray { "--set", "bleedCleanup=0.9" });
        alone.add (stem.name);

        StartedRenderer byHand (folder.getFolder(), alone);
        ASSERT_EQ (byHand.finish(), 0) << byHand.err();
        EXPECT_EQ (bytesOf (folder.file ("by-name/" + output + "_cleaned.wav")), bytesOf (folder.file ("alone.wav")));
    }
}

#endif
