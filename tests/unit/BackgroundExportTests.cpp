#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "TestHelpers.h"

using namespace quorvane::test;

namespace
{
    /** Waits for an export started in the background, without a message loop. */
    ::testing::AssertionResult finishes (const quorvane::BackgroundExport& job, int timeoutMilliseconds = 60000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        while (! job.isFinished())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return ::testing::AssertionFailure() << "the export did not finish";

            juce::Thread::sleep (2);
        }

        return ::testing::AssertionSuccess();
    }

    quorvane::ExportOptions settings (int bitDepth, double rate, bool keepSourceRate = false, bool flac = false)
    {
        quorvane::ExportOptions options;
        options.bitDepth = bitDepth;
        options.sampleRate = rate;
        options.keepSourceRate = keepSourceRate;
        options.finishing.format = flac ? quorvane::FinishingOptions::Format::flac : quorvane::FinishingOptions::Format::wav;
        return options;
    }
}

TEST (BackgroundExport, WritesTheBytesOfTheExportOnTheWindowsThread)
{
    TempFolder folder;
    const auto source = folder.file ("stem.wav");
    writeWav (source, randomSignal (2, 30011, 21), 44100.0, 24);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);
    processor->setRepairAmounts (0.9f, 0.85f, 0.75f, 0.2f, 0.4f, 0.5f, 0.15f);

    struct Case { const char* name; int bitDepth; double rate; bool keepSourceRate; };
    const Case cases[] { { "24-bit 44.1 kHz", 24, 44100.0, false },
                         { "16-bit 48 kHz", 16, 48000.0, false },
                         { "32-bit float at the source rate", 32, 48000.0, true } };

    for (const auto bypassed : { false, true })
    {
        processor->isBypassed = bypassed;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (bypassed ? ", bypassed" : ""));
            const auto inForeground = folder.file ("foreground.wav");
            const auto inBackground = folder.file ("background.wav");

            if (c.keepSourceRate)
            {
                auto options = settings (c.bitDepth, c.rate, true);
                options.amounts = processor->getRepairAmounts();
                options.bypassed = bypassed;
                ASSERT_TRUE (processor->exportFile (source, inForeground, options).wasOk());
            }
            else
            {
                ASSERT_TRUE (processor->exportCleanFile (inForeground, c.bitDepth, c.rate).wasOk());
            }

            const auto job = processor->startExport (inBackground, settings (c.bitDepth, c.rate, c.keepSourceRate));
            ASSERT_TRUE (finishes (*job));
            EXPECT_TRUE (job->getResult().wasOk()) << job->getResult().getErrorMessage();
            EXPECT_FALSE (job->wasCancelled());
            EXPECT_EQ (job->getProgress(), 1.0);
            EXPECT_TRUE (bytesOf (inForeground) == bytesOf (inBackground));
        }
    }
}

TEST (BackgroundExport, FlacHoldsTheSamplesOfTheWavOfTheSameDepth)
{
    TempFolder folder;
    const auto source = folder.file ("vocals.wav");
    writeWav (source, randomSignal (2, 22050, 5, 1.2f), 44100.0, 32);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);

    for (const auto bitDepth : { 16, 24 })
    {
        SCOPED_TRACE (bitDepth);
        const auto wavJob = processor->startExport (folder.file ("out.wav"), settings (bitDepth, 48000.0));
        const auto flacJob = processor->startExport (folder.file ("out.flac"), settings (bitDepth, 48000.0, false, true));
        ASSERT_TRUE (finishes (*wavJob));
        ASSERT_TRUE (finishes (*flacJob));
        ASSERT_TRUE (flacJob->getResult().wasOk()) << flacJob->getResult().getErrorMessage();

        const auto wav = decode (folder.file ("out.wav"));
        const auto flac = decode (folder.file ("out.flac"));
        ASSERT_TRUE (flac.opened);
        EXPECT_EQ (flac.sampleRate, 48000.0);
        EXPECT_EQ (flac.bitsPerSample, (unsigned int) bitDepth);
        EXPECT_TRUE (sameBits (wav.samples, flac.samples));
    }
}

TEST (BackgroundExport, CancelledMidwayLeavesTheDestinationAsItWasAndNoTemporaryFile)
{
    TempFolder folder;
    const auto source = folder.file ("drums.wav");
    writeWav (source, randomSignal (2, 400000, 8), 44100.0, 16);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);

    // Each case: what stood at the destination before.
    struct Case { const char* name; const char* previousContent; };
    for (const auto& c : { Case { "no file", nullptr }, Case { "an earlier export", "an earlier export's bytes" } })
    {
        SCOPED_TRACE (c.name);
        const auto destination = folder.file ("drums_cleaned.wav");
        destination.deleteFile();

        if (c.previousContent != nullptr)
            ASSERT_TRUE (destination.replaceWithText (c.previousContent));

        const auto namesBefore = folder.names();

        // The export stops at a piece well inside the file, once the test has asked it to.
        juce::WaitableEvent reachedMidway, cancelAsked;
        std::atomic<bool> held { false };
        auto options = settings (24, 48000.0);
        options.chunkSize = 4096;
        options.onProgress = [&] (double fraction)
        {
            if (fraction > 0.3 && ! held.exchange (true))
            {
                reachedMidway.signal();
                cancelAsked.wait (10000);
            }
        };

        const auto job = processor->startExport (destination, std::move (options));
        ASSERT_TRUE (reachedMidway.wait (60000));
        job->cancel();
        cancelAsked.signal();
        ASSERT_TRUE (finishes (*job));

        EXPECT_TRUE (job->getResult().failed());
        EXPECT_TRUE (job->wasCancelled());
        EXPECT_LT (job->getProgress(), 1.0);
        EXPECT_EQ (folder.names(), namesBefore);

        if (c.previousContent != nullptr)
            EXPECT_EQ (destination.loadFileAsString(), c.previousContent);
        else
            EXPECT_FALSE (destination.exists());
    }
}

TEST (BackgroundExport, DroppingARunningJobStopsItAndLeavesNothing)
{
    TempFolder folder;
    const auto source = folder.file ("bass.wav");
    writeWav (source, randomSignal (2, 400000, 3), 44100.0, 16);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);

    auto options = settings (24, 48000.0);
    options.chunkSize = 4096;
    auto job = processor->startExport (folder.file ("bass_cleaned.wav"), std::move (options));
    job.reset();

    EXPECT_EQ (folder.names(), juce::StringArray { "bass.wav" });
}

TEST (BackgroundExport, FailuresAreToldAsTheWindowsExportTellsThem)
{
    TempFolder folder;
    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (folder.file ("gone.wav"));

    const auto job = processor->startExport (folder.file ("gone_cleaned.wav"), settings (24, 44100.0));
    ASSERT_TRUE (finishes (*job));
    EXPECT_EQ (job->getResult().getErrorMessage(), "The source file does not exist.");
    EXPECT_FALSE (job->wasCancelled());
    EXPECT_EQ (folder.names(), juce::StringArray());
}
