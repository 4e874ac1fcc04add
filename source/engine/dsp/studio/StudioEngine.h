#pragma once

#include <memory>

#include "engine/dsp/RepairChain.h"
#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** The Studio engine: seven stages, each repairing the artefact its amount is named for.

    Order: phase alignment (time domain), then one short-time spectrum shared by image steadying,
    bleed reduction, transient restoration and air synthesis, then tape saturation and the room
    (time domain).

    It runs in fixed hops counted from its own start (prepare or reset), whatever the blocks it is
    handed: with the amounts and the bypass unchanged, the output for a given input is the same to
    the bit for any partition of that input into blocks. The start is the first sample after the
    prepare or reset that is not silence (0, or no finite number, on every channel): silence ahead
    of it comes out as silence and moves no hop, so a host's pre-roll gives what a render of the
    file alone gives.
    The output is the input delayed by getLatencySamples(), repaired.

    The amounts are taken at the start of every hop and glide, sample by sample, over about 30 ms;
    the first hop after a reset starts at the amounts given, with no glide. An amount of 0 leaves
    its stage's artefact alone, and with all seven at 0 the output is the delayed input bit for bit.
    While bypassed the output is the delayed input, reached by a short crossfade both ways.

    prepare allocates and plans the FFTs (call it off the audio thread); reset and process never
    allocate, lock, log or touch files.
*/
class StudioEngine final
{
public:
    StudioEngine();
    ~StudioEngine();

    /** The largest magnitude the engine takes in: far above any audio, and far enough under the
        float's range that no transform or power of it overflows. */
    static constexpr float largestInput = 1.0e9f;

    StudioEngine (const StudioEngine&) = delete;
    StudioEngine& operator= (const StudioEngine&) = delete;

    /** Sizes everything for the rate and the channel count (1 or more; stereo stages act on the
        first two channels) and resets. Safe to call on several engines from several threads. */
    void prepare (double sampleRate, int numChannels);

    bool isPrepared() const noexcept;

    /** Back to the engine's start: no audio remembered, the hop count at 0. */
    void reset() noexcept;

    /** Samples by which the output follows the input; fixed once prepared. At most 2048 at 44.1
        and 48 kHz, in proportion at other rates. */
    int getLatencySamples() const noexcept;

    const StudioLayout& getLayout() const noexcept;

    /** Runs numSamples (any number, 0 included) of numChannels channels in place. numChannels must
        be the prepared count; a block with any other count comes out as silence. A sample that is
        not a finite number is taken in as 0, one beyond largestInput as largestInput: the delayed
        input the engine gives back is what it took in. */
    void process (float* const* channels, int numChannels, int numSamples,
                  const RepairAmounts& amounts, bool bypassed) noexcept;

    /** The cut-off of the top end the air synthesis follows now, in Hz; 0 when it finds none.
        Safe to read from any thread. */
    float getDetectedCutoff() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace quorvane::studio
