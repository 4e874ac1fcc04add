// The report's loudness measurement over what a 10-minute 44.1 kHz stereo render measures (its
// input, and its output at 48 kHz), against libebur128 K-weighting the same samples. Prints
// seconds of CPU and nanoseconds per frame; run by hand, not by the tests.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include <ebur128.h>

#include "engine/render/KWeighting.h"
#include "engine/render/LoudnessMeter.h"

namespace
{
    /** Noise under a steady tone, as the renderer's benchmark file has: peaks come every cycle,
        so the true peak cannot pass over much of it. */
    juce::AudioBuffer<float> toneInNoise (int numChannels, int rate, int numFrames)
    {
        std::mt19937 rng (42);
        std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
        juce::AudioBuffer<float> buffer (numChannels, numFrames);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
                buffer.setSample (c, i, dist (rng) + 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

        return buffer;
    }

    double cpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
    }

    /** Runs the measurement three times and keeps the fastest, in CPU seconds of the whole
        process (a meter's own thread included). */
    template <typename Measure>
    double fastestOfThree (Measure&& measure)
    {
        double best = 1.0e30;

        for (int run = 0; run < 3; ++run)
        {
            const auto start = cpuSeconds();
            measure();
            best = std::min (best, cpuSeconds() - start);
        }

        return best;
    }

    void print (const char* what, double seconds, double frames)
    {
        std::printf ("%-44s %8.3f s %8.2f ns per frame\n", what, seconds, 1.0e9 * seconds / frames);
    }
}

int main()
{
    constexpr int pieceFrames = 8192;
    struct Signal { int rate; juce::AudioBuffer<float> samples; };
    Signal signals[] { { 44100, toneInNoise (2, 44100, 44100 * 600) }, { 48000, toneInNoise (2, 48000, 48000 * 600) } };
    double frames = 0.0;

    for (const auto& s : signals)
        frames += s.samples.getNumSamples();

    std::printf ("10 minutes of stereo at 44.1 kHz and at 48 kHz, %.0f frames in all, in pieces of %d\n\n",
                 frames, pieceFrames);

    double sink = 0.0;

    print ("K-weighting and 100 ms sums", fastestOfThree ([&]
    {
        for (const auto& s : signals)
        {
            quorvane::KWeighting weighting (2, s.rate);

            for (int start = 0; start < s.samples.getNumSamples(); start += pieceFrames)
            {
                weighting.process (s.samples.getArrayOfReadPointers(), start,
                                   juce::jmin (pieceFrames, s.samples.getNumSamples() - start));
                sink += weighting.takeEnergy();
            }
        }
    }), frames);

    print ("libebur128 K-weighting (its cheapest mode)", fastestOfThree ([&]
    {
        std::vector<float> interleaved (2 * pieceFrames);

        for (const auto& s : signals)
        {
            auto* state = ebur128_init (2, (unsigned long) s.rate, EBUR128_MODE_M);

            for (int start = 0; start < s.samples.getNumSamples(); start += pieceFrames)
            {
                const auto count = juce::jmin (pieceFrames, s.samples.getNumSamples() - start);

                for (int i = 0; i < count; ++i)
                    for (int c = 0; c < 2; ++c)
                        interleaved[(size_t) (2 * i + c)] = s.samples.getSample (c, start + i);

                ebur128_add_frames_float (state, interleaved.data(), (size_t) count);
            }

            double loudness = 0.0;
            ebur128_loudness_momentary (state, &loudness);
            sink += loudness;
            ebur128_destroy (&state);
        }
    }), frames);

    // As the report measures: the input for its loudness only, the output for everything.
    const auto meter = [&] (const Signal& s, quorvane::LoudnessMeter::Scope scope)
    {
        return fastestOfThree ([&]
        {
            quorvane::LoudnessMeter m (2, s.rate, scope);
            std::vector<const float*> pointers (2);

            for (int start = 0; start < s.samples.getNumSamples(); start += pieceFrames)
            {
                for (int c = 0; c < 2; ++c)
                    pointers[(size_t) c] = s.samples.getReadPointer (c, start);

                m.add (pointers.data(), juce::jmin (pieceFrames, s.samples.getNumSamples() - start));
            }

            m.finish();
            sink += m.getIntegratedLoudness() + m.getTruePeak();
        });
    };

    const auto input = meter (signals[0], quorvane::LoudnessMeter::Scope::integratedOnly);
    const auto output = meter (signals[1], quorvane::LoudnessMeter::Scope::everything);
    std::printf ("\n");
    print ("input meter (loudness), copies included", input, signals[0].samples.getNumSamples());
    print ("output meter (everything), copies included", output, signals[1].samples.getNumSamples());
    print ("the report's two meters", input + output, frames);

    // Every figure of noise is finite; anything else is a fault.
    return std::isfinite (sink) ? 0 : 1;
}
