#pragma once

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** STEREO DRIFT: evens out slow, random changes of the level difference between the first two channels, band by band, while deliberate panning and width stay; the amount is how much.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music.
*/
class ImageSteadier final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;
};

} // namespace quorvane::studio
