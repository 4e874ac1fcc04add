#include "engine/dsp/studio/PhaseAligner.h"

namespace quorvane::studio
{

// Passes audio through unchanged until the stage itself is written.
void PhaseAligner::prepare (const StudioLayout&, int) {}
void PhaseAligner::reset() noexcept {}
int PhaseAligner::getLatencySamples() const noexcept { return 0; }
void PhaseAligner::process (const Hop&) noexcept {}

} // namespace quorvane::studio
