/*
 * Checks a stage that finds where a signal's spectrum stops and fills the band above it. Noise
 * with a known cut-off goes through runStage, which places the stage between two probes in a
 * SpectralProcessor and returns the aligned output, the count of altered frames and the detected
 * cut-off. Tests then compare band levels of that output with the cut input and, in two of them,
 * with an uncut twin made from the same seed. The last test goes through StudioEngine instead,
 * where nothing is realigned and block sizes vary.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "engine/dsp/studio/AirSynthesiser.h"
#include "engine/dsp/studio/SpectralProcessor.h"
#include "engine/dsp/studio/StudioEngine.h"

using quorvane::studio::AirSynthesiser;
using quorvane::studio::SpectralFrame;
using quorvane::studio::SpectralProcessor;
using quorvane::studio::SpectralStage;
using quorvane::studio::StudioLayout;

namespace
{
    using Audio = std::vector<std::vector<float>>;

    constexpr double pi = 3.14159265358979323846;

    // Noise with a given slope (0: white, -3: pink) in dB per octave, with every bin above cutHz
    // empty (0: full band): one long periodic transform, so the cut is a true cliff. The scale
    // follows from the full band's, so that a cut and an uncut copy differ only above the cut.
    Audio shapedNoise (int frames, double rate, double cutHz, double slopeDb, std::uint32_t seed,
                       int channels = 2, float peak = 0.25f)
    {
        // The transform length is the first power of two that holds all frames, so 88200 frames
        // give 131072, and the surplus samples are simply not copied out.
        int n = 1;
        while (n < frames)
            n *= 2;

        Audio audio ((size_t) channels, std::vector<float> ((size_t) frames));
        std::vector<std::complex<float>> spectrum ((size_t) n / 2 + 1);
        std::vector<float> time ((size_t) n);
        // The plan is tied to these two buffers, so neither may be resized before it is destroyed.
        // One plan serves each channel in turn.
        auto plan = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (spectrum.data()), time.data(), FFTW_ESTIMATE);

        double fullPower = 0.0;
        // Sums the power of the uncut spectrum whatever cutHz is. Dividing by log10(2) turns dB
        // per octave into an exponent: at -3 dB, doubling the frequency multiplies the power by
        // 10^-0.3, about half.
        for (int k = 1; k <= n / 2; ++k)
            fullPower += std::pow (k * rate / n / 1000.0, slopeDb / 10.0 / std::log10 (2.0));
        // The inverse transform is unnormalised, and a bin of magnitude m adds a cosine of
        // amplitude 2m, so the raw RMS is about sqrt(2 * fullPower). The result has an RMS near a
        // quarter of peak: 0.25 gives about 0.0625. Peak is thus a nominal level and not a hard
        // limit.
        const auto scale = (float) (peak / (4.0 * std::sqrt (2.0 * fullPower)));

        for (int c = 0; c < channels; ++c)
        {
            for (int k = 0; k <= n / 2; ++k)
            {
                // The seed advances for empty bins too, so a cut and an uncut copy from one seed
                // share every phase below the cut. It also runs on into the next channel, which
                // gives the channels different noise.
                seed = seed * 1664525u + 1013904223u;
                const auto f = k * rate / n;
                const auto phase = (float) ((seed >> 8) / 16777216.0 * 2.0 * pi);
                // Bin 0 has to be caught before the power, since zero to a negative exponent is
                // infinite. This is an amplitude, hence 20 where the power sum above has 10: at
                // slope -3, 2000 Hz gets about 0.708, which is 3 dB under the level at 1000 Hz.
                const auto level = k == 0 || (cutHz > 0.0 && f >= cutHz) ? 0.0 : std::pow (f / 1000.0, slopeDb / 20.0 / std::log10 (2.0));
                spectrum[(size_t) k] = std::polar ((float) level, phase);
            }
            // A complex-to-real transform may overwrite its input, so the spectrum is filled
            // afresh for each channel before this call.
            fftwf_execute (plan);

            for (int i = 0; i < frames; ++i)
                audio[(size_t) c][(size_t) i] = time[(size_t) i] * scale;
        }

        fftwf_destroy_plan (plan);
        return audio;
    }

    // Copies the bins as they come to it; its partner after the stage counts the frames it changed.
    struct BinsBefore final : SpectralStage
    {
        std::vector<std::vector<std::complex<float>>> bins;
        void prepare (const StudioLayout& layout, int channels) override
        {
            bins.assign ((size_t) channels, std::vector<std::complex<float>> ((size_t) layout.numBins));
        }
        void reset() noexcept override {}
        void processFrame (SpectralFrame& frame) noexcept override
        {
            // The copy lands in storage sized by prepare, so nothing is allocated per frame, and
            // each frame overwrites the last. The comparison must therefore happen within the same
            // frame.
            for (int c = 0; c < frame.numChannels; ++c)
                std::copy (frame.bins[c], frame.bins[c] + frame.numBins, bins[(size_t) c].begin());
        }
    };

    struct BinsAfter final : SpectralStage
    {
        // Not owned: it has to be set before the first frame and must outlive this probe.
        const BinsBefore* before = nullptr;
        int changedFrames = 0;
        void prepare (const StudioLayout&, int) override {}
        void reset() noexcept override {}
        void processFrame (SpectralFrame& frame) noexcept override
        {
            bool changed = false;
            // Compares bits, not values, so even a change of sign on a zero counts. A frame counts
            // once however many of its channels differ.
            for (int c = 0; c < frame.numChannels; ++c)
                changed = changed || std::memcmp (frame.bins[c], before->bins[(size_t) c].data(),
                                                  sizeof (std::complex<float>) * (size_t) frame.numBins) != 0;
            changedFrames += changed ? 1 : 0;
        }
    };

    // The stage in the shared spectrum, with probes around it; the output keeps the input's length
    // and is lined up with it (the spectrum's latency removed).
    struct Run
    {
        Audio output;
        int changedFrames = 0;
        // In Hz; 0 stands for no cut-off found.
        float cutoff = 0.0f;
    };

    // Needs at least one channel, all of equal length. With prepare false the stage goes in as the
    // caller left it, so a test can see what reset alone clears; it must then have been prepared
    // for the same layout and channel count.
    Run runStage (AirSynthesiser& air, const Audio& input, double rate, float amount, bool prepare = true)
    {
        const auto layout = StudioLayout::forRate (rate);
        const auto channels = (int) input.size();
        SpectralProcessor spectrum;
        spectrum.prepare (layout, channels);
        if (prepare)
            air.prepare (layout, channels);

        BinsBefore before;
        BinsAfter after;
        before.prepare (layout, channels);
        after.before = &before;

        // Order matters: the first probe stores the bins, the stage works on them in place, and
        // the last probe compares. The probes have amount 0 and ignore it, yet must still be
        // called for the count to mean anything.
        SpectralStage* const stages[] = { &before, &air, &after };
        const float amounts[] = { 0.0f, amount, 0.0f };

        const auto frames = (int) input.front().size();
        const auto latency = spectrum.getLatencySamples();
        const auto hop = layout.hopSize;
        Run run;
        run.output.assign ((size_t) channels, std::vector<float> ((size_t) frames, 0.0f));
        Audio block ((size_t) channels, std::vector<float> ((size_t) hop));
        std::vector<float*> pointers;
        for (auto& b : block)
            pointers.push_back (b.data());

        // Runs past the end of the input by the latency, feeding zeros, so that the last real
        // samples come out.
        for (int start = 0; start < frames + latency; start += hop)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < hop; ++i)
                    block[(size_t) c][(size_t) i] = start + i < frames ? input[(size_t) c][(size_t) (start + i)] : 0.0f;

            spectrum.processHop (pointers.data(), channels, stages, amounts, 3);

            // The block now holds output in place of input. With a latency of 2048 and hops of
            // 512, say, the first four hops give only negative positions and are dropped; the
            // upper bound drops what the last hop carries past the end.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < hop; ++i)
                    if (const auto at = start + i - latency; at >= 0 && at < frames)
                        run.output[(size_t) c][(size_t) at] = block[(size_t) c][(size_t) i];
        }

        run.changedFrames = after.changedFrames;
        // Read once everything has gone through, trailing zeros included, so it is the stage's
        // state at the end of the stream.
        run.cutoff = air.getDetectedCutoff();
        return run;
    }

    // The mean power per bin of a band, both channels, from Hann frames of 4096 samples over
    // [first, last), in dB.
    double bandLevelDb (const Audio& audio, double rate, double lowHz, double highHz, int first, int last)
    {
        constexpr int n = 4096;
        std::vector<float> time ((size_t) n);
        std::vector<std::complex<float>> spectrum ((size_t) n / 2 + 1);
        auto plan = fftwf_plan_dft_r2c_1d (n, time.data(), reinterpret_cast<fftwf_complex*> (spectrum.data()), FFTW_ESTIMATE);

        double sum = 0.0;
        long count = 0;
        // Powers from all channels go into one mean, so a silent second channel lowers the result
        // by 3 dB. Frames overlap by half, and one that would pass last is left out.
        for (const auto& channel : audio)
            for (int start = first; start + n <= last; start += n / 2)
            {
                for (int i = 0; i < n; ++i)
                    time[(size_t) i] = channel[(size_t) (start + i)] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / n));
                fftwf_execute (plan);
                for (int k = 0; k <= n / 2; ++k)
                    if (const auto f = k * rate / n; f >= lowHz && f < highHz)
                    {
                        sum += std::norm (spectrum[(size_t) k]);
                        ++count;
                    }
            }

        fftwf_destroy_plan (plan);
        // The transform is not normalised, so levels mean something only against each other. With
        // no frame or no bin in the band the count is taken as 1 and the small offset gives -300
        // dB instead of a logarithm of zero.
        return 10.0 * std::log10 (sum / std::max (1L, count) + 1.0e-30);
    }

    // Pearson's coefficient; b needs at least as many values as a. A series that doesn't vary
    // gives 0, not a division by zero, and so fails a test that asks for a high value.
    double correlation (const std::vector<double>& a, const std::vector<double>& b)
    {
        const auto n = (double) a.size();
        double ma = 0.0, mb = 0.0;
        for (size_t i = 0; i < a.size(); ++i) { ma += a[i] / n; mb += b[i] / n; }
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            ab += (a[i] - ma) * (b[i] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i] - mb) * (b[i] - mb);
        }
        return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
    }
}

TEST (StudioAir, FindsNoCutOffAndAddsNothingWithoutACliff)
{
    struct Case { const char* name; double rate; double slopeDb; float peak; };
    // The last case falls steeply and is very quiet but has no edge, so a fast roll-off alone must
    // not pass for a cut-off.
    for (const auto& c : { Case { "silence", 44100.0, 0.0, 0.0f },
                           Case { "full-band white noise", 44100.0, 0.0, 0.25f },
                           Case { "full-band pink noise", 48000.0, -3.0, 0.25f },
                           Case { "quiet full-band noise falling fast", 44100.0, -9.0, 0.001f } })
    {
        SCOPED_TRACE (c.name);
        const auto frames = (int) (2.0 * c.rate);
        const auto input = c.peak > 0.0f ? shapedNoise (frames, c.rate, 0.0, c.slopeDb, 7, 2, c.peak)
                                         : Audio (2, std::vector<float> ((size_t) frames, 0.0f));
        AirSynthesiser air;
        const auto run = runStage (air, input, c.rate, 1.0f);

        EXPECT_EQ (run.cutoff, 0.0f);
        EXPECT_EQ (run.changedFrames, 0);
        if (c.peak == 0.0f)
        {
            for (const auto& channel : run.output)
                EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return v == 0.0f; }));
        }
    }
}

TEST (StudioAir, FindsTheCutOffAndRefillsTheBandAboveToTheEnvelope)
{
    // The slope of the octave under the cut-off, continued: white noise stays flat, pink falls
    // 3 dB an octave; the clean noise is what the band above should hold.
    struct Case { double rate; double cutHz; double slopeDb; };
    for (const auto& c : { Case { 44100.0, 16000.0, 0.0 }, Case { 48000.0, 16000.0, -3.0 },
                           Case { 44100.0, 12000.0, -3.0 }, Case { 48000.0, 17500.0, 0.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, cut at " << c.cutHz << ", slope " << c.slopeDb);
        const auto frames = (int) (2.5 * c.rate);
        // Same seed and length for both, so they match below the cut and the clean one is a true
        // reference for the band above.
        const auto clean = shapedNoise (frames, c.rate, 0.0, c.slopeDb, 11);
        const auto cut = shapedNoise (frames, c.rate, c.cutHz, c.slopeDb, 11);

        AirSynthesiser air;
        const auto run = runStage (air, cut, c.rate, 1.0f);
        EXPECT_NEAR (run.cutoff, c.cutHz, 300.0);

        // Past the first second (the cut-off found and the averages settled).
        const auto first = (int) c.rate, last = frames;
        // Both bands stay a semitone clear of the cut, where the edge itself would blur the level.
        // For 16000 Hz the upper one starts near 16951 Hz, and the lower one spans 8000 to about
        // 15102 Hz.
        const auto aboveLow = c.cutHz * std::exp2 (1.0 / 12.0), aboveHigh = 19500.0;
        const auto wanted = bandLevelDb (clean, c.rate, aboveLow, aboveHigh, first, last);
        const auto before = bandLevelDb (cut, c.rate, aboveLow, aboveHigh, first, last);
        const auto after = bandLevelDb (run.output, c.rate, aboveLow, aboveHigh, first, last);
        // Shows that the band really was empty, so the match that follows can only come from the
        // stage.
        EXPECT_LT (before, wanted - 40.0);
        EXPECT_NEAR (after, wanted, 3.0);

        const auto belowLow = c.cutHz * 0.5, belowHigh = c.cutHz * std::exp2 (-1.0 / 12.0);
        // The refill must leave the material under the cut-off at its level.
        EXPECT_NEAR (bandLevelDb (run.output, c.rate, belowLow, belowHigh, first, last),
                     bandLevelDb (cut, c.rate, belowLow, belowHigh, first, last), 0.3);
    }
}

TEST (StudioAir, TheRebuiltBandFollowsTheMusicFrameByFrame)
{
    // Noise in bursts of different heights and decays, like hits: the level of the band above,
    // 100 ms at a time, must rise and fall with the clean signal's.
    const auto rate = 44100.0;
    const auto frames = (int) (4.0 * rate);
    auto clean = shapedNoise (frames, rate, 0.0, -3.0, 5);
    auto cut = shapedNoise (frames, rate, 14500.0, -3.0, 5);

    const double heights[] = { 1.0, 0.2, 0.5, 0.05, 0.8, 0.1, 0.3, 0.6 };
    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / rate;
        const auto hit = (int) (t / 0.3);
        // A hit starts every 0.3 s, with decay times cycling through 0.04, 0.06 and 0.08 s. At t =
        // 0.75 the hit is 2, begun at 0.6, so the gain is 0.5 * exp(-0.15 / 0.08), about 0.077.
        // Both copies get the same gain.
        const auto g = (float) (heights[hit % 8] * std::exp (-(t - hit * 0.3) / (0.04 + 0.02 * (hit % 3))));
        for (auto* audio : { &clean, &cut })
            for (auto& channel : *audio)
                channel[(size_t) i] *= g;
    }

    AirSynthesiser air;
    const auto run = runStage (air, cut, rate, 1.0f);
    ASSERT_NEAR (run.cutoff, 14500.0, 300.0);

    std::vector<double> wanted, got, untouched;
    const auto step = (int) (0.1 * rate);
    // A step is 4410 samples, which holds just one 4096-sample frame per channel, so each value is
    // a single short look at the level. Successive steps overlap by half.
    for (int start = (int) rate; start + step <= frames; start += step / 2)
    {
        wanted.push_back (bandLevelDb (clean, rate, 15500.0, 19500.0, start, start + step));
        got.push_back (bandLevelDb (run.output, rate, 15500.0, 19500.0, start, start + step));
        untouched.push_back (bandLevelDb (cut, rate, 15500.0, 19500.0, start, start + step));
    }
    // Correlation ignores a constant offset or a wrong scale in dB, so the mean error below is
    // bounded as well.
    EXPECT_GE (correlation (got, wanted), 0.9);

    double error = 0.0, errorUntouched = 0.0;
    for (size_t i = 0; i < wanted.size(); ++i)
    {
        error += std::abs (got[i] - wanted[i]) / (double) wanted.size();
        errorUntouched += std::abs (untouched[i] - wanted[i]) / (double) wanted.size();
    }
    EXPECT_LT (error, 6.0);
    // Without the rebuild the mean error is above 20 dB, so the 6 dB limit can't be met by passing
    // the input through.
    EXPECT_GT (errorUntouched, 20.0);
}

TEST (StudioAir, FollowsTheCutOffWhenItChanges)
{
    const auto rate = 44100.0;
    const auto frames = (int) (2.0 * rate);

    {
        SCOPED_TRACE ("reset between two files");
        AirSynthesiser air;
        EXPECT_NEAR (runStage (air, shapedNoise (frames, rate, 16000.0, 0.0, 3), rate, 1.0f).cutoff, 16000.0, 300.0);
        air.reset();
        EXPECT_EQ (air.getDetectedCutoff(), 0.0f);
        // Passes prepare as false, so only the reset stands between the two runs.
        EXPECT_NEAR (runStage (air, shapedNoise (frames, rate, 12000.0, -3.0, 4), rate, 1.0f, false).cutoff, 12000.0, 300.0);
    }

    {
        SCOPED_TRACE ("one stream whose cut-off moves, and then has none");
        // 2 s cut at 17 kHz, 4 s cut at 12.5 kHz, 3 s of full band; mono.
        auto stream = shapedNoise (frames, rate, 17000.0, 0.0, 8, 1);
        for (const auto& part : { shapedNoise (2 * frames, rate, 12500.0, 0.0, 9, 1), shapedNoise (3 * frames / 2, rate, 0.0, 0.0, 10, 1) })
            stream[0].insert (stream[0].end(), part[0].begin(), part[0].end());

        // Replays the stream from its start with a new stage and stops at end, so each check sees
        // the whole history: 2 s, then 6 s, then all 9 s.
        const auto cutoffAfter = [&] (int end)
        {
            AirSynthesiser air;
            return runStage (air, Audio { std::vector<float> (stream[0].begin(), stream[0].begin() + end) }, rate, 1.0f).cutoff;
        };
        EXPECT_NEAR (cutoffAfter (frames), 17000.0, 300.0);
        EXPECT_NEAR (cutoffAfter (3 * frames), 12500.0, 300.0);
        EXPECT_EQ (cutoffAfter ((int) stream[0].size()), 0.0f);
    }
}

TEST (StudioAir, AtAmountZeroLeavesTheBinsExactlyWhileItFollows)
{
    const auto rate = 48000.0;
    const auto cut = shapedNoise ((int) (1.5 * rate), rate, 15000.0, -3.0, 21);
    AirSynthesiser air;
    const auto run = runStage (air, cut, rate, 0.0f);
    // The detection must run even at amount 0, while the bins pass through bit for bit.
    EXPECT_EQ (run.changedFrames, 0);
    EXPECT_NEAR (run.cutoff, 15000.0, 300.0);

    // The same material at 1 does change them: the probes see what the stage does.
    AirSynthesiser active;
    EXPECT_GT (runStage (active, cut, rate, 1.0f).changedFrames, 0);
}

TEST (StudioAir, RebuildsEachChannelFromItsOwnBand)
{
    // One channel cut noise, the other silent: the silent one gets nothing, the other its band.
    const auto rate = 44100.0;
    const auto frames = (int) (2.0 * rate);
    auto input = shapedNoise (frames, rate, 16000.0, 0.0, 31, 1);
    input.push_back (std::vector<float> ((size_t) frames, 0.0f));

    AirSynthesiser air;
    const auto run = runStage (air, input, rate, 1.0f);
    ASSERT_NEAR (run.cutoff, 16000.0, 300.0);
    // Exact zeros: the cut-off is reported once for the stage, but no energy may cross from the
    // noisy channel to the silent one.
    EXPECT_TRUE (std::all_of (run.output[1].begin(), run.output[1].end(), [] (float v) { return v == 0.0f; }));

    // One-channel copies, so that the silent channel doesn't pull the mean down.
    const Audio left { run.output[0] }, leftIn { input[0] };
    EXPECT_GT (bandLevelDb (left, rate, 17000.0, 19500.0, (int) rate, frames),
               bandLevelDb (leftIn, rate, 17000.0, 19500.0, (int) rate, frames) + 40.0);
}

TEST (StudioAir, RebuildsTheSameBitsWhateverTheBlocks)
{
    // Through the engine, the rebuild running: any partition of the input gives the same output.
    const auto rate = 48000.0;
    const auto input = shapedNoise ((int) (1.5 * rate), rate, 14500.0, -3.0, 41);
    const quorvane::RepairAmounts airAlone { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

    // Each call has its own engine and its own copy of the input, processed in place, so no state
    // passes between partitions. The result still carries the engine's latency.
    auto render = [&] (const std::vector<int>& blocks)
    {
        quorvane::studio::StudioEngine engine;
        engine.prepare (rate, 2);
        auto audio = input;
        std::vector<float*> pointers (2);
        size_t next = 0;
        for (int start = 0; start < (int) audio[0].size();)
        {
            // Cycles through the block sizes and shortens the last one to fit: 72000 frames in
            // blocks of 512 end with one of 320.
            const auto n = std::min ((int) audio[0].size() - start, blocks[next++ % blocks.size()]);
            for (size_t c = 0; c < 2; ++c)
                pointers[c] = audio[c].data() + start;
            engine.process (pointers.data(), 2, n, airAlone, false);
            start += n;
        }
        // Checked for each partition, since equal output would prove little if the stage had found
        // nothing to rebuild.
        EXPECT_NEAR (engine.getDetectedCutoff(), 14500.0, 300.0);
        return audio;
    };

    const auto reference = render ({ 512 });
    for (const auto& blocks : { std::vector<int> { 1 }, std::vector<int> { 64 }, std::vector<int> { 511 },
                                std::vector<int> { 4096 }, std::vector<int> { 17, 1000, 3, 256, 777 } })
    {
        SCOPED_TRACE (testing::Message() << "first block " << blocks.front());
        const auto output = render (blocks);
        // Bitwise equality, with no tolerance: where the block borders fall must not alter even
        // the rounding.
        for (size_t c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (output[c].data(), reference[c].data(), sizeof (float) * output[c].size()), 0);
    }

    // And the rebuild did run: the band above the cut-off is no longer empty.
    const auto latency = [&] { quorvane::studio::StudioEngine e; e.prepare (rate, 2); return e.getLatencySamples(); }();
    const auto frames = (int) input[0].size();
    // The engine's output lags the input, so the input window is moved back by the latency for
    // both levels to cover the same stretch of sound.
    EXPECT_GT (bandLevelDb (reference, rate, 15500.0, 19500.0, (int) rate, frames),
               bandLevelDb (input, rate, 15500.0, 19500.0, (int) rate - latency, frames - latency) + 40.0);
}
