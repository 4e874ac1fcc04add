#pragma once

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** BLEED CLEANUP: smooth downward expansion, band by band, of the low-level bleed between and under the stem's own notes, from an estimate of the bleed floor, with gains smoothed in time and frequency; the amount is the depth.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music.
*/
class BleedReducer final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;
};

} // namespace quorvane::studio
