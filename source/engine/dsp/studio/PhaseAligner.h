#pragma once

#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** PHASE ALIGNMENT: finds a delay of up to 1 ms between the first two channels and removes it, and makes the lows (below about 120 Hz) mono-compatible; the amount is how far.

    prepare may allocate; reset and process never do. At an amount of 0 for a whole hop the hop
    comes out as it went in, delayed by getLatencySamples(), bit for bit.
*/
class PhaseAligner final
{
public:
    void prepare (const StudioLayout& layout, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept;
    void process (const Hop& hop) noexcept;
};

} // namespace quorvane::studio
