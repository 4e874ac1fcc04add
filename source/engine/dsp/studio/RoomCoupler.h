#pragma once

#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** ROOM COUPLING: a short, diffuse room (early reflections, decorrelated between the channels) that seats dry separated stems in one space; the amount is its level.

    prepare may allocate; reset and process never do. At an amount of 0 for a whole hop the hop
    comes out as it went in, delayed by getLatencySamples(), bit for bit.
*/
class RoomCoupler final
{
public:
    void prepare (const StudioLayout& layout, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept;
    void process (const Hop& hop) noexcept;
};

} // namespace quorvane::studio
