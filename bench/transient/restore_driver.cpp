// Runs raw interleaved float32 stereo through the Studio engine with TRANSIENT RESTORE alone at
// the given amount, removes the latency, and writes raw float32 again; prints the time per frame.
//   restore_driver in.f32 out.f32 amount [rate] [block]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/dsp/studio/StudioEngine.h"

// Reads everything before the clock starts and writes after it stops, so file access is not in the
// reported time. Missing arguments return 2 and an input that cannot be opened returns 1, both
// without a message.
int main (int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const float amount = (float) std::atof (argv[3]);
    const double rate = argc > 4 ? std::atof (argv[4]) : 44100.0;
    const int block = argc > 5 ? std::atoi (argv[5]) : 512;

    std::FILE* f = std::fopen (argv[1], "rb");
    if (f == nullptr)
        return 1;
    std::vector<float> inter;
    float buf[4096];
    size_t got;
    // A short read still delivers its samples; only a read of nothing ends the loop.
    while ((got = std::fread (buf, sizeof (float), 4096, f)) > 0)
        inter.insert (inter.end(), buf, buf + got);
    std::fclose (f);

    quorvane::studio::StudioEngine engine;
    engine.prepare (rate, 2);
    const int latency = engine.getLatencySamples();
    // Integer division drops an unpaired last value: 7 floats give 3 frames.
    const int frames = (int) (inter.size() / 2);
    const int total = frames + latency;
    std::vector<float> l ((size_t) total, 0.0f), r ((size_t) total, 0.0f);
    for (int i = 0; i < frames; ++i) { l[(size_t) i] = inter[(size_t) (2 * i)]; r[(size_t) i] = inter[(size_t) (2 * i + 1)]; }

    // The amount is placed by position, as the second member, so this line depends on the member
    // order of RepairAmounts.
    quorvane::RepairAmounts amounts { 0.0f, amount, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const auto start = std::chrono::steady_clock::now();
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        float* ch[] = { l.data() + pos, r.data() + pos };
        engine.process (ch, 2, n, amounts, false);
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Both figures count the latency frames as work done. With 51200 frames in 0.01 s and a hop of
    // 256, that is 200 hops, 195.3 ns per frame and 50 us per hop.
    std::fprintf (stderr, "latency %d, %.1f ns per stereo frame, %.2f us per hop\n", latency,
                  1e9 * seconds / total, 1e6 * seconds / ((double) total / engine.getLayout().hopSize));

    std::FILE* o = std::fopen (argv[2], "wb");
    // Skipping the first latency frames lines the output up with the input and leaves exactly as
    // many frames as were read.
    for (int i = 0; i < frames; ++i)
    {
        const float s[] = { l[(size_t) (i + latency)], r[(size_t) (i + latency)] };
        std::fwrite (s, sizeof (float), 2, o);
    }
    std::fclose (o);
    return 0;
}
