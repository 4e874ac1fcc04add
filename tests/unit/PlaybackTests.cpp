#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "ReferenceChain.h"
#include "TestHelpers.h"
#include "engine/input/RegularFile.h"

using namespace quorvane::test;

namespace
{
    constexpr int blockSize = 512;

    /** A standalone processor playing on a device of the given rate, and the blocks it gives. */
    struct Player
    {
        // The processor is prepared here, so a test can load a file and ask for blocks at once.
        // The default rate is that of most test files, which then play without rate conversion.
        explicit Player (double deviceRate = 44100.0)
            : processor (makeStandaloneProcessor())
        {
            processor->prepareToPlay (deviceRate, blockSize);
        }

        // The pointer is null when a test has already destroyed the processor itself, as the
        // end-of-file test does.
        ~Player()
        {
            if (processor != nullptr)
                processor->releaseResources();
        }

        /** One device block; the device's input is noise, which must never be heard. Blocks
            come as fast as the test asks for them, not at a device's pace, so each first waits
            for the read-ahead as a device's pace would let it fill; twice the block covers
            what the rate converter takes in. */
        juce::AudioBuffer<float> nextBlock (int numSamples = blockSize)
        {
            // The wait applies only while playing. From a 44.1 kHz file to a 48 kHz device, a
            // block of 512 takes in about 470 file samples, well inside the 1024 waited for.
            if (processor->transportSource.isPlaying())
                processor->waitForReadAhead (2 * numSamples, 10000);

            // processBlock works in place, so this noise would remain in the returned block if the
            // processor failed to overwrite it. The seed moves on so that each block's noise
            // differs.
            auto block = randomSignal (2, numSamples, ++seed, 0.7f);
            juce::MidiBuffer midi;
            processor->processBlock (block, midi);
            return block;
        }

        /** Everything played until the transport stops by itself, block by block. */
        juce::AudioBuffer<float> playToEnd (int maxBlocks = 1000)
        {
            juce::AudioBuffer<float> all (2, 0);

            // The cap ends the loop if the transport never stops: 1000 blocks are 512000 samples,
            // about 11.6 s at 44.1 kHz. A caller that relies on the end having been reached must
            // check isPlaying afterwards.
            for (int b = 0; b < maxBlocks && processor->transportSource.isPlaying(); ++b)
            {
                const auto block = nextBlock();
                const auto start = all.getNumSamples();
                // The last argument keeps the blocks gathered so far. The length grows by whole
                // blocks, so the result usually ends with some silence after the file's last
                // sample.
                all.setSize (2, start + blockSize, true);

                for (int c = 0; c < 2; ++c)
                    all.copyFrom (c, start, block, c, 0, blockSize);
            }

            return all;
        }

        std::unique_ptr<QuorvaneAudioProcessor> processor;
        unsigned seed = 100;
    };

    ::testing::AssertionResult holdsFrom (const juce::AudioBuffer<float>& played, int playedStart,
                                          const juce::AudioBuffer<float>& file, int fileStart, int count)
    {
        for (int c = 0; c < played.getNumChannels(); ++c)
        {
            // A mono file is expected in both output channels: for played channel 1 and a
            // one-channel file, this picks file channel 0.
            const int fileChannel = juce::jmin (c, file.getNumChannels() - 1);

            // The match is exact, with no tolerance. The caller must see to it that both buffers
            // hold count samples from their start positions.
            for (int i = 0; i < count; ++i)
                if (played.getSample (c, playedStart + i) != file.getSample (fileChannel, fileStart + i))
                    return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": played "
                                                         << played.getSample (c, playedStart + i) << ", file holds "
                                                         << file.getSample (fileChannel, fileStart + i);
        }

        return ::testing::AssertionSuccess();
    }

    bool isSilent (const juce::AudioBuffer<float>& block)
    {
        return block.getMagnitude (0, block.getNumSamples()) == 0.0f;
    }
}

TEST (Playback, LoadPlaysFromTheFirstSampleThroughTheChainAndKeysTheWaveformByTheFile)
{
    TempFolder folder;
    const auto file = folder.file ("stem.wav");
    const auto samples = randomSignal (2, 3000, 1);
    writeWav (file, samples, 44100.0);

    // Declared after the folder, the player is destroyed first, so the processor goes before the
    // folder's destructor runs.
    Player player;
    EXPECT_TRUE (isSilent (player.nextBlock())) << "nothing loaded: silence, whatever the device gives";

    EXPECT_TRUE (player.processor->loadAudioFile (file).wasOk());
    EXPECT_EQ (player.processor->loadedFile, file);
    EXPECT_TRUE (player.processor->transportSource.isPlaying());
    EXPECT_EQ (player.processor->thumbnail.getHashCode(), quorvane::fileVersionKey (file)) << "the waveform key follows the file";

    // The expected block is the file's first 512 samples run through the reference chain with
    // default amounts. The processor must therefore start from those same amounts and from a fresh
    // state.
    auto expected = samples;
    expected.setSize (2, blockSize, true);
    referenceRepairChain (expected.getArrayOfWritePointers(), 2, blockSize, quorvane::RepairAmounts {});
    EXPECT_TRUE (sameBits (expected, player.nextBlock()));

    player.processor->isBypassed = true;
    // The block before took samples 0 to 511, so this one starts at 512. Bypassing must not
    // disturb the reading position.
    EXPECT_TRUE (holdsFrom (player.nextBlock(), 0, samples, blockSize, blockSize)) << "bypassed: the file as decoded";

    player.processor->transportSource.stop();
    EXPECT_TRUE (isSilent (player.nextBlock())) << "stopped: silence even when bypassed";
}

TEST (Playback, LoadingAnotherFileSwitchesAtOnceAndAFailedLoadKeepsPlaying)
{
    TempFolder folder;
    const auto first = folder.file ("first.wav");
    const auto second = folder.file ("second.flac");
    const auto broken = folder.file ("broken.wav");
    const auto firstSamples = randomSignal (2, 20000, 2, 0.45f, true);
    const auto secondSamples = randomSignal (1, 20000, 3, 0.45f, true);
    writeWav (first, firstSamples, 44100.0, 16);
    juce::FlacAudioFormat flac;
    writeAudioFile (second, flac, secondSamples, 44100.0, 16);
    // The text begins with a WAV file's first four letters, so a check of those letters alone
    // would not refuse it.
    broken.replaceWithText ("RIFF but nothing a WAV reader could open");

    Player player;
    player.processor->isBypassed = true;
    player.processor->loadAudioFile (first);
    // Two blocks bring the first file to sample 1024, so a position carried over to the second
    // file would show up as a wrong start.
    player.nextBlock();
    player.nextBlock();

    player.processor->loadAudioFile (second);
    EXPECT_TRUE (player.processor->transportSource.isPlaying());
    EXPECT_TRUE (holdsFrom (player.nextBlock(), 0, secondSamples, 0, blockSize))
        << "a mono file starts from its first sample, in both channels";

    // A refused file changes nothing, so the export still reads the file that plays.
    const auto refused = player.processor->loadAudioFile (broken);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().isNotEmpty());
    EXPECT_EQ (player.processor->loadedFile, second);
    EXPECT_TRUE (player.processor->transportSource.isPlaying());
    EXPECT_EQ (player.processor->thumbnail.getHashCode(), quorvane::fileVersionKey (second));
    // One block of the second file was played before the refused load, so playback must go on at
    // sample 512, neither restarted nor skipped ahead.
    EXPECT_TRUE (holdsFrom (player.nextBlock(), 0, secondSamples, blockSize, blockSize))
        << "the previous file plays on where it was";
}

// The file's 1300 samples fill two blocks and 276 samples of a third, so the end falls inside a
// block and the rest of that block must be silent.
TEST (Playback, EndOfFileStopsAndStartingAgainAtTheEndStopsWithinOneBlock)
{
    TempFolder folder;
    const auto file = folder.file ("short.wav");
    const auto samples = randomSignal (2, 1300, 4);
    writeWav (file, samples, 44100.0);

    Player player;
    player.processor->isBypassed = true;
    player.processor->loadAudioFile (file);

    const auto played = player.playToEnd();
    // playToEnd also returns when its block limit runs out, so this confirms that the transport
    // really stopped before the length is judged.
    ASSERT_FALSE (player.processor->transportSource.isPlaying());
    // The limit is 2324 samples. As whole blocks are gathered, that allows four at most, one more
    // than the file needs.
    EXPECT_LE (played.getNumSamples(), 1300 + 2 * blockSize);
    EXPECT_TRUE (holdsFrom (played, 0, samples, 0, 1300));
    EXPECT_EQ (played.getMagnitude (1300, played.getNumSamples() - 1300), 0.0f) << "nothing after the end";
    EXPECT_TRUE (isSilent (player.nextBlock()));

    // The position is still at the end of the file, so there is nothing left to play and a single
    // block must be enough to stop the transport again.
    player.processor->transportSource.start();
    player.nextBlock();
    EXPECT_FALSE (player.processor->transportSource.isPlaying());

    // Destroyed while its file is loaded and the transport holds the reader source: the
    // transport must let go of it first.
    player.processor->transportSource.start();
    // Rewound before another block is asked for, because a block at the end of the file would stop
    // the transport, and the processor is to be destroyed while playing.
    player.processor->transportSource.setPosition (0.0);
    player.nextBlock();
    player.processor.reset();
}

TEST (Playback, LoopingPlaysTheFileRoundAndRoundAndKeepsForTheNextFile)
{
    TempFolder folder;
    const auto file = folder.file ("short.wav");
    const auto samples = randomSignal (2, 1300, 5);
    writeWav (file, samples, 44100.0);

    Player player;
    player.processor->isBypassed = true;
    player.processor->setLooping (true);
    player.processor->loadAudioFile (file);

    // Three times the file and more: it runs from its end straight into its start.
    const auto played = player.playToEnd (9);
    EXPECT_TRUE (player.processor->transportSource.isPlaying()) << "a looping file does not stop";
    ASSERT_EQ (played.getNumSamples(), 9 * blockSize);

    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE (holdsFrom (played, round * 1300, samples, 0, 1300)) << "round " << round;

    EXPECT_LT (player.processor->transportSource.getCurrentPosition(), 1300.0 / 44100.0) << "the position wraps";

    // Switched off, it plays to the end and stops.
    player.processor->setLooping (false);
    player.playToEnd();
    EXPECT_FALSE (player.processor->transportSource.isPlaying());

    // Kept for the next file loaded.
    player.processor->setLooping (true);
    player.processor->loadAudioFile (file);
    player.playToEnd (6);
    EXPECT_TRUE (player.processor->transportSource.isPlaying());
}

namespace
{
    /** A model of looping playback, a sample at a time: on by one, and from the range's end to
        its start. */
    juce::int64 stepRound (juce::int64 position, juce::int64 start, juce::int64 end, int steps = 1)
    {
        for (int i = 0; i < steps; ++i)
            if (++position == end)
                position = start;

        return position;
    }

    /** The transport shows the read-ahead's position, which the rate converter runs ahead of
        what has played by a few samples. */
    ::testing::AssertionResult showsAbout (juce::int64 shown, juce::int64 played, juce::int64 start, juce::int64 end)
    {
        for (int ahead = 0; ahead <= 8; ++ahead)
            if (shown == stepRound (played, start, end, ahead))
                return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "shows " << shown << " where " << played << " plays next";
    }
}

TEST (Playback, ALoopRangeGoesRoundFromItsLastSampleStraightToItsFirst)
{
    TempFolder folder;
    const auto file = folder.file ("ranged.wav");
    const int fileLength = 20000;
    const auto samples = randomSignal (2, fileLength, 13);
    writeWav (file, samples, 44100.0);

    // seekFirst: where playback is when the range is set (else it is set, then the seek made);
    // playback then goes on from a sample between fromLow and fromHigh.
    struct Case { const char* what; juce::int64 start, end; std::optional<juce::int64> seekFirst; juce::int64 fromLow, fromHigh; };
    const Case cases[] {
        { "from inside the range",              3000,  4000, std::nullopt, 3500, 3500 },
        { "from before it, running into it",    2500,  3100, std::nullopt, 2000, 2000 },
        { "a range that ends with the file",   19000, 20000, std::nullopt, 19500, 19500 },
        { "shorter than a block: many wraps",   5000,  5100, std::nullopt, 5000, 5000 },
        { "a single sample, over and over",     5000,  5001, std::nullopt, 5000, 5000 },
        { "the file's last sample alone",      19999, 20000, std::nullopt, 19999, 19999 },
        { "set while playing past its end",     3000,  4000, 10000,        3000, 3000 },
        { "set while playing ahead of it",      7000,  7300, 6000,         6512, 6520 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Player player;
        player.processor->isBypassed = true;
        player.processor->setLooping (true);
        ASSERT_TRUE (player.processor->loadAudioFile (file).wasOk());
        auto& transport = player.processor->transportSource;
        player.nextBlock();

        if (c.seekFirst.has_value())
        {
            transport.setNextReadPosition (*c.seekFirst);
            player.nextBlock();
            player.processor->setLoopRange ({ c.start, c.end });
        }
        else
        {
            player.processor->setLoopRange ({ c.start, c.end });
            transport.setNextReadPosition (c.fromLow);
        }

        ASSERT_EQ (player.processor->getLoopRange(), juce::Range<juce::int64> (c.start, c.end));
        auto expected = transport.getNextReadPosition();
        ASSERT_GE (expected, c.fromLow);
        ASSERT_LE (expected, c.fromHigh);

        for (int block = 0; block < 12; ++block)
        {
            const auto played = player.nextBlock();

            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_TRUE (holdsFrom (played, i, samples, (int) expected, 1)) << "block " << block << " sample " << i;
                expected = stepRound (expected, c.start, c.end);
            }

            // The position shown is where it plays, inside the range once it has got there.
            EXPECT_TRUE (showsAbout (transport.getNextReadPosition(), expected, c.start, c.end)) << "block " << block;
            EXPECT_TRUE (transport.isPlaying());
        }
    }
}

TEST (Playback, ALoopRangeIsClippedToTheFileLetGoWhereItPlaysAndClearedByANewFile)
{
    TempFolder folder;
    const auto file = folder.file ("ranged.wav");
    const int fileLength = 6000;
    const auto samples = randomSignal (2, fileLength, 17);
    writeWav (file, samples, 44100.0);

    Player player;
    player.processor->isBypassed = true;
    ASSERT_TRUE (player.processor->loadAudioFile (file).wasOk());
    auto& processor = *player.processor;
    auto& transport = processor.transportSource;

    struct Case { juce::int64 start, end, shownStart, shownEnd; };
    const Case clipped[] { { 5000, 9000, 5000, 6000 }, { -300, 200, 0, 200 }, { 7000, 8000, 0, 0 }, { 400, 400, 0, 0 } };

    for (const auto& c : clipped)
    {
        processor.setLoopRange ({ c.start, c.end });
        EXPECT_EQ (processor.getLoopRange(), juce::Range<juce::int64> (c.shownStart, c.shownEnd)) << c.start << " to " << c.end;
    }

    // Looping round a range, then the range cleared: playback goes on about where it was, past
    // the range's end, and round the whole file from the file's end.
    processor.setLoopRange ({ 1000, 1600 });
    processor.setLooping (true);
    transport.setNextReadPosition (1200);
    player.nextBlock();
    player.nextBlock();     // 1200 + 1024, once round the range: 1024 plays next
    const auto shown = transport.getNextReadPosition();
    ASSERT_TRUE (showsAbout (shown, 1024, 1000, 1600));

    processor.clearLoopRange();
    EXPECT_EQ (transport.getNextReadPosition(), shown);
    EXPECT_TRUE (transport.isPlaying());
    auto played = player.nextBlock();
    EXPECT_TRUE (holdsFrom (played, 0, samples, (int) shown, blockSize)) << "past 1600 without a wrap";

    transport.setNextReadPosition (fileLength - 100);
    played = player.nextBlock();
    EXPECT_TRUE (holdsFrom (played, 0, samples, fileLength - 100, 100));
    EXPECT_TRUE (holdsFrom (played, 100, samples, 0, blockSize - 100)) << "the whole file goes round";

    // Looping switched off inside a range: it plays on from there to the end and stops.
    processor.setLoopRange ({ 1000, 1600 });
    transport.setNextReadPosition (1500);
    played = player.nextBlock();     // 1500 + 512, once round: 1412 plays next
    EXPECT_TRUE (holdsFrom (played, 100, samples, 1000, blockSize - 100));
    const auto whereLetGo = transport.getNextReadPosition();
    ASSERT_TRUE (showsAbout (whereLetGo, 1412, 1000, 1600));
    processor.setLooping (false);
    EXPECT_EQ (transport.getNextReadPosition(), whereLetGo);

    played = player.playToEnd();
    const auto rest = (int) (fileLength - whereLetGo);
    ASSERT_GE (played.getNumSamples(), rest);
    EXPECT_TRUE (holdsFrom (played, 0, samples, (int) whereLetGo, rest));
    EXPECT_EQ (played.getMagnitude (rest, played.getNumSamples() - rest), 0.0f);
    EXPECT_FALSE (transport.isPlaying());

    // Switched on past the range's end, it starts where the range does.
    transport.setNextReadPosition (3000);
    processor.setLooping (true);
    EXPECT_EQ (transport.getNextReadPosition(), 1000);

    // A range is of the file it was drawn on.
    ASSERT_TRUE (processor.loadAudioFile (file).wasOk());
    EXPECT_TRUE (processor.getLoopRange().isEmpty());
}

TEST (Playback, ASeekIsTakenUpAtTheNextBlockAndShownAtOnce)
{
    TempFolder folder;
    const auto file = folder.file ("seek.wav");
    const auto samples = randomSignal (2, 44100, 9);
    writeWav (file, samples, 44100.0);

    Player player;
    player.processor->isBypassed = true;
    player.processor->loadAudioFile (file);
    auto& transport = player.processor->transportSource;

    // Each sample is the time multiplied by 44100, as 0.1 s gives 4410. The order goes back,
    // forward and back to the start, and the latest seek leaves room for the blocks played after
    // it.
    const struct { double seconds; int sample; } seeks[] = { { 0.5, 22050 }, { 0.1, 4410 }, { 0.9, 39690 }, { 0.0, 0 } };

    for (const auto& seek : seeks)
    {
        SCOPED_TRACE (seek.seconds);
        // A block is played first, so the seek interrupts a transport that is already running
        // somewhere else.
        player.nextBlock();

        // The waveform's cursor reads the position before the audio thread has played a sample.
        transport.setPosition (seek.seconds);
        // No block has run since the seek, so the new position must come from setPosition itself.
        EXPECT_EQ (transport.getNextReadPosition(), seek.sample);

        // Until the read-ahead holds it, playback goes on in silence rather than wait for it.
        ASSERT_TRUE (player.processor->waitForReadAhead (blockSize, 10000));
        const auto played = player.nextBlock();
        EXPECT_TRUE (holdsFrom (played, 0, samples, seek.sample, blockSize));
    }

    // A seek while stopped starts there.
    transport.stop();
    // 0.25 s is sample 11025. The position is set between stop and start, so start must not return
    // to the place where the transport stopped.
    transport.setPosition (0.25);
    transport.start();
    ASSERT_TRUE (player.processor->waitForReadAhead (blockSize, 10000));
    EXPECT_TRUE (holdsFrom (player.nextBlock(), 0, samples, 11025, blockSize));
}

TEST (Playback, A44100HzFileOnA48000HzDeviceKeepsItsSpeedAndPitch)
{
    TempFolder folder;
    const auto file = folder.file ("tone.wav");
    const int fileLength = 22050;
    writeWav (file, sineSignal (1, fileLength, 1000.0, 44100.0), 44100.0);

    Player player (48000.0);
    player.processor->isBypassed = true;
    player.processor->loadAudioFile (file);
    EXPECT_DOUBLE_EQ (player.processor->transportSource.getLengthInSeconds(), 0.5);

    const auto played = player.playToEnd();

    // Half a second at 48 kHz is 24000 samples; the transport stops within a block of the end.
    int lastSound = played.getNumSamples() - 1;

    // Walks back over the silent tail to the last sample that can be heard. A threshold is used
    // rather than exact zero because the converter may leave tiny values after the tone.
    while (lastSound > 0 && std::abs (played.getSample (0, lastSound)) < 1.0e-3f)
        --lastSound;

    // lastSound is an index, so one more gives the length. A file played without conversion would
    // end near 22050 and miss the 24000 by far.
    EXPECT_NEAR (lastSound + 1, 24000, 8);
    // Samples 1000 to 22999 are measured, which leaves out the converter's start and the end of
    // the tone. Unconverted playback would raise the pitch to about 1088 Hz.
    EXPECT_NEAR (measuredFrequency (played.getReadPointer (0, 1000), 22000, 48000.0), 1000.0, 2.0);
}

TEST (Playback, EveryFormatTheAppOffersOpens)
{
    TempFolder folder;
    const auto samples = randomSignal (2, 4000, 5, 0.45f, true);
    const auto tone = sineSignal (2, 22050, 440.0, 44100.0);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // The exact formats are lossless and must return the written samples. Ogg Vorbis is lossy, so
    // that case gets a tone and is checked for level alone.
    const struct { const char* name; juce::AudioFormat* format; int bits; bool exact; } cases[] = {
        { "a.wav", &wav, 16, true },
        { "b.wav", &wav, 24, true },
        { "c.wav", &wav, 32, true },
        { "d.aiff", &aiff, 16, true },
        { "e.flac", &flac, 24, true },
        { "f.ogg", &ogg, 16, false },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.file (c.name);
        writeAudioFile (file, *c.format, c.exact ? samples : tone, 44100.0, c.bits, c.exact ? 0 : 5);

        // A new processor for each format, so nothing left from the previous file can make a case
        // pass.
        Player player;
        player.processor->isBypassed = true;
        player.processor->loadAudioFile (file);
        ASSERT_TRUE (player.processor->transportSource.isPlaying()) << c.name;

        const auto block = player.nextBlock();

        if (c.exact)
            EXPECT_TRUE (holdsFrom (block, 0, samples, 0, blockSize)) << c.name;
        else
            EXPECT_GT (block.getRMSLevel (0, 0, blockSize), 0.1f) << c.name;
    }

    const auto mp3 = juce::File (QUORVANE_FIXTURE_DIR).getChildFile ("sine-440hz.mp3");
    ASSERT_TRUE (mp3.existsAsFile());

    Player player;
    player.processor->isBypassed = true;
    player.processor->loadAudioFile (mp3);
    ASSERT_TRUE (player.processor->transportSource.isPlaying());
    // The tolerance is wide because MP3 encoding may add padding at either end of the sound.
    EXPECT_NEAR (player.processor->transportSource.getLengthInSeconds(), 0.5, 0.1);

    const auto played = player.playToEnd();
    // The start is skipped for the same padding. The measurement ends at sample 16000, and even
    // the shortest length accepted above, 0.4 s, gives 17640.
    EXPECT_NEAR (measuredFrequency (played.getReadPointer (0, 4000), 12000, 44100.0), 440.0, 2.0);
}

TEST (Playback, PausingWhileTheDeviceRunsReturnsPromptlyAndReadsNothingMore)
{
    TempFolder folder;
    const auto file = folder.file ("long.wav");
    writeWav (file, randomSignal (2, 44100 * 4, 6), 44100.0);

    Player player;
    player.processor->loadAudioFile (file);
    player.nextBlock();

    // The transport's stop() waits for the audio thread to see it; if the silent path never lets
    // the transport see a block, the message thread hangs for a second on every pause.
    std::atomic<bool> running { true };
    // The thread calls nextBlock, which changes the player's seed and the processor's state
    // without a lock, so the test must not call it again until the thread has been joined.
    std::thread device ([&]
    {
        while (running)
        {
            player.nextBlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const auto started = std::chrono::steady_clock::now();
    player.processor->transportSource.stop();
    const auto waited = std::chrono::steady_clock::now() - started;

    // Gives a block that was under way when stop returned time to finish, so the position is read
    // once it has settled. The second sleep lets more silent blocks run, which must leave it
    // unchanged.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const auto stoppedAt = player.processor->transportSource.getNextReadPosition();
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    running = false;
    // The join comes before the checks. An ASSERT that failed earlier would return from the test
    // with the thread still joinable, and destroying such a thread ends the program.
    device.join();

    EXPECT_LT (waited, std::chrono::milliseconds (500));
    EXPECT_EQ (player.processor->transportSource.getNextReadPosition(), stoppedAt) << "silent blocks read nothing";
    EXPECT_TRUE (isSilent (player.nextBlock()));
}

TEST (Playback, AFileRewrittenAtTheSamePathShowsItsNewWaveform)
{
    TempFolder folder;
    const auto file = folder.file ("quorvane_cleaned.wav");

    // Polls for up to 2000 times 5 ms, 10 s in all, as the summary is built in the background. The
    // last call reports whether it was finished or the time ran out.
    auto summaryComplete = [] (QuorvaneAudioProcessor& p)
    {
        for (int i = 0; i < 2000 && ! p.thumbnail.isFullyLoaded(); ++i)
            juce::Thread::sleep (5);

        return p.thumbnail.isFullyLoaded();
    };

    Player player;
    auto& p = *player.processor;

    // A re-export writes the file again within the same second, under the same name; the first
    // summary is complete, and so kept in the cache, by then.
    const struct { int frames; unsigned seed; } versions[] = { { 22050, 1 }, { 88200, 2 }, { 44100, 3 } };

    for (const auto& version : versions)
    {
        SCOPED_TRACE (version.frames);
        writeWav (file, randomSignal (2, version.frames, version.seed), 44100.0);
        ASSERT_TRUE (p.loadAudioFile (file).wasOk());
        ASSERT_TRUE (summaryComplete (p));

        EXPECT_DOUBLE_EQ (p.thumbnail.getTotalLength(), p.transportSource.getLengthInSeconds())
            << "the waveform and the transport show different files, so a click seeks to the wrong place";
        EXPECT_DOUBLE_EQ (p.transportSource.getLengthInSeconds(), version.frames / 44100.0);
    }

    // Loaded again unchanged, the file's summary still comes from the cache.
    ASSERT_TRUE (p.loadAudioFile (file).wasOk());
    // Checked straight after the load and without the polling used above, so the summary has to be
    // there already rather than be built again.
    EXPECT_TRUE (p.thumbnail.isFullyLoaded());
    EXPECT_DOUBLE_EQ (p.thumbnail.getTotalLength(), 1.0);
}

TEST (Playback, PauseStopsAtOnceWhereItIsWithOrWithoutADeviceRunning)
{
    TempFolder folder;
    const auto file = folder.file ("pause.wav");
    const auto samples = randomSignal (2, 44100, 12);
    writeWav (file, samples, 44100.0);

    // With neverStarted the processor is not prepared and no block runs; with stopped it plays and
    // is then released; with running a thread goes on asking for blocks during the pause.
    enum class Device { neverStarted, stopped, running };

    for (const auto device : { Device::neverStarted, Device::stopped, Device::running })
    {
        SCOPED_TRACE ((int) device);
        auto p = makeStandaloneProcessor();
        p->isBypassed = true;

        if (device != Device::neverStarted)
            p->prepareToPlay (44100.0, blockSize);

        ASSERT_TRUE (p->loadAudioFile (file).wasOk());
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (2, blockSize);

        // These blocks do not wait for the read-ahead, so some may be silent and the position
        // reached is not known beforehand. The test therefore reads it from the transport instead
        // of assuming 10 blocks.
        for (int i = 0; device != Device::neverStarted && i < 10; ++i)
            p->processBlock (block, midi);

        if (device == Device::stopped)
            p->releaseResources();

        // A device that runs asks for its blocks on a thread of its own, in real time.
        std::atomic<bool> deviceRuns { device == Device::running };
        // The thread is created in all three cases, but its loop ends at once unless the device
        // runs, so the same join serves them all. It has its own buffers, as the outer block
        // belongs to the test's thread.
        std::thread deviceThread ([&]
        {
            juce::AudioBuffer<float> deviceBlock (2, blockSize);
            juce::MidiBuffer deviceMidi;

            while (deviceRuns)
            {
                p->processBlock (deviceBlock, deviceMidi);
                juce::Thread::sleep (5);
            }
        });

        // Used only in the stopped case, where no thread moves the position between this reading
        // and the pause.
        const auto position = p->transportSource.getCurrentPosition();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        p->pausePlayback();
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;

        deviceRuns = false;
        deviceThread.join();

        EXPECT_FALSE (p->transportSource.isPlaying());
        EXPECT_LT (tookMs, 500.0) << "the transport's stop waited for a block no device asked for";

        if (device == Device::stopped)
        {
            EXPECT_EQ (p->transportSource.getCurrentPosition(), position) << "paused where it was";

            // Preparing the processor again must keep both the loaded file and the paused
            // position, since neither is set again here.
            p->prepareToPlay (44100.0, blockSize);
            p->transportSource.start();
            ASSERT_TRUE (p->waitForReadAhead (blockSize, 10000));
            // The position in seconds is turned back into a sample by rounding, because the
            // product may fall just under a whole number and a plain cast would then land one
            // sample early.
            p->processBlock (block, midi);
            // From the position shown, which counts what the rate converter has taken in.
            EXPECT_TRUE (holdsFrom (block, 0, samples, (int) std::llround (position * 44100.0), blockSize)) << "resumed where it paused";
        }

        p->releaseResources();
    }
}
