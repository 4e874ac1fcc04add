#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** HF AIR SYNTH: finds the cut-off above which the spectrum falls off a cliff (between 10 and
    20 kHz, as models running at 32 kHz and lossy codecs leave it) and rebuilds the band above it
    from the band just below.

    The cut-off is read from the long-term average of the levels in dB (about a second): a drop
    of 15 dB or more within a few bins, from a band that is filled (not the last partial of a
    harmonic series) to one that stays low above it, found again and again before it is taken.
    Once taken it holds through silence, moves only when another cliff persists for half a second,
    and is dropped when the band above fills with the music's own content; reset forgets it.

    The band above is rebuilt by shifting the few hundred hertz under the cut-off up, patch after
    patch, by whole multiples of four bins (the frame's length over the hop), so each copy stays
    coherent from frame to frame and attacks stay sharp. Each rebuilt bin follows its source bin
    frame by frame, so the band carries the music's dynamics, with the extra contrast that the
    levels show growing with frequency under the cut-off continued above it. Its long-term level
    continues the envelope below: the level of the last sixth of an octave and the slope of the
    last half octave, held between -3 and 0 dB per octave, rolling off above 20 kHz as recordings
    do. Only what the band lacks against that envelope is added, so a band that holds content gets
    nothing. Steady partials of the source band are carried at half their level and with a phase
    of their own each frame, so they come up as narrow noise, not as whistles. Each channel is
    rebuilt from its own band with gains and turns shared by all channels, keeping the image.

    The amount scales what is added: at 0 the bins are left exactly as they are (the stage still
    follows the music). Nothing is added on silence or on full-band material, and nothing that the
    input does not carry under the cut-off.

    prepare may allocate; reset and processFrame never do.
*/
class AirSynthesiser final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

    /** The cut-off followed now, in Hz; 0 when there is none. Safe to read from any thread. */
    float getDetectedCutoff() const noexcept;

private:
    struct Cliff
    {
        int bin = 0;             // the first bin of the empty band
        float frequency = 0.0f;  // where the spectrum crosses 10 dB under the band below, in Hz
    };

    void followSpectrum (const SpectralFrame& frame) noexcept;
    Cliff findCliff() noexcept;
    void followCutoff() noexcept;
    bool bandAboveIsFilled (int bin) noexcept;
    void startRebuild (int cutoffBin) noexcept;
    void updateEnvelope() noexcept;
    void followDynamics() noexcept;
    void rebuild (SpectralFrame& frame) noexcept;

    StudioLayout layout;
    bool enabled = false;
    float binHz = 43.0f;

    // Bins the stage looks at: the long-term spectrum is kept from firstBin to lastBin; cliffs are
    // looked for between lowestCut and highestCut; nothing is rebuilt above topBin.
    int firstBin = 0, lastBin = 0, lowestCut = 0, highestCut = 0, topBin = 0;
    float longTermCoefficient = 0.0f, dynamicsCoefficient = 0.0f;
    float floorPower = 0.0f;         // the least power a bin's level is read from
    float quietestLevel = 0.0f;      // in dB: a band under this is silence
    float quietestPower = 0.0f;      // the same as a power

    std::vector<float> power;        // this frame's power, all channels, per bin
    std::vector<float> longTerm;     // its long-term average
    std::vector<float> levels;       // the long-term average of the levels in dB, for the cliff
    std::vector<double> levelSums;   // running sums of levels
    std::int64_t framesSeen = 0, audibleFrames = 0;   // since reset; audible: with something above 10 kHz

    // The cut-off: the cliff seen lately, how many searches in a row found it, the one taken.
    int pendingBin = 0, pendingRuns = 0, filledRuns = 0;
    int lockedBin = 0;
    std::atomic<float> detectedCutoff { 0.0f };

    // The rebuild that runs now (it may lag lockedBin while it fades out and in again).
    int activeBin = 0;              // 0: none
    int rebuildStart = 0, patchWidth = 0;
    float engaged = 0.0f;
    std::vector<float> targetPower;    // long-term power the band should have, per bin
    std::vector<float> sourcePower;    // long-term power of what is copied to it (with the contrast)
    std::vector<float> gains;          // this frame's gain per rebuilt bin
    std::vector<float> contrastExponent; // per rebuilt bin: how far above the source, in octaves
    std::vector<float> sourceWeights;  // this frame's share of each source bin carried up
    std::vector<std::complex<float>> sourceTurns;   // and the turn it is given
    std::array<std::complex<float>, 256> randomTurns {};
    std::uint32_t phaseSeed = 0;       // the turns' sequence, restarted by reset
    std::vector<std::complex<float>> rotations; // per patch

    // The source band's level statistics (dB) and those of the band an octave below it.
    double sourceMean = 0.0, sourceVariance = 0.0, lowerMean = 0.0, lowerVariance = 0.0;
    std::int64_t dynamicsFrames = 0;
    float frameContrastDb = 0.0f;
    float contrastRatio = 1.0f;
};

} // namespace quorvane::studio
