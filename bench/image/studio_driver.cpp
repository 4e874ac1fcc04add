// Runs a float WAV file through the Studio engine with the phase and drift amounts given (the
// others at 0) and writes the output with the latency removed, so it lines up with the input.
// Usage: studio_driver in.wav out.wav phase drift [block]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FloatWav.h"
#include "engine/dsp/studio/StudioEngine.h"

using namespace quorvane::bench;

// The whole file is held per channel, processed in place block by block, then interleaved again
// for writing. Exit code 2 means missing arguments and 1 an unreadable input.
int main (int argc, char** argv)
{
    if (argc < 5) { std::fprintf (stderr, "usage: studio_driver in.wav out.wav phase drift [block]\n"); return 2; }
    Wav in;
    if (! readWav (argv[1], in)) { std::fprintf (stderr, "cannot read %s\n", argv[1]); return 1; }
    quorvane::RepairAmounts amounts { 0, 0, 0, 0, 0, 0, 0 };
    // The phase argument drives repairAmount and the drift argument stereoMicroDrift; the other
    // amounts stay at the zeros set above.
    amounts.repairAmount = (float) std::atof (argv[3]);
    amounts.stereoMicroDrift = (float) std::atof (argv[4]);
    const int block = argc > 5 ? std::atoi (argv[5]) : 512;

    quorvane::studio::StudioEngine engine;
    engine.prepare (in.rate, in.channels);
    const int latency = engine.getLatencySamples();
    const int frames = (int) (in.data.size() / (size_t) in.channels);
    // The extra frames are silence after the input, which pushes the delayed tail out of the
    // engine. With 1000 frames and a latency of 300, 1300 are processed.
    const int total = frames + latency;

    std::vector<std::vector<float>> buf ((size_t) in.channels, std::vector<float> ((size_t) total, 0.0f));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < in.channels; ++c)
            buf[(size_t) c][(size_t) i] = in.data[(size_t) (i * in.channels + c)];

    std::vector<float*> ptr ((size_t) in.channels);
    const auto t0 = std::chrono::steady_clock::now();
    for (int start = 0; start < total; start += block)
    {
        // The last block shrinks to what is left: 1300 frames in blocks of 512 run as 512, 512 and
        // 276.
        const int n = std::min (block, total - start);
        for (int c = 0; c < in.channels; ++c) ptr[(size_t) c] = buf[(size_t) c].data() + start;
        engine.process (ptr.data(), in.channels, n, amounts, false);
    }
    const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();

    Wav out; out.rate = in.rate; out.channels = in.channels; out.data.resize (in.data.size());
    // Output frame i comes from i + latency, so the last read is at total - 1. The output has the
    // input's size; samples beyond the last whole frame stay zero.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < in.channels; ++c)
            out.data[(size_t) (i * in.channels + c)] = buf[(size_t) c][(size_t) (i + latency)];
    writeWav (argv[2], out);
    // The time is divided by total, not frames, because the flushing silence was processed too.
    std::printf ("latency %d  ns/frame %.1f\n", latency, ns / total);
    return 0;
}
