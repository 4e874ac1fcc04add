#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/studio/ImageSteadier.h"
#include "engine/dsp/studio/SpectralProcessor.h"

using quorvane::studio::ImageSteadier;
using quorvane::studio::SpectralFrame;
using quorvane::studio::SpectralProcessor;
using quorvane::studio::SpectralStage;
using quorvane::studio::StudioLayout;

namespace
{
    constexpr double pi = 3.14159265358979323846;
    using Stereo = std::vector<std::vector<float>>;
    using Curve = std::function<double (double)>;   // dB, left over right, against seconds

    // A little band: a bass, keys, a lead and a pad playing melodies, each at its own pan (left
    // over right in dB), with attacks and decays, and drums (a kick in the middle, hats to one
    // side, a crash to the other): as the parts come and go, the level difference of the whole
    // moves by a few dB of its own. `panOfLead` moves the lead alone; `wander` then moves the
    // whole image.
    // `alone` (seconds from, to) is a break in which only the pad plays, at its side.
    Stereo music (double rate, int frames, Curve wander, Curve panOfLead = [] (double) { return -3.0; },
                  std::pair<double, double> alone = { -1.0, -1.0 })
    {
        struct Part { double panDb, beat, length, level; int harmonics; std::vector<double> notes; };
        const Part parts[] = {
            { 0.0, 0.5, 0.45, 0.20, 4, { 55.0, 55.0, 73.4, 65.4, 49.0, 55.0, 82.4, 73.4 } },
            { 5.0, 0.75, 0.7, 0.10, 6, { 261.6, 329.6, 392.0, 349.2, 293.7 } },
            { 0.0, 0.375, 0.3, 0.08, 5, { 523.3, 587.3, 659.3, 784.0, 698.5, 587.3, 523.3 } },   // the lead: pan from panOfLead
            { -6.0, 2.0, 1.9, 0.05, 3, { 196.0, 220.0, 174.6 } },
        };

        Stereo out (2, std::vector<float> ((size_t) frames, 0.0f));
        std::uint32_t seed = 12345;
        auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (double) (seed >> 8) / 8388608.0 - 1.0; };
        double hatState = 0.0;

        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto padAlone = t >= alone.first && t < alone.second;
            double l = 0.0, r = 0.0;
            for (int p = 0; p < 4; ++p)
            {
                if (padAlone && p != 3)
                    continue;
                const auto& part = parts[p];
                const auto note = (int) (t / part.beat);
                const auto local = t - note * part.beat;
                if (local > part.length || (p == 2 && note % 8 >= 6))
                    continue;
                const auto f = part.notes[(size_t) note % part.notes.size()];
                const auto env = std::min (1.0, local * 200.0) * std::exp (-2.5 * local);
                double x = 0.0;
                for (int h = 1; h <= part.harmonics; ++h)
                    x += std::sin (2.0 * pi * h * f * t) / h;
                const auto pan = p == 2 ? panOfLead (t) : part.panDb;
                l += part.level * env * x * std::pow (10.0, pan / 40.0);
                r += part.level * env * x * std::pow (10.0, -pan / 40.0);
            }

            // Drums: a kick on the beat, hats on the eighths (+5 dB), a crash every two bars (-7 dB).
            const auto beat = std::fmod (t, 0.5);
            const auto kick = 0.5 * std::exp (-25.0 * beat) * std::sin (2.0 * pi * (50.0 + 60.0 * std::exp (-30.0 * beat)) * beat);
            hatState = 0.3 * hatState + noise();
            const auto hat = 0.04 * std::exp (-60.0 * std::fmod (t, 0.25)) * (noise() - hatState);
            const auto crash = 0.05 * std::exp (-4.0 * std::fmod (t, 4.0)) * noise();
            if (! padAlone)
            {
                l += kick + hat * std::pow (10.0, 5.0 / 40.0) + crash * std::pow (10.0, -7.0 / 40.0);
                r += kick + hat * std::pow (10.0, -5.0 / 40.0) + crash * std::pow (10.0, 7.0 / 40.0);
            }

            const auto w = wander (t);
            out[0][(size_t) i] = (float) (l * std::pow (10.0, w / 40.0));
            out[1][(size_t) i] = (float) (r * std::pow (10.0, -w / 40.0));
        }
        return out;
    }

    double none (double) { return 0.0; }

    Stereo steady (const Stereo& in, double rate, float amount)
    {
        const auto layout = StudioLayout::forRate (rate);
        SpectralProcessor spectrum;
        spectrum.prepare (layout, 2);
        ImageSteadier steadier;
        steadier.prepare (layout, 2);
        SpectralStage* stages[] = { &steadier };
        const float amounts[] = { amount };

        auto audio = in;
        const auto hop = layout.hopSize;
        for (int start = 0; start + hop <= (int) audio[0].size(); start += hop)
        {
            float* channels[] = { audio[0].data() + start, audio[1].data() + start };
            spectrum.processHop (channels, 2, stages, amounts, 1);
        }

        // Line the output up with its input.
        const auto latency = (size_t) spectrum.getLatencySamples();
        for (auto& c : audio)
        {
            c.erase (c.begin(), c.begin() + (std::ptrdiff_t) latency);
            c.resize (in[0].size(), 0.0f);
        }
        return audio;
    }

    // The level difference left over right in dB over 50 ms frames, from `from` to `to` seconds,
    // of the channels together or of one band of them (a first-order band-pass is enough here).
    std::vector<double> levelDifferences (const Stereo& x, double rate, double from, double to)
    {
        std::vector<double> out;
        const auto n = (int) (0.05 * rate);
        for (int start = (int) (from * rate); start + n <= (int) (to * rate); start += n)
        {
            double l = 0.0, r = 0.0;
            for (int i = start; i < start + n; ++i)
            {
                l += (double) x[0][(size_t) i] * x[0][(size_t) i];
                r += (double) x[1][(size_t) i] * x[1][(size_t) i];
            }
            out.push_back (10.0 * std::log10 ((l + 1e-20) / (r + 1e-20)));
        }
        return out;
    }

    Stereo band (const Stereo& x, double rate, double lowHz, double highHz)
    {
        Stereo out = x;
        const auto a = std::exp (-2.0 * pi * highHz / rate), b = std::exp (-2.0 * pi * lowHz / rate);
        for (auto& c : out)
        {
            double low = 0.0, lower = 0.0;
            for (auto& v : c)
            {
                low = a * low + (1.0 - a) * v;       // below highHz
                lower = b * lower + (1.0 - b) * low; // below lowHz
                v = (float) (low - lower);
            }
        }
        return out;
    }

    // The spread (standard deviation) of a's level difference against b's, frame by frame.
    double spreadAgainst (const std::vector<double>& a, const std::vector<double>& b)
    {
        double mean = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            mean += a[i] - b[i];
        mean /= (double) a.size();
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
        return std::sqrt (sum / (double) a.size());
    }

    double spread (const std::vector<double>& a)
    {
        return spreadAgainst (a, std::vector<double> (a.size(), 0.0));
    }
}

TEST (StudioImage, SteadiesAWanderingImageAndKeepsTheMusicsOwnMovement)
{
    const double rate = 44100.0, seconds = 14.0;
    const int frames = (int) (seconds * rate);
    const auto original = music (rate, frames, none);
    const auto reference = levelDifferences (original, rate, 1.0, seconds - 0.5);

    // The music's own image moves as much as the wanders do: a tracker of the whole image
    // that only followed the level difference would flatten it.
    ASSERT_GT (spread (reference), 1.2);

    struct Wander { double depth, hz, phase; };
    for (const auto& w : { Wander { 4.0, 0.7, 0.0 }, Wander { 3.5, 1.6, 2.0 }, Wander { 5.0, 0.25, 1.0 } })
    {
        const auto wandering = music (rate, frames, [&] (double t)
        {
            return 0.5 * w.depth * (0.7 * std::sin (2.0 * pi * w.hz * t + w.phase) + 0.5 * std::sin (2.0 * pi * 0.43 * w.hz * t + 1.0 + w.phase));
        });
        const auto out = steady (wandering, rate, 1.0f);

        const auto before = spreadAgainst (levelDifferences (wandering, rate, 1.0, seconds - 0.5), reference);
        const auto after = spreadAgainst (levelDifferences (out, rate, 1.0, seconds - 0.5), reference);
        EXPECT_GT (before, 1.0) << w.depth << " dB at " << w.hz << " Hz";
        EXPECT_LT (after, before / 3.0) << w.depth << " dB at " << w.hz << " Hz: " << before << " -> " << after;

        // Half the amount takes out about half of it.
        const auto half = spreadAgainst (levelDifferences (steady (wandering, rate, 0.5f), rate, 1.0, seconds - 0.5), reference);
        EXPECT_GT (half, 0.3 * before) << w.depth << " dB at " << w.hz << " Hz";
        EXPECT_LT (half, 0.7 * before) << w.depth << " dB at " << w.hz << " Hz";
    }
}

TEST (StudioImage, KeepsAPartLeftAloneWhereItIsThroughABreak)
{
    // Everything stops but the pad, 6 dB to the right, for two seconds, while the image wanders
    // on: the pad must not be drawn over to where the band mostly was, as if the image had moved.
    const double rate = 44100.0, seconds = 14.0, from = 6.0, to = 7.9;   // one of the pad's chords, whole
    const int frames = (int) (seconds * rate);
    const auto noWanderAtAll = [] (double) { return -3.0; };
    const auto original = music (rate, frames, none, noWanderAtAll, { from, to });
    const auto wanderCurve = [] (double t) { return 1.75 * (0.7 * std::sin (2.0 * pi * 0.6 * t) + 0.5 * std::sin (2.0 * pi * 0.26 * t + 1.0)); };
    const auto wandering = music (rate, frames, wanderCurve, noWanderAtAll, { from, to });
    const auto out = steady (wandering, rate, 1.0f);

    const auto reference = levelDifferences (original, rate, 1.0, seconds - 0.5);
    const auto before = spreadAgainst (levelDifferences (wandering, rate, 1.0, seconds - 0.5), reference);
    const auto after = spreadAgainst (levelDifferences (out, rate, 1.0, seconds - 0.5), reference);
    EXPECT_GT (before, 1.0);
    EXPECT_LT (after, before / 3.0) << before << " -> " << after;

    // In the break itself, against the pad's own place.
    const auto inBreak = spreadAgainst (levelDifferences (out, rate, from + 0.2, to), levelDifferences (original, rate, from + 0.2, to));
    EXPECT_LT (inBreak, 0.5);
}

TEST (StudioImage, LeavesAnImageThatDoesNotWanderAsItIs)
{
    // The same band, once as it is, once with its lead panned slowly across on purpose: what
    // comes out moves as what went in, in the whole and in the lead's own band.
    const double rate = 48000.0, seconds = 12.0;
    const int frames = (int) (seconds * rate);
    for (const auto& lead : { Curve ([] (double) { return -3.0; }), Curve ([] (double t) { return -8.0 + 16.0 * t / 12.0; }) })
    {
        const auto input = music (rate, frames, none, lead);
        const auto out = steady (input, rate, 1.0f);

        const auto moved = spreadAgainst (levelDifferences (out, rate, 1.0, seconds - 0.5), levelDifferences (input, rate, 1.0, seconds - 0.5));
        EXPECT_LT (moved, 0.35);

        const auto leadIn = band (input, rate, 450.0, 900.0), leadOut = band (out, rate, 450.0, 900.0);
        const auto inLead = levelDifferences (leadIn, rate, 1.0, seconds - 0.5);
        const auto outLead = levelDifferences (leadOut, rate, 1.0, seconds - 0.5);
        EXPECT_LT (spreadAgainst (outLead, inLead), 0.5);
        EXPECT_NEAR (outLead.back() - outLead.front(), inLead.back() - inLead.front(), 1.0);
    }
}

TEST (StudioImage, LeavesASteadyHardPanWhereItIs)
{
    // Everything 20 dB to the left and held there: neither moved nor levelled.
    const double rate = 48000.0, seconds = 8.0;
    const int frames = (int) (seconds * rate);
    auto input = music (rate, frames, none);
    for (int i = 0; i < frames; ++i)
    {
        const auto mono = input[0][(size_t) i] + input[1][(size_t) i];
        input[0][(size_t) i] = mono;
        input[1][(size_t) i] = 0.1f * mono;
    }
    const auto out = steady (input, rate, 1.0f);

    const auto in = levelDifferences (input, rate, 1.0, seconds - 0.5);
    const auto got = levelDifferences (out, rate, 1.0, seconds - 0.5);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (got[i], in[i], 0.3) << "frame " << i;

    double levelIn = 0.0, levelOut = 0.0;
    for (int i = (int) rate; i < frames - (int) rate; ++i)
    {
        levelIn += (double) input[0][(size_t) i] * input[0][(size_t) i];
        levelOut += (double) out[0][(size_t) i] * out[0][(size_t) i];
    }
    EXPECT_NEAR (10.0 * std::log10 (levelOut / levelIn), 0.0, 0.1);
}

TEST (StudioImage, AtAmountZeroLeavesTheBinsAsTheyAre)
{
    // Frames of a wandering image, some after the stage has been acting at 1: at 0 not a bit moves.
    const auto layout = StudioLayout::forRate (44100.0);
    ImageSteadier steadier;
    steadier.prepare (layout, 2);

    std::vector<std::complex<float>> l ((size_t) layout.numBins), r ((size_t) layout.numBins);
    std::complex<float>* bins[] = { l.data(), r.data() };
    std::uint32_t seed = 3;
    auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 16777216.0 - 0.5); };

    for (int f = 0; f < 600; ++f)
    {
        const auto wander = std::pow (10.0f, 0.1f * std::sin ((float) f * 0.05f));
        for (int k = 0; k < layout.numBins; ++k)
        {
            l[(size_t) k] = { noise() * wander, noise() };
            r[(size_t) k] = { noise() / wander, k == 7 ? -0.0f : noise() };
        }
        const auto keptL = l, keptR = r;

        SpectralFrame frame;
        frame.bins = bins;
        frame.numChannels = 2;
        frame.numBins = layout.numBins;
        frame.amount = (f / 100) % 2 == 0 ? 0.0f : 1.0f;
        frame.index = f;
        frame.frameGain = (float) (pi / layout.fftSize);
        steadier.processFrame (frame);

        if (frame.amount == 0.0f)
        {
            ASSERT_EQ (std::memcmp (l.data(), keptL.data(), sizeof (float) * 2 * l.size()), 0) << "frame " << f;
            ASSERT_EQ (std::memcmp (r.data(), keptR.data(), sizeof (float) * 2 * r.size()), 0) << "frame " << f;
        }
    }
}
