#include "engine/dsp/studio/TapeSaturator.h"

namespace quorvane::studio
{

// Passes audio through unchanged until the stage itself is written.
void TapeSaturator::prepare (const StudioLayout&, int) {}
void TapeSaturator::reset() noexcept {}
int TapeSaturator::getLatencySamples() const noexcept { return 0; }
void TapeSaturator::process (const Hop&) noexcept {}

} // namespace quorvane::studio
