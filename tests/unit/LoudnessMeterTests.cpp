// The report's integrated loudness is gated here from libebur128's 100 ms measurements; it must
// be the figure libebur128's own integrated mode gives for the same samples.

#include <cmath>
#include <limits>
#include <random>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "engine/render/LoudnessMeter.h"

using quorvane::LoudnessMeter;

namespace
{
    /** A signal whose gating matters: a loud passage, one 25 dB down (under the relative gate),
        one 6 dB down (over it), and silence (under the absolute gate). */
    juce::AudioBuffer<float> passages (int numChannels, int rate, double seconds)
    {
        const auto length = (int) (seconds * rate);
        juce::AudioBuffer<float> buffer (numChannels, length);
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.1f);

        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / length;
            const float gain = t < 0.3 ? 1.0f : t < 0.5 ? 0.056f : t < 0.8 ? 0.5f : 0.0f;

            for (int c = 0; c < numChannels; ++c)
            {
                const auto tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 * (c + 1)) * i / rate);
                buffer.setSample (c, i, gain * (float) (tone + noise (rng)));
            }
        }

        return buffer;
    }

    double libraryIntegrated (const juce::AudioBuffer<float>& signal, int rate)
    {
        const auto numChannels = signal.getNumChannels();
        auto* state = ebur128_init ((unsigned) numChannels, (unsigned long) rate, EBUR128_MODE_I);
        std::vector<float> frames ((size_t) (numChannels * signal.getNumSamples()));

        for (int i = 0; i < signal.getNumSamples(); ++i)
            for (int c = 0; c < numChannels; ++c)
                frames[(size_t) (i * numChannels + c)] = signal.getSample (c, i);

        ebur128_add_frames_float (state, frames.data(), (size_t) signal.getNumSamples());
        double loudness = 0.0;
        ebur128_loudness_global (state, &loudness);
        ebur128_destroy (&state);
        return loudness;
    }

    /** Fed in pieces of changing sizes, as a render hands them over. */
    double meterIntegrated (const juce::AudioBuffer<float>& signal, int rate)
    {
        LoudnessMeter meter (signal.getNumChannels(), rate, LoudnessMeter::Scope::everything);
        EXPECT_TRUE (meter.isValid());
        std::mt19937 rng (9);
        std::vector<const float*> pointers ((size_t) signal.getNumChannels());

        for (int start = 0; start < signal.getNumSamples();)
        {
            const auto count = juce::jmin (signal.getNumSamples() - start, std::uniform_int_distribution<int> (1, 20000) (rng));

            for (int c = 0; c < signal.getNumChannels(); ++c)
                pointers[(size_t) c] = signal.getReadPointer (c, start);

            meter.add (pointers.data(), count);
            start += count;
        }

        meter.finish();
        return meter.getIntegratedLoudness();
    }
}

TEST (LoudnessMeter, IntegratedLoudnessIsTheLibrarysOwn)
{
    struct Case { int channels, rate; double seconds, tolerance; };

    const Case cases[] = {
        { 2, 48000, 12.0, 1.0e-6 },
        { 1, 44100, 9.0, 1.0e-6 },
        { 6, 48000, 6.0, 1.0e-6 },    // 5.1: the surround channels weigh 1.41, the LFE nothing
        { 2, 96000, 5.0, 1.0e-6 },
        // Where 100 ms is not a whole number of frames the library steps its gating blocks by
        // one frame more than the 100 ms it measures; the figures then differ by a hair.
        { 2, 11025, 10.0, 0.01 },
    };

    for (const auto& c : cases)
    {
        const auto signal = passages (c.channels, c.rate, c.seconds);
        const auto expected = libraryIntegrated (signal, c.rate);
        ASSERT_TRUE (std::isfinite (expected));
        EXPECT_NEAR (meterIntegrated (signal, c.rate), expected, c.tolerance)
            << c.channels << " channels at " << c.rate << " Hz";
    }
}

TEST (LoudnessMeter, SilenceAndSignalsShorterThanAGatingBlockHaveNoLoudness)
{
    juce::AudioBuffer<float> silence (2, 48000 * 3);
    silence.clear();
    EXPECT_EQ (meterIntegrated (silence, 48000), -std::numeric_limits<double>::infinity());

    // 390 ms of a loud tone: no 400 ms block is complete.
    const auto shortSignal = passages (2, 48000, 0.39);
    EXPECT_EQ (meterIntegrated (shortSignal, 48000), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (libraryIntegrated (shortSignal, 48000), -std::numeric_limits<double>::infinity());
}
