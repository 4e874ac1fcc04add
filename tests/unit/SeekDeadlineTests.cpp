// The audio thread's deadline across a seek: a click far into a long compressed file must not
// make processBlock decode its way there, as the device waits for the block meanwhile.

#include <algorithm>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "AudioFixtures.h"
#include "TestHelpers.h"

using namespace quorvane::test;
using quorvane::fixtures::Format;

namespace
{
    constexpr double deviceRate = 44100.0;
    constexpr int blockSize = 256;

    /** A quarter of a block's duration: what a block may take and leave the rest of the period to
        the host and the other plug-ins. */
    constexpr double deadlineMs = 0.25 * 1000.0 * blockSize / deviceRate;

    /** The slowest of the blocks played, paced as a device plays them, for about half a second
        after a seek to the given fraction; and whether sound came back within that time. */
    struct SeekTiming
    {
        double worstMs = 0.0;
        bool soundCameBack = false;
    };

    SeekTiming seekAndPlay (QuorvaneAudioProcessor& p, double fraction)
    {
        auto& transport = p.transportSource;
        transport.setPosition (fraction * transport.getLengthInSeconds());

        SeekTiming timing;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const auto periodMs = 1000.0 * blockSize / deviceRate;
        auto due = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < (int) (500.0 / periodMs); ++i)
        {
            block.clear();
            const auto start = juce::Time::getMillisecondCounterHiRes();
            p.processBlock (block, midi);
            timing.worstMs = std::max (timing.worstMs, juce::Time::getMillisecondCounterHiRes() - start);
            timing.soundCameBack = timing.soundCameBack || block.getMagnitude (0, blockSize) > 0.0f;

            due += periodMs;
            const auto wait = due - juce::Time::getMillisecondCounterHiRes();

            if (wait > 0.0)
                juce::Thread::sleep ((int) wait);
        }

        return timing;
    }
}

TEST (SeekDeadline, NoBlockTakesMoreThanAQuarterOfItsDurationAfterASeek)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "a sanitizer's own cost says nothing about the deadline";

    // Three minutes: long enough that decoding the way to 90 % takes far beyond the deadline.
    constexpr int frames = (int) deviceRate * 180;

    const struct { Format format; int bits; } formats[] = {
        { Format::wav, 16 }, { Format::flac, 16 }, { Format::mp3, 16 }, { Format::m4a, 16 }, { Format::opus, 16 },
    };

    TempFolder folder;

    for (const auto& f : formats)
    {
        const auto extension = quorvane::fixtures::extensionOf (f.format);
        SCOPED_TRACE (extension);
        const auto file = folder.file ("long." + extension);
        const auto problem = quorvane::fixtures::writeAudioFile (f.format, file, 2, frames, deviceRate, f.bits);
        ASSERT_TRUE (problem.isEmpty()) << problem;

        auto p = makeStandaloneProcessor();
        p->isBypassed = false;
        p->prepareToPlay (deviceRate, blockSize);
        ASSERT_TRUE (p->loadAudioFile (file).wasOk());

        for (const auto fraction : { 0.1, 0.5, 0.9, 0.99 })
        {
            SCOPED_TRACE (fraction);

            // A busy machine can take the thread away in any one block; a block that decodes is
            // slow every time. So a seek passes when one of three tries keeps the deadline.
            juce::String tries;
            bool kept = false;

            for (int attempt = 0; attempt < 3 && ! kept; ++attempt)
            {
                const auto timing = seekAndPlay (*p, fraction);
                tries << juce::String (timing.worstMs, 3) << " ms ";
                EXPECT_TRUE (timing.soundCameBack) << "the read-ahead never caught up with the seek";
                kept = timing.worstMs <= deadlineMs;
            }

            EXPECT_TRUE (kept) << "slowest block of each try: " << tries << "; the deadline is " << deadlineMs << " ms";
        }

        p->releaseResources();
    }
}
