#pragma once

#include <cmath>
#include <initializer_list>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "AudioFiles.h"

namespace quorvane::test
{

/** Music-like material for the Studio engine's tests: a little noise, partials under a slow swell
    (each a little higher in each next channel, so that the channels differ) and a decaying click
    at a steady interval. */
struct PartialsAndClicks
{
    struct Partial
    {
        double hz, level;
        double hzPerChannel = 0.0;
    };

    unsigned seed = 1;
    float noiseLevel = 0.02f;
    double swellHz = 1.0;
    std::vector<Partial> partials;
    int clickEvery = 8000, clickLength = 30;
    double clickLevel = 0.3, clickDecaySamples = 6.0;

    juce::AudioBuffer<float> make (int numChannels, int numSamples, double rate) const
    {
        const auto twoPi = juce::MathConstants<double>::twoPi;
        auto buffer = randomSignal (numChannels, numSamples, seed, noiseLevel);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto t = (double) i / rate;
                const auto swell = 0.5 + 0.5 * std::sin (twoPi * swellHz * t);
                const auto sinceClick = i % clickEvery;
                const auto click = sinceClick < clickLength ? clickLevel * std::exp (-sinceClick / clickDecaySamples) : 0.0;
                double tone = 0.0;

                for (const auto& p : partials)
                    tone += p.level * std::sin (twoPi * (p.hz + p.hzPerChannel * c) * t);

                buffer.setSample (c, i, buffer.getSample (c, i) + (float) (swell * tone + click));
            }

        return buffer;
    }
};

} // namespace quorvane::test
