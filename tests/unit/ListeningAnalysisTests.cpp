// How much the plug-in's listening takes in, whatever it is asked for and however long the music
// plays: the analysis keeps figures for every hop it hears, so what it hears must stay bounded.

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
