#pragma once

#include <vector>

#include <emmintrin.h>

namespace quorvane
{

/** What a juce::LagrangeInterpolator per channel gives, bit for bit, when every channel starts
    freshly reset and is handed the same counts: four channels at a time in the lanes of one
    vector.

    Such interpolators keep the same position and history index as one another, so the
    position arithmetic and the weights, which depend on the position alone, are worked out
    once per output sample for all channels. Each channel's value then goes through JUCE's own
    operations in JUCE's order: the sample times each of the four factors in turn, the five
    products summed from 0.0f.
*/
class MultiChannelLagrange final
{
public:
    explicit MultiChannelLagrange (int numChannelsToUse)
        : numChannels (numChannelsToUse),
          numGroups ((numChannelsToUse + 3) / 4),
          history ((size_t) (numGroups * ringSize * 4), 0.0f)
    {
    }

    /** Produces numOutputs samples per channel at the speed ratio from inputs[c], as each
        channel's LagrangeInterpolator::process would; returns the input samples taken in. */
    int process (double speedRatio, const float* const* inputs, float* const* outputs, int numOutputs) noexcept
    {
        auto pos = position;
        int taken = 0;

        for (int i = 0; i < numOutputs; ++i)
        {
            while (pos >= 1.0)
            {
                push (inputs, taken++);
                pos -= 1.0;
            }

            writeOutput (outputs, i, (float) pos);
            pos += speedRatio;
        }

        position = pos;
        return taken;
    }

private:
    static constexpr int historySize = 5;

    // Each group's history is kept twice over, so that its five samples, oldest first, always
    // lie one after another from the oldest's slot.
    static constexpr int ringSize = 2 * historySize;

    void push (const float* const* inputs, int n) noexcept
    {
        for (int g = 0; g < numGroups; ++g)
        {
            // Gathered in registers: four scalar stores read back as a vector stall the load.
            const auto first = g * 4;
            const auto sampleAt = [&] (int lane) { return first + lane < numChannels ? inputs[first + lane][n] : 0.0f; };
            const auto value = _mm_setr_ps (sampleAt (0), sampleAt (1), sampleAt (2), sampleAt (3));
            auto* ring = history.data() + g * ringSize * 4;
            _mm_storeu_ps (ring + index * 4, value);
            _mm_storeu_ps (ring + (index + historySize) * 4, value);
        }

        if (++index == historySize)
            index = 0;
    }

    void writeOutput (float* const* outputs, int i, float offset) noexcept
    {
        // Sample k is multiplied in turn by ((j - 2) - offset) * (1 / (j - k)) for j = 0..4 but
        // k, each factor formed as JUCE forms it.
        const float d0 = -2.0f - offset, d1 = -1.0f - offset, d2 = 0.0f - offset, d3 = 1.0f - offset, d4 = 2.0f - offset;
        constexpr float third = 1.0f / 3.0f;

        const __m128 factors[historySize][historySize - 1] {
            { _mm_set1_ps (d1 * 1.0f),     _mm_set1_ps (d2 * 0.5f),   _mm_set1_ps (d3 * third),  _mm_set1_ps (d4 * 0.25f) },
            { _mm_set1_ps (d0 * -1.0f),    _mm_set1_ps (d2 * 1.0f),   _mm_set1_ps (d3 * 0.5f),   _mm_set1_ps (d4 * third) },
            { _mm_set1_ps (d0 * -0.5f),    _mm_set1_ps (d1 * -1.0f),  _mm_set1_ps (d3 * 1.0f),   _mm_set1_ps (d4 * 0.5f) },
            { _mm_set1_ps (d0 * -third),   _mm_set1_ps (d1 * -0.5f),  _mm_set1_ps (d2 * -1.0f),  _mm_set1_ps (d4 * 1.0f) },
            { _mm_set1_ps (d0 * -0.25f),   _mm_set1_ps (d1 * -third), _mm_set1_ps (d2 * -0.5f),  _mm_set1_ps (d3 * -1.0f) }
        };

        for (int g = 0; g < numGroups; ++g)
        {
            const float* samples = history.data() + (g * ringSize + index) * 4;
            __m128 result = _mm_setzero_ps();

            for (int k = 0; k < historySize; ++k)
            {
                __m128 term = _mm_loadu_ps (samples + k * 4);

                for (int m = 0; m < historySize - 1; ++m)
                    term = _mm_mul_ps (term, factors[k][m]);

                result = _mm_add_ps (result, term);
            }

            if (numChannels == 2)
            {
                // The common case, without the trip through memory.
                _mm_store_ss (outputs[0] + i, result);
                _mm_store_ss (outputs[1] + i, _mm_shuffle_ps (result, result, _MM_SHUFFLE (1, 1, 1, 1)));
                continue;
            }

            alignas (16) float lanes[4];
            _mm_store_ps (lanes, result);

            for (int lane = 0; lane < 4 && g * 4 + lane < numChannels; ++lane)
                outputs[g * 4 + lane][i] = lanes[lane];
        }
    }

    const int numChannels, numGroups;
    std::vector<float> history; // four lanes per entry
    double position = 1.0;
    int index = 0;
};

} // namespace quorvane
