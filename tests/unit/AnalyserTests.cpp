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
