// Loading a file beside the message thread: the window stays usable while a long file is read,
// the latest load wins, and a processor going away mid-read neither crashes nor waits long.

#include "AudioFiles.h"
#include "AudioFixtures.h"
#include "EditorTestSupport.h"

#include "engine/input/RegularFile.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    /** A few minutes of Opus, which FFmpeg decodes whole before it plays: made once. */
    const juce::File& longOpus()
    {
        static TempFolder folder;
        static const juce::File file = []
        {
            const auto f = folder.file ("long take.opus");
            const auto problem = quorvane::fixtures::writeAudioFile (quorvane::fixtures::Format::opus, f, 2, 3 * 60 * 48000, 48000.0, 16);
            EXPECT_TRUE (problem.isEmpty()) << problem;
            return f;
        }();

        return file;
    }

    juce::File none()   { return {}; }
}

TEST (BackgroundLoad, ALongFfmpegFileIsReadBesideTheWindowWhileTheOldOnePlays)
{
    const auto& opus = longOpus();
    const auto first = writeTestWav (2.0, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    ASSERT_TRUE (processor.loadAudioFile (first->getFile()).wasOk());
    ASSERT_TRUE (pumpUntil ([&] { return processor.thumbnail.isFullyLoaded(); }, 20000));

    // Returns before the file is decoded: the old file still plays and the box says what is read.
    editor.loadAudioFrom (opus);
    EXPECT_EQ (processor.getFileBeingRead(), opus);
    EXPECT_EQ (processor.loadedFile, first->getFile());
    EXPECT_TRUE (processor.transportSource.isPlaying());
    EXPECT_TRUE (Access::fileCaption (editor).startsWith ("Reading long take.opus")) << Access::fileCaption (editor);

    // The window goes on answering meanwhile, and shows how far the read has come.
    bool sawProgress = false, answered = false;
    juce::MessageManager::callAsync ([&] { answered = true; });

    ASSERT_TRUE (pumpUntil ([&]
    {
        sawProgress = sawProgress || Access::readingCaption (editor).endsWith ("%");
        return processor.loadedFile == opus;
    }, 120000));

    EXPECT_TRUE (answered);
    EXPECT_TRUE (sawProgress) << "no progress was shown while reading";
    EXPECT_EQ (processor.getFileBeingRead(), none());
    EXPECT_EQ (Access::fileCaption (editor), "long take.opus");
    EXPECT_NEAR (processor.transportSource.getLengthInSeconds(), 180.0, 0.1);
    EXPECT_TRUE (processor.transportSource.isPlaying());
    EXPECT_EQ (processor.thumbnail.getHashCode(), quorvane::fileVersionKey (opus)) << "the waveform is of the new file";
}

TEST (BackgroundLoad, NothingLoadedTheEmptyBoxSaysWhatIsRead)
{
    const auto& opus = longOpus();
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;

    editor.loadAudioFrom (opus);
    EXPECT_EQ (Access::fileCaption (editor), "") << "no file plays yet";
    EXPECT_TRUE (Access::readingCaption (editor).startsWith ("Reading long take.opus")) << Access::readingCaption (editor);

    ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->loadedFile == opus; }, 120000));
    EXPECT_EQ (Access::readingCaption (editor), "");
}

TEST (BackgroundLoad, TheLatestLoadWinsAndTheOlderIsNeverTold)
{
    const auto& opus = longOpus();
    const auto small = writeTestWav (1.0, 2);
    const auto other = writeTestWav (1.5, 1);

    struct Case
    {
        const char* name;
        bool secondInBackground;
    };

    for (const auto& c : { Case { "background after background", true }, Case { "at once after background", false } })
    {
        SCOPED_TRACE (c.name);
        auto processor = makeStandaloneProcessor();
        ASSERT_TRUE (processor->loadAudioFile (other->getFile()).wasOk());

        int opusTold = 0, smallTold = 0;
        processor->loadAudioFileInBackground (opus, [&] (const juce::Result&) { ++opusTold; });

        if (c.secondInBackground)
        {
            processor->loadAudioFileInBackground (small->getFile(), [&] (const juce::Result& r) { EXPECT_TRUE (r.wasOk()); ++smallTold; });
        }
        else
        {
            ASSERT_TRUE (processor->loadAudioFile (small->getFile()).wasOk());
        }

        if (c.secondInBackground)
        {
            ASSERT_TRUE (pumpUntil ([&] { return smallTold == 1; }, 20000));
        }

        EXPECT_EQ (processor->loadedFile, small->getFile());

        // Long enough for the dropped decode to have ended and handed over, were it not stopped.
        pumpUntil ([&] { return opusTold > 0; }, 1500);
        EXPECT_EQ (opusTold, 0);
        EXPECT_EQ (smallTold, c.secondInBackground ? 1 : 0);
        EXPECT_EQ (processor->loadedFile, small->getFile());
        EXPECT_EQ (processor->getFileBeingRead(), none());
        EXPECT_NEAR (processor->transportSource.getLengthInSeconds(), 1.0, 0.01);
    }
}

TEST (BackgroundLoad, AFailedReadChangesNothingAndTellsTheReason)
{
    TempFolder folder;
    const auto good = writeTestWav (1.0, 2);
    const auto fake = folder.file ("not audio.opus");
    ASSERT_TRUE (fake.replaceWithText ("no audio in here, just words that go on and on"));

    auto processor = makeStandaloneProcessor();
    ASSERT_TRUE (processor->loadAudioFile (good->getFile()).wasOk());
    const auto key = processor->thumbnail.getHashCode();

    std::optional<juce::Result> told;
    processor->loadAudioFileInBackground (fake, [&] (const juce::Result& r) { told = r; });
    ASSERT_TRUE (pumpUntil ([&] { return told.has_value(); }, 20000));

    EXPECT_TRUE (told->failed());
    EXPECT_EQ (told->getErrorMessage(), processor->loadAudioFile (fake).getErrorMessage()) << "the same reason as a load at once";
    EXPECT_EQ (processor->loadedFile, good->getFile());
    EXPECT_EQ (processor->thumbnail.getHashCode(), key);
    EXPECT_TRUE (processor->transportSource.isPlaying());
    EXPECT_EQ (processor->getFileBeingRead(), none());
}

TEST (BackgroundLoad, AProcessorGoingAwayMidReadNeitherCrashesNorWaits)
{
    const auto& opus = longOpus();
    const auto small = writeTestWav (0.5, 2);

    // Mid-decode, with the window open: the read is stopped, not waited out.
    {
        EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
        fixture.editor->loadAudioFrom (opus);
        pumpUntil ([&] { return fixture.processor->getReadProgress() > 0.0f; }, 20000);

        ASSERT_EQ (fixture.processor->getFileBeingRead(), opus) << "read to its end before it could be dropped";
        fixture.editor.reset();
        fixture.processor.reset();
    }

    // Read, but not yet handed over to the message thread: nothing lands after it is gone.
    {
        bool told = false;
        auto processor = makeStandaloneProcessor();
        processor->loadAudioFileInBackground (small->getFile(), [&] (const juce::Result&) { told = true; });
        juce::Thread::sleep (500);
        processor.reset();
        pumpMessages (200);
        EXPECT_FALSE (told);
    }
}

TEST (BackgroundLoad, AnOpenToldToStopGivesUpAndOneLeftAloneReportsItsWayToTheEnd)
{
    const auto& opus = longOpus();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    quorvane::OpenControl stopped;
    stopped.shouldStop = true;
    const auto dropped = quorvane::openAudioFile (formats, opus, quorvane::StreamCheck::quick, &stopped);
    EXPECT_EQ (dropped.reader, nullptr);
    EXPECT_TRUE (dropped.failure.contains ("stopped")) << dropped.failure;
    EXPECT_EQ (stopped.progress.load(), 0.0f) << "nothing was decoded";

    quorvane::OpenControl watched;
    const auto opened = quorvane::openAudioFile (formats, opus, quorvane::StreamCheck::quick, &watched);
    ASSERT_NE (opened.reader, nullptr) << opened.failure;
    EXPECT_GT (watched.progress.load(), 0.95f);
    EXPECT_LE (watched.progress.load(), 1.0f);
}
