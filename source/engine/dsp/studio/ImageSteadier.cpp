#include "engine/dsp/studio/ImageSteadier.h"

namespace quorvane::studio
{

// Leaves every frame unchanged until the stage itself is written.
void ImageSteadier::prepare (const StudioLayout&, int) {}
void ImageSteadier::reset() noexcept {}
void ImageSteadier::processFrame (SpectralFrame&) noexcept {}

} // namespace quorvane::studio
