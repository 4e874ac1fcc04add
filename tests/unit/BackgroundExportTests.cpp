/*
 * Exports sound files through a standalone processor and checks the bytes, messages and file names
 * that result, with stops asked at different moments. The tests work in a temporary folder with
 * sources they write themselves, and many compare its list of names afterwards, so a leftover
 * temporary file shows up as an extra name. An export runs either as a job from startExport, which
 * has to finish before its result is read, or inside a direct exportFile call that a flag in the
 * options can stop. Two tests go a level lower and put the stop flag into an OpenControl, to check
 * how opening a file and checking a FLAC stream answer it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "AudioFiles.h"
#include "AudioFixtures.h"
#include "TestHelpers.h"
#include "engine/input/AudioInput.h"
#include "engine/input/CompressedInput.h"
#include "engine/input/ReadableFiles.h"

using namespace quorvane::test;

namespace
{
    // Fields not named here keep their defaults, so amounts, bypass, piece size and callbacks are
    // left to the caller. The rate is stored even when keepSourceRate is set, which lets a test
    // pass a rate that must not be used. For example, settings (16, 48000.0, false, true) asks for
    // a 16-bit FLAC at 48 kHz.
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

// Writes the same source twice with the same processor state, once by a direct call and once by a
// job, and compares the files byte by byte. Any difference in settings, processing or header
// between the two ways fails it.
TEST (BackgroundExport, WritesTheBytesOfTheExportOnTheWindowsThread)
{
    TempFolder folder;
    const auto source = folder.file ("stem.wav");
    writeWav (source, randomSignal (2, 30011, 21), 44100.0, 24);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);
    processor->setRepairAmounts (0.9f, 0.85f, 0.75f, 0.2f, 0.4f, 0.5f, 0.15f);

    // The last case passes 48000 Hz for a source at 44100 Hz. If just one of the two exports
    // ignored keepSourceRate, the files would differ.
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
                // exportCleanFile takes no keepSourceRate, so this case goes through exportFile,
                // with the processor's amounts and bypass copied in by hand. The job below is
                // given neither, so equal bytes also show that it works with the processor's own
                // values.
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
            // The job writes on its own thread, so its result and its file can be compared only
            // once it has ended. An ASSERT leaves the test here instead of reading a half-written
            // file.
            ASSERT_TRUE (finishes (*job));
            EXPECT_TRUE (job->getResult().wasOk()) << job->getResult().getErrorMessage();
            EXPECT_FALSE (job->wasCancelled());
            EXPECT_EQ (job->getProgress(), 1.0);
            // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of both
            // files.
            EXPECT_TRUE (bytesOf (inForeground) == bytesOf (inBackground));
        }
    }
}

// The two formats store the same audio in different bytes, so both files are decoded and their
// samples compared bit for bit. FLAC is lossless, which makes exact equality the right demand at
// 16 and at 24 bits.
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
        // Started before the first job has been waited for, so the two may overlap. They share the
        // processor and the source but have separate destinations.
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

// Holds the export inside its own progress callback while the test cancels it, so the cancel lands
// midway however fast the machine is. Whatever stood at the destination must still be there,
// unchanged.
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
        // Removes what the round before left, so that the "no file" case really starts without
        // one.
        destination.deleteFile();

        if (c.previousContent != nullptr)
        {
            ASSERT_TRUE (destination.replaceWithText (c.previousContent));
        }

        // Taken after the earlier content is in place, so the list holds the source and, in the
        // second case, the destination too.
        const auto namesBefore = folder.names();

        // The export stops at a piece well inside the file, once the test has asked it to.
        juce::WaitableEvent reachedMidway, cancelAsked;
        // Lets the callback pause once. Reports after the first one above 0.3 find it already true
        // and go straight on, instead of waiting again for an event that has been used up.
        std::atomic<bool> held { false };
        auto options = settings (24, 48000.0);
        // Small pieces against a source of 400000 samples give many progress reports, so the first
        // one above 0.3 still comes far from the end.
        options.chunkSize = 4096;
        options.onProgress = [&] (double fraction)
        {
            if (fraction > 0.3 && ! held.exchange (true))
            {
                reachedMidway.signal();
                // The time limit lets the export go on if the test gives up early, rather than
                // blocking its thread for good.
                cancelAsked.wait (10000);
            }
        };

        // The callback holds references to the events and the flag. The job is declared after them
        // and so destroyed before them, even when an ASSERT ends the round early.
        const auto job = processor->startExport (destination, std::move (options));
        ASSERT_TRUE (reachedMidway.wait (60000));
        // The cancel comes before the signal. The other way round, the export could run on to its
        // end before it was told to stop.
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

// Destroys a job straight after starting it and looks at the folder without waiting. Destroying
// the job must therefore end its work and remove its temporary file before it returns, however far
// the export had come.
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

// A cancel must not wait for the whole-file check of a long compressed source to end.
TEST (BackgroundExport, AnExportsStopAlsoEndsTheWholeFileCheckOfItsSource)
{
    using quorvane::fixtures::Format;
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto format : { Format::flac, Format::ogg, Format::opus, Format::m4a })
    {
        const auto file = folder.file ("take." + quorvane::fixtures::extensionOf (format));
        SCOPED_TRACE (file.getFileName());
        const auto problem = quorvane::fixtures::writeAudioFile (format, file, 2, 5 * 48000, 48000.0, 16);
        ASSERT_TRUE (problem.isEmpty()) << problem;

        for (const auto check : { quorvane::StreamCheck::quick, quorvane::StreamCheck::full })
        {
            // Set before the file is opened, so a check that decodes anything must give up. The
            // control keeps a pointer to the flag, which has to outlive the calls that use it.
            std::atomic<bool> exportStop { true };
            quorvane::OpenControl control;
            control.stopAlsoWhen = &exportStop;
            const auto stopped = quorvane::openAudioFile (formats, file, check, &control);

            // Only Ogg Vorbis's quick check decodes nothing (it reads the last page): nothing to stop.
            if (format != Format::ogg || check == quorvane::StreamCheck::full)
            {
                EXPECT_EQ (stopped.reader, nullptr);
                EXPECT_EQ (stopped.failure, juce::String (quorvane::stoppedReading));
            }

            // The same control is used again with the flag down. Getting a reader now shows that
            // an earlier stop does not stick to the control or to the file.
            exportStop = false;
            const auto opened = quorvane::openAudioFile (formats, file, check, &control);
            EXPECT_NE (opened.reader, nullptr) << opened.failure;
        }
    }
}

namespace
{
    /** Reads a file and, once past a given byte, asks the stop: a cancel arriving mid-check. */
    struct StoppingStream final : public juce::InputStream
    {
        StoppingStream (const juce::File& file, juce::int64 stopAfter, std::atomic<bool>& stopFlag)
            : in (file), after (stopAfter), stop (stopFlag) {}

        juce::int64 getTotalLength() override             { return in.getTotalLength(); }
        bool isExhausted() override                        { return in.isExhausted(); }
        juce::int64 getPosition() override                 { return in.getPosition(); }
        bool setPosition (juce::int64 position) override   { return in.setPosition (position); }

        int read (void* destination, int bytes) override
        {
            // Hands over at most 4096 bytes a call, however many are asked for. One large read
            // could otherwise run from before the chosen byte to the end of the file, and the stop
            // would come too late to interrupt anything.
            const auto got = in.read (destination, juce::jmin (bytes, 4096));

            // Looks at the position after the read, so a seek beyond the chosen byte raises the
            // flag at the next read. The bytes just read are still returned: the stream itself
            // reports no error, and it is up to the decoder to notice the flag.
            if (in.getPosition() > after)
                stop = true;

            return got;
        }

        juce::FileInputStream in;
        juce::int64 after;
        std::atomic<bool>& stop;
    };
}

// The decoder aborted from inside its read callback, in the whole decode and in the seek of the
// quick check, tells a stop, not damage or a cut, and a second check of the same file still passes.
TEST (BackgroundExport, AStopMidwayThroughAFlacCheckIsToldAsAStop)
{
    TempFolder folder;
    const auto file = folder.file ("long.flac");
    const auto problem = quorvane::fixtures::writeAudioFile (quorvane::fixtures::Format::flac, file, 2, 10 * 48000, 48000.0, 16);
    ASSERT_TRUE (problem.isEmpty()) << problem;

    for (const bool inFull : { true, false })
    {
        SCOPED_TRACE (inFull ? "in full" : "quickly");
        std::atomic<bool> stop { false };
        quorvane::OpenControl control;
        control.stopAlsoWhen = &stop;

        // The flag starts down and goes up once a read ends past half the file's size. For a file
        // of 600000 bytes read straight through, that is at most 4096 bytes after byte 300000.
        StoppingStream stopping (file, file.getSize() / 2, stop);
        EXPECT_EQ (quorvane::checkFlacStream (stopping, inFull, &control), juce::String (quorvane::stoppedReading));
        // Shows that the reading did pass the halfway byte, so the stop told above came from the
        // stream and not from a flag that was up at the start.
        EXPECT_TRUE (stop.load());

        // The flag is still up from the round above, so a fresh, ordinary stream is stopped as
        // well.
        juce::FileInputStream whole (file);
        EXPECT_EQ (quorvane::checkFlacStream (whole, inFull, &control), juce::String (quorvane::stoppedReading));
        stop = false;
        // The stopped check may have left the stream anywhere, so it is rewound before the same
        // stream is checked again. An empty message means that nothing was found wrong.
        whole.setPosition (0);
        EXPECT_TRUE (quorvane::checkFlacStream (whole, inFull, &control).isEmpty());
    }
}

// An export stopped while its compressed source is checked says it was cancelled and writes nothing.
TEST (BackgroundExport, AnExportStoppedDuringTheCheckOfItsSourceIsCancelledAndLeavesNothing)
{
    using quorvane::fixtures::Format;
    TempFolder folder;
    auto processor = makeStandaloneProcessor();

    for (const auto format : { Format::flac, Format::ogg, Format::opus, Format::m4a })
    {
        const auto source = folder.file ("take." + quorvane::fixtures::extensionOf (format));
        SCOPED_TRACE (source.getFileName());
        const auto problem = quorvane::fixtures::writeAudioFile (format, source, 2, 48000, 48000.0, 16);
        ASSERT_TRUE (problem.isEmpty()) << problem;
        // Sources of earlier rounds stay in the folder, so the list is taken anew for each format.
        const auto namesBefore = folder.names();

        // Up before the export begins, so the stop is already waiting when the source is checked.
        // The options hold its address, and the flag has to live until exportFile returns.
        std::atomic<bool> stop { true };
        auto options = settings (24, 48000.0);
        options.stopRequested = &stop;
        const auto result = processor->exportFile (source, folder.file ("take_cleaned.wav"), options);
        EXPECT_EQ (result.getErrorMessage(), juce::String (quorvane::ExportRenderer::stoppedMessage));
        EXPECT_EQ (folder.names(), namesBefore);
    }
}

// A stop only answers for a check it cut off: what was already found wrong with the source is told.
TEST (BackgroundExport, ARefusalOfTheSourceIsToldEvenWithAStopAsked)
{
    TempFolder folder;
    auto processor = makeStandaloneProcessor();

    const auto cut = folder.file ("cut.wav");
    writeWav (cut, randomSignal (2, 20000, 3), 44100.0, 16);
    // Cuts the file but leaves its header as written, so the header promises more than is there.
    // Two channels of 20000 samples at 16 bits take 80000 bytes, and 40000 bytes hold less than
    // half of them.
    std::filesystem::resize_file (cut.getFullPathName().toStdString(), 40000);

    const auto text = folder.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all, only words in a file that claims to be a WAV"));

    // A refusal is compared by its beginning. For the text file just the common opening words are
    // fixed, which leaves the exact reason open.
    struct Case { juce::File source; const char* failureStart; };
    const Case cases[] { { cut, "The source file is cut short" }, { text, "The source file" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source.getFileName());
        std::atomic<bool> stop { true };
        auto options = settings (24, 44100.0);
        options.stopRequested = &stop;

        const auto result = processor->exportFile (c.source, folder.file ("out.wav"), options);
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.failureStart)) << result.getErrorMessage();
        EXPECT_NE (result.getErrorMessage(), juce::String (quorvane::ExportRenderer::stoppedMessage));
        EXPECT_FALSE (folder.file ("out.wav").exists());
    }
}

// Deletes the source between loading and exporting. The export must then fail with its own message
// and not count as cancelled, and the empty folder shows that no destination was begun.
TEST (BackgroundExport, FailuresAreToldAsTheWindowsExportTellsThem)
{
    TempFolder folder;
    auto processor = makeStandaloneProcessor();
    const auto gone = folder.file ("gone.wav");
    writeWav (gone, randomSignal (2, 4410, 9), 44100.0, 24);
    ASSERT_TRUE (processor->loadAudioFile (gone).wasOk());
    ASSERT_TRUE (gone.deleteFile());

    const auto job = processor->startExport (folder.file ("gone_cleaned.wav"), settings (24, 44100.0));
    ASSERT_TRUE (finishes (*job));
    EXPECT_EQ (job->getResult().getErrorMessage(), "The source file does not exist.");
    EXPECT_FALSE (job->wasCancelled());
    EXPECT_EQ (folder.names(), juce::StringArray());
}

// Covers both ends of an export: a stop asked before it starts, and one asked when all pieces are
// done but the file has not yet been moved into place. Even that late stop must win.
TEST (BackgroundExport, AStopAskedBeforeTheFileIsMovedIntoPlaceLeavesTheDestinationAsItWas)
{
    TempFolder folder;
    const auto source = folder.file ("keys.wav");
    writeWav (source, randomSignal (2, 50000, 4), 44100.0, 16);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);

    // Each case: the fraction done at which the stop arrives, and what stood at the destination.
    struct Case { const char* name; double stopAt; const char* previousContent; };
    const Case cases[] { { "before the start, into a new file", -1.0, nullptr },
                         { "before the start, over an earlier file", -1.0, "earlier bytes" },
                         { "on the last piece, into a new file", 1.0, nullptr },
                         { "on the last piece, over an earlier file", 1.0, "earlier bytes" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto destination = folder.file ("keys_cleaned.wav");
        destination.deleteFile();

        if (c.previousContent != nullptr)
        {
            ASSERT_TRUE (destination.replaceWithText (c.previousContent));
        }

        const auto namesBefore = folder.names();

        // A negative stopAt means the flag is up from the start. With stopAt at 1.0 it starts
        // down, and the callback raises it at the report of the fraction 1.0, not before.
        std::atomic<bool> stop { c.stopAt < 0.0 };
        auto options = settings (24, 44100.0);
        options.chunkSize = 4096;
        options.stopRequested = &stop;
        options.onProgress = [&] (double fraction)
        {
            if (fraction >= c.stopAt)
                stop = true;
        };

        const auto result = processor->exportFile (source, destination, options);
        EXPECT_EQ (result.getErrorMessage(), juce::String (quorvane::ExportRenderer::stoppedMessage));
        EXPECT_EQ (folder.names(), namesBefore);

        if (c.previousContent != nullptr)
            EXPECT_EQ (destination.loadFileAsString(), c.previousContent);
        else
            EXPECT_FALSE (destination.exists());
    }
}

TEST (BackgroundExport, TheSourceRateIsKeptOrItsRefusalNamesTheRate)
{
    TempFolder folder;

    // Each case: the source's rate, the format, and the words a refusal must hold (none: written).
    struct Case { double rate; bool flac; const char* refusal; };
    // A refusal depends on more than the size of the rate. As FLAC, 384000 Hz is written while the
    // lower 100001 Hz is refused, and 705600 Hz is refused as FLAC but written as WAV.
    const Case cases[] { { 8000.0, false, nullptr },
                         { 8000.0, true, nullptr },
                         { 384000.0, false, nullptr },
                         { 384000.0, true, nullptr },
                         { 705600.0, false, nullptr },
                         { 705600.0, true, "705600 Hz" },
                         { 100001.0, true, "100001 Hz" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.flac ? " FLAC" : " WAV"));
        const auto source = folder.file ("take.wav");
        writeWav (source, randomSignal (2, 4000, 6), c.rate, 24);

        auto processor = makeStandaloneProcessor();
        processor->loadAudioFile (source);

        const auto destination = folder.file (c.flac ? "take_cleaned.flac" : "take_cleaned.wav");
        // Passes 44100 Hz together with keepSourceRate. None of the cases has that rate, so a file
        // written at it would fail the comparison with the source's rate below.
        const auto job = processor->startExport (destination, settings (24, 44100.0, true, c.flac));
        ASSERT_TRUE (finishes (*job));

        if (c.refusal == nullptr)
        {
            ASSERT_TRUE (job->getResult().wasOk()) << job->getResult().getErrorMessage();
            const auto written = decode (destination);
            ASSERT_TRUE (written.opened);
            EXPECT_EQ (written.sampleRate, c.rate);
            // Removed so that both branches end with the same check: only the source may be left,
            // whether the export was written or refused.
            destination.deleteFile();
        }
        else
        {
            EXPECT_TRUE (job->getResult().getErrorMessage().contains (c.refusal)) << job->getResult().getErrorMessage();
            // The refusal has to blame the rate and must not mention the channels, which are not
            // the reason here.
            EXPECT_FALSE (job->getResult().getErrorMessage().contains ("channels"));
        }

        EXPECT_EQ (folder.names(), juce::StringArray { "take.wav" });
    }
}

TEST (BackgroundExport, TheProposedNameOfASourceWithALongNameCanBeWritten)
{
    TempFolder folder;
    const auto eAcute = juce::String::fromUTF8 ("\xc3\xa9");

    // Each case: the source's name without its extension. The bytes, not the characters, are
    // what a file name is limited in.
    struct Case { const char* name; juce::String base; };
    // The suffix "_cleaned.wav" adds 12 bytes. With 238 letters the name takes 250 bytes and fits,
    // with little room for a longer temporary name. With 250 letters it would take 262, so 243 are
    // kept, making 255. The 125 accented letters take 250 bytes: 121 are kept, making 254, since
    // 122 would make 256. Counted in characters, that last name would have seemed to fit.
    const Case cases[] { { "short, with odd characters", "lead vox (take 2) & *?[x]" },
                         { "fits, its temporary would not", juce::String::repeatedString ("a", 238) },
                         { "too long once named _cleaned", juce::String::repeatedString ("b", 250) },
                         { "two bytes a character", juce::String::repeatedString (eAcute, 125) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder.file (c.base + ".wav");
        ASSERT_TRUE (source.getFileName().getNumBytesAsUTF8() <= 255);
        writeWav (source, randomSignal (2, 3000, 2), 44100.0, 16);

        const auto proposedName = quorvane::cleanedFileName (source, false);
        EXPECT_LE (proposedName.getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE (proposedName.endsWith ("_cleaned.wav"));
        // Dropping the 12 characters of "_cleaned.wav" leaves the kept part, which must be an
        // unaltered beginning of the source's name.
        EXPECT_TRUE (c.base.startsWith (proposedName.dropLastCharacters (12)));

        // Cut no more than it must be.
        const auto kept = proposedName.length() - 12;
        // Either the whole name was kept, or one more character would have passed 255 bytes. With
        // 243 of the 250 letters kept, a 244th would give 256.
        EXPECT_TRUE (kept == c.base.length()
                     || (c.base.substring (0, kept + 1) + "_cleaned.wav").getNumBytesAsUTF8() > 255);

        auto processor = makeStandaloneProcessor();
        processor->loadAudioFile (source);
        const auto job = processor->startExport (source.getSiblingFile (proposedName), settings (24, 44100.0));
        ASSERT_TRUE (finishes (*job));
        EXPECT_TRUE (job->getResult().wasOk()) << job->getResult().getErrorMessage();
        // Sorted because the order changes from case to case: "." comes before "_", so the source
        // is first when its name is kept whole, but "_" comes before "b", so the cut name is first
        // in the third case.
        juce::StringArray expectedNames { source.getFileName(), proposedName };
        expectedNames.sort (false);
        EXPECT_EQ (folder.names(), expectedNames);

        // Both files go, so the next round's list holds just its own two names.
        source.deleteFile();
        source.getSiblingFile (proposedName).deleteFile();
    }
}
