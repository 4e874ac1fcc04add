// What BLEED CLEANUP costs on its own: microseconds per spectral frame (both channels) and
// nanoseconds per stereo sample at 44.1 kHz, on one core, with the amount at 1 and at 0. The
// frames are those of the engine's own transform of music-like material with gaps, so the stage
// learns and gates as it would; the transform itself is not counted.
//   g++ -O2 -std=c++17 -ffp-contract=off -Isource -o build/bleed-cost bench/bleed/bleed-cost.cpp \
//       source/engine/dsp/studio/*.cpp -lfftw3f
//   build/bleed-cost
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/dsp/studio/BleedReducer.h"
#include "engine/dsp/studio/SpectralProcessor.h"

namespace
{
    using quorvane::studio::BleedReducer;
    using quorvane::studio::SpectralFrame;
    using quorvane::studio::SpectralProcessor;
    using quorvane::studio::SpectralStage;
    using quorvane::studio::StudioLayout;

    constexpr double rate = 44100.0;
    constexpr double pi = 3.14159265358979323846;

    // Records every frame the transform hands its stages.
    struct Recorder final : SpectralStage
    {
        std::vector<std::vector<std::complex<float>>> frames;   // channel 0's bins then channel 1's
        void prepare (const StudioLayout&, int) override {}
        void reset() noexcept override {}
        void processFrame (SpectralFrame& f) noexcept override
        {
            std::vector<std::complex<float>> both;
            for (int c = 0; c < f.numChannels; ++c)
                both.insert (both.end(), f.bins[c], f.bins[c] + f.numBins);
            frames.push_back (std::move (both));
        }
    };
}

int main()
{
    const auto layout = StudioLayout::forRate (rate);
    const auto seconds = 20.0;
    const auto hops = (int) (seconds * rate) / layout.hopSize;

    // Notes in phrases with rests, over quiet bleed of chords and noise bursts.
    std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) (hops * layout.hopSize)));
    std::uint32_t seed = 5;
    for (size_t i = 0; i < audio[0].size(); ++i)
    {
        const auto t = (double) i / rate;
        const auto playing = std::fmod (t, 4.0) < 2.0;
        const auto beat = std::fmod (t, 0.25);
        seed = seed * 1664525u + 1013904223u;
        const auto white = (double) (seed >> 8) / 8388608.0 - 1.0;
        const auto bleed = 0.002 * std::sin (2.0 * pi * 110.0 * t) + 0.002 * white * std::exp (-20.0 * std::fmod (t, 0.5));
        const auto note = playing ? 0.2 * std::exp (-5.0 * beat) * std::sin (2.0 * pi * 440.0 * (1.0 + (int) (t / 0.25) % 4 * 0.12) * t) : 0.0;
        audio[0][i] = (float) (note + bleed);
        audio[1][i] = (float) (0.9 * note + bleed);
    }

    SpectralProcessor transform;
    transform.prepare (layout, 2);
    Recorder recorder;
    SpectralStage* stages[] = { &recorder };
    const float amounts[] = { 1.0f };
    for (int h = 0; h < hops; ++h)
    {
        float* channels[] = { audio[0].data() + h * layout.hopSize, audio[1].data() + h * layout.hopSize };
        transform.processHop (channels, 2, stages, amounts, 1);
    }

    const auto n = (size_t) layout.numBins;
    for (const auto amount : { 1.0f, 0.0f })
    {
        BleedReducer reducer;
        reducer.prepare (layout, 2);
        std::vector<std::complex<float>> bins (2 * n);
        std::complex<float>* pointers[] = { bins.data(), bins.data() + n };
        double total = 0.0;
        constexpr int passes = 5;
        for (int pass = 0; pass < passes; ++pass)
        {
            reducer.reset();
            for (size_t f = 0; f < recorder.frames.size(); ++f)
            {
                bins = recorder.frames[f];
                SpectralFrame frame;
                frame.bins = pointers;
                frame.numChannels = 2;
                frame.numBins = layout.numBins;
                frame.amount = amount;
                frame.index = (std::int64_t) f;
                frame.frameGain = (float) (pi / layout.fftSize);
                const auto start = std::chrono::steady_clock::now();
                reducer.processFrame (frame);
                total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            }
        }
        const auto perFrame = total / (passes * (double) recorder.frames.size());
        std::printf ("amount %.0f: %.2f us per frame (both channels), %.1f ns per stereo sample at 44.1 kHz\n",
                     amount, perFrame * 1.0e6, perFrame * 1.0e9 / layout.hopSize);
    }
    return 0;
}
