#pragma once

#include <cmath>

#include "engine/dsp/RepairChain.h"

namespace quorvane::test
{

/** The repair chain written out sample by sample, exactly as its formulas read, with nothing
    hoisted or tabulated: the yardstick for the optimised chain's bits and speed.
    A piece of a longer signal starts at firstIndex, after the outputs previousOutputs. */
inline void referenceRepairChain (float* const* channels, int numChannels, int numSamples,
                                  const RepairAmounts& a, int firstIndex = 0,
                                  const float* previousOutputs = nullptr)
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* data = channels[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const int index = firstIndex + i;
            const float x = data[i];
            float y = x;

            const float k = a.repairAmount * 0.15f;
            const float d = 0.0f - x;
            y = d * k + x;

            if (a.transientRestore > 0.0f)
            {
                const float previous = i > 0 ? data[i - 1] : (previousOutputs != nullptr ? previousOutputs[c] : 0.0f);
                const float e = index == 0 ? 0.0f : y - previous;
                y = y + (a.transientRestore * 0.3f) * e;
            }

            if (a.bleedCleanup > 0.0f && a.bleedCleanup * 0.05f > std::fabs (y))
                y = y * (1.0f - a.bleedCleanup * 0.5f);

            if (a.hfAirSynth > 0.0f)
            {
                const float s = sinf ((float) index * 0.5f);
                y = y + s * (a.hfAirSynth * 0.002f);
            }

            if (a.tapeNonLinearity > 0.0f)
                y = tanhf ((a.tapeNonLinearity * 0.5f + 1.0f) * y);

            if (a.stereoMicroDrift > 0.0f && c == 1)
            {
                const float s = sinf ((float) index * 0.01f);
                y = y * (s * (a.stereoMicroDrift * 0.01f) + 1.0f);
            }

            data[i] = y;
        }
    }
}

} // namespace quorvane::test
