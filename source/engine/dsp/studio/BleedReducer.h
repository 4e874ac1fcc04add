#pragma once

#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** BLEED CLEANUP: smooth downward expansion, band by band, of the low-level bleed between and
    under the stem's own notes, from an estimate of the bleed floor, with gains smoothed in time
    and frequency; the amount is the depth.

    Each bin's power (the channels summed, so one gain serves every channel and the image stays)
    is averaged over about a sixth of an octave and followed in time with an instant attack. The
    bleed floor of each band is the lowest that level has been over the last six seconds
    (minimum statistics): what is left in the stem's gaps. Two expanders act below thresholds set
    from that floor: one per band, 12 dB above its floor, and one on the whole spectrum, halfway
    between the floor and the stem's own recent level. Once that gate has been mostly closed for a
    quarter of a second the stem is taken to be in a gap, and only a level near the stem's own
    ends it, so the bleed's own peaks in a gap stay down; a band far above its floor stays open
    whatever the whole spectrum does. How far a gain may fall is the depth: 0 dB at amount 0, up
    to 30 dB at amount 1 (about 7.6 dB at 0.4), less when the floor does not look like bleed
    under a stem: when the stem's level is not far enough above it (a full mix's quiet passages,
    a steady tone) or when the floor is silence. Gains are smoothed across neighbouring bins and
    in time (3 ms to open, 80 ms to close), so no musical noise appears, and a steady tone gets a
    steady gain. Nothing acts during the first three frames after a reset, which hold the
    silence before the start.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music.
*/
class BleedReducer final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

private:
    StudioLayout layout;
    int numBins = 0;

    // Averages over a band around each bin, a fixed number of octaves wide.
    struct Bands
    {
        std::vector<int> low, high;
        std::vector<float> scale;
        std::vector<double> prefix;     // running sums

        void prepare (int numBins, double octaves);
        void average (const float* in, float* out) noexcept;
    };

    Bands levelBands, gainBands;
    std::vector<float> broadbandWeight;     // each bin's weight in the whole spectrum's level

    // Per bin, the state.
    std::vector<float> power, level, floor, gainTarget, gain;
    std::vector<float> subMinima;           // numSubWindows rows of numBins: each sub-window's minimum
    std::vector<float> currentMinimum;      // the minimum of the sub-window being filled
    std::vector<float> pastMinimum;         // the minimum of the finished sub-windows

    int framesPerSubWindow = 1;
    int framesInSubWindow = 0;
    int subWindowsFilled = 0;
    int nextSubWindow = 0;
    bool started = false;
    bool inGap = false;                     // the stem is silent: only its own level reopens the gate
    float quietShare = 0.0f;                // how much of the last moments the gate was closed

    float stemLevelDb = 0.0f;               // the stem's recent level over the whole spectrum
    float levelRelease = 0.0f, gainAttack = 0.0f, gainRelease = 0.0f, gapEntry = 0.0f;
    float stemRise = 0.0f, stemFall = 0.0f;  // dB per frame

    void updateFloor() noexcept;
};

} // namespace quorvane::studio
