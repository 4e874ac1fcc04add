// Many files at once in the app's window: which files a drop or a choice of several makes a
// batch of, which one loads, and the batch panel from Start to each file's result.

#include "EditorTestSupport.h"
#include "AudioFiles.h"

using namespace quorvane::test;

namespace
{
    EditorFixture standalone()
    {
        return EditorFixture (juce::AudioProcessor::wrapperType_Standalone);
    }

    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;

        for (const auto& file : files)
            names.add (file.getFileName());

        return names;
    }
}

TEST (EditorBatch, AFolderGivesTheAudioFilesDirectlyInsideItSortedAsPeopleSortNames)
{
    TempFolder folder;

    for (const auto* name : { "stem 10.wav", "stem 2.WAV", "Bass.flac", "notes.txt", "cover.png" })
        ASSERT_TRUE (folder.file (name).replaceWithText ("x"));

    ASSERT_TRUE (folder.file ("inner").createDirectory());
    ASSERT_TRUE (folder.file ("inner").getChildFile ("deeper.wav").replaceWithText ("x"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto outside = folder.file ("inner").getChildFile ("deeper.wav");

    struct Case { const char* name; juce::Array<juce::File> chosen; juce::StringArray expected; };
    const Case cases[] {
        { "a folder", { folder.getFolder() }, { "Bass.flac", "stem 2.WAV", "stem 10.wav" } },
        { "files in any order", { folder.file ("stem 10.wav"), folder.file ("Bass.flac") }, { "Bass.flac", "stem 10.wav" } },
        { "a file named twice, once in its folder", { folder.file ("stem 2.WAV"), folder.getFolder() },
          { "Bass.flac", "stem 2.WAV", "stem 10.wav" } },
        { "a file of no audio kind named by itself is kept to be refused", { outside, folder.file ("notes.txt") },
          { "deeper.wav", "notes.txt" } },
        { "an empty folder", { folder.file ("inner").getChildFile ("none") }, {} },
    };

    ASSERT_TRUE (folder.file ("inner").getChildFile ("none").createDirectory());

    for (const auto& c : cases)
        EXPECT_EQ (namesOf (QuorvaneAudioProcessorEditor::audioFilesAmong (c.chosen, formats)), c.expected) << c.name;
}

TEST (EditorBatch, AFoldersEarlierResultsAreNoSourcesOfItsBatch)
{
    // Results go beside their sources unless told otherwise: the folder dropped again holds them.
    TempFolder folder;

    for (const auto* name : { "drums.wav", "drums_cleaned.wav", "bass.flac", "bass_cleaned.flac", "keys_cleaned.wav",
                              "vox.wav", "vox_cleaned_cleaned.wav" })
        ASSERT_TRUE (folder.file (name).replaceWithText ("x"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    struct Case { const char* name; juce::Array<juce::File> chosen; juce::StringArray expected; };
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
    writeWav (folder.file ("b.wav"), randomSignal (2, 8000, 1), 44100.0, 16);
    writeWav (folder.file ("a.wav"), randomSignal (2, 8000, 2), 44100.0, 16);

    auto fixture = standalone();
    auto& editor = *fixture.editor;

    // Files are read beside the window: the load is done once the message loop has run.
    const auto loads = [&fixture] (const juce::File& file)
    {
        return pumpUntil ([&] { return fixture.processor->loadedFile == file; }, 20000);
    };

    editor.filesDropped ({ folder.file ("b.wav").getFullPathName() }, 10, 10);
    EXPECT_TRUE (loads (folder.file ("b.wav")));
    EXPECT_EQ (editor.getBatchPanel(), nullptr) << "one file dropped offers no batch";

    editor.filesDropped ({ folder.getFolder().getFullPathName() }, 10, 10);
    EXPECT_TRUE (loads (folder.file ("a.wav")));
    ASSERT_NE (editor.getBatchPanel(), nullptr);
    EXPECT_EQ (namesOf (editor.getBatchPanel()->getFiles()), juce::StringArray ({ "a.wav", "b.wav" }));
    EXPECT_EQ (editor.getBatchPanel()->getDestinationFolder(), folder.getFolder());

    // In a host there is nothing to load, nor any batch.
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    plugin.editor->filesDropped ({ folder.getFolder().getFullPathName() }, 10, 10);
    EXPECT_EQ (plugin.editor->getBatchPanel(), nullptr);
}

TEST (EditorBatch, StartWritesEachFileAndTheListTellsEachResult)
{
    TempFolder sources, destination;
    writeWav (sources.file ("one.wav"), randomSignal (2, 9000, 3), 44100.0, 24);
    writeWav (sources.file ("two.wav"), randomSignal (2, 9000, 4), 44100.0, 24);
    ASSERT_TRUE (sources.file ("broken.wav").replaceWithText ("no audio here"));
    ASSERT_TRUE (destination.file ("two_cleaned.wav").replaceWithText ("keep"));

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    editor.filesDropped ({ sources.file ("one.wav").getFullPathName(), sources.file ("two.wav").getFullPathName(),
                           sources.file ("broken.wav").getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->loadedFile == sources.file ("one.wav"); }, 20000))
        << "the first file dropped loads, beside the window";

    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    panel->setDestinationFolder (destination.getFolder());
    panel->bitDepthBox.setSelectedId (1);                    // 16-bit
    panel->sampleRateBox.setSelectedId (2);                  // 48 kHz
    panel->startButton.onClick();

    ASSERT_TRUE (pumpUntil ([panel] { return panel->getBatch() != nullptr && panel->getBatch()->isFinished()
                                             && panel->getSummary().isNotEmpty(); }, 60000));

    // The list is sorted: broken.wav, one.wav, two.wav.
    ASSERT_EQ (namesOf (panel->getFiles()), juce::StringArray ({ "broken.wav", "one.wav", "two.wav" }));
    EXPECT_EQ (panel->describeRow (0), "Not written: The source file could not be opened as audio.");
    EXPECT_EQ (panel->describeRow (1), "Written");
    EXPECT_EQ (panel->describeRow (2), "Not written: two_cleaned.wav exists already");
    EXPECT_EQ (panel->getSummary(), "Wrote 1 of 3 files; 2 not written.");
    EXPECT_EQ (destination.file ("two_cleaned.wav").loadFileAsString(), "keep");

    // The same file from the app's single Export, with the same amounts and settings.
    const auto written = decode (destination.file ("one_cleaned.wav"));
    EXPECT_EQ (written.sampleRate, 48000.0);
    EXPECT_EQ (written.bitsPerSample, 16u);
    const auto single = sources.file ("single.wav");
    ASSERT_TRUE (fixture.processor->exportCleanFile (single, 16, 48000.0).wasOk());
    EXPECT_TRUE (bytesOf (single) == bytesOf (destination.file ("one_cleaned.wav")));
    EXPECT_TRUE (panel->startButton.isEnabled());
    EXPECT_FALSE (panel->cancelButton.isEnabled());
}

TEST (EditorBatch, ClosingTheEditorOrCancellingMidBatchLeavesOnlyWholeFiles)
{
    TempFolder sources, destination;

    // Enough audio that some file is always being written until well after the check below.
    constexpr int numFiles = 8, length = 15 * 44100;

    for (int i = 0; i < numFiles; ++i)
        writeWav (sources.file ("stem " + juce::String (i) + ".wav"), randomSignal (2, length, (unsigned) (20 + i)), 44100.0, 24);

    const auto onlyWholeFiles = [&destination]
    {
        for (const auto& name : destination.names())
        {
            if (name.startsWith (".") || ! name.endsWith ("_cleaned.wav"))
                return ::testing::AssertionFailure() << "left behind: " << name;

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
            // The batch goes with the editor, before the processor, and waits for its files.
            fixture.editor.reset();
        }
        else
        {
            panel->cancelButton.onClick();
            EXPECT_FALSE (panel->cancelButton.isEnabled());
            ASSERT_TRUE (pumpUntil ([panel] { return panel->getSummary().isNotEmpty(); }, 60000));
            EXPECT_TRUE (panel->getSummary().contains ("not written")) << panel->getSummary();
            EXPECT_TRUE (panel->startButton.isEnabled());

            for (int row = 0; row < numFiles; ++row)
                EXPECT_TRUE (panel->describeRow (row) == "Written" || panel->describeRow (row).startsWith ("Cancelled"))
                    << panel->describeRow (row);
        }

        EXPECT_TRUE (onlyWholeFiles());

        for (const auto& name : destination.names())
            destination.file (name).deleteFile();
    }
}
