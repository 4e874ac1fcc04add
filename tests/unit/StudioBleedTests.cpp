#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/studio/BleedReducer.h"
#include "engine/dsp/studio/StudioEngine.h"

using quorvane::RepairAmounts;
using quorvane::studio::BleedReducer;
using quorvane::studio::SpectralFrame;
using quorvane::studio::StudioEngine;
using quorvane::studio::StudioLayout;

namespace
{
    constexpr double pi = 3.14159265358979323846;
    using Audio = std::vector<std::vector<float>>;

    RepairAmounts bleedOnly (float amount) { return { 0.0f, 0.0f, amount, 0.0f, 0.0f, 0.0f, 0.0f }; }

    // The audio through the engine, lined up with the input again.
    Audio runEngine (const Audio& input, double rate, float amount)
    {
        StudioEngine engine;
        const auto channels = (int) input.size();
        engine.prepare (rate, channels);
        const auto latency = engine.getLatencySamples();
        const auto frames = (int) input.front().size();

        Audio audio (input.size(), std::vector<float> ((size_t) (frames + latency), 0.0f));
        for (size_t c = 0; c < input.size(); ++c)
            std::copy (input[c].begin(), input[c].end(), audio[c].begin());

        std::vector<float*> pointers ((size_t) channels);
        for (int start = 0; start < frames + latency; start += 441)
        {
            const auto n = std::min (441, frames + latency - start);
            for (int c = 0; c < channels; ++c)
                pointers[(size_t) c] = audio[(size_t) c].data() + start;
            engine.process (pointers.data(), channels, n, bleedOnly (amount), false);
        }

        for (auto& channel : audio)
            channel.erase (channel.begin(), channel.begin() + latency);
        return audio;
    }

    // THD+N of a sine of known frequency over [start, end): the power left after the best fit of
    // a sine and cosine at that frequency, against the whole power, in dB.
    double thdPlusNoiseDb (const std::vector<float>& x, double rate, double hz, int start, int end)
    {
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (int i = start; i < end; ++i)
        {
            const auto s = std::sin (2.0 * pi * hz * i / rate), c = std::cos (2.0 * pi * hz * i / rate);
            ss += s * s; sc += s * c; cc += c * c; xs += x[(size_t) i] * s; xc += x[(size_t) i] * c;
        }
        const auto det = ss * cc - sc * sc;
        const auto a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;

        double total = 0, residual = 0;
        for (int i = start; i < end; ++i)
        {
            const auto fit = a * std::sin (2.0 * pi * hz * i / rate) + b * std::cos (2.0 * pi * hz * i / rate);
            const auto r = x[(size_t) i] - fit;
            total += (double) x[(size_t) i] * x[(size_t) i];
            residual += r * r;
        }
        return 10.0 * std::log10 (residual / total + 1e-300);
    }

    double siSdrDb (const Audio& estimate, const Audio& reference)
    {
        double er = 0, rr = 0;
        for (size_t c = 0; c < reference.size(); ++c)
            for (size_t i = 0; i < reference[c].size(); ++i)
            {
                er += (double) estimate[c][i] * reference[c][i];
                rr += (double) reference[c][i] * reference[c][i];
            }
        const auto alpha = er / rr;
        double target = 0, noise = 0;
        for (size_t c = 0; c < reference.size(); ++c)
            for (size_t i = 0; i < reference[c].size(); ++i)
            {
                const auto t = alpha * reference[c][i];
                const auto e = estimate[c][i] - t;
                target += t * t;
                noise += e * e;
            }
        return 10.0 * std::log10 (target / noise);
    }

    double powerDb (const Audio& x, int start, int end)
    {
        double sum = 0;
        for (const auto& channel : x)
            for (int i = start; i < end; ++i)
                sum += (double) channel[(size_t) i] * channel[(size_t) i];
        return 10.0 * std::log10 (sum / ((end - start) * (double) x.size()) + 1e-300);
    }

    struct StemAndBleed
    {
        Audio stem, bleed, mixed;
        std::vector<std::pair<int, int>> gaps;   // sample ranges where the stem is silent
    };

    // A stem of plucked harmonic notes in phrases with rests, and bleed `bleedDb` under it, present
    // all the time: chord stabs in another register and a pulsing noise band, off the beat. The
    // stem may come in only after an intro of the bleed alone, as a separated stem often does.
    StemAndBleed stemWithBleed (double rate, double seconds, double bleedDb = -25.0, double introSeconds = 0.0)
    {
        const auto frames = (int) (rate * seconds);
        StemAndBleed s;
        s.stem.assign (2, std::vector<float> ((size_t) frames, 0.0f));
        s.bleed.assign (2, std::vector<float> ((size_t) frames, 0.0f));

        const double stemNotes[] = { 220.0, 277.2, 329.6, 246.9, 293.7, 370.0, 196.0, 261.6 };
        const auto noteSeconds = 0.25;
        int note = 0;
        for (double t = 0.0; introSeconds + t + noteSeconds <= seconds; t += noteSeconds)
        {
            const auto bar = (int) (t / 2.0);
            if (bar % 2 == 1)                       // every other two seconds, a rest
                continue;
            const auto f0 = stemNotes[note++ % 8];
            const auto start = (int) ((introSeconds + t) * rate);
            for (int i = 0; i < (int) (noteSeconds * rate) && start + i < frames; ++i)
            {
                const auto u = i / rate;
                const auto env = std::exp (-u * 6.0) * std::min (1.0, u / 0.003);
                double v = 0.0;
                for (int h = 1; h <= 8; ++h)
                    v += std::sin (2.0 * pi * f0 * h * u) / h;
                s.stem[0][(size_t) (start + i)] += (float) (0.25 * env * v);
                s.stem[1][(size_t) (start + i)] += (float) (0.22 * env * v);
            }
        }
        if (introSeconds > 0.0)
            s.gaps.push_back ({ 0, (int) (introSeconds * rate) });
        for (int bar = 1; introSeconds + bar * 2.0 + 2.0 <= seconds; bar += 2)
            s.gaps.push_back ({ (int) ((introSeconds + bar * 2.0 + 0.3) * rate), (int) ((introSeconds + bar * 2.0 + 2.0) * rate) });

        std::uint32_t seed = 99;
        double lowpassed[2] = { 0.0, 0.0 };
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto beat = std::fmod (t, 0.5);
            const auto pulse = std::exp (-beat * 12.0);
            const auto stab = std::exp (-std::fmod (t + 0.25, 0.5) * 8.0);
            double chord = 0.0;
            for (const auto f : { 523.3, 659.3, 784.0, 1046.5 })
                chord += std::sin (2.0 * pi * f * t + f);
            for (int c = 0; c < 2; ++c)
            {
                seed = seed * 1664525u + 1013904223u;
                const auto white = (double) (seed >> 8) / 16777216.0 - 0.5;
                lowpassed[c] += 0.3 * (white - lowpassed[c]);
                s.bleed[(size_t) c][(size_t) i] = (float) (0.004 * stab * chord + 0.05 * pulse * lowpassed[c]);
            }
        }

        // The bleed that far under the stem's level while it plays.
        double stemPower = 0, bleedPower = 0;
        int active = 0;
        for (size_t i = 0; i < (size_t) frames; ++i)
        {
            if (std::abs (s.stem[0][i]) > 1e-4f) { stemPower += (double) s.stem[0][i] * s.stem[0][i]; ++active; }
            bleedPower += (double) s.bleed[0][i] * s.bleed[0][i];
        }
        const auto scale = std::sqrt ((stemPower / active) / (bleedPower / frames)) * std::pow (10.0, bleedDb / 20.0);
        s.mixed = s.stem;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < (size_t) frames; ++i)
            {
                s.bleed[c][i] = (float) (s.bleed[c][i] * scale);
                s.mixed[c][i] += s.bleed[c][i];
            }
        return s;
    }

    // What is left in [from, to) that is not the stem: the audio less its projection on the true
    // stem, so that taking the stem's own quiet tails away scores no better than leaving them.
    double residualPower (const Audio& x, const Audio& stem, int from, int to)
    {
        double xs = 0, ss = 0;
        for (size_t c = 0; c < stem.size(); ++c)
            for (size_t i = 0; i < stem[c].size(); ++i)
            {
                xs += (double) x[c][i] * stem[c][i];
                ss += (double) stem[c][i] * stem[c][i];
            }
        const auto alpha = xs / ss;
        double sum = 0;
        for (size_t c = 0; c < stem.size(); ++c)
            for (int i = from; i < to; ++i)
            {
                const auto r = x[c][(size_t) i] - alpha * stem[c][(size_t) i];
                sum += r * r;
            }
        return sum;
    }
}

// A steady tone keeps its purity at any level: its bins' gains stay steady, so the expansion adds
// no distortion (a gain switched at a threshold gives a quiet tone several per cent of THD+N).
TEST (StudioBleed, SteadyToneKeepsItsThdPlusNoise)
{
    const double rate = 44100.0;
    const auto frames = (int) (rate * 6.0);

    for (const auto levelDb : { -10.0, -30.0, -60.0 })
    {
        const auto amplitude = std::pow (10.0, levelDb / 20.0);
        Audio tone (2, std::vector<float> ((size_t) frames));
        for (int i = 0; i < frames; ++i)
            tone[0][(size_t) i] = tone[1][(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * 1000.0 * i / rate));

        const auto out = runEngine (tone, rate, 1.0f);
        // After the engine has settled: the floor it follows spans several seconds.
        const auto start = (int) (rate * 4.0), end = frames - 4096;
        const auto before = thdPlusNoiseDb (tone[0], rate, 1000.0, start, end);
        const auto after = thdPlusNoiseDb (out[0], rate, 1000.0, start, end);

        SCOPED_TRACE (levelDb);
        // A float sine's own THD+N is near -140 dB; the resynthesis adds rounding near that.
        EXPECT_LT (after, std::max (before, -110.0) + 1.0);
        EXPECT_NEAR (powerDb (out, start, end), powerDb (tone, start, end), 0.5);
    }
}

// Bleed under a stem, the repair's own figures: the cleaned stem is at least 3 dB closer (SI-SDR)
// to the true one than the stem with bleed, and what is left in its rests is at least 10 dB lower.
// The rests count once the first one has shown what the bleed is, except an intro of bleed alone
// before the stem comes in, which counts from its first frame. A pass-through scores 0 dB on both.
TEST (StudioBleed, CleansBleedFromAStem)
{
    struct Case { const char* name; double bleedDb, introSeconds; };
    const Case cases[] = {
        { "rests, bleed 25 dB down", -25.0, 0.0 },
        { "rests, bleed 20 dB down", -20.0, 0.0 },
        { "bleed alone before the stem, 30 dB down", -30.0, 1.5 },
    };
    const double rate = 44100.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = stemWithBleed (rate, 12.0, c.bleedDb, c.introSeconds);

        const auto untouched = runEngine (s.mixed, rate, 0.0f);
        const auto cleaned = runEngine (s.mixed, rate, 1.0f);

        const auto before = siSdrDb (untouched, s.stem);
        const auto after = siSdrDb (cleaned, s.stem);
        EXPECT_GT (after, before + 3.0) << "before " << before << " after " << after;

        double gapBefore = 0, gapAfter = 0;
        int counted = 0;
        for (const auto& [from, to] : s.gaps)
        {
            if (from == 0 || from > (int) (rate * (c.introSeconds + 3.0)))
            {
                gapBefore += residualPower (untouched, s.stem, from, to);
                gapAfter += residualPower (cleaned, s.stem, from, to);
                ++counted;
            }
        }
        ASSERT_GT (counted, 1);
        const auto gapChange = 10.0 * std::log10 (gapAfter / gapBefore);
        EXPECT_LT (gapChange, -10.0);
        std::printf ("[ %s ] SI-SDR %+.1f dB, rests %+.1f dB\n", c.name, after - before, gapChange);
    }
}

namespace
{
    // A string pad that swells in from far below its later level, as an intro does: at first
    // quiet enough to pass for bleed under a stem not yet heard.
    Audio swellingPad (double rate, double seconds)
    {
        const auto frames = (int) (rate * seconds);
        Audio pad (2, std::vector<float> ((size_t) frames, 0.0f));
        const double chord[] = { 196.0, 246.9, 293.7, 392.0 };
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto swellDb = -30.0 * std::max (0.0, 1.0 - t / 3.0);
            const auto envelope = 0.05 * std::pow (10.0, swellDb / 20.0) * (1.0 + 0.2 * std::sin (2.0 * pi * 0.3 * t));
            double v = 0.0;
            for (const auto f : chord)
                for (int h = 1; h <= 6; ++h)
                    v += std::sin (2.0 * pi * f * h * t * (1.0 + 0.002 * std::sin (2.0 * pi * 5.0 * t)) + h) / (h * h);
            pad[0][(size_t) i] = (float) (envelope * v);
            pad[1][(size_t) i] = (float) (0.9 * envelope * v);
        }
        return pad;
    }
}

// Stems without bleed at the seed's default amount: their rests, tails and quiet entries are no
// bleed to learn, so they come out as they went in (SI-SDR 25 dB or more, level within 0.2 dB).
TEST (StudioBleed, LeavesCleanStemsAlone)
{
    const double rate = 48000.0;
    const Audio stems[] = { stemWithBleed (rate, 10.0).stem, swellingPad (rate, 10.0) };

    for (const auto& stem : stems)
    {
        const auto out = runEngine (stem, rate, 0.4f);
        const auto frames = (int) stem.front().size();
        EXPECT_GT (siSdrDb (out, stem), 25.0);
        EXPECT_NEAR (powerDb (out, 0, frames), powerDb (stem, 0, frames), 0.2);
    }
}

// At an amount of 0 the bins are left exactly as they came, even right after frames it cleaned.
TEST (StudioBleed, AmountZeroLeavesTheBinsExactly)
{
    const auto layout = StudioLayout::forRate (48000.0);
    BleedReducer reducer;
    reducer.prepare (layout, 2);

    std::vector<std::vector<std::complex<float>>> bins (2, std::vector<std::complex<float>> ((size_t) layout.numBins));
    std::complex<float>* pointers[] = { bins[0].data(), bins[1].data() };
    std::uint32_t seed = 7;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) (seed >> 8) / 16777216.0f - 0.5f; };

    for (int f = 0; f < 400; ++f)
    {
        // Loud and quiet stretches, so that the stage has something to reduce.
        const auto level = (f / 40) % 2 == 0 ? 100.0f : 0.01f;
        for (auto& channel : bins)
            for (auto& b : channel)
                b = { next() * level, next() * level };
        const auto copy = bins;

        SpectralFrame frame;
        frame.bins = pointers;
        frame.numChannels = 2;
        frame.numBins = layout.numBins;
        frame.index = f;
        frame.amount = f < 300 ? 1.0f : 0.0f;
        reducer.processFrame (frame);

        if (f >= 300)
        {
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (bins[c].data(), copy[c].data(), bins[c].size() * sizeof (bins[c][0])), 0) << "frame " << f;
        }
    }
}
