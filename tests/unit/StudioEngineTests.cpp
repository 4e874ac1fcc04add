#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

namespace
{
    using Audio = std::vector<std::vector<float>>;

    struct Setting
    {
        RepairAmounts amounts;
        bool bypassed = false;
    };

    /** Runs a fresh engine over the audio in blocks of blockSize, asking settingFor (block index)
        for each block's amounts and bypass, as a host's automation arrives once per block. */
    template <typename SettingFor>
    Audio runScheduled (Audio audio, double rate, int blockSize, SettingFor&& settingFor)
    {
        StudioEngine engine;
        const auto channels = (int) audio.size();
        engine.prepare (rate, channels);
        std::vector<float*> pointers ((size_t) channels);
        const auto frames = (int) audio.front().size();

        for (int start = 0, block = 0; start < frames; start += blockSize, ++block)
        {
            for (int c = 0; c < channels; ++c)
                pointers[(size_t) c] = audio[(size_t) c].data() + start;
            const Setting setting = settingFor (block);
            engine.process (pointers.data(), channels, std::min (blockSize, frames - start), setting.amounts, setting.bypassed);
        }
        return audio;
    }

    /** A low sine in both channels, the right a little behind, so that every stage has
        something to act on and a step stands out against the sine's own slope. */
    Audio lowSine (int frames, double rate)
    {
        Audio audio (2, std::vector<float> ((size_t) frames));
        for (int i = 0; i < frames; ++i)
        {
            audio[0][(size_t) i] = (float) (0.5 * std::sin (2.0 * 3.14159265358979 * 110.0 * i / rate));
            audio[1][(size_t) i] = (float) (0.45 * std::sin (2.0 * 3.14159265358979 * 110.0 * (i - 12) / rate));
        }
        return audio;
    }

    /** The largest change from one sample to the next, in any channel, from sample `from` on. */
    float largestStep (const Audio& audio, size_t from)
    {
        float largest = 0.0f;
        for (const auto& channel : audio)
            for (size_t i = std::max<size_t> (from, 1); i < channel.size(); ++i)
                largest = std::max (largest, std::abs (channel[i] - channel[i - 1]));
        return largest;
    }

    RepairAmounts with (float RepairAmounts::* amount, float value)
    {
        auto amounts = allZero();
        amounts.*amount = value;
        return amounts;
    }
}

TEST (StudioEngine, AnAmountJumpingFromZeroToOneGlidesWithoutAStep)
{
    const double rate = 44100.0;
    const int frames = 48000, block = 512, jumpBlock = 40;
    const auto input = lowSine (frames, rate);

    struct Case { const char* name; float RepairAmounts::* amount; };
    for (const auto& c : { Case { "phase", &RepairAmounts::repairAmount }, Case { "transient", &RepairAmounts::transientRestore },
                           Case { "bleed", &RepairAmounts::bleedCleanup }, Case { "drift", &RepairAmounts::stereoMicroDrift },
                           Case { "air", &RepairAmounts::hfAirSynth }, Case { "tape", &RepairAmounts::tapeNonLinearity },
                           Case { "room", &RepairAmounts::roomCoupling } })
    {
        const auto off = runScheduled (input, rate, block, [&] (int) { return Setting { with (c.amount, 0.0f) }; });
        const auto on = runScheduled (input, rate, block, [&] (int) { return Setting { with (c.amount, 1.0f) }; });
        const auto jump = runScheduled (input, rate, block, [&] (int b) { return Setting { with (c.amount, b < jumpBlock ? 0.0f : 1.0f) }; });

        // Once the engine has filled, the jump's output moves no faster than either steady one
        // does: the amount glides, and no stage switches anything at once.
        const auto settled = (size_t) (8 * block);
        const auto steady = std::max (largestStep (off, settled), largestStep (on, settled));
        EXPECT_LT (largestStep (jump, settled), 1.05f * steady) << c.name;
    }
}

TEST (StudioEngine, SwitchingTheBypassBothWaysMakesNoClick)
{
    const double rate = 48000.0;
    const int frames = 48000, block = 256;
    const auto input = lowSine (frames, rate);

    const auto processed = runScheduled (input, rate, block, [] (int) { return Setting { allOne(), false }; });
    const auto bypassed = runScheduled (input, rate, block, [] (int) { return Setting { allOne(), true }; });
    const auto switched = runScheduled (input, rate, block, [] (int b) { return Setting { allOne(), b >= 60 && b < 120 }; });

    const auto settled = (size_t) (16 * block);
    const auto steady = std::max (largestStep (processed, settled), largestStep (bypassed, settled));
    EXPECT_LT (largestStep (switched, settled), 1.05f * steady);

    // Well inside the bypassed stretch it is the bypassed output, bit for bit.
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (switched[c].data() + 90 * block, bypassed[c].data() + 90 * block, sizeof (float) * 20 * block), 0);
}

TEST (StudioEngine, ResetGivesWhatAFreshEngineGives)
{
    const double rate = 44100.0;
    const auto before = material (2, 15000, rate);
    auto after = material (2, 20000, rate);
    std::reverse (after[1].begin(), after[1].end());

    for (const auto& amounts : { RepairAmounts {}, allOne() })
    {
        StudioEngine used;
        used.prepare (rate, 2);
        auto first = before;
        float* pointers[] = { first[0].data(), first[1].data() };
        used.process (pointers, 2, 15000, amounts, false);

        used.reset();
        auto second = after;
        for (int start = 0; start < 20000; start += 700)
        {
            float* block[] = { second[0].data() + start, second[1].data() + start };
            used.process (block, 2, std::min (700, 20000 - start), amounts, false);
        }

        EXPECT_TRUE (sameBits (second, runInBlocks (after, rate, { 20000 }, amounts)));
    }
}

// A host's pre-roll feeds silence before the audio: the hops start at the first sound, so the
// output is the one a render of the audio alone gives, shifted by the silence and nothing else.
TEST (StudioEngine, SilenceAheadOfTheAudioMovesNoHop)
{
    const double rate = 48000.0;
    const auto audio = material (2, 20000, rate);

    for (const auto& amounts : { RepairAmounts {}, allOne() })
    {
        const auto alone = runInBlocks (audio, rate, { 1024 }, amounts);

        // Leads that are no multiple of the hop, one that is, and one of several blocks.
        for (const auto lead : { 1, 183, 256, 5000 })
        {
            auto led = audio;
            for (auto& channel : led)
                channel.insert (channel.begin(), (size_t) lead, 0.0f);

            const auto output = runInBlocks (led, rate, { 1024 }, amounts);

            for (size_t c = 0; c < audio.size(); ++c)
            {
                for (size_t i = 0; i < (size_t) lead; ++i)
                    ASSERT_EQ (output[c][i], 0.0f) << "lead " << lead << ", channel " << c << " sample " << i;

                ASSERT_EQ (std::memcmp (output[c].data() + lead, alone[c].data(), alone[c].size() * sizeof (float)), 0)
                    << "lead " << lead << ", channel " << c;
            }
        }
    }
}

// The engine takes a sample that is no finite number as silence, and -0 is silence: a lead of
// them starts nothing, so the audio after it comes out as after a lead of zeros.
TEST (StudioEngine, ALeadOfNonFiniteOrNegativeZeroSamplesMovesNoHop)
{
    const double rate = 48000.0;
    const auto audio = material (2, 12000, rate);
    const int lead = 300;

    const auto led = [&] (float first)
    {
        auto result = audio;
        for (auto& channel : result)
            channel.insert (channel.begin(), (size_t) lead, 0.0f);
        // On one channel only, and at the lead's first and last samples.
        result[0][0] = first;
        result[0][(size_t) lead - 1] = first;
        return result;
    };

    const auto expected = runInBlocks (led (0.0f), rate, { 1024 }, allOne());

    for (const auto first : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f })
    {
        for (const auto& partition : { std::vector<int> { 1024 }, std::vector<int> { 1, 299, 64 } })
        {
            const auto output = runInBlocks (led (first), rate, partition, allOne());
            EXPECT_TRUE (sameBits (expected, output)) << "lead of " << first << ", first block " << partition.front();
        }
    }
}

TEST (StudioEngine, MonoAndSixChannelsKeepTheExactAndPartitionRules)
{
    const double rate = 44100.0;

    for (const auto channels : { 1, 6 })
    {
        const auto input = material (channels, 12000, rate);

        StudioEngine engine;
        engine.prepare (rate, channels);
        const auto latency = (size_t) engine.getLatencySamples();

        const auto still = runInBlocks (input, rate, { 333 }, allZero());
        for (size_t c = 0; c < input.size(); ++c)
            for (size_t i = latency; i < input[c].size(); ++i)
                ASSERT_EQ (std::memcmp (&still[c][i], &input[c][i - latency], sizeof (float)), 0) << channels << " " << c << " " << i;

        const auto reference = runInBlocks (input, rate, { 12000 }, allOne());
        EXPECT_TRUE (sameBits (runInBlocks (input, rate, { 1 }, allOne()), reference)) << channels;
        EXPECT_TRUE (sameBits (runInBlocks (input, rate, { 5, 4096, 17 }, allOne()), reference)) << channels;

        for (const auto& channel : reference)
            for (const auto v : channel)
                ASSERT_TRUE (std::isfinite (v)) << channels;

        // Every channel is processed: none comes out as its delayed input.
        for (size_t c = 0; c < reference.size(); ++c)
            EXPECT_NE (std::memcmp (reference[c].data() + latency, input[c].data(), sizeof (float) * (input[c].size() - latency)), 0) << channels << " " << c;
    }
}

TEST (StudioEngine, ASampleThatIsNoNumberIsHeardAsSilenceAndPoisonsNothing)
{
    // A host may hand over a NaN or an infinity (a faulty plug-in before this one), or a value
    // no audio reaches. The room's filters and the stages' long-term averages would keep such a
    // value for good; taken as silence, or at the largest level the engine takes, it passes.
    const double rate = 44100.0;
    const int frames = 3 * 44100, bad = 10000;
    const auto input = lowSine (frames, rate);

    struct Value { const char* name; float value; float heardAs; };
    const Value values[] = { { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f },
                             { "+inf", std::numeric_limits<float>::infinity(), 0.0f },
                             { "-inf", -std::numeric_limits<float>::infinity(), 0.0f },
                             { "largest float", std::numeric_limits<float>::max(), StudioEngine::largestInput },
                             { "-largest float", -std::numeric_limits<float>::max(), -StudioEngine::largestInput } };

    struct Stage { const char* name; float RepairAmounts::* amount; };
    const Stage stages[] = { { "phase", &RepairAmounts::repairAmount }, { "transient", &RepairAmounts::transientRestore },
                             { "bleed", &RepairAmounts::bleedCleanup }, { "drift", &RepairAmounts::stereoMicroDrift },
                             { "air", &RepairAmounts::hfAirSynth }, { "tape", &RepairAmounts::tapeNonLinearity },
                             { "room", &RepairAmounts::roomCoupling } };

    for (const auto& v : values)
        for (const auto& s : stages)
        {
            // The stage off while the value passes and on a second later: what it followed
            // meanwhile must not come back as NaN either.
            auto hostile = input;
            hostile[0][(size_t) bad] = v.value;
            auto heard = input;
            heard[0][(size_t) bad] = v.heardAs;

            auto setting = [&] (int block) { return Setting { with (s.amount, block * 512 < 44100 ? 0.0f : 1.0f) }; };
            const auto output = runScheduled (hostile, rate, 512, setting);

            for (const auto& channel : output)
                for (size_t i = 0; i < channel.size(); ++i)
                    ASSERT_TRUE (std::isfinite (channel[i])) << v.name << ", " << s.name << ", sample " << i;

            EXPECT_TRUE (sameBits (output, runScheduled (heard, rate, 512, setting))) << v.name << ", " << s.name;
        }
}
