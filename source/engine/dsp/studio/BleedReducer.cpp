#include "engine/dsp/studio/BleedReducer.h"

namespace quorvane::studio
{

// Leaves every frame unchanged until the stage itself is written.
void BleedReducer::prepare (const StudioLayout&, int) {}
void BleedReducer::reset() noexcept {}
void BleedReducer::processFrame (SpectralFrame&) noexcept {}

} // namespace quorvane::studio
