/*
 * Delays each channel through its own ring of exactly delay samples; one position serves them all,
 * and the slot there holds the oldest sample.
 */
#include "engine/dsp/SampleDelay.h"

#include <algorithm>
#include <cstring>

namespace quorvane
{

void SampleDelay::prepare (int numChannels, int delaySamples)
{
    delay = std::max (0, delaySamples);
    rings.assign ((size_t) std::max (0, numChannels), std::vector<float> ((size_t) delay, 0.0f));
    position = 0;
}

void SampleDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    position = 0;
}

void SampleDelay::process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, (int) rings.size());

    // With no delay the rings are empty, and the modulo at the end would divide by zero.
    if (delay == 0)
    {
        for (int c = 0; c < numChannels; ++c)
            if (output[c] != input[c])
                std::memmove (output[c], input[c], sizeof (float) * (size_t) numSamples);

        return;
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto* ring = rings[(size_t) c].data();
        const auto* in = input[c];
        auto* out = output[c];
        auto p = position;

        for (int i = 0; i < numSamples; ++i)
        {
            // Read before out[i] is written, which overwrites it when both are one buffer.
            const auto sample = in[i];
            out[i] = ring[p];
            ring[p] = sample;

            if (++p == delay)
                p = 0;
        }
    }

    // Moved on once, after every channel has started from the same slot: delay 4, position 3 and 6
    // samples give 9 % 4 = 1.
    position = (int) (((long long) position + numSamples) % delay);
}

} // namespace quorvane
