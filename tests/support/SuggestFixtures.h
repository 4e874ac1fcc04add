#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <fftw3.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "AudioFiles.h"
#include "engine/dsp/RepairChain.h"

/** Material with known faults for Suggest: what the analysis must find in it is made into it. */
namespace quorvane::test::suggest
{

/** Noise at -20 dBFS RMS with a gently falling spectrum up to cutoffHz (0: the whole band) and
    nothing at all above it, made in the frequency domain so the cliff is exact. */
inline std::vector<float> lowPassedNoise (int frames, double rate, double cutoffHz, unsigned seed)
{
    const auto n = (int) std::pow (2.0, std::ceil (std::log2 ((double) juce::jmax (2, frames))));
    std::vector<std::complex<float>> spectrum ((size_t) n / 2 + 1);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> phase (0.0f, 6.2831853f);

    for (size_t k = 1; k < spectrum.size(); ++k)
    {
        const auto f = (double) k * rate / n;

        if (cutoffHz > 0.0 && f > cutoffHz)
            break;

        spectrum[k] = std::polar (1.0f / std::sqrt ((float) std::max (1.0, f / 100.0)), phase (random));
    }

    std::vector<float> samples ((size_t) n);
    auto* plan = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (spectrum.data()), samples.data(), FFTW_ESTIMATE);
    fftwf_execute (plan);
    fftwf_destroy_plan (plan);

    double power = 0.0;

    for (auto s : samples)
        power += (double) s * s;

    const auto gain = (float) (0.1 / std::sqrt (power / n));
    samples.resize ((size_t) frames);

    for (auto& s : samples)
        s *= gain;

    return samples;
}

/** Two channels of their own low-passed noise: a generator's cut top end. */
inline juce::AudioBuffer<float> topCut (double seconds, double rate, double cutoffHz, unsigned seed = 1)
{
    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);

    for (int c = 0; c < 2; ++c)
    {
        const auto noise = lowPassedNoise (frames, rate, cutoffHz, seed + (unsigned) c);
        audio.copyFrom (c, 0, noise.data(), frames);
    }

    return audio;
}

/** The same full-band noise in both channels, the second later by the given samples. */
inline juce::AudioBuffer<float> delayedChannel (double seconds, double rate, int delay, unsigned seed = 3)
{
    const auto frames = (int) (seconds * rate);
    const auto source = lowPassedNoise (frames + 2 * std::abs (delay), rate, 0.0, seed);
    juce::AudioBuffer<float> audio (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        audio.setSample (0, i, source[(size_t) (i + std::abs (delay))]);
        audio.setSample (1, i, source[(size_t) (i + std::abs (delay) - delay)]);
    }

    return audio;
}

/** Full-band noise, independent in each channel: nothing to repair. */
inline juce::AudioBuffer<float> clean (double seconds, double rate, unsigned seed = 6)
{
    return topCut (seconds, rate, 0.0, seed);
}

/** The amounts in the member order, to compare bit for bit. */
inline std::array<float, 7> inOrder (const RepairAmounts& a)
{
    return { a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
             a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling };
}

} // namespace quorvane::test::suggest
