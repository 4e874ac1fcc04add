#pragma once

#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** STEREO DRIFT: evens out slow, random changes of the level difference between the first two
    channels, band by band, while deliberate panning and width stay; the amount is how much.

    In third-octave bands it follows each band's level difference (left over right, in dB) twice:
    as it is now (powers smoothed over about 10 ms) and as it has been (powers averaged over
    about 3 s: the deliberate pan and width). A wander moves all bands together, a note or an
    instrument moves some: the mean of the departures over the bands with signal is taken as the
    wander and taken out, scaled by the amount, by one pair of gains for all bins (equal and
    opposite in dB, so the mid keeps its level); silent bands have no vote. A band's own wander,
    apart from the others, is not told from its music and is left.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music. A single channel is left alone.
*/
class ImageSteadier final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

    /** The shared wander it measured on the last frame, in dB (left over right). */
    float getSharedWander() const noexcept { return sharedWander; }

private:
    StudioLayout layout;
    int numBands = 0;
    std::vector<int> bandStart;          // numBands + 1 bin edges

    std::vector<float> powerL, powerR;   // this frame's band powers
    std::vector<double> nowL, nowR;      // smoothed over about 10 ms
    std::vector<double> pastL, pastR;    // averaged over about 3 s
    std::vector<char> active;            // the bands with signal in this frame

    float nowCoefficient = 0.0f, pastCoefficient = 0.0f;
    float sharedWander = 0.0f;
};

} // namespace quorvane::studio
