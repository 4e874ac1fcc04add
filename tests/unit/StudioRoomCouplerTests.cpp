/*
 * Feeds generated audio through a RoomCoupler one hop at a time and checks what the room adds.
 * Each test prepares a room for a StudioLayout, builds noise or an impulse, and passes both to
 * run, which works on its own copy so that the input stays available for comparison. Since the
 * latency is zero, output and input are compared at the same index, and their difference is the
 * room's share. The room object carries its tail from hop to hop, so hops must go in order, and a
 * measurement that needs a clean start prepares a new room.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/studio/RoomCoupler.h"

using quorvane::studio::Hop;
using quorvane::studio::RoomCoupler;
using quorvane::studio::StudioLayout;

namespace
{
    using Audio = std::vector<std::vector<float>>;

    /** Pink-like noise (white through three poles), the same in every run. */
    std::vector<float> pinkNoise (int frames, std::uint32_t seed)
    {
        std::vector<float> x ((size_t) frames);
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        for (auto& v : x)
        {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so a given seed yields the same
            // sequence on every platform.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits give 0 to 16777215, which maps to -1 up to just under 1; 8388608,
            // for instance, becomes 0.
            const auto white = (double) (seed >> 8) / 8388608.0 - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            v = (float) (0.1 * (b0 + b1 + b2 + white * 0.1848));
        }
        return x;
    }

    /** Runs a prepared room over the audio hop by hop, amount[i] for sample i; the audio's length
        must be whole hops. */
    Audio run (RoomCoupler& room, const StudioLayout& layout, Audio audio, const std::vector<float>& amount)
    {
        const auto hop = (size_t) layout.hopSize;
        std::vector<float*> pointers (audio.size());

        // A last stretch shorter than a hop would be skipped and come back dry, hence the
        // whole-hop lengths the callers work out.
        for (size_t start = 0; start + hop <= audio.front().size(); start += hop)
        {
            for (size_t c = 0; c < audio.size(); ++c)
                pointers[c] = audio[c].data() + start;
            Hop h;
            h.channels = pointers.data();
            h.numChannels = (int) audio.size();
            h.numSamples = (int) hop;
            h.amount = amount.data() + start;
            h.index = (std::int64_t) (start / hop);
            room.process (h);
        }
        return audio;
    }

    Audio run (RoomCoupler& room, const StudioLayout& layout, const Audio& audio, float amount)
    {
        return run (room, layout, audio, std::vector<float> (audio.front().size(), amount));
    }

    // Sum of squares over [from, to). An end past the signal is clamped to its length, and an
    // empty range gives 0.
    double energy (const std::vector<float>& x, size_t from, size_t to)
    {
        double e = 0.0;
        for (size_t i = from; i < std::min (to, x.size()); ++i)
            e += (double) x[i] * x[i];
        return e;
    }
}

TEST (StudioRoomCoupler, AtZeroTheInputPassesBitForBitEvenAfterTheRoomRan)
{
    const auto layout = StudioLayout::forRate (44100.0);
    RoomCoupler room;
    room.prepare (layout, 2);
    EXPECT_EQ (room.getLatencySamples(), 0);

    // The two odd samples lie in the stretch that is off, which starts at 2560. A negative zero
    // and a subnormal expose a path that adds zero or flushes small values, which an ordinary
    // float comparison could miss for the sign; hence memcmp.
    Audio input { pinkNoise (256 * 40, 1), pinkNoise (256 * 40, 2) };
    input[0][3000] = -0.0f;
    input[1][3001] = 1.0e-41f;

    // The room on for a while, then off: its tail must not ring into the hops that are off.
    std::vector<float> amount (input[0].size(), 0.0f);
    std::fill (amount.begin(), amount.begin() + 256 * 10, 1.0f);
    const auto out = run (room, layout, input, amount);

    for (size_t c = 0; c < 2; ++c)
    {
        // The hops that are on must differ from the input, or the check below would prove nothing
        // about a leftover tail.
        EXPECT_NE (std::memcmp (out[c].data(), input[c].data(), sizeof (float) * 256 * 10), 0);
        EXPECT_EQ (std::memcmp (out[c].data() + 256 * 10, input[c].data() + 256 * 10,
                                sizeof (float) * (input[c].size() - 256 * 10)), 0) << c;
    }
}

TEST (StudioRoomCoupler, AMonoSourceGetsTwoUncorrelatedRoomsTwelveDecibelsDown)
{
    for (const auto rate : { 44100.0, 96000.0 })
    {
        const auto layout = StudioLayout::forRate (rate);
        RoomCoupler room;
        room.prepare (layout, 2);

        // Integer division rounds down to whole hops: with a hop of 256 at 44.1 kHz, 132300
        // becomes 516 * 256 = 132096.
        const auto frames = (int) (3.0 * rate) / layout.hopSize * layout.hopSize;
        const auto mono = pinkNoise (frames, 7);
        const auto out = run (room, layout, Audio { mono, mono }, 1.0f);

        // The first half second is left out so that the room has built up before it is measured.
        const auto from = (size_t) (0.5 * rate);
        double left = 0.0, right = 0.0, both = 0.0, dry = 0.0;
        for (size_t i = from; i < mono.size(); ++i)
        {
            const double l = out[0][i] - mono[i], r = out[1][i] - mono[i];
            left += l * l;
            right += r * r;
            both += l * r;
            dry += (double) mono[i] * mono[i];
        }

        // Normalised correlation: 0 for unrelated signals, 1 for identical ones. The absolute
        // value also rejects a right side that is merely the left inverted.
        EXPECT_LT (std::abs (both / std::sqrt (left * right)), 0.15) << rate;
        EXPECT_NEAR (10.0 * std::log10 (left / dry), -12.0, 1.5) << rate;
        EXPECT_NEAR (10.0 * std::log10 (right / dry), -12.0, 1.5) << rate;
    }
}

TEST (StudioRoomCoupler, TheLevelGoesWithTheAmountSquared)
{
    const auto layout = StudioLayout::forRate (48000.0);
    const auto frames = 256 * 400;
    const Audio input { pinkNoise (frames, 3), pinkNoise (frames, 4) };

    auto wetEnergy = [&] (float amount)
    {
        // A new room for each amount, so no tail from an earlier run enters the measurement.
        RoomCoupler room;
        room.prepare (layout, 2);
        const auto out = run (room, layout, input, amount);
        double e = 0.0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 20000; i < out[c].size(); ++i)
                e += ((double) out[c][i] - input[c][i]) * ((double) out[c][i] - input[c][i]);
        return e;
    };

    const auto full = wetEnergy (1.0f);
    // Amplitude follows the amount squared: 0.5 gives 0.25, or -12.04 dB, and 0.2 gives 0.04, or
    // -27.96 dB.
    EXPECT_NEAR (10.0 * std::log10 (wetEnergy (0.5f) / full), -12.04, 0.1);
    EXPECT_NEAR (10.0 * std::log10 (wetEnergy (0.2f) / full), -27.96, 0.1);
}

TEST (StudioRoomCoupler, AnImpulseGivesAShortRoomThatDiesAway)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    RoomCoupler room;
    room.prepare (layout, 2);

    const auto frames = (size_t) (2.0 * rate) / (size_t) layout.hopSize * (size_t) layout.hopSize;
    Audio impulse (2, std::vector<float> (frames, 0.0f));
    impulse[0][0] = 1.0f;
    const auto out = run (room, layout, impulse, 1.0f);

    const auto ms = [rate] (double t) { return (size_t) (t * 0.001 * rate); };
    for (size_t c = 0; c < 2; ++c)
    {
        // Nothing before the pre-delay; then a room in both channels (the right one hears the
        // left through its cross reflections and the shared tail).
        for (size_t i = 1; i < ms (4.0); ++i)
            ASSERT_EQ (out[c][i], 0.0f) << c << " " << i;

        // Starting at 4 ms (sample 176) keeps the dry impulse at sample 0 out of the reference
        // energy.
        const auto room300 = energy (out[c], ms (4.0), ms (300.0));
        EXPECT_GT (room300, 1.0e-3) << c;

        // RT60 about 0.4 s: 300 ms on it is far down, and after a second it is gone.
        EXPECT_LT (energy (out[c], ms (300.0), ms (600.0)), room300 * 1.0e-3) << c;
        // A decay of 60 dB in 0.4 s makes about 150 dB in a second, well beyond the 100 dB asked
        // for here.
        EXPECT_LT (energy (out[c], ms (1000.0), frames), room300 * 1.0e-10) << c;
    }
}

TEST (StudioRoomCoupler, SilenceAfterSoundLeavesNoSubnormalsAndEndsInZeros)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    RoomCoupler room;
    room.prepare (layout, 2);

    const auto hop = (size_t) layout.hopSize;
    const auto frames = (size_t) (10.0 * rate) / hop * hop;
    Audio audio { pinkNoise ((int) frames, 5), pinkNoise ((int) frames, 6) };
    // Sound fills only the first 40 hops. The amount stays at 1 afterwards, so the zeros at the
    // end must come from the tail running out and not from the room being off.
    for (auto& ch : audio)
        std::fill (ch.begin() + (long) (hop * 40), ch.end(), 0.0f);

    const auto out = run (room, layout, audio, 1.0f);

    for (size_t c = 0; c < 2; ++c)
    {
        // A decaying feedback tail passes through the subnormal range on its way to zero, where
        // arithmetic can be much slower on many processors.
        for (size_t i = 0; i < frames; ++i)
            ASSERT_NE (std::fpclassify (out[c][i]), FP_SUBNORMAL) << c << " " << i;
        for (size_t i = frames - (size_t) rate; i < frames; ++i)
            ASSERT_EQ (out[c][i], 0.0f) << c << " " << i;
    }
}

TEST (StudioRoomCoupler, MonoWorksAndChannelsPastTheSecondPassUntouched)
{
    const auto layout = StudioLayout::forRate (44100.0);
    const auto frames = 256 * 100;

    {
        RoomCoupler room;
        room.prepare (layout, 1);
        const Audio input { pinkNoise (frames, 8) };
        const auto out = run (room, layout, input, 1.0f);
        // Counts from the first sample, build-up included, and the tolerance is wider than in the
        // stereo test.
        const auto wet = [&] { double e = 0.0; for (int i = 0; i < frames; ++i) e += std::pow ((double) out[0][(size_t) i] - input[0][(size_t) i], 2.0); return e; }();
        EXPECT_NEAR (10.0 * std::log10 (wet / energy (input[0], 0, (size_t) frames)), -12.0, 2.0);
    }

    RoomCoupler room;
    room.prepare (layout, 6);
    Audio input;
    for (int c = 0; c < 6; ++c)
        input.push_back (pinkNoise (frames, (std::uint32_t) (10 + c)));
    const auto out = run (room, layout, input, 1.0f);

    for (size_t c = 0; c < 6; ++c)
    {
        const bool same = std::memcmp (out[c].data(), input[c].data(), sizeof (float) * (size_t) frames) == 0;
        // Checks both directions: channels 0 and 1 must have changed, and 2 to 5 must match bit
        // for bit.
        EXPECT_EQ (same, c >= 2) << c;
    }
}
