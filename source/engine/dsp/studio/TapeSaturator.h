#pragma once

#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** TAPE SATURATION: soft saturation, oversampled so that it does not alias; the amount is the drive.

    prepare may allocate; reset and process never do. At an amount of 0 for a whole hop the hop
    comes out as it went in, delayed by getLatencySamples(), bit for bit.
*/
class TapeSaturator final
{
public:
    void prepare (const StudioLayout& layout, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept;
    void process (const Hop& hop) noexcept;
};

} // namespace quorvane::studio
