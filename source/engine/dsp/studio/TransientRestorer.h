#pragma once

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** TRANSIENT RESTORE: brings back the attacks that separation masks smear, without pre-echo; the amount is how much.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music.
*/
class TransientRestorer final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;
};

} // namespace quorvane::studio
