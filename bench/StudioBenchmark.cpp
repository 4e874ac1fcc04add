// The Classic chain and the Studio engine on one core at 44.1 kHz, stereo: nanoseconds per stereo
// frame and the multiple of real time that is, for the amounts at their defaults, all at 1 and
// all at 0, and bypassed. Each run walks through ten seconds of music-like material in host-sized
// blocks, so no block is processed twice and no output is fed back in.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "NanosecondsPerItem.h"
#include "engine/dsp/RepairChain.h"
#include "engine/dsp/studio/StudioEngine.h"

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr double pi = 3.14159265358979323846;

    /** Ten seconds of stereo: notes with attacks and decays over a bass line, drum-like noise
        bursts, a little hiss; different in each channel. */
    const std::vector<std::vector<float>>& material()
    {
        static const auto audio = []
        {
            const auto frames = (int) (10.0 * rate) / blockSize * blockSize;
            std::vector<std::vector<float>> a (2, std::vector<float> ((size_t) frames));
            std::uint32_t seed = 1;
            const double notes[] = { 220.0, 277.18, 329.63, 440.0, 369.99, 293.66 };

            for (int i = 0; i < frames; ++i)
            {
                const auto t = i / rate;
                const auto beat = std::fmod (t, 0.5);
                const auto note = notes[(int) (t / 0.5) % 6];
                const auto bass = 0.25 * std::sin (2.0 * pi * 55.0 * t);
                for (int c = 0; c < 2; ++c)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const auto white = (double) (seed >> 8) / 8388608.0 - 1.0;
                    const auto pluck = 0.3 * std::exp (-6.0 * beat) * std::sin (2.0 * pi * note * (1.0 + 0.003 * c) * t);
                    const auto drum = std::fmod (t + 0.25 * c, 0.25) < 0.03 ? 0.4 * white * std::exp (-120.0 * std::fmod (t, 0.25)) : 0.0;
                    a[(size_t) c][(size_t) i] = (float) (bass + pluck + drum + 0.003 * white);
                }
            }
            return a;
        }();
        return audio;
    }

    quorvane::RepairAmounts allAt (float v) { return { v, v, v, v, v, v, v }; }

    /** Feeds the material through in blocks, a fresh copy of each, round and round. */
    template <typename Process>
    void walkThroughMaterial (benchmark::State& state, Process&& process)
    {
        const auto& source = material();
        const auto frames = (int) source.front().size();
        std::vector<std::vector<float>> block (2, std::vector<float> ((size_t) blockSize));
        float* channels[] = { block[0].data(), block[1].data() };
        int position = 0;

        for (auto _ : state)
        {
            for (int c = 0; c < 2; ++c)
                std::copy (source[(size_t) c].begin() + position, source[(size_t) c].begin() + position + blockSize, block[(size_t) c].begin());
            process (channels, position);
            benchmark::DoNotOptimize (block[1][blockSize - 1]);
            position = (position + blockSize) % frames;
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    void classic (benchmark::State& state, quorvane::RepairAmounts amounts)
    {
        quorvane::RepairChain chain;
        chain.prepare ((int) material().front().size());
        float previous[2] {};

        walkThroughMaterial (state, [&] (float* const* channels, int position)
        {
            chain.process (channels, 2, blockSize, amounts, position, position == 0 ? nullptr : previous);
        });
    }

    void studio (benchmark::State& state, quorvane::RepairAmounts amounts, bool bypassed)
    {
        quorvane::studio::StudioEngine engine;
        engine.prepare (rate, 2);

        walkThroughMaterial (state, [&] (float* const* channels, int)
        {
            engine.process (channels, 2, blockSize, amounts, bypassed);
        });
    }
}

int main (int argc, char** argv)
{
    benchmark::RegisterBenchmark ("classic/defaults", classic, quorvane::RepairAmounts {});
    benchmark::RegisterBenchmark ("classic/all at 1", classic, allAt (1.0f));
    benchmark::RegisterBenchmark ("studio/defaults", studio, quorvane::RepairAmounts {}, false);
    benchmark::RegisterBenchmark ("studio/all at 1", studio, allAt (1.0f), false);
    benchmark::RegisterBenchmark ("studio/all at 0", studio, allAt (0.0f), false);
    benchmark::RegisterBenchmark ("studio/bypassed", studio, quorvane::RepairAmounts {}, true);

    benchmark::Initialize (&argc, argv);
    quorvane::bench::NanosecondsPerItem reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\n44.1 kHz stereo, blocks of %d, one core     ns per stereo frame   x real time\n", blockSize);
    for (const char* name : { "classic/defaults", "classic/all at 1", "studio/defaults", "studio/all at 1",
                              "studio/all at 0", "studio/bypassed" })
    {
        const auto ns = reporter[name];
        if (ns > 0.0)
            std::printf ("%-44s %10.1f %16.0f\n", name, ns, 1.0e9 / (ns * rate));
    }
    std::printf ("(target for studio/all at 1: at most 200 ns per stereo frame)\n");

    benchmark::Shutdown();
    return 0;
}
