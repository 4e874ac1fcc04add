#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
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

    // A few instruments, each at its own steady pan (left over right in dB), playing notes with
    // attacks and decays; `wanderDb` (a function of seconds) then moves the whole image.
    template <typename Wander>
    Stereo music (double rate, int frames, Wander wanderDb)
    {
        struct Part { double freq, panDb, every, length; };
        const Part parts[] = { { 110.0, 0.0, 0.5, 0.45 }, { 330.0, 6.0, 0.75, 0.7 }, { 523.0, -4.0, 0.4, 0.35 }, { 1250.0, 2.0, 0.3, 0.2 } };
        Stereo out (2, std::vector<float> ((size_t) frames, 0.0f));
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            double l = 0.0, r = 0.0;
            for (const auto& p : parts)
            {
                const auto local = std::fmod (t, p.every);
                if (local > p.length)
                    continue;
                const auto env = std::min (1.0, local * 300.0) * std::exp (-3.0 * local);
                const auto x = env * (std::sin (2.0 * pi * p.freq * t) + 0.4 * std::sin (4.0 * pi * p.freq * t) + 0.2 * std::sin (6.0 * pi * p.freq * t));
                l += 0.15 * x * std::pow (10.0, p.panDb / 40.0);
                r += 0.15 * x * std::pow (10.0, -p.panDb / 40.0);
            }
            const auto w = wanderDb (t);
            out[0][(size_t) i] = (float) (l * std::pow (10.0, w / 40.0));
            out[1][(size_t) i] = (float) (r * std::pow (10.0, -w / 40.0));
        }
        return out;
    }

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

    // The level difference left over right in dB over 100 ms frames, from `from` seconds on.
    std::vector<double> levelDifferences (const Stereo& x, double rate, double from, double to)
    {
        std::vector<double> out;
        const auto n = (int) (0.1 * rate);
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
}

TEST (StudioImage, SteadiesAWanderingImage)
{
    const double rate = 44100.0, seconds = 12.0;
    const int frames = (int) (seconds * rate);
    const auto original = music (rate, frames, [] (double) { return 0.0; });

    struct Wander { double depth, hz; };
    for (const auto& w : { Wander { 4.0, 0.7 }, Wander { 3.0, 1.6 } })
    {
        const auto wandering = music (rate, frames, [&] (double t)
        {
            return w.depth * (0.6 * std::sin (2.0 * pi * w.hz * t) + 0.4 * std::sin (2.0 * pi * 0.37 * w.hz * t + 1.0));
        });
        const auto out = steady (wandering, rate, 1.0f);

        // From the fourth second on, once the deliberate image is learnt.
        const auto reference = levelDifferences (original, rate, 4.0, seconds - 0.5);
        const auto before = spreadAgainst (levelDifferences (wandering, rate, 4.0, seconds - 0.5), reference);
        const auto after = spreadAgainst (levelDifferences (out, rate, 4.0, seconds - 0.5), reference);
        EXPECT_GT (before, 1.0) << w.depth << " dB at " << w.hz << " Hz";
        EXPECT_LT (after, before / 3.0) << w.depth << " dB at " << w.hz << " Hz: " << before << " -> " << after;
    }
}

TEST (StudioImage, LeavesASteadyHardPanWhereItIs)
{
    // Everything 20 dB to the left and held there: neither moved nor levelled.
    const double rate = 48000.0, seconds = 8.0;
    const int frames = (int) (seconds * rate);
    auto input = music (rate, frames, [] (double) { return 0.0; });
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
