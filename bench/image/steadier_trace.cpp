// Runs a float WAV file through the shared spectrum and STEREO DRIFT alone, at the amount given,
// and writes the output (latency removed) and, per frame, the wander the stage measured in dB.
// Usage: steadier_trace in.wav out.wav amount trace.txt
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/dsp/studio/ImageSteadier.h"
#include "engine/dsp/studio/SpectralProcessor.h"

using namespace quorvane::studio;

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
        return w.rate > 0 && w.channels == 2 && ! w.data.empty();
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
    if (argc < 5) { std::fprintf (stderr, "usage: steadier_trace in.wav out.wav amount trace.txt\n"); return 2; }
    Wav in;
    if (! readWav (argv[1], in)) { std::fprintf (stderr, "cannot read %s (stereo float WAV)\n", argv[1]); return 1; }
    const auto amount = (float) std::atof (argv[3]);

    const auto layout = StudioLayout::forRate (in.rate);
    SpectralProcessor spectrum;
    spectrum.prepare (layout, 2);
    ImageSteadier steadier;
    steadier.prepare (layout, 2);
    SpectralStage* stages[] = { &steadier };
    const float amounts[] = { amount };

    const int frames = (int) (in.data.size() / 2), latency = spectrum.getLatencySamples(), hop = layout.hopSize;
    const int hops = (frames + latency + hop - 1) / hop;
    std::vector<float> l ((size_t) (hops * hop), 0.0f), r ((size_t) (hops * hop), 0.0f);
    for (int i = 0; i < frames; ++i) { l[(size_t) i] = in.data[(size_t) (2 * i)]; r[(size_t) i] = in.data[(size_t) (2 * i + 1)]; }

    std::FILE* trace = std::fopen (argv[4], "w");
    for (int h = 0; h < hops; ++h)
    {
        float* ch[] = { l.data() + h * hop, r.data() + h * hop };
        spectrum.processHop (ch, 2, stages, amounts, 1);
        std::fprintf (trace, "%.5f\n", steadier.getSharedWander());
    }
    std::fclose (trace);

    Wav out; out.rate = in.rate; out.channels = 2; out.data.resize (in.data.size());
    for (int i = 0; i < frames; ++i) { out.data[(size_t) (2 * i)] = l[(size_t) (i + latency)]; out.data[(size_t) (2 * i + 1)] = r[(size_t) (i + latency)]; }
    writeWav (argv[2], out);
    return 0;
}
