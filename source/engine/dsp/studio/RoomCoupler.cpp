#include "engine/dsp/studio/RoomCoupler.h"

namespace quorvane::studio
{

// Passes audio through unchanged until the stage itself is written.
void RoomCoupler::prepare (const StudioLayout&, int) {}
void RoomCoupler::reset() noexcept {}
int RoomCoupler::getLatencySamples() const noexcept { return 0; }
void RoomCoupler::process (const Hop&) noexcept {}

} // namespace quorvane::studio
