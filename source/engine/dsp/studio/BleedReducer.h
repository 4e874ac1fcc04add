#pragma once

#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** BLEED CLEANUP: takes the other instruments that leak into a stem out of it, between and
    under the stem's own notes, from a profile of the bleed learnt where the stem is silent; the
    amount is the depth.

    Each bin's power (the channels averaged, so one gain serves every channel and the image
    stays) is followed frame by frame, with the whole spectrum's level and its shape over eight
    octaves beside it. The stem's level is the mean of its frames near its recent peak; before
    anything has played it is taken to be a typical stem's (-24 dBFS), a prior that yields as the
    music shows its own, and quiet frames the bleed profile explains never move it. The stem is
    in a gap once the spectrum has stayed 18 dB or more under that level for 300 ms while moving
    as music does (a steady tone or hum is not bleed), the bleed's own peaks holding the count,
    until a level within 10 dB of the stem's returns. Between a drum's hits, frames 25 dB or more
    under the stem that neither decay like a hit's tail nor jump count too. A frame is learnt into
    the profile (each bin's mean power, a plain mean at first, then a memory of a few seconds of
    gap) only once the four frames after it qualify as well and do not rise like a note's attack,
    and only if its shape is unlike the stem's loud frames (a quiet frame shaped like them is the
    stem's own quiet passage), so a note's first frames are never taken for bleed. Beside the mean
    it keeps the most the bleed reached in each bin during gaps (rises within a gap included),
    falling 5 dB per second of gap: the hits and swells of the music leaking in.

    Against that profile each bin gets a Wiener gain from a decision-directed estimate of its
    signal-to-bleed ratio (the profile doubled, for the bleed's swings, or the most the bleed
    reached in bins where the stem's loud frames hold under 6 dB more than the bleed; the power
    measured over the bin and its two neighbours, so a bleed bin's random swings do not pass for
    the stem), so what the bleed explains falls while the stem's partials and hits stay, under its
    notes as between them. In a gap, and in any frame far under the stem for 25 ms that the
    profile (or twice what the bleed reached) explains, the spectrum falls to the floor, until the
    stem's level returns or a rise the profile does not explain; only bins 25 dB and more over the profile keep their own gain
    there (a stem's slow entry or its tail, which would be cut until the gate opened). No bin's gain
    stands above both its neighbours' (the musical noise of such estimators); gains rise at once,
    so attacks stay, and fall over 30 ms.

    How far a gain may fall is the depth: 0 dB at amount 0, up to 30 dB at amount 1 (about 7.6 dB
    at 0.4), and less while the profile does not look like bleed under a stem: when the stem's
    level is not 12 to 20 dB above it, when it is 50 to 60 dB and more below (a tail, not bleed),
    or when its shape is within 3 to 6 dB of the stem's own (what the prior took for bleed may
    have been the stem's quiet entry). Until something has been learnt nothing is taken away,
    except before the stem has been heard at all: a frame 12 to 20 dB and more under the prior
    stem level that moves as music does (or comes in the first frames, before its movement is
    known) is what leaks in ahead of the stem, and falls by up to the depth at once.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music.
*/
class BleedReducer final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

    /** Whether a bleed profile has been learnt since the last reset (read on the audio thread). */
    bool hasProfile() const noexcept { return profileFrames > 0; }

private:
    StudioLayout layout;
    int numBins = 0;

    std::vector<float> broadbandWeight;     // each bin's weight in the whole spectrum's level
    std::vector<float> power;               // this frame's power per bin
    std::vector<float> profile;             // the bleed's mean power per bin
    std::vector<float> loudPower;           // each bin's mean power in the stem's loud frames
    std::vector<float> ceiling;             // the most the bleed reached per bin in gaps, falling slowly
    std::vector<float> cleanPower;          // last frame's power after its gain, for the a-priori ratio
    std::vector<float> rawGain, gain;

    // The frames waiting to be confirmed as gap before they are learnt (each with the four after
    // it): a ring of power spectra.
    static constexpr int numPending = 5;
    std::vector<float> pending;             // numPending rows of numBins
    float pendingLevel[numPending] {};
    bool pendingInGap[numPending] {};
    bool pendingQuiet[numPending] {};
    int pendingCount = 0, pendingNext = 0;

    // The stem's spectral shape: each octave's share of its loud frames, in dB.
    static constexpr int numShapeBands = 8;
    int shapeBandStart[numShapeBands + 1] {};
    float stemShape[numShapeBands] {};
    int shapeFrames = 0;

    float offsetDb = 0.0f;                  // bin power in dB to dBFS of a full-scale sine's RMS
    float stemPeakDb = 0.0f;                // follows the stem's peaks: up fast, down slowly
    float stemActiveDb = 0.0f;              // the level of the stem's loud frames
    float bleedLevelDb = 0.0f;              // the profile's whole-spectrum level
    float lastLevelDb = 0.0f;
    float movement = 0.0f;                  // mean frame-to-frame change of the level, dB
    float gateLevelDb = 0.0f;               // the level through a whole-spectrum gate
    int quietFrames = 0, movementFrames = 0;
    int profileFrames = 0;
    bool inGap = false, gated = false, started = false;

    // Settings in frames, from the layout's rate.
    float stemRise = 0.0f, stemFall = 0.0f, activeWeight = 0.0f, movementWeight = 0.0f;
    float learnWeight = 0.0f, shapeWeight = 0.0f, gainRelease = 0.0f, ceilingFall = 1.0f;
    int gapHoldFrames = 1, shortGapFrames = 1, gateHoldFrames = 1;

    void learn (const float* framePower, float levelDb) noexcept;
    void raiseCeiling (const float* framePower) noexcept;
};

} // namespace quorvane::studio
