// The transient restorer alone on the frames of a drum-like signal (bursts and decays, no held
// tones, so no band is left out as steady): microseconds per frame for two channels.
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/dsp/studio/TransientRestorer.h"

// Spectral bins are made up directly, with no transform, and only processFrame is inside the
// clock.
int main()
{
    using namespace quorvane::studio;
    const auto layout = StudioLayout::forRate (44100.0);
    TransientRestorer stage;
    stage.prepare (layout, 2);

    const int frames = 20000;
    std::vector<std::complex<float>> left ((size_t) layout.numBins), right ((size_t) layout.numBins);
    // These pointers serve every frame, so the two vectors must not be resized after this.
    std::complex<float>* bins[] = { left.data(), right.data() };
    std::uint32_t seed = 1;
    auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) (seed >> 8) / 8388608.0f - 1.0f; };

    double seconds = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        // A burst starts every 23 frames at 100 and falls by a factor of e every 4 frames: about
        // 36.8 at the fourth frame after it and 0.4 at the last, before jumping back to 100.
        const auto level = 100.0f * std::exp (-(float) (f % 23) / 4.0f);
        // All bins are written anew for each frame, so nothing the stage leaves in them feeds the
        // next one.
        for (int k = 0; k < layout.numBins; ++k)
        {
            left[(size_t) k] = { level * noise(), level * noise() };
            right[(size_t) k] = { level * noise(), level * noise() };
        }
        SpectralFrame frame;
        frame.bins = bins;
        frame.numChannels = 2;
        frame.numBins = layout.numBins;
        frame.amount = 1.0f;
        // The index rises by one per frame, as for consecutive frames of one stream.
        frame.index = f;
        frame.frameGain = 3.14159265f / (float) layout.fftSize;
        const auto start = std::chrono::steady_clock::now();
        stage.processFrame (frame);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    // Each frame stands for one hop of new audio, hence the division by hopSize: 2.56 us per frame
    // at a hop of 256 would be 10 ns per stereo sample.
    std::printf ("transient restorer: %.2f us per frame (two channels), %.1f ns per stereo sample\n",
                 1e6 * seconds / frames, 1e9 * seconds / frames / layout.hopSize);
    // Returning a value taken from the bins keeps the processed result in use. The exit code is 0
    // or 1 by the parity of that number and does not report success or failure.
    return (int) std::abs (left[3].real()) % 2;
}
