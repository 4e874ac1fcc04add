// How much the plug-in's listening takes in, whatever it is asked for and however long the music
// plays: the analysis keeps figures for every hop it hears, so what it hears must stay bounded.

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "engine/analysis/ListeningAnalysis.h"

using namespace quorvane::test;
using quorvane::analysis::ListeningAnalysis;

TEST (ListeningAnalysis, AnHourPlayedIsHeardForNoLongerThanTheLongestListening)
{
    const double rate = 48000.0;
    const int blockSize = 4096;
    const double roomInQueue = 0.5 * rate - blockSize;   // its half second, less the block to come
    const auto noise = randomSignal (2, blockSize, 41, 0.3f);
    const juce::int64 hour = (juce::int64) (3600.0 * rate);

    struct Case { const char* what; double asked; double heard; };
    const Case cases[] {
        { "the ten seconds Suggest asks for", 10.0, 10.0 },
        { "an hour asked for", 3600.0, ListeningAnalysis::longestListening },
        { "no end asked for", HUGE_VAL, ListeningAnalysis::longestListening },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ListeningAnalysis listening;
        listening.prepare (rate, 2);
        listening.start (c.asked);

        // An hour's worth of blocks, as a host plays them: the listening must end by itself
        // long before, and every block after its end is turned away.
        juce::int64 played = 0;
        juce::int64 playedWhenItEnded = -1;

        for (; played < hour; played += blockSize)
        {
            if (! listening.isListening())
            {
                if (playedWhenItEnded < 0)
                    playedWhenItEnded = played;
            }
            else
            {
                // Paced so that the queue has room for the block: what is heard is what was played.
                while (listening.isListening() && listening.getProgress() * std::ceil (c.heard * rate) + roomInQueue < (double) played)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            listening.push (noise.getArrayOfReadPointers(), 2, blockSize);
        }

        for (int i = 0; i < 500 && listening.isListening(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        ASSERT_FALSE (listening.isListening()) << "still listening after an hour";
        EXPECT_GE (playedWhenItEnded, 0) << "it ended only once the hour was over";
        EXPECT_LT (playedWhenItEnded, (juce::int64) ((c.heard + 5.0) * rate));
        EXPECT_EQ (listening.getProgress(), 1.0f);

        const auto findings = listening.takeFindings();
        ASSERT_TRUE (findings.has_value());
        EXPECT_EQ (findings->framesAnalysed, (juce::int64) std::ceil (c.heard * rate)) << "the findings are of exactly what was to be heard";
    }
}

TEST (ListeningAnalysis, AHostPreparingWhileSuggestIsClickedLeavesOneWorkingListening)
{
    // A host prepares on a thread of its own while the message thread starts, polls and cancels
    // a listening: both replace the worker, and neither may see the other's half made.
    ListeningAnalysis listening;
    listening.prepare (44100.0, 2);
    std::atomic<bool> done { false };

    std::thread host ([&]
    {
        for (int i = 0; i < 30; ++i)
            listening.prepare (i % 2 == 0 ? 48000.0 : 44100.0, 1 + i % 2);

        done = true;
    });

    for (int i = 0; ! done || i < 30; ++i)
    {
        listening.start (0.5);
        (void) listening.takeFindings();

        if (i % 3 == 0)
            listening.cancel();
    }

    host.join();

    // What is left is one listening that hears and finds as a fresh one does.
    listening.prepare (48000.0, 2);
    listening.start (0.5);
    const auto noise = randomSignal (2, 4800, 7, 0.3f);

    // A tenth of a second at a time, as it plays, so that the half-second queue has room.
    for (int i = 0; i < 500 && listening.isListening(); ++i)
    {
        listening.push (noise.getArrayOfReadPointers(), 2, noise.getNumSamples());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    const auto findings = listening.takeFindings();
    ASSERT_TRUE (findings.has_value());
    EXPECT_EQ (findings->framesAnalysed, 24000);
}
