#include "engine/dsp/studio/TransientRestorer.h"

namespace quorvane::studio
{

// Leaves every frame unchanged until the stage itself is written.
void TransientRestorer::prepare (const StudioLayout&, int) {}
void TransientRestorer::reset() noexcept {}
void TransientRestorer::processFrame (SpectralFrame&) noexcept {}

} // namespace quorvane::studio
