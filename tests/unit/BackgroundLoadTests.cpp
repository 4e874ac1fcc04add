// Loading a file beside the message thread: the window stays usable while a long file is read,
// the latest load wins, and a processor going away mid-read neither crashes nor waits long.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "AudioFiles.h"
#include "AudioFixtures.h"
#include "EditorTestSupport.h"
#include "FirstPasses.h"

#include "engine/input/BackgroundOpen.h"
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

    /** Each open the background thread ends, as it ends: the file, and why it gave no reader. */
    class OpensEnded final
    {
    public:
        OpensEnded()
        {
            const std::lock_guard<std::mutex> guard (lock);
            ended.clear();
            quorvane::BackgroundOpen::afterOpenForTesting = record;
        }

        /** Made before the processors it watches, so it goes after their threads. */
        ~OpensEnded()   { quorvane::BackgroundOpen::afterOpenForTesting = nullptr; }

        /** Why the open of the file gave no reader ("" when it gave one), once it has ended; none
            if it does not end in time. Delivers no messages meanwhile, so what the open posted
            for hand-over is still queued. */
        std::optional<juce::String> waitFor (const juce::File& file, int timeoutMilliseconds = 120000) const
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

            for (;;)
            {
                {
                    const std::lock_guard<std::mutex> guard (lock);

                    for (const auto& [f, failure] : ended)
                        if (f == file)
                            return failure;
                }

                if (juce::Time::getMillisecondCounterHiRes() > end)
                    return {};

                juce::Thread::sleep (1);
            }
        }

    private:
        static void record (const juce::File& file, const juce::String& failure)
        {
            const std::lock_guard<std::mutex> guard (lock);
            ended.emplace_back (file, failure);
        }

        static inline std::mutex lock;
        static inline std::vector<std::pair<juce::File, juce::String>> ended;
    };

    /** Delivers every message posted before this is called: the message queue keeps its order. */
    bool deliverWhatIsQueued()
    {
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached] { *reached = true; });
        return pumpUntil ([reached] { return *reached; }, 60000);
    }

    /** Notes how far the read of a file has come each time the message loop gets to it. */
    class ReadWatcher final : private juce::Timer
    {
    public:
        ReadWatcher (const QuorvaneAudioProcessor& p, const juce::File& f) : processor (p), file (f)   { startTimer (5); }
        ~ReadWatcher() override   { stopTimer(); }

        /** The distinct points of the read, past its start, at which the loop answered. */
        std::set<float> pointsAnswered;

    private:
        void timerCallback() override
        {
            const auto progress = processor.getReadProgress();

            if (processor.getFileBeingRead() == file && progress > 0.0f)
                pointsAnswered.insert (progress);
        }

        const QuorvaneAudioProcessor& processor;
        const juce::File file;
    };

    double millisecondsTaken (const std::function<void()>& work)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }
}

TEST (BackgroundLoad, ALongFfmpegFileIsReadBesideTheWindowWhileTheOldOnePlays)
{
    const auto& opus = longOpus();
    const auto first = writeTestWav (2.0, 2);
    const FirstPasses passes (opus);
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

    // The window goes on answering meanwhile, and shows how far the read has come. Answered at
    // two points of the read, the loop was not held by it: a read that holds the loop and lets go
    // just before the hand-over is seen at one point only.
    bool sawProgress = false;
    ReadWatcher watcher (processor, opus);

    ASSERT_TRUE (pumpUntil ([&]
    {
        sawProgress = sawProgress || Access::readingCaption (editor).endsWith ("%");
        return processor.loadedFile == opus;
    }, 120000));

    EXPECT_GE (watcher.pointsAnswered.size(), 2u) << "the window did not answer while the file was read";
    EXPECT_TRUE (sawProgress) << "no progress was shown while reading";
    EXPECT_EQ (processor.getFileBeingRead(), none());
    EXPECT_EQ (Access::fileCaption (editor), "long take.opus");
    EXPECT_NEAR (processor.transportSource.getLengthInSeconds(), 180.0, 0.1);
    EXPECT_TRUE (processor.transportSource.isPlaying());
    EXPECT_EQ (processor.thumbnail.getHashCode(), quorvane::fileVersionKey (opus)) << "the waveform is of the new file";

    // The waveform reads what that one pass found, and does not decode the whole file first again.
    ASSERT_TRUE (pumpUntil ([&] { return processor.thumbnail.isFullyLoaded(); }, 120000));
    EXPECT_EQ (passes.count(), 1);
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
        OpensEnded ended;
        auto processor = makeStandaloneProcessor();
        ASSERT_TRUE (processor->loadAudioFile (other->getFile()).wasOk());

        // The second load comes mid-decode, when there is a decode to stop.
        int opusTold = 0, smallTold = 0;
        processor->loadAudioFileInBackground (opus, [&] (const juce::Result&) { ++opusTold; });
        ASSERT_TRUE (pumpUntil ([&] { return processor->getReadProgress() > 0.0f; }, 60000));

        if (c.secondInBackground)
        {
            processor->loadAudioFileInBackground (small->getFile(), [&] (const juce::Result& r) { EXPECT_TRUE (r.wasOk()); ++smallTold; });
            ASSERT_TRUE (pumpUntil ([&] { return smallTold == 1; }, 60000));
        }
        else
        {
            ASSERT_TRUE (processor->loadAudioFile (small->getFile()).wasOk());
        }

        // Once the dropped decode has ended, whatever it might have handed over is delivered.
        const auto opusFailure = ended.waitFor (opus);
        ASSERT_TRUE (opusFailure.has_value()) << "the dropped decode never ended";
        ASSERT_TRUE (deliverWhatIsQueued());

        EXPECT_TRUE (opusFailure->contains ("stopped")) << "the dropped decode was read to its end: " << *opusFailure;
        EXPECT_EQ (opusTold, 0);
        EXPECT_EQ (smallTold, c.secondInBackground ? 1 : 0);
        EXPECT_EQ (processor->loadedFile, small->getFile());
        EXPECT_EQ (processor->getFileBeingRead(), none());
        EXPECT_NEAR (processor->transportSource.getLengthInSeconds(), 1.0, 0.01);
        EXPECT_EQ (processor->thumbnail.getHashCode(), quorvane::fileVersionKey (small->getFile()));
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

    // Mid-decode, with the window open: the read is stopped, not waited out. Measured against a
    // whole read of the same file here and now, not a fixed time, since a slow machine slows both.
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        quorvane::OpenedAudioFile whole;
        const auto wholeRead = millisecondsTaken ([&] { whole = quorvane::openAudioFile (formats, opus, quorvane::StreamCheck::quick); });
        ASSERT_NE (whole.reader, nullptr) << whole.failure;

        OpensEnded ended;
        EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
        fixture.editor->loadAudioFrom (opus);
        ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->getReadProgress() > 0.0f; }, 60000));
        ASSERT_EQ (fixture.processor->getFileBeingRead(), opus) << "read to its end before it could be dropped";

        const auto goingAway = millisecondsTaken ([&]
        {
            fixture.editor.reset();
            fixture.processor.reset();
        });

        EXPECT_LT (goingAway, wholeRead / 2) << "a whole read takes " << wholeRead << " ms";

        // Its thread was waited for, so the open has ended by now.
        const auto failure = ended.waitFor (opus, 0);
        ASSERT_TRUE (failure.has_value());
        EXPECT_TRUE (failure->contains ("stopped")) << "the read went on to its end: " << *failure;
    }

    // Read, but not yet handed over to the message thread: nothing lands after it is gone.
    {
        OpensEnded ended;
        bool told = false;
        auto processor = makeStandaloneProcessor();
        processor->loadAudioFileInBackground (small->getFile(), [&] (const juce::Result&) { told = true; });

        const auto failure = ended.waitFor (small->getFile());
        ASSERT_TRUE (failure.has_value()) << "the read never ended";
        ASSERT_EQ (*failure, "") << "the read did not give a reader";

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
