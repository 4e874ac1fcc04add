#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "engine/dsp/studio/StudioEngine.h"
#include "engine/dsp/studio/TransientRestorer.h"

using quorvane::RepairAmounts;
using quorvane::studio::SpectralFrame;
using quorvane::studio::StudioEngine;
using quorvane::studio::StudioLayout;
using quorvane::studio::TransientRestorer;

namespace
{
    constexpr double rate = 44100.0;
    constexpr double pi = 3.14159265358979323846;

    using Signal = std::vector<double>;

    struct Noise
    {
        std::uint32_t state;
        double next() { state = state * 1664525u + 1013904223u; return (double) (state >> 8) / 8388608.0 - 1.0; }
    };

    // A drum pattern with gaps and velocities: kicks (a falling sine), snares (a tone and a noise
    // burst) and hats (short bright noise), at 120 bpm in eighths with some left out.
    Signal drumPattern (double seconds, std::uint32_t seed, double sampleRate = rate)
    {
        const auto n = (size_t) (seconds * sampleRate);
        Signal x (n, 0.0);
        Noise noise { seed };
        const auto eighth = 0.25;
        for (int step = 0; step * eighth < seconds - 0.3; ++step)
        {
            const auto start = (size_t) ((0.1 + step * eighth + 0.002 * noise.next()) * sampleRate);
            const auto velocity = 0.55 + 0.4 * std::abs (noise.next());
            const auto role = step % 4 == 0 ? 0 : step % 4 == 2 ? 1 : 2;
            if (noise.next() > 0.6)
                continue;   // a rest
            double phase = 0.0;
            for (size_t i = 0; start + i < n && i < (size_t) (0.4 * sampleRate); ++i)
            {
                const auto t = (double) i / sampleRate;
                double s = 0.0;
                if (role == 0)
                {
                    phase += 2.0 * pi * (50.0 + 90.0 * std::exp (-t / 0.03)) / sampleRate;
                    s = std::sin (phase) * std::exp (-t / 0.12);
                }
                else if (role == 1)
                    s = (0.5 * std::sin (2.0 * pi * 190.0 * t) + 0.6 * noise.next()) * std::exp (-t / 0.06);
                else
                    s = 0.35 * noise.next() * std::exp (-t / 0.015);
                x[start + i] += velocity * 0.5 * s;
            }
        }
        return x;
    }

    // A separation mask's temporal smoothing, in a short-time spectrum of its own (Hann windows of
    // fftSize at hop, overlap-add): each bin's magnitude averaged over `frames` frames centred on
    // it, the phase kept.
    Signal smear (const Signal& x, int fftSize, int hop, int frames)
    {
        const auto n = (int) x.size();
        const auto bins = fftSize / 2 + 1;
        const auto numFrames = (n + fftSize) / hop + 1;
        std::vector<double> window ((size_t) fftSize);
        for (int i = 0; i < fftSize; ++i)
            window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / fftSize);

        auto* time = fftwf_alloc_real ((size_t) fftSize);
        auto* spectrum = fftwf_alloc_complex ((size_t) bins);
        auto forward = fftwf_plan_dft_r2c_1d (fftSize, time, spectrum, FFTW_ESTIMATE);
        auto inverse = fftwf_plan_dft_c2r_1d (fftSize, spectrum, time, FFTW_ESTIMATE);

        // Frame f starts at f * hop - fftSize, so the first and last samples are covered fully.
        std::vector<std::vector<std::complex<double>>> z ((size_t) numFrames, std::vector<std::complex<double>> ((size_t) bins));
        for (int f = 0; f < numFrames; ++f)
        {
            for (int i = 0; i < fftSize; ++i)
            {
                const auto at = f * hop - fftSize + i;
                time[i] = at >= 0 && at < n ? (float) (x[(size_t) at] * window[(size_t) i]) : 0.0f;
            }
            fftwf_execute (forward);
            for (int k = 0; k < bins; ++k)
                z[(size_t) f][(size_t) k] = { spectrum[k][0], spectrum[k][1] };
        }

        Signal out ((size_t) n, 0.0), norm ((size_t) n, 0.0);
        for (int f = 0; f < numFrames; ++f)
        {
            for (int k = 0; k < bins; ++k)
            {
                double mean = 0.0;
                int count = 0;
                for (int g = f - frames / 2; g <= f + frames / 2; ++g)
                    if (g >= 0 && g < numFrames) { mean += std::abs (z[(size_t) g][(size_t) k]); ++count; }
                const auto phase = std::arg (z[(size_t) f][(size_t) k]);
                const auto value = std::polar (mean / frames, phase);
                spectrum[k][0] = (float) value.real();
                spectrum[k][1] = (float) value.imag();
            }
            fftwf_execute (inverse);
            for (int i = 0; i < fftSize; ++i)
            {
                const auto at = f * hop - fftSize + i;
                if (at >= 0 && at < n)
                {
                    out[(size_t) at] += time[i] / fftSize * window[(size_t) i];
                    norm[(size_t) at] += window[(size_t) i] * window[(size_t) i];
                }
            }
        }
        for (int i = 0; i < n; ++i)
            out[(size_t) i] /= std::max (norm[(size_t) i], 1e-9);

        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (inverse);
        fftwf_free (time);
        fftwf_free (spectrum);
        return out;
    }

    RepairAmounts transientOnly (float amount) { return { 0.0f, amount, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; }

    // The signal (the same in both channels) through the engine, lined up with its input again.
    Signal throughEngine (const Signal& x, const RepairAmounts& amounts)
    {
        StudioEngine engine;
        engine.prepare (rate, 2);
        const auto latency = (size_t) engine.getLatencySamples();
        std::vector<float> left (x.size() + latency, 0.0f);
        for (size_t i = 0; i < x.size(); ++i)
            left[i] = (float) x[i];
        auto right = left;
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const auto count = (int) std::min<size_t> (512, left.size() - start);
            float* channels[] = { left.data() + start, right.data() + start };
            engine.process (channels, 2, count, amounts, false);
        }
        Signal out (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            out[i] = left[i + latency];
        return out;
    }

    double siSdr (const Signal& estimate, const Signal& reference)
    {
        double dot = 0.0, power = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
        {
            dot += estimate[i] * reference[i];
            power += reference[i] * reference[i];
        }
        const auto scale = dot / power;
        double target = 0.0, error = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
        {
            const auto t = scale * reference[i];
            target += t * t;
            error += (estimate[i] - t) * (estimate[i] - t);
        }
        return 10.0 * std::log10 (target / error);
    }

    double energy (const Signal& x, size_t from, size_t to)
    {
        double e = 0.0;
        for (size_t i = from; i < std::min (to, x.size()); ++i)
            e += x[i] * x[i];
        return e;
    }

    struct Tone { double amplitude, thdN; };

    // The sine at `frequency` fitted by least squares over the held stretch (from half a second
    // in to a third of a second before the end, where the tone stops), and the rest (distortion
    // and noise) relative to it, in dB.
    Tone measureTone (const Signal& full, double frequency)
    {
        const auto from = (size_t) (0.5 * rate);
        const Signal x (full.begin(), full.end() - (std::ptrdiff_t) (0.33 * rate));
        double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
        for (size_t i = from; i < x.size(); ++i)
        {
            const auto s = std::sin (2.0 * pi * frequency * (double) i / rate);
            const auto c = std::cos (2.0 * pi * frequency * (double) i / rate);
            ss += s * s; sc += s * c; cc += c * c; ys += x[i] * s; yc += x[i] * c;
        }
        const auto det = ss * cc - sc * sc;
        const auto a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        double residual = 0.0, power = 0.0;
        for (size_t i = from; i < x.size(); ++i)
        {
            const auto fit = a * std::sin (2.0 * pi * frequency * (double) i / rate) + b * std::cos (2.0 * pi * frequency * (double) i / rate);
            residual += (x[i] - fit) * (x[i] - fit);
            power += fit * fit;
        }
        return { std::sqrt (a * a + b * b), 10.0 * std::log10 (std::max (residual, 1e-30) / power) };
    }
}

TEST (StudioTransient, RestoresSmearedAttacksTowardTheOriginal)
{
    // Smearing masks of different sizes; a pass-through scores 0 dB better than the smeared input.
    struct Case { int fftSize, hop, frames; double minimumGainDb; };
    const auto clean = drumPattern (3.0, 7);
    for (const auto& c : { Case { 2048, 512, 5, 2.5 }, Case { 2048, 256, 9, 2.5 }, Case { 1024, 256, 7, 1.5 } })
    {
        const auto smeared = smear (clean, c.fftSize, c.hop, c.frames);
        const auto before = siSdr (smeared, clean);
        const auto after = siSdr (throughEngine (smeared, transientOnly (1.0f)), clean);
        EXPECT_GT (after - before, c.minimumGainDb) << c.fftSize << "/" << c.hop << " x" << c.frames
                                                    << ": " << before << " dB -> " << after << " dB";
    }
}

TEST (StudioTransient, AddsNoEnergyAheadOfAnOnset)
{
    // A single hit after silence, smeared: what comes out in the 40 ms before the attack is no
    // more than what went in.
    Signal clean ((size_t) (1.0 * rate), 0.0);
    const auto onset = (size_t) (0.5 * rate);
    Noise noise { 3 };
    double phase = 0.0;
    for (size_t i = 0; onset + i < clean.size(); ++i)
    {
        const auto t = (double) i / rate;
        phase += 2.0 * pi * (60.0 + 80.0 * std::exp (-t / 0.03)) / rate;
        clean[onset + i] = 0.5 * (std::sin (phase) + 0.4 * noise.next()) * std::exp (-t / 0.1);
    }
    const auto smeared = smear (clean, 2048, 512, 5);
    const auto restored = throughEngine (smeared, transientOnly (1.0f));
    const auto before = (size_t) (0.04 * rate);
    EXPECT_LE (energy (restored, onset - before, onset), energy (smeared, onset - before, onset));
    EXPECT_GT (energy (restored, onset, onset + before), 0.0);
}

TEST (StudioTransient, LeavesASteadyToneAlone)
{
    // A tone as a 16-bit file holds it (with its dither noise): its level within 0.5 dB, and what
    // is not the tone (distortion and noise) within 1 dB of what came in.
    for (const double levelDb : { -6.0, -30.0, -50.0 })
    {
        const auto amplitude = std::pow (10.0, levelDb / 20.0);
        Noise dither { 5 };
        Signal tone ((size_t) (1.5 * rate));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = amplitude * std::sin (2.0 * pi * 1000.0 * (double) i / rate)
                    + (dither.next() + dither.next()) * 0.5 / 32768.0;

        const auto before = measureTone (tone, 1000.0);
        const auto after = measureTone (throughEngine (tone, transientOnly (1.0f)), 1000.0);

        EXPECT_NEAR (20.0 * std::log10 (after.amplitude / before.amplitude), 0.0, 0.5) << levelDb;
        EXPECT_LT (after.thdN, before.thdN + 1.0) << levelDb << " dB: " << after.thdN << " against " << before.thdN;
    }
}

TEST (StudioTransient, AtAmountZeroEachFrameLeavesUntouchedAfterTheLookAhead)
{
    const auto layout = StudioLayout::forRate (rate);
    TransientRestorer stage;
    stage.prepare (layout, 2);
    const auto delay = stage.getLatencySamples() / layout.hopSize;

    Noise noise { 11 };
    std::vector<std::vector<std::complex<float>>> sent;
    std::vector<std::complex<float>> left ((size_t) layout.numBins), right ((size_t) layout.numBins);
    std::complex<float>* bins[] = { left.data(), right.data() };

    for (int f = 0; f < 40; ++f)
    {
        // Bursts every few frames with silence between, so the stage would act if it were let.
        const auto loud = f % 7 == 0 ? 300.0 : 0.01;
        std::vector<std::complex<float>> frameBins ((size_t) (2 * layout.numBins));
        for (auto& v : frameBins)
            v = { (float) (loud * noise.next()), (float) (loud * noise.next()) };
        frameBins[5] = { -0.0f, 0.0f };
        std::memcpy (left.data(), frameBins.data(), sizeof (std::complex<float>) * (size_t) layout.numBins);
        std::memcpy (right.data(), frameBins.data() + layout.numBins, sizeof (std::complex<float>) * (size_t) layout.numBins);
        sent.push_back (frameBins);

        SpectralFrame frame;
        frame.bins = bins;
        frame.numChannels = 2;
        frame.numBins = layout.numBins;
        frame.amount = 0.0f;
        frame.index = f;
        frame.frameGain = (float) (pi / layout.fftSize);
        stage.processFrame (frame);

        if (f >= delay)
        {
            const auto& expected = sent[(size_t) (f - delay)];
            EXPECT_EQ (std::memcmp (left.data(), expected.data(), sizeof (std::complex<float>) * (size_t) layout.numBins), 0) << f;
            EXPECT_EQ (std::memcmp (right.data(), expected.data() + layout.numBins, sizeof (std::complex<float>) * (size_t) layout.numBins), 0) << f;
        }
        else
        {
            for (const auto& v : left)
                EXPECT_EQ (v, std::complex<float> {}) << f;
        }
    }
}

namespace
{
    // The stage's own reading of the smearing after taking in the whole signal frame by frame
    // (sqrt-Hann frames of the layout's size at its hop, as the engine's spectrum makes them).
    float riseEstimateOf (const Signal& x, double sampleRate = rate)
    {
        const auto layout = StudioLayout::forRate (sampleRate);
        const auto n = layout.fftSize, hop = layout.hopSize;
        TransientRestorer stage;
        stage.prepare (layout, 1);

        auto* time = fftwf_alloc_real ((size_t) n);
        auto* spectrum = fftwf_alloc_complex ((size_t) layout.numBins);
        auto plan = fftwf_plan_dft_r2c_1d (n, time, spectrum, FFTW_ESTIMATE);
        std::vector<std::complex<float>> bins ((size_t) layout.numBins);
        auto* channel = bins.data();
        for (int f = 0; f * hop < (int) x.size(); ++f)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto at = f * hop - (n - hop) + i;
                time[i] = at >= 0 && at < (int) x.size() ? (float) (x[(size_t) at] * std::sin (pi * i / n)) : 0.0f;
            }
            fftwf_execute (plan);
            for (int k = 0; k < layout.numBins; ++k)
                bins[(size_t) k] = { spectrum[k][0], spectrum[k][1] };
            SpectralFrame frame;
            frame.bins = &channel;
            frame.numChannels = 1;
            frame.numBins = layout.numBins;
            frame.amount = 0.0f;
            frame.index = f;
            frame.frameGain = (float) (pi / n);
            stage.processFrame (frame);
        }
        fftwf_destroy_plan (plan);
        fftwf_free (time);
        fftwf_free (spectrum);
        return stage.getRiseEstimate (0);
    }
}

TEST (StudioTransient, ReadsHowSmearedTheOnsetsAreFromTheMusic)
{
    // The same drums unsmeared and through masks of several sizes: the stage's reading of the
    // smearing must tell every smeared copy from the original (a reading that ignored the music,
    // or only counted onsets, would give them all the same figure).
    struct Case { int fftSize, hop, frames; float above; };
    const auto clean = drumPattern (6.0, 11);
    const auto sharp = riseEstimateOf (clean);
    EXPECT_LT (sharp, 1.3f) << sharp;
    for (const auto& c : { Case { 1024, 256, 3, 0.15f }, Case { 2048, 512, 5, 0.4f }, Case { 1024, 256, 9, 0.4f },
                           Case { 4096, 1024, 3, 0.25f }, Case { 2048, 256, 9, 0.4f } })
    {
        const auto smeared = riseEstimateOf (smear (clean, c.fftSize, c.hop, c.frames));
        EXPECT_GT (smeared, sharp + c.above) << c.fftSize << "/" << c.hop << " x" << c.frames << ": "
                                             << smeared << " frames against " << sharp << " unsmeared";
    }
}

TEST (StudioTransient, ReadsTheSmearingAlikeAtEveryRate)
{
    // The reading counts frames, and the frames last about as long at every rate (the hop follows
    // it): the same drums, sharp and through a mask of the same length in time, read alike.
    for (const double sampleRate : { 22050.0, 32000.0, 48000.0, 96000.0 })
    {
        const auto hop = StudioLayout::forRate (sampleRate).hopSize;   // 256 at 44.1 kHz
        const auto clean = drumPattern (6.0, 11, sampleRate);
        const auto sharp = riseEstimateOf (clean, sampleRate);
        const auto smeared = riseEstimateOf (smear (clean, 8 * hop, hop, 9), sampleRate);
        EXPECT_LT (sharp, 1.3f) << sampleRate;
        EXPECT_GT (smeared, sharp + 0.4f) << sampleRate << ": " << smeared << " frames against " << sharp << " unsmeared";
    }
}
