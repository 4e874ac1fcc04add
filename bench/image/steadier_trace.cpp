// Runs a float WAV file through the shared spectrum and STEREO DRIFT alone, at the amount given,
// and writes the output (latency removed) and, per frame, the wander the stage measured in dB.
// Usage: steadier_trace in.wav out.wav amount trace.txt
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FloatWav.h"
#include "engine/dsp/studio/ImageSteadier.h"
#include "engine/dsp/studio/SpectralProcessor.h"

using namespace quorvane::bench;
using namespace quorvane::studio;

int main (int argc, char** argv)
{
    if (argc < 5) { std::fprintf (stderr, "usage: steadier_trace in.wav out.wav amount trace.txt\n"); return 2; }
    Wav in;
    if (! readWav (argv[1], in) || in.channels != 2) { std::fprintf (stderr, "cannot read %s (stereo float WAV)\n", argv[1]); return 1; }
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
