#pragma once

#include <vector>

namespace quorvane
{

/** The seven repair amounts, in their canonical order. */
struct RepairAmounts
{
    float repairAmount     = 0.5f;
    float transientRestore = 0.3f;
    float bleedCleanup     = 0.4f;
    float stereoMicroDrift = 0.2f;
    float hfAirSynth       = 0.3f;
    float tapeNonLinearity = 0.2f;
    float roomCoupling     = 0.2f;
};

/** The six-stage repair chain.

    The arithmetic is fixed to the last bit: single precision, every product and sum rounded
    on its own, in a fixed order. The speed comes from running two channels' recurrences side by
    side (each waits on tanhf's latency), from a tanhf without branches that gives the C
    library's bits (so random audio causes no mispredictions in the recurrence), and from reading
    the sines of small sample indices from tables made ahead of time; all give the same bits as
    computing sample by sample with the library.
*/
class RepairChain final
{
public:
    RepairChain() = default;

    /** Tabulates the sines for sample indices 0 to maxIndex. Allocates: call off the audio thread. */
    void prepare (int maxIndex);

    /** Frees the tables. */
    void release();

    int getTableSize() const noexcept { return (int) airSines.size(); }

    /** Runs the chain in place over numChannels channels of numSamples samples.

        firstIndex is the chain's sample index of each channel's first sample. When it is above 0,
        previousOutputs[c] must hold channel c's output at index firstIndex - 1, and on return holds
        its output at the last index processed, so that a long signal can be processed in pieces
        with exactly the result of one call over all of it. previousOutputs may be null when
        firstIndex is 0.

        Allocates nothing and takes no lock.
    */
    void process (float* const* channels, int numChannels, int numSamples,
                  const RepairAmounts& amounts, int firstIndex = 0,
                  float* previousOutputs = nullptr) const noexcept;

private:
    std::vector<float> airSines, driftSines;
};

} // namespace quorvane
