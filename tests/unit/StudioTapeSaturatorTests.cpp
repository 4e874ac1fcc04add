#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "engine/dsp/studio/TapeSaturator.h"

using quorvane::studio::Hop;
using quorvane::studio::StudioLayout;
using quorvane::studio::TapeSaturator;

namespace
{
    constexpr double pi = 3.14159265358979323846;

    std::vector<float> sine (double frequency, double amplitude, double rate, int frames)
    {
        std::vector<float> x ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            x[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * frequency * i / rate));
        return x;
    }

    /** Runs one channel through a prepared stage hop by hop, amount[i] for sample i (the audio's
        length is rounded up to whole hops with silence). */
    std::vector<float> run (TapeSaturator& stage, const StudioLayout& layout, std::vector<float> audio,
                            const std::vector<float>& amount)
    {
        const auto hop = layout.hopSize;
        const auto frames = audio.size();
        audio.resize ((frames + (size_t) hop - 1) / (size_t) hop * (size_t) hop, 0.0f);
        auto amounts = amount;
        amounts.resize (audio.size(), amount.empty() ? 0.0f : amount.back());

        for (size_t start = 0; start < audio.size(); start += (size_t) hop)
        {
            float* channels[] = { audio.data() + start };
            Hop h;
            h.channels = channels;
            h.numChannels = 1;
            h.numSamples = hop;
            h.amount = amounts.data() + start;
            h.index = (std::int64_t) (start / (size_t) hop);
            stage.process (h);
        }

        audio.resize (frames);
        return audio;
    }

    std::vector<float> run (TapeSaturator& stage, const StudioLayout& layout, const std::vector<float>& audio, float amount)
    {
        return run (stage, layout, audio, std::vector<float> (audio.size(), amount));
    }

    /** Magnitudes of the real DFT of a whole number of seconds (so each bin is 1 Hz wide and a
        tone on a whole frequency leaks nowhere). */
    std::vector<double> spectrum (const float* x, int n)
    {
        std::vector<float> in (x, x + n);
        std::vector<std::complex<float>> out ((size_t) (n / 2 + 1));
        auto* plan = fftwf_plan_dft_r2c_1d (n, in.data(), reinterpret_cast<fftwf_complex*> (out.data()), FFTW_ESTIMATE);
        fftwf_execute (plan);
        fftwf_destroy_plan (plan);

        std::vector<double> magnitude (out.size());
        for (size_t k = 0; k < out.size(); ++k)
            magnitude[k] = std::abs (std::complex<double> (out[k]));
        return magnitude;
    }

    double db (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-30)); }
}

TEST (StudioTapeSaturator, LatencyIsWholeSmallAndTheSameAtEveryRate)
{
    for (const auto rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        TapeSaturator stage;
        stage.prepare (StudioLayout::forRate (rate), 2);
        EXPECT_EQ (stage.getLatencySamples(), 71) << rate;
    }
}

TEST (StudioTapeSaturator, AFifteenKilohertzSineDrivenFullyAliasesBelowMinus90dBc)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    TapeSaturator stage;
    stage.prepare (layout, 1);

    // -6 dBFS, driven by 12 dB: well into the curve, so its harmonics reach far past 100 kHz.
    const int settle = 4096, length = 44100;
    const auto out = run (stage, layout, sine (15000.0, 0.5, rate, settle + length), 1.0f);
    const auto magnitude = spectrum (out.data() + settle, length);

    // Below Nyquist the only harmonic of 15 kHz is itself; everything else is folded back.
    double alias = 0.0;
    for (size_t k = 1; k < magnitude.size(); ++k)
        if (k != 15000)
            alias = std::max (alias, magnitude[k]);

    const auto aliasDbc = db (alias / magnitude[15000]);
    EXPECT_LT (aliasDbc, -90.0);

    // And it was driven: the tone lost level to the curve (a linear path would keep -6 dBFS).
    EXPECT_LT (db (2.0 * magnitude[15000] / length), -7.0);
}

TEST (StudioTapeSaturator, AtZeroTheInputComesOutDelayedBitForBit)
{
    const double rate = 48000.0;
    const auto layout = StudioLayout::forRate (rate);
    TapeSaturator stage;
    stage.prepare (layout, 1);

    auto input = sine (440.0, 0.9, rate, 6000);
    input[100] = -0.0f;
    input[101] = 1.0e-41f;   // subnormal
    input[102] = 3.5f;       // past full scale

    // On, then off: what the drive left behind must not reach the hops that are off.
    std::vector<float> amount (input.size(), 0.0f);
    std::fill (amount.begin(), amount.begin() + 1024, 1.0f);
    const auto out = run (stage, layout, input, amount);

    const auto latency = (size_t) stage.getLatencySamples();
    const auto firstOffHop = (size_t) (1024 / layout.hopSize + 1) * (size_t) layout.hopSize;
    for (size_t i = firstOffHop; i < out.size(); ++i)
        ASSERT_EQ (std::memcmp (&out[i], &input[i - latency], sizeof (float)), 0) << i;

    // And from the start with the amount at 0.
    stage.reset();
    const auto still = run (stage, layout, input, 0.0f);
    for (size_t i = 0; i < still.size(); ++i)
    {
        const auto expected = i < latency ? 0.0f : input[i - latency];
        ASSERT_EQ (std::memcmp (&still[i], &expected, sizeof (float)), 0) << i;
    }
}

TEST (StudioTapeSaturator, DrivenOutputLinesUpWithTheInputToTheSample)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    TapeSaturator stage;
    stage.prepare (layout, 1);
    const auto latency = stage.getLatencySamples();

    // A small impulse stays in the linear part of the curve: it comes out as the filters'
    // impulse response, symmetric about the latency.
    std::vector<float> impulse (2048, 0.0f);
    impulse[700] = 0.01f;
    const auto response = run (stage, layout, impulse, 1.0f);
    const auto peak = std::max_element (response.begin(), response.end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); }) - response.begin();
    EXPECT_EQ (peak, 700 + latency);
    for (int d = 1; d < 60; ++d)
        EXPECT_NEAR (response[(size_t) (peak - d)], response[(size_t) (peak + d)], 1.0e-7f) << d;

    // A loud tone, driven fully: the curve adds harmonics but keeps the fundamental's phase, which
    // says the delay to a hundredth of a sample (one sample is 8 degrees at 1 kHz).
    stage.reset();
    const int settle = 4096, length = 44100;
    const auto tone = sine (1000.0, 0.5, rate, settle + length);
    const auto out = run (stage, layout, tone, 1.0f);
    std::complex<double> in, through;
    for (int i = settle; i < settle + length; ++i)
    {
        const auto turn = std::polar (1.0, -2.0 * pi * 1000.0 * i / rate);
        in += (double) tone[(size_t) i] * turn;
        through += (double) out[(size_t) i] * turn;
    }
    const auto delay = -std::arg (through / in) / (2.0 * pi * 1000.0 / rate);
    const auto wrapped = std::remainder (delay - latency, rate / 1000.0);
    EXPECT_NEAR (wrapped, 0.0, 0.01);
}

TEST (StudioTapeSaturator, FullDriveSaturatesAudiblyAtAboutTheSameLoudness)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    const int settle = 4096, length = 44100;

    struct Case { float amount; double minThirdDbc, maxThirdDbc; };
    for (const auto& c : { Case { 1.0f, -25.0, -5.0 }, Case { 0.3f, -45.0, -25.0 }, Case { 0.05f, -80.0, -50.0 } })
    {
        TapeSaturator stage;
        stage.prepare (layout, 1);
        const auto input = sine (1000.0, 0.5, rate, settle + length);
        const auto out = run (stage, layout, input, c.amount);
        const auto magnitude = spectrum (out.data() + settle, length);

        const auto third = db (magnitude[3000] / magnitude[1000]);
        EXPECT_GT (third, c.minThirdDbc) << c.amount;
        EXPECT_LT (third, c.maxThirdDbc) << c.amount;

        // The level moves by a few dB at most: a sine at -6 dBFS is louder than the make-up's
        // reference, so it comes out a little quieter.
        double in = 0.0, outEnergy = 0.0;
        for (int i = settle; i < settle + length; ++i)
        {
            in += (double) input[(size_t) i] * input[(size_t) i];
            outEnergy += (double) out[(size_t) i] * out[(size_t) i];
        }
        EXPECT_NEAR (10.0 * std::log10 (outEnergy / in), 0.0, 4.0) << c.amount;
    }
}

TEST (StudioTapeSaturator, DriveComingAndGoingLeavesNoStep)
{
    const double rate = 44100.0;
    const auto layout = StudioLayout::forRate (rate);
    TapeSaturator stage;
    stage.prepare (layout, 1);
    const auto latency = (size_t) stage.getLatencySamples();

    // Off for a while, a 30 ms glide up to 1 starting mid-hop, held, and back down to 0.
    const auto input = sine (200.0, 0.5, rate, 30000);
    std::vector<float> amount (input.size(), 0.0f);
    const float glide = 1323.0f;
    for (size_t i = 0; i < amount.size(); ++i)
        amount[i] = std::clamp (std::min ((float) i - 5000.0f, 20000.0f - (float) i) / glide, 0.0f, 1.0f);

    const auto out = run (stage, layout, input, amount);

    // The curve's part of the output (the output less the delayed input) changes from sample to
    // sample no faster anywhere than while the drive is held at 1: no jump where the drive starts
    // moving, where the oversampling takes over from the plain delay, or where it hands back.
    auto largestStep = [&] (size_t from, size_t to)
    {
        float largest = 0.0f;
        for (size_t i = std::max (from, latency + 1); i < to; ++i)
        {
            const auto change = (out[i] - input[i - latency]) - (out[i - 1] - input[i - 1 - latency]);
            largest = std::max (largest, std::abs (change));
        }
        return largest;
    };

    const auto held = largestStep (10000, 15000);
    EXPECT_GT (held, 1.0e-3f);
    EXPECT_LT (largestStep (0, out.size()), 1.1f * held);
}

TEST (StudioTapeSaturator, TheCurveIsTanhWithin5e7)
{
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const auto x = (float) i * 1.0e-4f;
        worst = std::max (worst, std::abs ((double) TapeSaturator::saturate (x) - std::tanh ((double) x)));
    }
    EXPECT_LT (worst, 5.0e-7);
    EXPECT_EQ (TapeSaturator::saturate (1.0e-30f), 1.0e-30f);
    EXPECT_EQ (TapeSaturator::saturate (1.0e30f), TapeSaturator::saturate (8.0f));
}
