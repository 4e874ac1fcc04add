#pragma once

#include <atomic>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** HF AIR SYNTH: follows the cut-off above which the spectrum falls off a cliff (10 to 20 kHz) and rebuilds the band above it from the band below, continuing the spectral envelope and following the music's dynamics; the amount is how much. Finds no cut-off, and adds nothing, on full-band material.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music.
*/
class AirSynthesiser final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

    /** The cut-off followed now, in Hz; 0 when there is none. Safe to read from any thread. */
    float getDetectedCutoff() const noexcept;
};

} // namespace quorvane::studio
