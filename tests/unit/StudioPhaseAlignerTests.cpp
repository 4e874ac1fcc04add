#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/studio/PhaseAligner.h"

using quorvane::studio::Hop;
using quorvane::studio::PhaseAligner;
using quorvane::studio::StudioLayout;

namespace
{
    constexpr double pi = 3.14159265358979323846;
    using Stereo = std::vector<std::vector<float>>;

    // Music-like stereo: panned notes with partials, attacks and decays (a bass, chords, a lead),
    // inharmonic percussion, and a quiet reverb-like noise that is different in each channel.
    // Everything but the noise is a function of time, so the lagging channel is the same music
    // read `delay` samples (any fraction) later; negative delays make the first channel lag.
    Stereo music (double rate, int frames, double delay, std::uint32_t seed = 7, bool withNoise = true)
    {
        struct Voice { double start, length, freq, gain, pan; int partials; double decay; };
        std::vector<Voice> voices;
        std::uint32_t s = seed;
        auto next = [&s] { s = s * 1664525u + 1013904223u; return (double) (s >> 8) / 16777216.0; };

        const auto seconds = frames / rate;
        for (double t = 0.0; t < seconds; t += 0.5)
            voices.push_back ({ t, 0.45, 55.0 * std::pow (2.0, std::floor (next() * 5) / 12.0), 0.25, 0.5, 4, 4.0 });
        for (double t = 0.25; t < seconds; t += 1.0)
            for (int n = 0; n < 3; ++n)
                voices.push_back ({ t, 0.8, 220.0 * std::pow (2.0, (n * 4 + std::floor (next() * 3)) / 12.0), 0.08, 0.3, 3, 3.0 });
        for (double t = 0.0; t < seconds; t += 0.125 + 0.25 * next())
            voices.push_back ({ t, 0.3, 440.0 * std::pow (2.0, std::floor (next() * 12) / 12.0), 0.07, 0.75, 5, 5.0 });
        for (double t = 0.0; t < seconds && withNoise; t += 0.25)
            for (int k = 0; k < 8; ++k)
                voices.push_back ({ t, 0.06, 2000.0 + 8000.0 * next(), 0.03, 0.45 + 0.1 * next(), 1, 60.0 });

        Stereo out (2, std::vector<float> ((size_t) frames, 0.0f));
        for (int c = 0; c < 2; ++c)
        {
            const auto lag = (c == 1) ? std::max (delay, 0.0) : std::max (-delay, 0.0);
            for (const auto& v : voices)
            {
                const auto g = v.gain * (c == 0 ? std::cos (v.pan * pi / 2) : std::sin (v.pan * pi / 2));
                const auto first = std::max (0, (int) std::floor ((v.start + lag / rate) * rate));
                const auto last = std::min (frames, (int) std::ceil ((v.start + v.length) * rate + lag) + 1);
                for (int i = first; i < last; ++i)
                {
                    const auto t = (i - lag) / rate - v.start;
                    if (t < 0.0 || t > v.length)
                        continue;
                    const auto envelope = std::min (1.0, t * 500.0) * std::exp (-v.decay * t) * std::min (1.0, (v.length - t) * 200.0);
                    double sum = 0.0;
                    for (int p = 1; p <= v.partials; ++p)
                        sum += std::sin (2.0 * pi * v.freq * p * t) / p;
                    out[(size_t) c][(size_t) i] += (float) (g * envelope * sum);
                }
            }
        }

        // The reverb: independent noise in each channel, high-passed, about 30 dB down.
        for (int c = 0; c < 2 && withNoise; ++c)
        {
            double last = 0.0;
            for (int i = 0; i < frames; ++i)
            {
                const auto x = next() - 0.5;
                out[(size_t) c][(size_t) i] += (float) (0.02 * (x - last));
                last = x;
            }
        }
        return out;
    }

    // Runs the stage over the audio, hop by hop, at the amounts amountAt (sample) gives.
    template <typename AmountFunction>
    Stereo run (PhaseAligner& stage, const StudioLayout& layout, Stereo audio, AmountFunction amountAt,
                std::vector<float>* delays = nullptr)
    {
        const auto hop = layout.hopSize;
        const auto frames = (int) audio[0].size() / hop * hop;
        std::vector<float> amount ((size_t) hop);
        for (int start = 0; start < frames; start += hop)
        {
            for (int i = 0; i < hop; ++i)
                amount[(size_t) i] = amountAt (start + i);
            float* channels[] = { audio[0].data() + start, audio[1].data() + start };
            Hop h;
            h.channels = channels;
            h.numChannels = 2;
            h.numSamples = hop;
            h.amount = amount.data();
            h.index = start / hop;
            stage.process (h);
            if (delays != nullptr)
                delays->push_back (stage.getMeasuredDelay());
        }
        return audio;
    }

    // The lag of the second channel behind the first, in samples: the peak of the correlation of
    // their first differences (which whitens music enough for a sharp peak), refined to a fraction.
    double residualLag (const Stereo& audio, int from, int to, int maxLag)
    {
        std::vector<double> d[2];
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < to; ++i)
                d[c].push_back ((double) audio[(size_t) c][(size_t) i] - audio[(size_t) c][(size_t) i - 1]);

        auto corr = [&] (int lag)
        {
            double sum = 0.0;
            for (int i = maxLag; i < (int) d[0].size() - maxLag; ++i)
                sum += d[0][(size_t) i] * d[1][(size_t) (i + lag)];
            return sum;
        };

        int best = -maxLag;
        std::vector<double> values;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            values.push_back (corr (lag));
            if (values.back() > values[(size_t) (best + maxLag)])
                best = lag;
        }
        if (best == -maxLag || best == maxLag)
            return best;
        const auto y0 = values[(size_t) (best + maxLag - 1)], y1 = values[(size_t) (best + maxLag)], y2 = values[(size_t) (best + maxLag + 1)];
        const auto curvature = y0 - 2.0 * y1 + y2;
        return best + (curvature < 0.0 ? 0.5 * (y0 - y2) / curvature : 0.0);
    }
}

TEST (StudioPhaseAligner, FindsAndRemovesADelayBetweenTheChannels)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    const int frames = (int) (7.0 * rate);

    for (const double delay : { 0.0, 12.0, -12.0, 30.0, -30.0, 7.4, -19.6 })
    {
        PhaseAligner stage;
        stage.prepare (layout, 2);
        std::vector<float> measured;
        const auto out = run (stage, layout, music (rate, frames, delay), [] (int) { return 1.0f; }, &measured);

        // Found within the first four seconds, and held from then on.
        const auto hopsIn4s = (size_t) (4.0 * rate / layout.hopSize);
        for (size_t h = hopsIn4s; h < measured.size(); ++h)
            ASSERT_NEAR (measured[h], delay, 0.5) << "delay " << delay << " hop " << h;

        // The output's channels line up (the input's lag is the delay itself).
        EXPECT_NEAR (residualLag (out, (int) (4.5 * rate), frames, 40), 0.0, 1.0) << "delay " << delay;
        if (delay != 0.0)
        {
            EXPECT_NEAR (residualLag (music (rate, frames, delay), (int) (4.5 * rate), frames, 40), delay, 1.0)
                << "the check itself must see the input's delay " << delay;
        }
    }
}

TEST (StudioPhaseAligner, TakesNoDelayFromChannelsThatDoNotAgree)
{
    // Two unrelated channels (independent music in each, like a wide mix of uncorrelated
    // reverbs): no delay is ever taken up.
    const double rate = 48000.0;
    const auto layout = StudioLayout::forRate (rate);
    const int frames = (int) (6.0 * rate);
    auto left = music (rate, frames, 0.0, 11), right = music (rate, frames, 0.0, 97);
    Stereo unrelated { left[0], right[1] };

    PhaseAligner stage;
    stage.prepare (layout, 2);
    std::vector<float> measured;
    run (stage, layout, unrelated, [] (int) { return 1.0f; }, &measured);
    for (size_t h = 0; h < measured.size(); ++h)
        ASSERT_EQ (measured[h], 0.0f) << "hop " << h;
}

TEST (StudioPhaseAligner, AtAmountZeroPassesTheInputDelayedBitForBit)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    const auto input = music (rate, (int) (3.0 * rate), 21.3);

    PhaseAligner stage;
    stage.prepare (layout, 2);
    const auto latency = stage.getLatencySamples();
    const auto out = run (stage, layout, input, [] (int) { return 0.0f; });

    const auto frames = (int) input[0].size() / layout.hopSize * layout.hopSize;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto expected = i < latency ? 0.0f : input[(size_t) c][(size_t) (i - latency)];
            ASSERT_EQ (std::memcmp (&out[(size_t) c][(size_t) i], &expected, sizeof (float)), 0) << c << " " << i;
        }

    EXPECT_LE (latency, 300);   // the interpolator and the lows' filter, little more
}

TEST (StudioPhaseAligner, EngagesWithoutAClick)
{
    // Notes with nothing above 5 kHz, the second channel 30 samples late; the amount steps from
    // 0 to 1 (gliding over 30 ms as the engine glides it) after three seconds, so the delay
    // slides in while the music plays. A click, or a jump of the read position, puts energy
    // high above the music: a fourth difference (+24 dB at 15 kHz against 4 kHz) shows it.
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    const int frames = (int) (5.0 * rate);
    const auto input = music (rate, frames, 30.0, 5, false);

    PhaseAligner stage;
    stage.prepare (layout, 2);
    const auto engageAt = (int) (3.0 * rate), glide = (int) (0.03 * rate);
    const auto out = run (stage, layout, input, [&] (int i)
    {
        return i < engageAt ? 0.0f : std::min (1.0f, (float) (i - engageAt) / (float) glide);
    });
    ASSERT_NEAR (stage.getMeasuredDelay(), 30.0f, 0.5f);

    const auto worstEdge = [] (const std::vector<float>& y, int from, int to)
    {
        double worst = 0.0;
        for (int i = from; i < to; ++i)
            worst = std::max (worst, std::abs ((double) y[(size_t) i] - 4.0 * y[(size_t) i + 1] + 6.0 * y[(size_t) i + 2]
                                               - 4.0 * y[(size_t) i + 3] + y[(size_t) i + 4]));
        return worst;
    };

    // The scale: the first channel jumping by the 30 samples at once.
    const auto latency = stage.getLatencySamples();
    std::vector<float> jumped ((size_t) frames, 0.0f);
    for (int i = latency + 30; i < frames; ++i)
        jumped[(size_t) i] = input[0][(size_t) (i - latency - (i < engageAt ? 0 : 30))];

    const auto around = (int) (0.3 * rate);
    const auto click = worstEdge (jumped, engageAt - 100, engageAt + 100);
    const auto sliding = worstEdge (out[0], engageAt - around, engageAt + around);
    const auto before = worstEdge (out[0], engageAt - 4 * around, engageAt - around);
    EXPECT_LT (sliding, 1.5 * before) << "a jump gives " << click;
    EXPECT_GT (click, 10.0 * before);   // the check can see a jump

    // And the channels end up aligned.
    EXPECT_NEAR (residualLag (out, frames - (int) rate, frames - 1000, 40), 0.0, 1.0);
}

TEST (StudioPhaseAligner, TakesTheSideOutOfTheLowsAndLeavesTheMid)
{
    // 60 Hz in the side only, 60 Hz and 1 kHz in the mid, 1 kHz in the side.
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    const int frames = (int) (3.0 * rate);
    Stereo input (2, std::vector<float> ((size_t) frames));
    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / rate;
        const auto mid = 0.3 * std::sin (2.0 * pi * 60.0 * t) + 0.1 * std::sin (2.0 * pi * 1000.0 * t);
        const auto side = 0.3 * std::sin (2.0 * pi * 60.0 * t + 1.0) + 0.1 * std::sin (2.0 * pi * 1000.0 * t + 2.0);
        input[0][(size_t) i] = (float) (mid + side);
        input[1][(size_t) i] = (float) (mid - side);
    }

    PhaseAligner stage;
    stage.prepare (layout, 2);
    const auto latency = stage.getLatencySamples();
    const auto out = run (stage, layout, input, [] (int) { return 1.0f; });

    // Over the last second: the mid exactly as it went in; the side's 60 Hz mostly gone, its 1 kHz kept.
    auto tonePower = [&] (const std::vector<double>& x, double f)
    {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            re += x[i] * std::cos (2.0 * pi * f * (double) i / rate);
            im += x[i] * std::sin (2.0 * pi * f * (double) i / rate);
        }
        return (re * re + im * im) / ((double) x.size() * (double) x.size());
    };

    const auto from = frames - (int) rate - (frames % layout.hopSize), to = from + (int) rate;
    std::vector<double> sideIn, sideOut;
    double midError = 0.0;
    for (int i = from; i < to; ++i)
    {
        const auto j = (size_t) (i - latency);
        const auto midIn = 0.5 * ((double) input[0][j] + input[1][j]);
        const auto midOut = 0.5 * ((double) out[0][(size_t) i] + out[1][(size_t) i]);
        midError = std::max (midError, std::abs (midOut - midIn));
        sideIn.push_back (0.5 * ((double) input[0][j] - input[1][j]));
        sideOut.push_back (0.5 * ((double) out[0][(size_t) i] - out[1][(size_t) i]));
    }

    EXPECT_LT (midError, 1.0e-6);
    EXPECT_LT (10.0 * std::log10 (tonePower (sideOut, 60.0) / tonePower (sideIn, 60.0)), -14.0);
    EXPECT_NEAR (10.0 * std::log10 (tonePower (sideOut, 1000.0) / tonePower (sideIn, 1000.0)), 0.0, 0.05);
}
