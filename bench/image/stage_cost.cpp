// Times the two image stages alone on stereo music-like noise: ns per stereo frame at 44.1 kHz.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/dsp/studio/ImageSteadier.h"
#include "engine/dsp/studio/PhaseAligner.h"
#include "engine/dsp/studio/SpectralProcessor.h"

using namespace quorvane::studio;

// Both stages run at full amount, with signal synthesis kept outside the clock. The aligner is
// timed directly; the steadier needs spectral frames, so its cost is the difference between two
// runs of the transform.
int main()
{
    const auto layout = StudioLayout::forRate (44100.0);
    const int hop = layout.hopSize, hops = 20000;   // about 116 s of audio
    std::vector<float> l ((size_t) hop), r ((size_t) hop), amount ((size_t) hop, 1.0f);
    float* ch[] = { l.data(), r.data() };
    std::uint32_t seed = 1;
    // The top 24 bits of the generator scale to -0.5 up to just under 0.5. Every caller advances
    // the same seed, so the order of calls decides the signal.
    auto noise = [&] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 16777216.0 - 0.5); };

    PhaseAligner aligner;
    aligner.prepare (layout, 2);
    double alignNs = 0.0;
    // Ring of the last 16 left samples; it must hold more than the 8 samples of history that the
    // delayed right channel reads.
    std::vector<float> line (16, 0.0f);
    long pos = 0;
    float lastL = 0.0f;
    for (int h = 0; h < hops; ++h)
    {
        // The right channel lags by 7.5 samples (a half-sample average), so the fraction is read.
        for (int i = 0; i < hop; ++i)
        {
            lastL = 0.99f * lastL + noise();
            line[(size_t) (pos % 16)] = lastL;
            l[(size_t) i] = lastL;
            // Averaging the samples 7 and 8 back centres the delay on 7.5. Adding 16 keeps the
            // index from going negative at the start: at pos 0 the reads fall on slots 9 and 8,
            // still silent. The small independent noise keeps the channels from matching exactly.
            r[(size_t) i] = 0.5f * (line[(size_t) ((pos + 16 - 7) % 16)] + line[(size_t) ((pos + 16 - 8) % 16)]) + 0.05f * noise();
            ++pos;
        }
        Hop hh; hh.channels = ch; hh.numChannels = 2; hh.numSamples = hop; hh.amount = amount.data(); hh.index = h;
        const auto t0 = std::chrono::steady_clock::now();
        aligner.process (hh);
        alignNs += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
    }

    // The steadier's own cost: the frames of a shared spectrum, less the spectrum alone.
    auto spectral = [&] (bool withStage)
    {
        // Each run starts with fresh, prepared processors, while the noise seed and lastL carry on
        // from before. The two runs therefore hear different noise of the same kind, not identical
        // samples.
        SpectralProcessor sp;
        sp.prepare (layout, 2);
        ImageSteadier steadier;
        steadier.prepare (layout, 2);
        SpectralStage* stages[] = { &steadier };
        const float amounts[] = { 1.0f };
        double ns = 0.0;
        for (int h = 0; h < hops; ++h)
        {
            // The left gain swings between 0.7 and 1.3 over about 628 hops while the right keeps
            // its level, so the balance between the channels really wanders.
            for (int i = 0; i < hop; ++i) { lastL = 0.99f * lastL + noise(); l[(size_t) i] = lastL * (1.0f + 0.3f * std::sin (h * 0.01f)); r[(size_t) i] = 0.7f * lastL + 0.3f * noise(); }
            const auto t0 = std::chrono::steady_clock::now();
            // A stage count of 0 runs the transform with no stage, which gives the baseline to
            // subtract.
            sp.processHop (ch, 2, stages, amounts, withStage ? 1 : 0);
            ns += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
        }
        return ns;
    };
    const auto without = spectral (false), with = spectral (true);

    const double frames = (double) hops * hop;
    std::printf ("PhaseAligner   %.1f ns per stereo frame (measured delay %.2f)\n", alignNs / frames, aligner.getMeasuredDelay());
    // If the spectrum alone took 30 ns and the run with the stage 42, the steadier would be
    // reported at 12.
    std::printf ("ImageSteadier  %.1f ns per stereo frame (spectrum alone %.1f, with the stage %.1f)\n",
                 (with - without) / frames, without / frames, with / frames);
    return 0;
}
