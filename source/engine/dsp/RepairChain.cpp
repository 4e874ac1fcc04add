#include "engine/dsp/RepairChain.h"

#include "engine/dsp/ExactSine.h"
#include "engine/dsp/ExactTanh.h"

#include <cmath>
#include <limits>

namespace quorvane
{

namespace
{
    float airSineFor (int index) noexcept    { return std::sin ((float) index * 0.5f); }
    float driftSineFor (int index) noexcept  { return std::sin ((float) index * 0.01f); }

    /** The amounts turned into the factors the stages use, each formed exactly as the formulas
        form it, so hoisting them out of the sample loop changes no bit. */
    struct StageFactors
    {
        explicit StageFactors (const RepairAmounts& a) noexcept
            : repairGain (a.repairAmount * 0.15f),
              transientGain (a.transientRestore * 0.3f),
              bleedThreshold (a.bleedCleanup * 0.05f),
              bleedGain (1.0f - a.bleedCleanup * 0.5f),
              airLevel (a.hfAirSynth * 0.002f),
              tapeDrive (a.tapeNonLinearity * 0.5f + 1.0f),
              driftDepth (a.stereoMicroDrift * 0.01f),
              transientOn (a.transientRestore > 0.0f),
              bleedOn (a.bleedCleanup > 0.0f),
              airOn (a.hfAirSynth > 0.0f),
              tapeOn (a.tapeNonLinearity > 0.0f),
              driftOn (a.stereoMicroDrift > 0.0f)
        {
        }

        float repairGain, transientGain, bleedThreshold, bleedGain, airLevel, tapeDrive, driftDepth;
        bool transientOn, bleedOn, airOn, tapeOn, driftOn;
    };

    /** One sample of up to two channels through the six stages, a channel per lane (unused
        lanes carry zeros). Each lane gets exactly the single-precision operations of the
        stages' formulas, in their order. hasPrevious is false only at sample index 0. */
    inline __m128 repairLanes (__m128 x, __m128 previous, bool hasPrevious, float airSine,
                               bool drifting, __m128 driftFactors, const StageFactors& f) noexcept
    {
        const __m128 negated = _mm_sub_ps (_mm_setzero_ps(), x);
        __m128 y = _mm_add_ps (_mm_mul_ps (negated, _mm_set1_ps (f.repairGain)), x);

        if (f.transientOn)
        {
            // The step of two of the largest floats of opposite sign overflows; with no tape
            // stage to bound the output, that infinity would feed every step after it. It is
            // heard where it arose and taken as 0 after: every finite output is carried as it is.
            // The test is predicted, so the recurrence does not wait for it.
            __m128 carried = previous;
            const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), previous);
            const __m128 overflowed = _mm_cmpnle_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max()));

            if ((_mm_movemask_ps (overflowed) & 3) != 0)
                carried = _mm_andnot_ps (overflowed, previous);

            const __m128 step = hasPrevious ? _mm_sub_ps (y, carried) : _mm_setzero_ps();
            y = _mm_add_ps (y, _mm_mul_ps (_mm_set1_ps (f.transientGain), step));
        }

        if (f.bleedOn)
        {
            // Quiet samples are few, so this test is predicted and the recurrence runs on
            // without waiting for it; only a quiet sample pays for the select.
            const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), y);
            const __m128 quiet = _mm_cmplt_ps (magnitude, _mm_set1_ps (f.bleedThreshold));

            if ((_mm_movemask_ps (quiet) & 3) != 0)
                y = _mm_or_ps (_mm_and_ps (quiet, _mm_mul_ps (y, _mm_set1_ps (f.bleedGain))),
                               _mm_andnot_ps (quiet, y));
        }

        if (f.airOn)
            y = _mm_add_ps (y, _mm_set1_ps (airSine * f.airLevel));

        // The lane that does not drift is multiplied by 1, which leaves every value the chain
        // can produce as it is (with denormals flushed, none is denormal).
        if (f.tapeOn)
        {
            const __m128 driven = _mm_mul_ps (_mm_set1_ps (f.tapeDrive), y);
            return drifting ? exactTanhf4Times (driven, driftFactors) : exactTanhf4 (driven);
        }

        return drifting ? _mm_mul_ps (y, driftFactors) : y;
    }
}

void RepairChain::prepare (int numIndices)
{
    const auto size = (size_t) (numIndices > 0 ? numIndices : 0);
    airSines.resize (size);
    driftSines.resize (size);

    for (size_t i = 0; i < size; ++i)
    {
        airSines[i]   = airSineFor ((int) i);
        driftSines[i] = driftSineFor ((int) i);
    }
}

void RepairChain::release()
{
    airSines = {};
    driftSines = {};
}

void RepairChain::process (float* const* channels, int numChannels, int numSamples,
                           const RepairAmounts& amounts, int firstIndex,
                           float* previousOutputs) const noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;

    const StageFactors f (amounts);
    const int tableSize = (int) airSines.size();
    const float* airTable = airSines.data();
    const float* driftTable = driftSines.data();

    // Past the tables, the library's sinf computed inline where the arguments reach 120: the
    // export meets those for all but its first few thousand samples. Whether this library is the
    // one checked is asked once here, not per sample as exactSinfFrom120 asks it.
    const bool inlineSines = exactSineDetail::libraryIsTheOneChecked();

    auto sineOf = [inlineSines] (float argument) noexcept
    {
        return inlineSines && argument >= 120.0f ? exactSineDetail::plain (argument) : std::sin (argument);
    };

    auto airSineAt = [&] (int index) noexcept
    {
        if (! f.airOn)
            return 0.0f;

        return index < tableSize ? airTable[index] : sineOf ((float) index * 0.5f);
    };

    auto driftSineAt = [&] (int index) noexcept
    {
        return index < tableSize ? driftTable[index] : sineOf ((float) index * 0.01f);
    };

    auto lane = [] (__m128 v, int n) noexcept
    {
        return _mm_cvtss_f32 (n == 0 ? v : _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
    };

    // Each channel is a recurrence through tanhf, waiting on its latency; two channels share
    // the vector registers and so overlap fully. A last odd channel runs alone in the same way.
    for (int c = 0; c < numChannels; c += 2)
    {
        const bool paired = c + 1 < numChannels;
        float* a = channels[c];
        float* b = paired ? channels[c + 1] : nullptr;
        // The drift stage acts on channel 1 alone: the second lane of the first pair.
        const bool drifting = f.driftOn && c == 0 && paired;
        const float previousA = previousOutputs != nullptr ? previousOutputs[c] : 0.0f;
        const float previousB = previousOutputs != nullptr && paired ? previousOutputs[c + 1] : 0.0f;
        __m128 previous = _mm_setr_ps (previousA, previousB, 0.0f, 0.0f);

        for (int i = 0; i < numSamples; ++i)
        {
            const int index = firstIndex + i;
            __m128 driftFactors = _mm_set1_ps (1.0f);

            if (drifting)
            {
                const float factor = driftSineAt (index) * f.driftDepth + 1.0f;
                driftFactors = _mm_setr_ps (1.0f, factor, 1.0f, 1.0f);
            }

            // A NaN or an infinity would stay in the recurrence for good and silence all that
            // follows: such a sample is taken as silence. Every finite sample passes as it is.
            const float inA = std::isfinite (a[i]) ? a[i] : 0.0f;
            const float inB = paired && std::isfinite (b[i]) ? b[i] : 0.0f;
            const __m128 input = _mm_setr_ps (inA, inB, 0.0f, 0.0f);
            previous = repairLanes (input, previous, index != 0, airSineAt (index), drifting, driftFactors, f);
            a[i] = lane (previous, 0);

            if (paired)
                b[i] = lane (previous, 1);
        }

        if (previousOutputs != nullptr)
        {
            previousOutputs[c] = lane (previous, 0);

            if (paired)
                previousOutputs[c + 1] = lane (previous, 1);
        }
    }
}

} // namespace quorvane
