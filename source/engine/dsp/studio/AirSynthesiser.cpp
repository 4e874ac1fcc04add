#include "engine/dsp/studio/AirSynthesiser.h"

namespace quorvane::studio
{

// Leaves every frame unchanged until the stage itself is written.
void AirSynthesiser::prepare (const StudioLayout&, int) {}
void AirSynthesiser::reset() noexcept {}
void AirSynthesiser::processFrame (SpectralFrame&) noexcept {}
float AirSynthesiser::getDetectedCutoff() const noexcept { return 0.0f; }

} // namespace quorvane::studio
