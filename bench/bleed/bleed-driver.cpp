// Runs raw stereo float audio through the Studio engine with only BLEED CLEANUP engaged, for the
// ground-truth figures of bench/bleed/evaluate.py.
//   bleed-driver RATE CHANNELS AMOUNT < in.f32 > out.f32
// The output is lined up with the input: the engine's latency is removed.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/dsp/studio/StudioEngine.h"

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: %s RATE CHANNELS AMOUNT < in.f32 > out.f32\n", argv[0]);
        return 2;
    }

    const auto rate = std::atof (argv[1]);
    const auto channels = std::atoi (argv[2]);
    const auto amount = (float) std::atof (argv[3]);

    std::vector<float> interleaved;
    float buffer[4096];
    size_t got;
    while ((got = std::fread (buffer, sizeof (float), 4096, stdin)) > 0)
        interleaved.insert (interleaved.end(), buffer, buffer + got);

    const auto frames = (int) (interleaved.size() / (size_t) channels);
    quorvane::studio::StudioEngine engine;
    engine.prepare (rate, channels);
    const auto latency = engine.getLatencySamples();

    const auto total = frames + latency;
    std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) total, 0.0f));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            audio[(size_t) c][(size_t) i] = interleaved[(size_t) i * (size_t) channels + (size_t) c];

    quorvane::RepairAmounts amounts { 0.0f, 0.0f, amount, 0.0f, 0.0f, 0.0f, 0.0f };
    std::vector<float*> pointers ((size_t) channels);
    for (int start = 0; start < total; start += 512)
    {
        const auto n = std::min (512, total - start);
        for (int c = 0; c < channels; ++c)
            pointers[(size_t) c] = audio[(size_t) c].data() + start;
        engine.process (pointers.data(), channels, n, amounts, false);
    }

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = audio[(size_t) c][(size_t) (i + latency)];
    std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), stdout);
    return 0;
}
