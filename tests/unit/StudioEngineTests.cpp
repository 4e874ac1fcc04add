#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/studio/StudioEngine.h"

using quorvane::RepairAmounts;
using quorvane::studio::StudioEngine;

namespace
{
    RepairAmounts allZero() { return { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; }
    RepairAmounts allOne()  { return { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }; }

    // Music-like test material: a few partials with an envelope, different in each channel, and a
    // little deterministic noise.
    std::vector<std::vector<float>> material (int channels, int frames, double rate)
    {
        std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) frames));
        std::uint32_t seed = 12345;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto envelope = 0.5 + 0.5 * std::sin (2.0 * 3.14159265358979 * 1.7 * t);
            for (int c = 0; c < channels; ++c)
            {
                seed = seed * 1664525u + 1013904223u;
                const auto noise = ((double) (seed >> 8) / 16777216.0 - 0.5) * 0.02;
                audio[(size_t) c][(size_t) i] = (float) (envelope * (0.3 * std::sin (2.0 * 3.14159265358979 * (220.0 + 3 * c) * t)
                                                                     + 0.1 * std::sin (2.0 * 3.14159265358979 * 3520.0 * t)) + noise);
            }
        }
        return audio;
    }

    // Runs the engine over the audio in blocks whose sizes come from the list in turn.
    std::vector<std::vector<float>> runInBlocks (std::vector<std::vector<float>> audio, double rate,
                                                 const std::vector<int>& blockSizes,
                                                 const RepairAmounts& amounts, bool bypassed = false)
    {
        StudioEngine engine;
        const auto channels = (int) audio.size();
        engine.prepare (rate, channels);

        const auto frames = (int) audio.front().size();
        std::vector<float*> pointers ((size_t) channels);
        size_t next = 0;

        for (int start = 0; start < frames;)
        {
            const auto n = std::min (frames - start, blockSizes[next++ % blockSizes.size()]);
            for (int c = 0; c < channels; ++c)
                pointers[(size_t) c] = audio[(size_t) c].data() + start;
            engine.process (pointers.data(), channels, n, amounts, bypassed);
            start += n;
        }

        return audio;
    }

    bool sameBits (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t c = 0; c < a.size(); ++c)
            if (a[c].size() != b[c].size() || std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
                return false;
        return true;
    }
}

TEST (StudioEngine, LatencyFitsTheBudgetAtEveryRate)
{
    struct Case { double rate; int limit; };
    for (const auto& c : { Case { 44100.0, 2048 }, Case { 48000.0, 2048 }, Case { 22050.0, 1024 },
                           Case { 96000.0, 4096 }, Case { 192000.0, 8192 }, Case { 8000.0, 512 } })
    {
        StudioEngine engine;
        engine.prepare (c.rate, 2);
        EXPECT_GT (engine.getLatencySamples(), 0) << c.rate;
        EXPECT_LE (engine.getLatencySamples(), c.limit) << c.rate;
    }
}

TEST (StudioEngine, AllAmountsAtZeroGiveTheDelayedInputBitForBit)
{
    const double rate = 44100.0;
    const auto input = material (2, 20000, rate);
    const auto output = runInBlocks (input, rate, { 512 }, allZero());

    StudioEngine engine;
    engine.prepare (rate, 2);
    const auto latency = engine.getLatencySamples();

    for (size_t c = 0; c < input.size(); ++c)
        for (size_t i = 0; i < input[c].size(); ++i)
        {
            const auto expected = i < (size_t) latency ? 0.0f : input[c][i - (size_t) latency];
            ASSERT_EQ (std::memcmp (&output[c][i], &expected, sizeof (float)), 0) << "channel " << c << " sample " << i;
        }
}

TEST (StudioEngine, BypassedGivesTheDelayedInputBitForBit)
{
    const double rate = 48000.0;
    const auto input = material (2, 12000, rate);
    const auto output = runInBlocks (input, rate, { 300 }, allOne(), true);

    StudioEngine engine;
    engine.prepare (rate, 2);
    const auto latency = (size_t) engine.getLatencySamples();

    for (size_t c = 0; c < input.size(); ++c)
        for (size_t i = latency; i < input[c].size(); ++i)
            ASSERT_EQ (output[c][i], input[c][i - latency]) << "channel " << c << " sample " << i;
}

TEST (StudioEngine, AnyPartitionIntoBlocksGivesTheSameBits)
{
    const double rate = 44100.0;
    const auto input = material (2, 30000, rate);

    for (const auto& amounts : { RepairAmounts {}, allOne() })
    {
        const auto reference = runInBlocks (input, rate, { 30000 }, amounts);

        for (const auto& partition : std::vector<std::vector<int>> { { 1 }, { 64 }, { 511 }, { 4096 }, { 7, 1000, 64, 3, 2048, 511 } })
            EXPECT_TRUE (sameBits (runInBlocks (input, rate, partition, amounts), reference))
                << "first block size " << partition.front();
    }
}
