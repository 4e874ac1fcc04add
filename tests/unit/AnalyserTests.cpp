#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "engine/analysis/Analyser.h"

using quorvane::analysis::Analyser;
using quorvane::analysis::Findings;

namespace
{
    using Audio = std::vector<std::vector<float>>;

    /** Noise with a flat spectrum up to cutoffHz (0: the whole band) and nothing above, made in
        the frequency domain, so the cliff is exact. Pink-ish tilt, as music has. */
    std::vector<float> bandLimitedNoise (int frames, double rate, double cutoffHz, unsigned seed)
    {
        const auto n = (int) std::pow (2.0, std::ceil (std::log2 ((double) frames)));
        std::vector<std::complex<float>> spectrum ((size_t) n / 2 + 1);
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> phase (0.0f, 6.2831853f);

        for (size_t k = 1; k < spectrum.size(); ++k)
        {
            const auto f = k * rate / n;
            if (cutoffHz > 0.0 && f > cutoffHz)
                break;
            spectrum[k] = std::polar (1.0f / std::sqrt ((float) std::max (1.0, f / 100.0)), phase (random));
        }

        std::vector<float> samples ((size_t) n);
        auto plan = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (spectrum.data()), samples.data(), FFTW_ESTIMATE);
        fftwf_execute (plan);
        fftwf_destroy_plan (plan);

        double power = 0.0;
        for (auto s : samples) power += (double) s * s;
        const auto gain = (float) (0.1 / std::sqrt (power / n));   // -20 dBFS RMS
        samples.resize ((size_t) frames);
        for (auto& s : samples) s *= gain;
        return samples;
    }

    /** Plucked notes with silences between them: the onsets a drum or a bass stem has. */
    std::vector<float> plucks (int frames, double rate, unsigned seed)
    {
        std::vector<float> out ((size_t) frames, 0.0f);
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        for (int start = 1000; start < frames; start += (int) (rate * 0.25))
            for (int i = 0; i < (int) (rate * 0.12) && start + i < frames; ++i)
                out[(size_t) (start + i)] += 0.3f * std::exp (-(float) i / (float) (rate * 0.02)) * noise (random);
        return out;
    }


    constexpr double twoPi = 6.283185307179586;

    /** A mono drum kit's hits, each piece panned where it stays: a kick (a falling low sine) in the
        middle, a snare (a noise burst) a little left, a hat (high noise) left, a tom (a mid sine)
        right, in a two-bar pattern at 120 beats a minute with velocities that vary. */
    Audio drumPattern (int frames, double rate, unsigned seed)
    {
        Audio out (2, std::vector<float> ((size_t) frames, 0.0f));
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        std::uniform_real_distribution<float> velocity (0.6f, 1.0f);

        struct Piece { float pan; double seconds; int kind; };   // pan -1 left .. 1 right
        const Piece kick { 0.0f, 0.25, 0 }, snare { -0.05f, 0.18, 1 }, hat { -0.35f, 0.06, 2 }, tom { 0.4f, 0.3, 3 };
        const Piece* pattern[16] = { &kick, &hat, &snare, &hat, &kick, &kick, &snare, &hat,
                                     &kick, &hat, &snare, &hat, &kick, &tom, &tom, &snare };

        double hp = 0.0;
        for (int step = 0; ; ++step)
        {
            const auto start = (int) (step * rate * 0.25);
            if (start >= frames)
                break;
            const auto& piece = *pattern[step % 16];
            const auto gain = velocity (random);
            const auto left = std::cos ((piece.pan + 1.0f) * 0.785398f), right = std::sin ((piece.pan + 1.0f) * 0.785398f);
            for (int i = 0; i < (int) (piece.seconds * rate) && start + i < frames; ++i)
            {
                const auto t = i / rate;
                float x = 0.0f;
                switch (piece.kind)
                {
                    case 0:  x = (float) (std::exp (-t / 0.06) * std::sin (twoPi * (50.0 * t + 40.0 * 0.03 * (1.0 - std::exp (-t / 0.03))))); break;
                    case 1:  x = (float) (std::exp (-t / 0.04)) * 0.5f * noise (random); break;
                    case 2:  { const auto n = noise (random); x = (float) (std::exp (-t / 0.015)) * 0.3f * (n - (float) hp); hp = n; break; }
                    default: x = (float) (std::exp (-t / 0.08) * std::sin (twoPi * 180.0 * t)); break;
                }
                out[0][(size_t) (start + i)] += 0.5f * gain * left * x;
                out[1][(size_t) (start + i)] += 0.5f * gain * right * x;
            }
        }
        return out;
    }

    /** The level difference between the channels moved by a slow random curve (sines from 0.1 Hz
        to fastestHz, a spread of about depthDb / 2), half on each channel: a wandering image. */
    Audio wandering (Audio audio, double rate, double depthDb, unsigned seed, double fastestHz = 0.9)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> frequency (0.1, fastestHz), phase (0.0, twoPi);
        double f[6], p[6];
        for (int k = 0; k < 6; ++k) { f[k] = frequency (random); p[k] = phase (random); }
        for (size_t i = 0; i < audio[0].size(); ++i)
        {
            double d = 0.0;
            for (int k = 0; k < 6; ++k)
                d += std::sin (twoPi * f[k] * (double) i / rate + p[k]);
            d *= depthDb / 2.0 / std::sqrt (3.0);
            audio[0][i] *= (float) std::pow (10.0, d / 40.0);
            audio[1][i] *= (float) std::pow (10.0, -d / 40.0);
        }
        return audio;
    }

    /** Notes of a harmonic tone that swell in over 60 ms, as bowed or blown notes do, with rests
        between them. */
    std::vector<float> slowAttackNotes (int frames, double rate)
    {
        std::vector<float> out ((size_t) frames, 0.0f);
        const double pitches[] = { 110.0, 146.8, 130.8, 164.8 };
        for (int n = 0; ; ++n)
        {
            const auto start = (int) (n * rate * 0.5);
            if (start >= frames)
                break;
            const auto f0 = pitches[n % 4];
            for (int i = 0; i < (int) (rate * 0.4) && start + i < frames; ++i)
            {
                const auto t = i / rate;
                const auto envelope = std::min (1.0, t / 0.06) * std::exp (-t / 0.3);
                double x = 0.0;
                for (int h = 1; h <= 8; ++h)
                    x += std::sin (twoPi * h * f0 * t) / h;
                out[(size_t) (start + i)] = (float) (0.2 * envelope * x);
            }
        }
        return out;
    }

    /** Plucked notes in phrases of four with a second's rest between: a bass or lead stem. */
    std::vector<float> phrases (int frames, double rate)
    {
        std::vector<float> out ((size_t) frames, 0.0f);
        const double pitches[] = { 98.0, 123.5, 110.0, 146.8 };
        for (int n = 0; ; ++n)
        {
            const auto start = (int) (((n / 4) * 2.0 + (n % 4) * 0.25) * rate);
            if (start >= frames)
                break;
            const auto f0 = pitches[n % 4];
            for (int i = 0; i < (int) (rate * 0.25) && start + i < frames; ++i)
            {
                const auto t = i / rate;
                double x = 0.0;
                for (int h = 1; h <= 10; ++h)
                    x += std::sin (twoPi * h * f0 * t) * std::exp (-t * (6.0 + 3.0 * h)) / h;
                out[(size_t) (start + i)] = (float) (0.3 * std::min (1.0, t / 0.002) * x);
            }
        }
        return out;
    }

    /** Clicks that ring down (noise through a decay), four a second: sharp attacks. */
    std::vector<float> clickTrain (int frames, double rate, unsigned seed)
    {
        std::vector<float> out ((size_t) frames, 0.0f);
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        for (int start = (int) (rate * 0.1); start < frames; start += (int) (rate * 0.25))
            for (int i = 0; i < (int) (rate * 0.15) && start + i < frames; ++i)
                out[(size_t) (start + i)] = 0.4f * (float) std::exp (-i / (rate * 0.02)) * noise (random);
        return out;
    }

    /** What a separation mask's smoothing in time does: short-time magnitudes (2048-point Hann,
        hop 512) averaged over five frames around each, the phases kept. */
    std::vector<float> smeared (const std::vector<float>& x)
    {
        constexpr int size = 2048, hop = 512, spread = 2;
        const auto frames = (int) x.size() / hop + 1;
        const auto bins = size / 2 + 1;
        std::vector<float> window (size), padded ((size_t) ((frames + 4) * hop + size), 0.0f);
        for (int i = 0; i < size; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / size));
        std::copy (x.begin(), x.end(), padded.begin() + size / 2);

        std::vector<std::vector<std::complex<float>>> spectra ((size_t) frames, std::vector<std::complex<float>> ((size_t) bins));
        std::vector<float> buffer (size);
        auto forward = fftwf_plan_dft_r2c_1d (size, buffer.data(), reinterpret_cast<fftwf_complex*> (spectra[0].data()), FFTW_ESTIMATE);
        for (int m = 0; m < frames; ++m)
        {
            for (int i = 0; i < size; ++i)
                buffer[(size_t) i] = padded[(size_t) (m * hop + i)] * window[(size_t) i];
            fftwf_execute_dft_r2c (forward, buffer.data(), reinterpret_cast<fftwf_complex*> (spectra[(size_t) m].data()));
        }
        fftwf_destroy_plan (forward);

        std::vector<float> out (padded.size(), 0.0f), norm (padded.size(), 0.0f);
        std::vector<std::complex<float>> bent ((size_t) bins);
        auto inverse = fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (bent.data()), buffer.data(), FFTW_ESTIMATE);
        for (int m = 0; m < frames; ++m)
        {
            for (int k = 0; k < bins; ++k)
            {
                float magnitude = 0.0f;
                for (int j = m - spread; j <= m + spread; ++j)
                    magnitude += j >= 0 && j < frames ? std::abs (spectra[(size_t) j][(size_t) k]) : 0.0f;
                bent[(size_t) k] = std::polar (magnitude / (2 * spread + 1), std::arg (spectra[(size_t) m][(size_t) k]));
            }
            fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (bent.data()), buffer.data());
            for (int i = 0; i < size; ++i)
            {
                out[(size_t) (m * hop + i)] += buffer[(size_t) i] * window[(size_t) i] / size;
                norm[(size_t) (m * hop + i)] += window[(size_t) i] * window[(size_t) i];
            }
        }
        fftwf_destroy_plan (inverse);

        std::vector<float> result (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            result[i] = out[i + size / 2] / std::max (norm[i + size / 2], 1.0e-3f);
        return result;
    }

    /** Other music, quiet, under a stem, as a neighbouring part leaks into a separated one: a
        bass line, chords that change every second and swell with the beat, and a ticking hat. */
    std::vector<float> otherMusic (int frames, double rate, float level, unsigned seed)
    {
        std::vector<float> out ((size_t) frames);
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        const double chords[][3] = { { 261.6, 329.6, 392.0 }, { 220.0, 261.6, 329.6 }, { 174.6, 220.0, 261.6 }, { 196.0, 246.9, 293.7 } };
        float last = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto& chord = chords[(int) t % 4];
            const auto beat = std::fmod (t, 0.5), tick = std::fmod (t + 0.125, 0.25);
            double x = 0.8 * std::sin (twoPi * chord[0] / 4.0 * t) * std::exp (-beat / 0.3);
            for (auto f : chord)
                for (int h = 1; h <= 4; ++h)
                    x += std::sin (twoPi * h * f * t) / h * (0.4 + 0.6 * std::exp (-beat / 0.15));
            const auto n = noise (random);
            x += 1.5 * (n - last) * std::exp (-tick / 0.02);
            last = n;
            out[(size_t) i] = (float) (level * x);
        }
        return out;
    }

    /** Plucked notes of every strength at uneven times, each ringing on for a second and a half
        with a slow, beating decay, in bars of playing and bars of rest: a pizzicato section,
        whose quiet moments are full of its own tails until it falls silent. */
    std::vector<float> ringingPlucks (int frames, double rate, unsigned seed)
    {
        std::vector<float> out ((size_t) frames, 0.0f);
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> gap (0.3, 0.8), strength (0.05, 1.0), pitch (0.0, 1.0);
        for (auto start = 0.1 * rate; start < frames; start += gap (random) * rate)
        {
            // Four seconds of playing, then a second and a half of rest.
            if (std::fmod (start / rate, 5.5) > 4.0)
                continue;
            const auto f0 = 196.0 * std::pow (2.0, std::floor (pitch (random) * 19.0) / 12.0);
            const auto gain = 0.25 * strength (random);
            for (int i = 0; i < (int) (rate * 1.5) && (int) start + i < frames; ++i)
            {
                const auto t = i / rate;
                double x = 0.0;
                for (int h = 1; h <= 6; ++h)
                    x += std::sin (twoPi * h * f0 * t) * (1.0 + 0.3 * std::sin (twoPi * (2.0 + h) * t)) / h;
                out[(size_t) ((int) start + i)] += (float) (gain * std::min (1.0, t / 0.003) * std::exp (-t / 0.3) * x);
            }
        }
        return out;
    }

    std::vector<float> plus (std::vector<float> a, const std::vector<float>& b)
    {
        for (size_t i = 0; i < a.size(); ++i)
            a[i] += b[i];
        return a;
    }

    struct Expectation { bool bleed = false, smear = false, image = false; };
    constexpr Expectation nothingFound {}, bleedFound { true, false, false }, smearFound { false, true, false }, wanderFound { false, false, true };

    std::string foundOf (const Findings& f)
    {
        return std::string ("cutoff ") + (f.cutoff.found ? "yes" : "no") + ", delay " + (f.delay.found ? "yes" : "no")
               + ", bleed " + (f.bleed.found ? "yes" : "no") + ", smear " + (f.smear.found ? "yes" : "no")
               + ", image " + (f.imageWander.found ? "yes" : "no") + ": " + f.describe().joinIntoString ("; ").toStdString();
    }

    Findings analyse (const Audio& audio, double rate, int pieceSize = 4096)
    {
        Analyser analyser (rate, (int) audio.size());
        std::vector<const float*> pointers (audio.size());
        const auto frames = (int) audio.front().size();

        for (int start = 0; start < frames; start += pieceSize)
        {
            for (size_t c = 0; c < audio.size(); ++c)
                pointers[c] = audio[c].data() + start;
            analyser.add (pointers.data(), std::min (pieceSize, frames - start));
        }

        return analyser.finish();
    }

    Audio stereoOf (std::vector<float> left, std::vector<float> right) { return { std::move (left), std::move (right) }; }

    bool proposesNothing (const Findings& f)
    {
        const auto& p = f.proposal;
        return p.repairAmount == 0.0f && p.transientRestore == 0.0f && p.bleedCleanup == 0.0f && p.stereoMicroDrift == 0.0f
               && p.hfAirSynth == 0.0f && p.tapeNonLinearity == 0.0f && p.roomCoupling == 0.0f;
    }
}

TEST (Analyser, FindsTheCutoffOfLowPassedNoiseAndNoneOnFullBandNoise)
{
    struct Case { double rate; double cutoff; };
    for (const auto& c : { Case { 44100.0, 11000.0 }, Case { 44100.0, 14500.0 }, Case { 44100.0, 16000.0 },
                           Case { 48000.0, 17500.0 }, Case { 48000.0, 0.0 }, Case { 44100.0, 0.0 } })
    {
        const auto frames = (int) (c.rate * 6);
        const auto findings = analyse (stereoOf (bandLimitedNoise (frames, c.rate, c.cutoff, 1),
                                                 bandLimitedNoise (frames, c.rate, c.cutoff, 2)), c.rate);

        EXPECT_EQ (findings.cutoff.found, c.cutoff > 0.0) << c.cutoff;
        if (c.cutoff > 0.0)
        {
            EXPECT_NEAR (findings.cutoff.value, c.cutoff, 300.0);
            EXPECT_GT (findings.proposal.hfAirSynth, 0.5f);
        }
        else
        {
            EXPECT_TRUE (proposesNothing (findings)) << findings.describe().joinIntoString ("; ");
        }
    }
}

TEST (Analyser, FindsADelayBetweenTheChannelsAndNoneWhereThereIsNone)
{
    const double rate = 44100.0;
    const auto frames = (int) (rate * 6);
    const auto source = bandLimitedNoise (frames + 128, rate, 0.0, 3);

    for (const int delay : { 0, 1, 12, 30, -20, 44 })
    {
        std::vector<float> left ((size_t) frames), right ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = source[(size_t) (i + 64)];
            right[(size_t) i] = source[(size_t) (i + 64 - delay)];
        }

        const auto findings = analyse (stereoOf (left, right), rate);
        EXPECT_EQ (findings.delay.found, delay != 0) << delay;
        if (delay != 0)
        {
            EXPECT_NEAR (findings.delay.value, delay, 1.0);
            EXPECT_GT (findings.proposal.repairAmount, 0.5f);
        }
    }

    // Two channels with nothing in common: no delay, whatever the noise's own correlation.
    const auto findings = analyse (stereoOf (bandLimitedNoise (frames, rate, 0.0, 4), bandLimitedNoise (frames, rate, 0.0, 5)), rate);
    EXPECT_FALSE (findings.delay.found) << findings.delay.value;
}

TEST (Analyser, CountsClippedSamplesAndTellsAnOffset)
{
    const double rate = 44100.0;
    const auto frames = (int) rate * 2;
    std::vector<float> tone ((size_t) frames), offset ((size_t) frames);
    juce::int64 expected = 0;
    for (int i = 0; i < frames; ++i)
    {
        const auto x = 1.6 * std::sin (2.0 * 3.14159265358979 * 441.0 * i / rate);
        tone[(size_t) i] = (float) std::clamp (x, -1.0, 1.0);
        expected += std::abs (x) >= 1.0 ? 1 : 0;
        offset[(size_t) i] = 0.02f + 0.2f * (float) std::sin (2.0 * 3.14159265358979 * 441.0 * i / rate);
    }

    const auto clipped = analyse ({ tone }, rate);
    EXPECT_NEAR ((double) clipped.clippedSamples, (double) expected, expected * 0.02);
    EXPECT_TRUE (clipped.describe().joinIntoString ("\n").contains ("Clipped"));

    const auto shifted = analyse ({ offset }, rate);
    EXPECT_TRUE (shifted.largeDcOffset);
    EXPECT_NEAR (shifted.dcOffset, 0.02, 0.001);
    EXPECT_EQ (shifted.clippedSamples, 0);
}

TEST (Analyser, CleanOrEmptyMaterialHasNothingToRepair)
{
    const double rate = 48000.0;
    const auto frames = (int) (rate * 5);
    const Audio cases[] = {
        stereoOf (bandLimitedNoise (frames, rate, 0.0, 6), bandLimitedNoise (frames, rate, 0.0, 7)),
        stereoOf (plucks (frames, rate, 8), plucks (frames, rate, 9)),
        stereoOf (std::vector<float> ((size_t) frames, 0.0f), std::vector<float> ((size_t) frames, 0.0f)),
        stereoOf ({ 0.5f }, { -0.5f }),
        Audio { std::vector<float> (10, 0.25f) },
    };

    for (const auto& audio : cases)
    {
        const auto findings = analyse (audio, rate);
        EXPECT_TRUE (proposesNothing (findings)) << findings.describe().joinIntoString ("; ");
        EXPECT_FALSE (findings.cutoff.found || findings.delay.found || findings.imageWander.found || findings.bleed.found || findings.smear.found)
            << findings.describe().joinIntoString ("; ");
    }

    EXPECT_EQ (analyse (cases[2], rate).describe(), juce::StringArray ("Nothing to repair"));
}

TEST (Analyser, AnyPiecesGiveTheSameFindings)
{
    const double rate = 44100.0;
    const auto frames = (int) (rate * 4);
    const auto audio = stereoOf (bandLimitedNoise (frames, rate, 16000.0, 10), bandLimitedNoise (frames, rate, 16000.0, 11));
    const auto whole = analyse (audio, rate, frames);

    for (const int piece : { 1, 511, 4096, 100000 })
    {
        const auto pieces = analyse (audio, rate, piece);
        EXPECT_EQ (pieces.cutoff.value, whole.cutoff.value) << piece;
        EXPECT_EQ (pieces.describe(), whole.describe()) << piece;
    }
}


TEST (Analyser, TellsTheMusicsOwnBehaviourFromTheArtefacts)
{
    // Each artefact beside the music that looks most like it: panned drum hits move the image
    // with every hit, slow attacks rise slowly, a stem's own tails fill its gaps for a while and then fall silent.
    const double rate = 44100.0;
    const auto frames = (int) (rate * 12);
    const auto drums = drumPattern (frames, rate, 20);
    const auto clicks = clickTrain (frames, rate, 21);
    const auto slow = slowAttackNotes (frames, rate);
    const auto stem = phrases (frames, rate);
    const auto plucked = ringingPlucks (frames, rate, 31);

    struct Case { const char* name; Audio audio; Expectation expected; };
    const Case cases[] = {
        { "panned drum hits", drums, nothingFound },
        { "panned drum hits, wandering", wandering (drums, rate, 4.0, 23), wanderFound },
        { "noise, wandering", wandering (stereoOf (bandLimitedNoise (frames, rate, 0.0, 24), bandLimitedNoise (frames, rate, 0.0, 25)), rate, 4.0, 26), wanderFound },
        { "slow-attack notes", stereoOf (slow, slow), nothingFound },
        { "clicks", stereoOf (clicks, clicks), nothingFound },
        { "smeared clicks", stereoOf (smeared (clicks), smeared (clicks)), smearFound },
        { "phrases with rests", stereoOf (stem, stem), nothingFound },
        { "phrases with other music under them", stereoOf (plus (stem, otherMusic (frames, rate, 0.005f, 27)), plus (stem, otherMusic (frames, rate, 0.005f, 28))), bleedFound },
        { "ringing plucks", stereoOf (plucked, plucked), nothingFound },
        { "ringing plucks with other music under them", stereoOf (plus (plucked, otherMusic (frames, rate, 0.004f, 29)), plus (plucked, otherMusic (frames, rate, 0.004f, 30))), bleedFound },
    };

    for (const auto& c : cases)
    {
        const auto f = analyse (c.audio, rate);
        EXPECT_FALSE (f.cutoff.found) << c.name << ": " << foundOf (f);
        EXPECT_FALSE (f.delay.found) << c.name << ": " << foundOf (f);
        EXPECT_EQ (f.bleed.found, c.expected.bleed) << c.name << ": " << foundOf (f);
        EXPECT_EQ (f.smear.found, c.expected.smear) << c.name << ": " << foundOf (f);
        EXPECT_EQ (f.imageWander.found, c.expected.image) << c.name << ": " << foundOf (f);

        // The proposal follows the findings, one amount per finding, and never the two that
        // repair nothing.
        const auto& p = f.proposal;
        EXPECT_EQ (p.stereoMicroDrift > 0.0f, f.imageWander.found) << c.name;
        EXPECT_EQ (p.transientRestore > 0.0f, f.smear.found) << c.name;
        EXPECT_EQ (p.bleedCleanup > 0.0f, f.bleed.found) << c.name;
        EXPECT_EQ (p.tapeNonLinearity, 0.0f) << c.name;
        EXPECT_EQ (p.roomCoupling, 0.0f) << c.name;
        if (! (c.expected.image || c.expected.smear || c.expected.bleed))
        {
            EXPECT_TRUE (proposesNothing (f)) << c.name << ": " << foundOf (f);
        }
    }
}

namespace
{
    /** A small stereo mix of sources that each stay where they are panned: the drum kit, slow
        notes in the middle, a noise bed a little right and another, darker, left. */
    Audio pannedMix (int frames, double rate, unsigned seed)
    {
        auto mix = drumPattern (frames, rate, seed);
        auto add = [&] (const std::vector<float>& x, float pan, float gain)
        {
            const auto left = std::cos ((pan + 1.0f) * 0.785398f), right = std::sin ((pan + 1.0f) * 0.785398f);
            for (size_t i = 0; i < x.size(); ++i)
            {
                mix[0][i] += gain * left * x[i];
                mix[1][i] += gain * right * x[i];
            }
        };
        add (slowAttackNotes (frames, rate), 0.0f, 0.3f);
        add (bandLimitedNoise (frames, rate, 0.0, seed + 1), 0.25f, 0.05f);
        add (bandLimitedNoise (frames, rate, 3000.0, seed + 2), -0.4f, 0.05f);
        return mix;
    }
}

TEST (Analyser, FindsASlowShallowWanderInAMixOfPannedSources)
{
    // 2 dB of wander under half a hertz: in the bands alone it hides among what the sources do,
    // the image steadier's tracking finds it; the same mix untouched has nothing to repair.
    const double rate = 44100.0;
    const auto frames = (int) (rate * 24);
    struct Case { unsigned seed; double depthDb, fastestHz; };
    const Case cases[] = { { 40, 2.0, 0.3 }, { 60, 2.5, 0.4 } };

    for (const auto& c : cases)
    {
        const auto clean = pannedMix (frames, rate, c.seed);
        const auto still = analyse (clean, rate);
        EXPECT_TRUE (proposesNothing (still) && still.isClean()) << "seed " << c.seed << ": " << foundOf (still);

        const auto moved = analyse (wandering (clean, rate, c.depthDb, c.seed + 7, c.fastestHz), rate);
        EXPECT_TRUE (moved.imageWander.found) << "seed " << c.seed << ": " << foundOf (moved);
        EXPECT_GT (moved.proposal.stereoMicroDrift, 0.0f) << "seed " << c.seed;
        EXPECT_FALSE (moved.bleed.found || moved.smear.found || moved.cutoff.found || moved.delay.found) << "seed " << c.seed << ": " << foundOf (moved);
    }
}

TEST (Analyser, TheImageTrackingGivesTheSameFindingsWhateverThePieces)
{
    // The image steadier's tracking works a hop at a time: pieces around its hop of 256 (and a
    // sample at a time) must land on the same hops as the whole file.
    const double rate = 44100.0;
    const auto frames = (int) (rate * 24);
    const auto audio = wandering (pannedMix (frames, rate, 40), rate, 2.0, 47, 0.3);
    const auto whole = analyse (audio, rate, frames);
    ASSERT_TRUE (whole.imageWander.found) << foundOf (whole);

    for (const int piece : { 1, 255, 256, 257 })
    {
        const auto pieces = analyse (audio, rate, piece);
        EXPECT_EQ (pieces.imageWander.value, whole.imageWander.value) << piece;
        EXPECT_EQ (pieces.imageWander.confidence, whole.imageWander.confidence) << piece;
        EXPECT_EQ (pieces.proposal.stereoMicroDrift, whole.proposal.stereoMicroDrift) << piece;
        EXPECT_EQ (pieces.describe(), whole.describe()) << piece;
    }
}

namespace
{
    /** A steep linear-phase low-pass (a Kaiser-windowed sinc of 2047 taps), without delay: what a
        model running at a lower rate leaves, ringing just under the cut-off before each attack. */
    std::vector<float> steeplyLowPassed (const std::vector<float>& x, double rate, double cutoffHz)
    {
        constexpr int taps = 2047, half = taps / 2;
        auto besselI0 = [] (double v)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 40; ++k)
            {
                term *= (v / (2.0 * k)) * (v / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        const auto fc = cutoffHz / rate;
        std::vector<double> h (taps);
        for (int i = 0; i < taps; ++i)
        {
            const auto n = i - half;
            const auto sinc = n == 0 ? 2.0 * fc : std::sin (twoPi * fc * n) / (3.141592653589793 * n);
            const auto r = (double) n / half;
            h[(size_t) i] = sinc * besselI0 (12.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (12.0);
        }

        // By one large FFT: the taps' spectrum times the signal's.
        const auto size = (int) std::pow (2.0, std::ceil (std::log2 ((double) (x.size() + taps))));
        const auto bins = size / 2 + 1;
        std::vector<float> a ((size_t) size, 0.0f), b ((size_t) size, 0.0f);
        std::copy (x.begin(), x.end(), a.begin());
        for (int i = 0; i < taps; ++i)
            b[(size_t) i] = (float) h[(size_t) i];
        std::vector<std::complex<float>> fa ((size_t) bins), fb ((size_t) bins);
        auto planA = fftwf_plan_dft_r2c_1d (size, a.data(), reinterpret_cast<fftwf_complex*> (fa.data()), FFTW_ESTIMATE);
        auto planB = fftwf_plan_dft_r2c_1d (size, b.data(), reinterpret_cast<fftwf_complex*> (fb.data()), FFTW_ESTIMATE);
        fftwf_execute (planA);
        fftwf_execute (planB);
        for (int k = 0; k < bins; ++k)
            fa[(size_t) k] *= fb[(size_t) k] / (float) size;
        auto back = fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (fa.data()), a.data(), FFTW_ESTIMATE);
        fftwf_execute (back);
        for (auto* plan : { planA, planB, back })
            fftwf_destroy_plan (plan);

        std::vector<float> out (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            out[i] = a[i + half];
        return out;
    }

    /** A mix's worth of parts: a held texture (noise under 4 kHz, as a string section's or a
        pad's), louder than anything else below a few kilohertz, over a kick on the beat and a
        hat's sharp ticks between, which alone reach above it. */
    std::vector<float> textureOverDrums (int frames, double rate, unsigned seed)
    {
        auto out = bandLimitedNoise (frames, rate, 4000.0, seed);
        std::mt19937 random (seed + 1);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        float last = 0.0f, beforeLast = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto beat = std::fmod (t, 0.5), tick = std::fmod (t + 0.25, 0.5);
            double x = out[(size_t) i];
            x += 0.5 * std::exp (-beat / 0.08) * std::sin (twoPi * (45.0 * beat + 60.0 * 0.02 * (1.0 - std::exp (-beat / 0.02))));
            // The hat: noise with its lows taken out (a second difference), ringing down fast.
            const auto n = noise (random);
            x += 0.05 * (n - 2.0f * last + beforeLast) * std::exp (-tick / 0.03);
            beforeLast = last;
            last = n;
            out[(size_t) i] = (float) x;
        }
        return out;
    }
}

TEST (Analyser, FindsSmearedAttacksWhereOtherPartsHideThemAndNotInACutOffsRinging)
{
    // Sustained parts fill the time before each attack of a mix, so the smear shows where the
    // attacks are loudest, in the highs; and a steep cut-off's ringing before each attack is not
    // a smear, as the attacks stay sharp below it.
    const double rate = 44100.0;
    const auto frames = (int) (rate * 12);
    const auto mix = textureOverDrums (frames, rate, 41);
    const auto clicks = clickTrain (frames, rate, 42);
    const auto cutClicks = steeplyLowPassed (clicks, rate, 12000.0);
    const auto swellsAndClicks = plus (slowAttackNotes (frames, rate), clickTrain (frames, rate, 43));
    const auto cutSwells = steeplyLowPassed (swellsAndClicks, rate, 12000.0);

    struct Case { const char* name; Audio audio; bool cutoff, smear; };
    const Case cases[] = {
        { "a texture over drums", stereoOf (mix, mix), false, false },
        { "a texture over drums, smeared", stereoOf (smeared (mix), smeared (mix)), false, true },
        { "clicks cut at 12 kHz", stereoOf (cutClicks, cutClicks), true, false },
        { "clicks cut at 12 kHz, smeared", stereoOf (smeared (cutClicks), smeared (cutClicks)), true, true },
        { "swells and clicks cut at 12 kHz", stereoOf (cutSwells, cutSwells), true, false },
    };

    for (const auto& c : cases)
    {
        const auto f = analyse (c.audio, rate);
        EXPECT_EQ (f.cutoff.found, c.cutoff) << c.name << ": " << foundOf (f);
        EXPECT_EQ (f.smear.found, c.smear) << c.name << ": " << foundOf (f);
        EXPECT_EQ (f.proposal.transientRestore > 0.0f, c.smear) << c.name;
        EXPECT_FALSE (f.bleed.found || f.imageWander.found || f.delay.found) << c.name << ": " << foundOf (f);
    }
}

namespace
{
    /** Every number in a var, however deep. */
    void collectNumbers (const juce::var& v, std::vector<double>& numbers)
    {
        if (v.isDouble() || v.isInt() || v.isInt64())
            numbers.push_back ((double) v);
        else if (auto* array = v.getArray())
            for (const auto& e : *array)
                collectNumbers (e, numbers);
        else if (auto* object = v.getDynamicObject())
            for (const auto& p : object->getProperties())
                collectNumbers (p.value, numbers);
    }
}

TEST (Analyser, BadInputGivesAPlainAnswerAndNoNaN)
{
    const double rate = 48000.0;
    const auto n = (int) rate * 3;
    std::vector<float> square ((size_t) n), nyquist ((size_t) n), impulse ((size_t) n, 0.0f), tiny ((size_t) n), full ((size_t) n, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        square[(size_t) i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
        nyquist[(size_t) i] = i % 2 == 0 ? 1.0f : -1.0f;
        tiny[(size_t) i] = (i % 3 == 0 ? 1.0e-30f : -1.0e-30f);
    }
    impulse[(size_t) n / 2] = 1.0f;

    struct Case { const char* name; Audio audio; bool nothing; };
    const Case cases[] = {
        { "silence", stereoOf (std::vector<float> ((size_t) n, 0.0f), std::vector<float> ((size_t) n, 0.0f)), true },
        { "one sample", stereoOf ({ 0.5f }, { -0.5f }), true },
        { "one sample, mono", Audio { { 1.0f } }, true },
        { "a hundred samples", stereoOf (std::vector<float> (100, 0.25f), std::vector<float> (100, -0.25f)), false },
        { "values near the smallest", stereoOf (tiny, tiny), true },
        { "a lone full-scale impulse", stereoOf (impulse, std::vector<float> ((size_t) n, 0.0f)), false },
        { "full-scale square", stereoOf (square, square), false },
        { "full-scale alternation at half the rate", stereoOf (nyquist, std::vector<float> ((size_t) n, 0.0f)), false },
        { "full-scale DC", stereoOf (full, full), false },
        { "opposite full-scale DC", stereoOf (full, std::vector<float> ((size_t) n, -1.0f)), false },
    };

    for (const auto& c : cases)
    {
        const auto f = analyse (c.audio, rate);
        const auto lines = f.describe();
        ASSERT_FALSE (lines.isEmpty()) << c.name;
        if (c.nothing)
        {
            EXPECT_EQ (lines, juce::StringArray ("Nothing to repair")) << c.name << ": " << foundOf (f);
        }

        std::vector<double> numbers;
        const auto v = f.toVar();
        collectNumbers (v, numbers);
        EXPECT_FALSE (numbers.empty()) << c.name;
        for (auto x : numbers)
            EXPECT_TRUE (std::isfinite (x)) << c.name;
        const auto json = juce::JSON::toString (v);
        EXPECT_FALSE (json.containsIgnoreCase ("nan") || json.containsIgnoreCase ("inf")) << c.name << ": " << json;

        // What it proposes is an amount between 0 and 1, for what it found.
        for (auto amount : { f.proposal.repairAmount, f.proposal.transientRestore, f.proposal.bleedCleanup,
                             f.proposal.stereoMicroDrift, f.proposal.hfAirSynth })
            EXPECT_TRUE (amount >= 0.0f && amount <= 1.0f) << c.name;
    }
}

#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include "engine/analysis/ListeningAnalysis.h"

TEST (ListeningAnalysis, HearsWhatPlaysAndFindsWhatTheFileAnalysisFinds)
{
    const double rate = 44100.0;
    const auto frames = (int) (rate * 4);
    const auto audio = stereoOf (bandLimitedNoise (frames, rate, 14500.0, 12), bandLimitedNoise (frames, rate, 14500.0, 13));

    quorvane::analysis::ListeningAnalysis listening;
    listening.prepare (rate, 2);

    // Nothing is taken in before the listening starts, and silence does not count as heard.
    std::vector<float> silence (512, 0.0f);
    const float* quiet[] = { silence.data(), silence.data() };
    listening.push (quiet, 2, 512);
    EXPECT_FALSE (listening.takeFindings().has_value());

    listening.start (3.0);
    EXPECT_TRUE (listening.isListening());
    for (int i = 0; i < 100; ++i)
        listening.push (quiet, 2, 512);

    // Played as a device would: blocks of 512 in real time, here ten times faster.
    for (int start = 0; start + 512 <= frames && listening.isListening(); start += 512)
    {
        const float* block[] = { audio[0].data() + start, audio[1].data() + start };
        listening.push (block, 2, 512);
        if (start % (512 * 8) == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    for (int i = 0; i < 200 && listening.isListening(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_FALSE (listening.isListening());
    EXPECT_EQ (listening.getProgress(), 1.0f);
    const auto findings = listening.takeFindings();
    ASSERT_TRUE (findings.has_value());
    EXPECT_TRUE (findings->cutoff.found);
    EXPECT_NEAR (findings->cutoff.value, 14500.0, 300.0);
    EXPECT_FALSE (listening.takeFindings().has_value());
}

TEST (ListeningAnalysis, CancelledListeningGivesNothing)
{
    quorvane::analysis::ListeningAnalysis listening;
    listening.prepare (48000.0, 1);
    listening.start (10.0);
    std::vector<float> tone (4800, 0.1f);
    const float* block[] = { tone.data() };
    listening.push (block, 1, 4800);
    listening.cancel();
    EXPECT_FALSE (listening.isListening());
    EXPECT_FALSE (listening.takeFindings().has_value());
}

namespace
{
    /** Plays the audio into the listening in blocks of blockSize, slowly enough that the worker
        drains the queue as a real device's pace would let it, until the listening ends. */
    std::optional<Findings> listenTo (const Audio& audio, double rate, int blockSize, double seconds,
                                      const std::function<void (int, std::vector<float*>&)>& spoil = {})
    {
        quorvane::analysis::ListeningAnalysis listening;
        listening.prepare (rate, (int) audio.size());
        listening.start (seconds);

        auto played = audio;
        const auto frames = (int) played.front().size();
        std::vector<float*> block (played.size());

        for (int start = 0, index = 0; start + blockSize <= frames && listening.isListening(); start += blockSize, ++index)
        {
            for (size_t c = 0; c < played.size(); ++c)
                block[c] = played[c].data() + start;

            if (spoil)
                spoil (index, block);

            listening.push (block.data(), (int) block.size(), blockSize);
            // Ten times faster than real time.
            std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (1.0e5 * blockSize / rate)));
        }

        for (int i = 0; i < 300 && listening.isListening(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        return listening.takeFindings();
    }
}

TEST (ListeningAnalysis, ABlockHoldingNoNumberIsNotHeard)
{
    // A host can hand over a NaN or an infinity (a faulty plug-in before this one): heard, it
    // would leave every figure of the listening NaN, and a NaN proposal would reach the amounts.
    const double rate = 44100.0;
    const auto frames = (int) (rate * 4);
    const auto audio = stereoOf (bandLimitedNoise (frames, rate, 14500.0, 21), bandLimitedNoise (frames, rate, 14500.0, 22));

    struct Case { const char* name; float value; };
    for (const auto& c : { Case { "NaN", std::numeric_limits<float>::quiet_NaN() },
                           Case { "+inf", std::numeric_limits<float>::infinity() },
                           Case { "-inf", -std::numeric_limits<float>::infinity() } })
    {
        const auto findings = listenTo (audio, rate, 512, 3.0, [&c] (int index, std::vector<float*>& block)
        {
            if (index == 40)
                block[1][100] = c.value;
        });

        ASSERT_TRUE (findings.has_value()) << c.name;
        EXPECT_TRUE (findings->cutoff.found) << c.name;
        EXPECT_NEAR (findings->cutoff.value, 14500.0, 300.0) << c.name;
        EXPECT_TRUE (std::isfinite (findings->dcOffset)) << c.name;

        const auto& p = findings->proposal;
        for (const auto amount : { p.repairAmount, p.transientRestore, p.bleedCleanup, p.stereoMicroDrift,
                                   p.hfAirSynth, p.tapeNonLinearity, p.roomCoupling })
            EXPECT_TRUE (amount >= 0.0f && amount <= 1.0f) << c.name << ": " << amount;
    }
}

TEST (ListeningAnalysis, BlocksLargerThanItsQueueAreStillHeard)
{
    // Half a second of queue (4096 frames at the lowest rates) against a host's largest blocks.
    struct Case { double rate; int blockSize; };
    for (const auto& c : { Case { 8000.0, 8192 }, Case { 8000.0, 16384 }, Case { 22050.0, 32768 } })
    {
        const auto frames = (int) (c.rate * 12);
        const auto audio = stereoOf (bandLimitedNoise (frames, c.rate, 0.0, 31), bandLimitedNoise (frames, c.rate, 0.0, 32));
        EXPECT_TRUE (listenTo (audio, c.rate, c.blockSize, 2.0).has_value()) << c.rate << " Hz, blocks of " << c.blockSize;
    }
}
