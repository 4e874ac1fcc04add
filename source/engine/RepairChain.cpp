/*
 * Runs audio in place through six small per-sample stages, each channel feeding its last finished
 * output back into the next sample. Preparation tabulates two sine sequences by sample index;
 * processing turns the amounts into factors once per call, then walks the channels in pairs.
 * Indices past the tables have their sines computed directly, so table length affects speed and
 * not the result. Processing leaves the object unchanged: the running index and the last outputs
 * belong to the caller, who passes them in to continue a stream across blocks.
 */
#include "RepairChain.h"

#include <cmath>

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
        // With amounts of 1, the repair stage keeps 85% of a sample, the bleed threshold is 0.05
        // with gain 0.5, and the tape drive is 1.5.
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

    /** One sample through the six stages. hasPrevious is false only at sample index 0. */
    inline float repairSample (float x, float previous, bool hasPrevious, float airSine,
                               bool drifting, float driftSine, const StageFactors& f) noexcept
    {
        const float negated = 0.0f - x;
        float y = negated * f.repairGain + x;

        if (f.transientOn)
        {
            // The step is taken from the previous output after all stages, not from the previous
            // input, so samples must run in order. At gain 0.3, y = 0.5 after an output of 0.3
            // becomes 0.56. Index 0 has no predecessor and gets no boost.
            const float step = hasPrevious ? y - previous : 0.0f;
            y = y + f.transientGain * step;
        }

        // A select rather than a branch: quiet samples come at random, and a mispredicted branch
        // here stalls the recurrence.
        const float bled = y * f.bleedGain;
        // The comparison is strict: with threshold 0.05 and gain 0.5, 0.04 becomes 0.02 while a
        // sample exactly at the threshold passes unchanged.
        y = (f.bleedOn && f.bleedThreshold > std::abs (y)) ? bled : y;

        // Added after the bleed stage, so the tone is present even in silence and is not
        // attenuated there.
        if (f.airOn)
            y = y + airSine * f.airLevel;

        if (f.tapeOn)
            y = std::tanh (f.tapeDrive * y);

        // Following the tanh, this can lift a sample slightly past 1: depth 0.01 at a sine of 1
        // gives up to 1.01.
        if (drifting)
            y = y * (driftSine * f.driftDepth + 1.0f);

        return y;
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

// Processing still works afterwards: with empty tables every sine needed is computed on the spot.
void RepairChain::release()
{
    airSines = {};
    driftSines = {};
}

// previousOutputs has one entry per channel passed here, counted from 0 and not from firstChannel.
// If it is null, each channel starts from 0, and a nonzero firstIndex then measures its first step
// against that 0. firstIndex must not be negative, as it indexes the tables.
void RepairChain::process (float* const* channels, int numChannels, int numSamples,
                           const RepairAmounts& amounts, int firstIndex,
                           float* previousOutputs, int firstChannel) const noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;

    const StageFactors f (amounts);
    const int tableSize = (int) airSines.size();
    const float* airTable = airSines.data();
    const float* driftTable = driftSines.data();

    auto airSineAt = [&] (int index) noexcept
    {
        if (! f.airOn)
            return 0.0f;

        return index < tableSize ? airTable[index] : airSineFor (index);
    };

    auto driftSineAt = [&] (int index) noexcept
    {
        // Both tables have the same length, so one size guards either.
        return index < tableSize ? driftTable[index] : driftSineFor (index);
    };

    // Each channel is a recurrence through tanhf; pairing channels lets two of them overlap.
    int c = 0;

    for (; c + 1 < numChannels; c += 2)
    {
        float* a = channels[c];
        float* b = channels[c + 1];
        // Drift applies only to channel 1 of the whole stream, so firstChannel = 1 makes it c = 0
        // here.
        const bool driftA = f.driftOn && firstChannel + c == 1;
        const bool driftB = f.driftOn && firstChannel + c + 1 == 1;
        const bool drifting = driftA || driftB;
        float prevA = previousOutputs != nullptr ? previousOutputs[c] : 0.0f;
        float prevB = previousOutputs != nullptr ? previousOutputs[c + 1] : 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const int index = firstIndex + i;
            const bool hasPrevious = index != 0;
            const float airSine = airSineAt (index);
            const float driftSine = drifting ? driftSineAt (index) : 0.0f;

            prevA = a[i] = repairSample (a[i], prevA, hasPrevious, airSine, driftA, driftSine, f);
            prevB = b[i] = repairSample (b[i], prevB, hasPrevious, airSine, driftB, driftSine, f);
        }

        if (previousOutputs != nullptr)
        {
            previousOutputs[c] = prevA;
            previousOutputs[c + 1] = prevB;
        }
    }

    // An odd count leaves one channel, such as c = 2 of three, which gets the same arithmetic
    // alone.
    if (c < numChannels)
    {
        float* a = channels[c];
        const bool driftA = f.driftOn && firstChannel + c == 1;
        float prevA = previousOutputs != nullptr ? previousOutputs[c] : 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const int index = firstIndex + i;
            const float driftSine = driftA ? driftSineAt (index) : 0.0f;
            prevA = a[i] = repairSample (a[i], prevA, index != 0, airSineAt (index), driftA, driftSine, f);
        }

        if (previousOutputs != nullptr)
            previousOutputs[c] = prevA;
    }
}

} // namespace quorvane
