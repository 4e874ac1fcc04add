// Runs a float WAV file through the Studio engine with the phase and drift amounts given (the
// others at 0) and writes the output with the latency removed, so it lines up with the input.
// Usage: studio_driver in.wav out.wav phase drift [block]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/dsp/studio/StudioEngine.h"

namespace
{
    struct Wav { int rate = 0, channels = 0; std::vector<float> data; };

    bool readWav (const char* path, Wav& w)
    {
        std::ifstream f (path, std::ios::binary);
        std::vector<char> b ((std::istreambuf_iterator<char> (f)), {});
        size_t pos = 12;
        while (pos + 8 <= b.size())
        {
            uint32_t size; std::memcpy (&size, &b[pos + 4], 4);
            if (std::memcmp (&b[pos], "fmt ", 4) == 0)
            {
                uint16_t tag, ch, bits; uint32_t rate;
                std::memcpy (&tag, &b[pos + 8], 2); std::memcpy (&ch, &b[pos + 10], 2);
                std::memcpy (&rate, &b[pos + 12], 4); std::memcpy (&bits, &b[pos + 22], 2);
                if (tag != 3 || bits != 32) return false;
                w.rate = (int) rate; w.channels = ch;
            }
            else if (std::memcmp (&b[pos], "data", 4) == 0)
            {
                w.data.resize (size / 4);
                std::memcpy (w.data.data(), &b[pos + 8], w.data.size() * 4);
            }
            pos += 8 + size + (size & 1);
        }
        return w.rate > 0 && ! w.data.empty();
    }

    void writeWav (const char* path, const Wav& w)
    {
        std::ofstream f (path, std::ios::binary);
        const uint32_t bytes = (uint32_t) (w.data.size() * 4), riff = 36 + bytes, fmt = 16, rate = (uint32_t) w.rate,
                       byteRate = rate * (uint32_t) w.channels * 4;
        const uint16_t tag = 3, ch = (uint16_t) w.channels, align = (uint16_t) (w.channels * 4), bits = 32;
        f.write ("RIFF", 4); f.write ((const char*) &riff, 4); f.write ("WAVEfmt ", 8); f.write ((const char*) &fmt, 4);
        f.write ((const char*) &tag, 2); f.write ((const char*) &ch, 2); f.write ((const char*) &rate, 4);
        f.write ((const char*) &byteRate, 4); f.write ((const char*) &align, 2); f.write ((const char*) &bits, 2);
        f.write ("data", 4); f.write ((const char*) &bytes, 4); f.write ((const char*) w.data.data(), bytes);
    }
}

int main (int argc, char** argv)
{
    if (argc < 5) { std::fprintf (stderr, "usage: studio_driver in.wav out.wav phase drift [block]\n"); return 2; }
    Wav in;
    if (! readWav (argv[1], in)) { std::fprintf (stderr, "cannot read %s\n", argv[1]); return 1; }
    quorvane::RepairAmounts amounts { 0, 0, 0, 0, 0, 0, 0 };
    amounts.repairAmount = (float) std::atof (argv[3]);
    amounts.stereoMicroDrift = (float) std::atof (argv[4]);
    const int block = argc > 5 ? std::atoi (argv[5]) : 512;

    quorvane::studio::StudioEngine engine;
    engine.prepare (in.rate, in.channels);
    const int latency = engine.getLatencySamples();
    const int frames = (int) (in.data.size() / (size_t) in.channels);
    const int total = frames + latency;

    std::vector<std::vector<float>> buf ((size_t) in.channels, std::vector<float> ((size_t) total, 0.0f));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < in.channels; ++c)
            buf[(size_t) c][(size_t) i] = in.data[(size_t) (i * in.channels + c)];

    std::vector<float*> ptr ((size_t) in.channels);
    const auto t0 = std::chrono::steady_clock::now();
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        for (int c = 0; c < in.channels; ++c) ptr[(size_t) c] = buf[(size_t) c].data() + start;
        engine.process (ptr.data(), in.channels, n, amounts, false);
    }
    const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();

    Wav out; out.rate = in.rate; out.channels = in.channels; out.data.resize (in.data.size());
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < in.channels; ++c)
            out.data[(size_t) (i * in.channels + c)] = buf[(size_t) c][(size_t) (i + latency)];
    writeWav (argv[2], out);
    std::printf ("latency %d  ns/frame %.1f\n", latency, ns / total);
    return 0;
}
