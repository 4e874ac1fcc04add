// Many files at once in the app's window: which files a drop or a choice of several makes a
// batch of, which one loads, and the batch panel from Start to each file's result.

#include "EditorTestSupport.h"
#include "AudioFiles.h"

#include <filesystem>

using namespace quorvane::test;

namespace
{
    // Builds the editor with a processor that takes itself for the standalone app. The wrapper
    // type decides the outcome: the same folder drop on a VST3 fixture makes no batch panel.
    EditorFixture standalone()
    {
        return EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
    }

    // Reduces files to bare names in their given order, so a comparison checks the sorting as well
    // as the selection, without the temporary folder's path.
    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;

        for (const auto& file : files)
            names.add (file.getFileName());

        return names;
    }

    // Runs the message loop until the batch is finished and the panel has put its summary up. Both
    // are awaited because the tests read the summary and rows straight afterwards. The null check
    // comes first since a panel has no batch before Start. Returns false when the limit runs out,
    // so callers assert on it.
    bool finishes (BatchPanel& panel)
    {
        return pumpUntil ([&panel] { return panel.getBatch() != nullptr && panel.getBatch()->isFinished()
                                            && panel.getSummary().isNotEmpty(); }, 60000);
    }

    // Stems long enough that a batch of them runs for seconds, far longer than any check made
    // while it runs: ten minutes of silence each, in sparse files that take no time or room to make.
    constexpr int numLongStems = 8, longStemLength = 10 * 60 * 44100;

    // Writes a real 44-byte WAV header for each stem, then stretches the file to its full size
    // without writing any samples. An ASSERT in here ends only this helper, not the test that
    // called it.
    void writeLongStems (const TempFolder& folder)
    {
        constexpr int channels = 2, bytesPerFrame = 2 * channels, rate = 44100;
        // 26,460,000 frames of 4 bytes make 105,840,000 bytes, which fits an int and the 32-bit
        // size fields of a WAV header. A much longer stem or more channels would overflow both the
        // cast and the header.
        const auto dataBytes = (int) ((juce::int64) longStemLength * bytesPerFrame);

        for (int i = 0; i < numLongStems; ++i)
        {
            juce::MemoryOutputStream header;
            header.write ("RIFF", 4);
            // The RIFF size counts what follows this field: 36 bytes of remaining header plus the
            // data, here 105,840,036. writeInt and writeShort write little-endian, as WAV
            // requires.
            header.writeInt (36 + dataBytes);
            header.write ("WAVEfmt ", 8);
            header.writeInt (16);
            header.writeShort (1);
            header.writeShort ((short) channels);
            header.writeInt (rate);
            header.writeInt (rate * bytesPerFrame);
            header.writeShort ((short) bytesPerFrame);
            header.writeShort (16);
            header.write ("data", 4);
            header.writeInt (dataBytes);

            const auto file = folder.file ("stem " + juce::String (i) + ".wav");
            ASSERT_TRUE (file.replaceWithData (header.getData(), header.getDataSize()));
            // Growing the file fills it with zeros, which 16-bit PCM reads as silence. The new
            // size must be the 44 header bytes plus exactly the data size the header declares, or
            // a reader would see a truncated or overlong file. This overload throws if the resize
            // fails.
            std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) (44 + dataBytes));
        }
    }
}

TEST (EditorBatch, AFolderGivesTheAudioFilesDirectlyInsideItSortedAsPeopleSortNames)
{
    TempFolder folder;

    // Upper-case and lower-case extensions, two kinds of audio and two files that are not audio.
    // The contents are just "x", so the choice has to be made by name and not by opening the
    // files.
    for (const auto* name : { "stem 10.wav", "stem 2.WAV", "Bass.flac", "notes.txt", "cover.png" })
        ASSERT_TRUE (folder.file (name).replaceWithText ("x"));

    // A wave file one level further down: were the search to go into subfolders, deeper.wav would
    // turn up in the results for the outer folder.
    ASSERT_TRUE (folder.file ("inner").createDirectory());
    ASSERT_TRUE (folder.file ("inner").getChildFile ("deeper.wav").replaceWithText ("x"));

    // The registered formats are what audioFilesAmong is given to tell audio files from others, so
    // the expected lists depend on WAV and FLAC being among the basic ones.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto outside = folder.file ("inner").getChildFile ("deeper.wav");

    struct Case { const char* name; juce::Array<juce::File> chosen; juce::StringArray expected; };
    // Sorting compares numbers by value: "stem 2" comes before "stem 10", where a plain character
    // comparison would put "stem 10" first. The filter by kind applies to what a folder holds, not
    // to a file named directly, which is why notes.txt survives in the fourth case but not in the
    // first.
    const Case cases[] {
        { "a folder", { folder.getFolder() }, { "Bass.flac", "stem 2.WAV", "stem 10.wav" } },
        { "files in any order", { folder.file ("stem 10.wav"), folder.file ("Bass.flac") }, { "Bass.flac", "stem 10.wav" } },
        { "a file named twice, once in its folder", { folder.file ("stem 2.WAV"), folder.getFolder() },
          { "Bass.flac", "stem 2.WAV", "stem 10.wav" } },
        { "a file of no audio kind named by itself is kept to be refused", { outside, folder.file ("notes.txt") },
          { "deeper.wav", "notes.txt" } },
        { "an empty folder", { folder.file ("inner").getChildFile ("none") }, {} },
    };

    // The last case already holds this path, since a juce::File is only a path and needs nothing
    // on disk. The folder must exist before the loop, or that case would try a missing path
    // instead of an empty folder.
    ASSERT_TRUE (folder.file ("inner").getChildFile ("none").createDirectory());

    for (const auto& c : cases)
        EXPECT_EQ (namesOf (QuorvaneAudioProcessorEditor::audioFilesAmong (c.chosen, formats)), c.expected) << c.name;
}

TEST (EditorBatch, AFoldersEarlierResultsAreNoSourcesOfItsBatch)
{
    // Results go beside their sources unless told otherwise: the folder dropped again holds them.
    TempFolder folder;

    // Seven files for the rule "left out only if its source is here". drums_cleaned.wav and
    // bass_cleaned.flac have theirs. keys_cleaned.wav has no keys.wav. Taking one "_cleaned" off
    // vox_cleaned_cleaned.wav gives vox_cleaned.wav, which is absent too, so vox.wav beside it
    // does not count.
    for (const auto* name : { "drums.wav", "drums_cleaned.wav", "bass.flac", "bass_cleaned.flac", "keys_cleaned.wav",
                              "vox.wav", "vox_cleaned_cleaned.wav" })
        ASSERT_TRUE (folder.file (name).replaceWithText ("x"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    struct Case { const char* name; juce::Array<juce::File> chosen; juce::StringArray expected; };
    // The second case names drums_cleaned.wav outright along with its source. The exclusion
    // belongs to the folder scan, so a result picked by hand can still be cleaned again.
    const Case cases[] {
        { "the folder: a result whose source is beside it is left out", { folder.getFolder() },
          { "bass.flac", "drums.wav", "keys_cleaned.wav", "vox.wav", "vox_cleaned_cleaned.wav" } },
        { "named one by one, every file is taken as asked", { folder.file ("drums.wav"), folder.file ("drums_cleaned.wav") },
          { "drums.wav", "drums_cleaned.wav" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (namesOf (QuorvaneAudioProcessorEditor::audioFilesAmong (c.chosen, formats)), c.expected) << c.name;
}

TEST (EditorBatch, DroppingAFolderLoadsItsFirstFileAndOffersTheBatchWhileOneFileLoadsAsBefore)
{
    TempFolder folder;
    // b.wav is written before a.wav, so the order of creation cannot pass for the sorted order
    // expected further down.
    writeWav (folder.file ("b.wav"), randomSignal (2, 8000, 1), 44100.0, 16);
    writeWav (folder.file ("a.wav"), randomSignal (2, 8000, 2), 44100.0, 16);

    auto fixture = standalone();
    auto& editor = *fixture.editor;

    // Files are read beside the window: the load is done once the message loop has run.
    const auto loads = [&fixture] (const juce::File& file)
    {
        return pumpUntil ([&] { return fixture.processor->loadedFile == file; }, 20000);
    };

    // The single file goes first, while no panel exists yet. After the folder drop the panel is
    // there, and a null check would no longer tell whether one file makes a batch.
    editor.filesDropped ({ folder.file ("b.wav").getFullPathName() }, 10, 10);
    EXPECT_TRUE (loads (folder.file ("b.wav")));
    EXPECT_EQ (editor.getBatchPanel(), nullptr) << "one file dropped offers no batch";

    editor.filesDropped ({ folder.getFolder().getFullPathName() }, 10, 10);
    EXPECT_TRUE (loads (folder.file ("a.wav")));
    ASSERT_NE (editor.getBatchPanel(), nullptr);
    EXPECT_EQ (namesOf (editor.getBatchPanel()->getFiles()), juce::StringArray ({ "a.wav", "b.wav" }));
    EXPECT_EQ (editor.getBatchPanel()->getDestinationFolder(), juce::File()) << "no folder chosen yet";
    EXPECT_EQ (editor.getBatchPanel()->describeDestination(), "Beside each source");

    // In a host there is nothing to load, nor any batch.
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    // The panel is looked for without running the message loop, because a drop that makes a batch
    // makes its panel before filesDropped returns, as the tests below rely on.
    plugin.editor->filesDropped ({ folder.getFolder().getFullPathName() }, 10, 10);
    EXPECT_EQ (plugin.editor->getBatchPanel(), nullptr);
}

TEST (EditorBatch, StartWritesEachFileAndTheListTellsEachResult)
{
    // The three sources end in three different ways: one is written, one meets an existing result
    // and one cannot be read. A failed or skipped file must not stop the others.
    TempFolder sources, destination;
    writeWav (sources.file ("one.wav"), randomSignal (2, 9000, 3), 44100.0, 24);
    writeWav (sources.file ("two.wav"), randomSignal (2, 9000, 4), 44100.0, 24);
    // The name passes the choice by extension, so the file does reach the batch, and the failure
    // shows only when the batch tries to open it.
    ASSERT_TRUE (sources.file ("broken.wav").replaceWithText ("no audio here"));
    // This takes the name two.wav's result would have. The text is read back at the end to show
    // that the skipped file was left untouched, not rewritten.
    ASSERT_TRUE (destination.file ("two_cleaned.wav").replaceWithText ("keep"));

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    editor.filesDropped ({ sources.file ("one.wav").getFullPathName(), sources.file ("two.wav").getFullPathName(),
                           sources.file ("broken.wav").getFullPathName() }, 10, 10);
    // The wait matters beyond its own check: the single export at the end works on the loaded
    // file, and its bytes can match one_cleaned.wav only if one.wav is what is loaded.
    ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->loadedFile == sources.file ("one.wav"); }, 20000))
        << "the first file dropped loads, beside the window";

    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    panel->setDestinationFolder (destination.getFolder());
    // Both settings differ from the 24-bit, 44.1 kHz sources, so a batch that ignored the boxes
    // would fail the checks on the decoded result.
    panel->bitDepthBox.setSelectedId (1);                    // 16-bit
    panel->sampleRateBox.setSelectedId (2);                  // 48 kHz
    // Calling onClick directly runs the handler at once, without a mouse event or the message
    // loop. It also bypasses the button's enabled state.
    panel->startButton.onClick();

    EXPECT_EQ (panel->describeDestination(), "To " + destination.getFolder().getFullPathName());
    ASSERT_TRUE (finishes (*panel));

    // The list is sorted: broken.wav, one.wav, two.wav.
    ASSERT_EQ (namesOf (panel->getFiles()), juce::StringArray ({ "broken.wav", "one.wav", "two.wav" }));
    EXPECT_EQ (panel->describeRow (0), "Not written: The source file could not be opened as audio.");
    EXPECT_EQ (panel->describeRow (1), "Written");
    EXPECT_EQ (panel->describeRow (2), "Skipped: it exists");
    EXPECT_EQ (panel->getSummary(), "Wrote 1 of 3 files; 1 failed; 1 skipped: it exists.");
    EXPECT_EQ (destination.file ("two_cleaned.wav").loadFileAsString(), "keep");

    // The same file from the app's single Export, with the same amounts and settings.
    const auto written = decode (destination.file ("one_cleaned.wav"));
    EXPECT_EQ (written.sampleRate, 48000.0);
    EXPECT_EQ (written.bitsPerSample, 16u);
    // Written beside the sources only after the batch has ended, so it cannot become part of it.
    // Comparing whole files byte by byte covers the header as well as the samples.
    const auto single = sources.file ("single.wav");
    ASSERT_TRUE (fixture.processor->exportCleanFile (single, 16, 48000.0).wasOk());
    EXPECT_TRUE (bytesOf (single) == bytesOf (destination.file ("one_cleaned.wav")));
    EXPECT_TRUE (panel->startButton.isEnabled());
    EXPECT_FALSE (panel->cancelButton.isEnabled());
}

TEST (EditorBatch, ClosingTheEditorOrCancellingMidBatchLeavesOnlyWholeFiles)
{
    TempFolder sources, destination;
    writeLongStems (sources);
    constexpr int numFiles = numLongStems, length = longStemLength;

    // Passes if each name in the destination is a finished result of full length, and reports the
    // first that is not. A name starting with a dot counts as a leftover even if it ends in
    // "_cleaned.wav". An empty folder passes, since a batch stopped early may have completed
    // nothing.
    const auto onlyWholeFiles = [&destination]
    {
        for (const auto& name : destination.names())
        {
            if (name.startsWith (".") || ! name.endsWith ("_cleaned.wav"))
                return ::testing::AssertionFailure() << "left behind: " << name;

            // The rate box is left alone here, so a whole result has as many samples as its
            // source: 26,460,000. A file cut short under its final name would decode to fewer.
            if (decode (destination.file (name)).samples.getNumSamples() != length)
                return ::testing::AssertionFailure() << "not whole: " << name;
        }

        return ::testing::AssertionSuccess();
    };

    for (const auto closeEditor : { false, true })
    {
        SCOPED_TRACE (closeEditor ? "the editor closes" : "Cancel is pressed");
        auto fixture = standalone();
        fixture.editor->filesDropped ({ sources.getFolder().getFullPathName() }, 10, 10);
        auto* panel = fixture.editor->getBatchPanel();
        ASSERT_NE (panel, nullptr);
        panel->setDestinationFolder (destination.getFolder());
        panel->startButton.onClick();
        ASSERT_TRUE (panel->isRunning());

        // Waits until some file is under way with progress above zero. Stopping earlier could hit
        // a batch that has not begun writing, and the check for partial files would then prove
        // nothing.
        ASSERT_TRUE (pumpUntil ([panel]
        {
            for (size_t i = 0; i < (size_t) numFiles; ++i)
                if (const auto status = panel->getBatch()->getStatus (i); status.state == quorvane::BatchExport::State::running
                                                                          && status.progress > 0.0)
                    return true;

            return false;
        }, 60000));

        if (closeEditor)
        {
            // The batch goes with the editor, before the processor, and waits for its files:
            // those in progress are stopped, not waited out.
            fixture.editor.reset();
            // Had closing waited for the whole batch, all 8 results would be here. Fewer than 8
            // shows the work was cut off.
            EXPECT_LT (destination.names().size(), numFiles) << destination.names().joinIntoString (", ");
        }
        else
        {
            panel->cancelButton.onClick();
            // Cancel goes grey at once, while the files in progress may still be stopping. The
            // summary comes later through the message loop, hence the wait that follows.
            EXPECT_FALSE (panel->cancelButton.isEnabled());
            ASSERT_TRUE (pumpUntil ([panel] { return panel->getSummary().isNotEmpty(); }, 60000));
            EXPECT_TRUE (panel->getSummary().contains (" cancelled.")) << panel->getSummary();
            EXPECT_TRUE (panel->startButton.isEnabled());

            // A stem may have been completed before Cancel was pressed, so either ending is right
            // for any row. What is ruled out is a row still shown as waiting, running or failed.
            for (int row = 0; row < numFiles; ++row)
                EXPECT_TRUE (panel->describeRow (row) == "Written" || panel->describeRow (row).startsWith ("Cancelled"))
                    << panel->describeRow (row);
        }

        // For the closed editor this runs with no message loop in between, so its destructor must
        // already have removed the partial files by the time it returned.
        EXPECT_TRUE (onlyWholeFiles());

        // Both rounds share the destination and replacing is off by default. Results left from the
        // cancelled round would be skipped in the next one instead of being rendered again.
        for (const auto& name : destination.names())
            destination.file (name).deleteFile();
    }
}

TEST (EditorBatch, WithNoFolderChosenEachResultGoesBesideItsSource)
{
    TempFolder top;
    const auto day1 = top.file ("Day1"), day2 = top.file ("Day2");
    ASSERT_TRUE (day1.createDirectory());
    ASSERT_TRUE (day2.createDirectory());

    // A file of the same name in each folder: beside its source each result has a name of its own.
    for (const auto& source : { day1.getChildFile ("vox.wav"), day1.getChildFile ("bass.wav"),
                                day2.getChildFile ("vox.wav"), day2.getChildFile ("keys.wav") })
        writeWav (source, randomSignal (2, 4000, (unsigned) source.getFullPathName().hashCode()), 44100.0, 16);

    struct Case { const char* name; juce::Array<juce::File> chosen; bool dropped; int numFiles; };
    // The last case leaves out Day1's bass.wav, so it expects 3 files, and it comes in by
    // loadAudioFiles instead of a drop. Two cases hold vox.wav twice, which would collide if the
    // results shared one folder.
    const Case cases[] {
        { "one folder dropped", { day1 }, true, 2 },
        { "two folders dropped", { day1, day2 }, true, 4 },
        { "files chosen from two folders", { day2.getChildFile ("vox.wav"), day1.getChildFile ("vox.wav"),
                                             day2.getChildFile ("keys.wav") }, false, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto fixture = standalone();

        if (c.dropped)
        {
            juce::StringArray paths;

            for (const auto& file : c.chosen)
                paths.add (file.getFullPathName());

            fixture.editor->filesDropped (paths, 10, 10);
        }
        else
        {
            fixture.editor->loadAudioFiles (c.chosen, false);
        }

        auto* panel = fixture.editor->getBatchPanel();
        ASSERT_NE (panel, nullptr);
        ASSERT_EQ (panel->getFiles().size(), c.numFiles);
        EXPECT_EQ (panel->describeDestination(), "Beside each source");
        panel->startButton.onClick();
        ASSERT_TRUE (finishes (*panel));
        EXPECT_EQ (panel->getSummary(), "Wrote " + juce::String (c.numFiles) + " of " + juce::String (c.numFiles) + " files.");

        for (int row = 0; row < c.numFiles; ++row)
        {
            const auto source = panel->getFiles()[row];
            // For Day1/vox.wav this is Day1/vox_cleaned.wav. It is built from the source's own
            // path, so a result placed in the other day's folder is not mistaken for it.
            const auto result = source.getSiblingFile (source.getFileNameWithoutExtension() + "_cleaned.wav");
            EXPECT_EQ (panel->describeRow (row), "Written") << source.getFullPathName();
            EXPECT_TRUE (result.existsAsFile()) << result.getFullPathName();
            // Deleting is part of the check and also clears the way: the next case uses the same
            // folders, and an existing result would be skipped and change the summary.
            EXPECT_TRUE (result.deleteFile());
        }

        // Nothing was written anywhere else.
        EXPECT_EQ (top.names(), juce::StringArray ({ "Day1", "Day2" }));
        // With the results deleted, just the two sources may remain in each folder. Any further
        // entry, such as a partial file or a result under another name, raises the count.
        EXPECT_EQ (day1.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        EXPECT_EQ (day2.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    }
}

TEST (EditorBatch, FilesOfferedWhileABatchRunsAreNotAddedAndTheWindowSaysSo)
{
    TempFolder sources, others, single, destination;
    writeLongStems (sources);
    writeWav (others.file ("late.wav"), randomSignal (2, 4000, 5), 44100.0, 16);
    writeWav (others.file ("later.wav"), randomSignal (2, 4000, 6), 44100.0, 16);
    writeWav (single.file ("only.wav"), randomSignal (2, 4000, 7), 44100.0, 16);

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    editor.filesDropped ({ sources.getFolder().getFullPathName() }, 10, 10);
    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getNote(), juce::String());
    panel->setDestinationFolder (destination.getFolder());
    panel->startButton.onClick();
    ASSERT_TRUE (panel->isRunning());
    // Kept by value before anything is offered, to compare the panel's list against after each
    // attempt.
    const auto running = panel->getFiles();

    struct Case { const char* name; juce::Array<juce::File> offered; bool dropped; const char* note; };
    // One case for each wording, plural and singular, and one for each way in. Only the start of
    // the note is compared, so text may follow it.
    const Case cases[] {
        { "two files dropped", { others.file ("late.wav"), others.file ("later.wav") }, true,
          "A batch is running: the 2 new files were not added." },
        { "a folder of one file chosen in the dialog", { single.getFolder() }, false,
          "A batch is running: the new file was not added." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray paths;

        for (const auto& file : c.offered)
            paths.add (file.getFullPathName());

        if (c.dropped)
            editor.filesDropped (paths, 10, 10);
        else
            editor.loadAudioFiles (c.offered, false);

        // Checked again after each offer: if the batch had ended meanwhile, taking the files would
        // be correct and the checks below would fail for the wrong reason. The long stems keep it
        // running.
        ASSERT_TRUE (panel->isRunning());
        EXPECT_EQ (panel->getFiles(), running);
        EXPECT_TRUE (panel->getNote().startsWith (c.note)) << panel->getNote();
    }

    // Once the batch is done, files offered make the list again.
    panel->cancelButton.onClick();
    ASSERT_TRUE (finishes (*panel));
    editor.filesDropped ({ others.getFolder().getFullPathName() }, 10, 10);
    // The panel pointer from before is still good: the new drop refills the same panel instead of
    // making another. The note about refused files goes with the old list.
    EXPECT_EQ (namesOf (panel->getFiles()), juce::StringArray ({ "late.wav", "later.wav" }));
    EXPECT_EQ (panel->getNote(), juce::String());
}

TEST (EditorBatch, StartWaitsForTheFolderDialogsAnswer)
{
    TempFolder sources, destination;
    writeWav (sources.file ("a.wav"), randomSignal (2, 4000, 7), 44100.0, 16);
    writeWav (sources.file ("b.wav"), randomSignal (2, 4000, 8), 44100.0, 16);

    struct Case { const char* name; juce::File answer; juce::File expectedFolder; const char* note; };
    // An empty juce::File stands for a cancelled dialog. The path "gone" is never created, so it
    // is an answer that names no folder. Both leave the results beside the sources, but only the
    // second is worth a note.
    const Case cases[] {
        { "a folder chosen", destination.getFolder(), destination.getFolder(), "" },
        { "the dialog cancelled", juce::File(), sources.getFolder(), "" },
        { "a folder gone by the time it answers", destination.file ("gone"), sources.getFolder(),
          "is no folder: the results still go beside each source." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto fixture = standalone();
        fixture.editor->filesDropped ({ sources.getFolder().getFullPathName() }, 10, 10);
        auto* panel = fixture.editor->getBatchPanel();
        ASSERT_NE (panel, nullptr);

        // A dialog that stays open until answered below: the window beside it stays usable.
        panel->onChooseFolder = [] {};
        panel->folderButton.onClick();
        EXPECT_TRUE (panel->isChoosingFolder());
        EXPECT_FALSE (panel->startButton.isEnabled());
        // The button is disabled by now, but calling onClick gets past that. The handler itself
        // has to refuse while the dialog is open, or the results could go to a folder the user is
        // about to change.
        panel->startButton.onClick();
        EXPECT_EQ (panel->getBatch(), nullptr) << "Start ran while the folder dialog was open";

        // Gives the panel the answer the stubbed dialog never will; this is what ends the choosing
        // state and lets Start work again.
        panel->folderChosen (c.answer);
        EXPECT_FALSE (panel->isChoosingFolder());
        // Needed beside the check below it, because any text ends with an empty string: for the
        // cases without a note, only this comparison notices one that should not be there.
        EXPECT_EQ (panel->getNote().isEmpty(), juce::String (c.note).isEmpty()) << panel->getNote();
        EXPECT_TRUE (panel->getNote().endsWith (c.note)) << panel->getNote();

        // A folder chosen after an answer that was none says nothing of that answer any more.
        if (juce::String (c.note).isNotEmpty())
        {
            panel->folderButton.onClick();
            // The sources folder is also where this case expects its results, so choosing it
            // clears the note without upsetting the checks on the files below.
            panel->folderChosen (sources.getFolder());
            EXPECT_TRUE (panel->getNote().isEmpty()) << panel->getNote();
        }
        EXPECT_TRUE (panel->startButton.isEnabled());
        panel->startButton.onClick();
        ASSERT_TRUE (finishes (*panel));

        for (const auto* name : { "a_cleaned.wav", "b_cleaned.wav" })
        {
            EXPECT_TRUE (c.expectedFolder.getChildFile (name).existsAsFile()) << name;
            // The last two cases write to the same folder. Removing the results makes sure that
            // what the next case finds was written by its own run.
            c.expectedFolder.getChildFile (name).deleteFile();
        }
    }
}

TEST (EditorBatch, ABatchRunningUnseenShowsHowFarItIsInTheMainWindow)
{
    TempFolder sources, destination;
    writeLongStems (sources);

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& caption = EditorTestAccess::batchCaption (editor);
    EXPECT_FALSE (caption.isVisible());

    editor.filesDropped ({ sources.getFolder().getFullPathName() }, 10, 10);
    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_FALSE (caption.isVisible()) << "no batch runs yet";

    // Off screen the editor has no window to show the batch in: the batch runs unseen but for the caption.
    ASSERT_EQ (editor.getBatchWindow(), nullptr);
    panel->setDestinationFolder (destination.getFolder());
    panel->startButton.onClick();
    ASSERT_TRUE (panel->isRunning());
    EXPECT_TRUE (caption.isVisible());
    // Only the two ends of the text are fixed. The number between them depends on how far the
    // batch has come.
    EXPECT_TRUE (caption.getButtonText().startsWith ("Batch: ")) << caption.getButtonText();
    EXPECT_TRUE (caption.getButtonText().endsWith (" of " + juce::String (numLongStems))) << caption.getButtonText();

    // Nothing here changes a control the window already had.
    for (auto* other : editor.getChildren())
    {
        if (other != &caption && other->isVisible())
        {
            EXPECT_FALSE (other->getBounds().intersects (caption.getBounds())) << other->getName() << " " << other->getComponentID();
        }
    }

    panel->cancelButton.onClick();
    ASSERT_TRUE (finishes (*panel));

    // Ended unseen, it still says how it ended, until its window is seen again.
    const auto written = panel->getBatch()->countOf (quorvane::BatchExport::State::written);
    EXPECT_TRUE (caption.isVisible()) << "a batch that ended unseen is told";
    EXPECT_EQ (caption.getButtonText(), "Batch: " + juce::String (written) + " of " + juce::String (numLongStems) + " written");
}

TEST (EditorBatch, ARerunSkipsWhatExistsUnlessToldToReplaceIt)
{
    TempFolder sources;
    writeWav (sources.file ("one.wav"), randomSignal (2, 9000, 5), 44100.0, 24);
    writeWav (sources.file ("two.wav"), randomSignal (2, 9000, 6), 44100.0, 24);

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    editor.loadAudioFiles ({ sources.file ("one.wav"), sources.file ("two.wav") }, false);
    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_FALSE (panel->replaceToggle.getToggleState()) << "off by default, as the renderer without --force";

    struct Case { bool replace; juce::String summary, row; };
    // The order matters, as each run starts from the files the one before left: the first finds
    // none and writes both, the second finds both and skips them, the third is told to replace
    // them.
    const Case cases[] {
        { false, "Wrote 2 of 2 files.", "Written" },
        { false, "Wrote 0 of 2 files; 2 skipped: they exist.", "Skipped: it exists" },
        { true,  "Wrote 2 of 2 files.", "Written" },
    };

    for (const auto& c : cases)
    {
        // No notification is sent, so the toggle's own callback does not run. Start has to read
        // the state as it stands.
        panel->replaceToggle.setToggleState (c.replace, juce::dontSendNotification);
        panel->startButton.onClick();
        ASSERT_TRUE (finishes (*panel));
        EXPECT_EQ (panel->getSummary(), c.summary);
        EXPECT_EQ (panel->describeRow (0), c.row);
        EXPECT_EQ (panel->describeRow (1), c.row);
    }

    // Skipped is no failure: the row is not drawn in the failure colour.
    panel->replaceToggle.setToggleState (false, juce::dontSendNotification);
    // The replaced results are still there, so this run skips both files again and leaves two
    // skipped rows to draw.
    panel->startButton.onClick();
    ASSERT_TRUE (finishes (*panel));
    // The editor is off screen, so the panel and list are given sizes here; a list without a size
    // would give an empty picture in which no colour could be found.
    panel->setSize (560, 450);
    panel->list.setBounds (0, 0, 560, 200);
    const auto rows = panel->list.createComponentSnapshot ({ 0, 0, 560, 48 }, true, 1.0f);
    int pink = 0;

    // Counts pixels within 29 steps of the colour in each channel: red 226 to 255, green 50 to
    // 108, blue 187 to 245. The margin catches the blended edges of text as well as its solid
    // parts.
    for (int y = 0; y < rows.getHeight(); ++y)
        for (int x = 0; x < rows.getWidth(); ++x)
            if (const auto p = rows.getPixelAt (x, y); std::abs (p.getRed() - 0xff) < 30 && std::abs (p.getGreen() - 0x4f) < 30 && std::abs (p.getBlue() - 0xd8) < 30)
                ++pink;

    EXPECT_EQ (pink, 0);
}

TEST (EditorBatch, OffersFlacAndPresetsByStemNameAndSaysWhatEachFileGot)
{
    TempFolder sources, destination;
    // The three names test the matching: upper case in the middle of a name, a word after a
    // hyphen, and a name that matches no preset and so keeps the amounts set in the window.
    writeWav (sources.file ("Lead VOCALS take.wav"), randomSignal (2, 9000, 7), 44100.0, 24);
    writeWav (sources.file ("song-drums.wav"), randomSignal (2, 9000, 8), 44100.0, 24);
    writeWav (sources.file ("other.wav"), randomSignal (2, 9000, 9), 44100.0, 24);

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    editor.loadAudioFiles ({ sources.file ("Lead VOCALS take.wav"), sources.file ("song-drums.wav"), sources.file ("other.wav") }, false);
    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);

    panel->setDestinationFolder (destination.getFolder());
    // Sent synchronously so that the box's change handler has already run when the next line looks
    // at the bit depths.
    panel->formatBox.setSelectedId (2, juce::sendNotificationSync);    // FLAC
    EXPECT_FALSE (panel->bitDepthBox.isItemEnabled (3)) << "FLAC holds no floats";
    panel->presetByNameToggle.setToggleState (true, juce::dontSendNotification);
    panel->startButton.onClick();
    ASSERT_TRUE (finishes (*panel));

    // Sorted: Lead VOCALS take.wav, other.wav, song-drums.wav.
    EXPECT_EQ (panel->describeRow (0), "Written with Best for Vocals");
    EXPECT_EQ (panel->describeRow (1), "Written with the amounts set");
    EXPECT_EQ (panel->describeRow (2), "Written with Best for Drums");
    EXPECT_EQ (panel->getBatch()->getStatus (0).preset, "Best for Vocals");

    for (const auto* name : { "Lead VOCALS take_cleaned.flac", "other_cleaned.flac", "song-drums_cleaned.flac" })
        EXPECT_EQ (destination.file (name).loadFileAsString().substring (0, 4), "fLaC") << name;
}

TEST (EditorBatch, ABatchClearsWhatAnEarlierExportSaid)
{
    TempFolder sources;
    writeWav (sources.file ("one.wav"), randomSignal (2, 9000, 10), 44100.0, 24);
    writeWav (sources.file ("two.wav"), randomSignal (2, 9000, 11), 44100.0, 24);

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& exportPanel = EditorTestAccess::exportPanel (editor);
    // Puts the message of a finished export straight into the panel. No export runs and
    // earlier_cleaned.wav is never written.
    exportPanel.showFinished ("Saved to " + sources.file ("earlier_cleaned.wav").getFullPathName());

    editor.loadAudioFiles ({ sources.file ("one.wav"), sources.file ("two.wav") }, false);
    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    panel->startButton.onClick();
    ASSERT_TRUE (finishes (*panel));
    EXPECT_FALSE (exportPanel.getText().contains ("Saved to")) << exportPanel.getText();

    // Pressed with the batch finished and the editor still alive. No check follows: the handler
    // just has to get through.
    panel->closeButton.onClick();
}
