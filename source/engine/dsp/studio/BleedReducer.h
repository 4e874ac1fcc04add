#pragma once

#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** BLEED CLEANUP: takes the other instruments that leak into a stem out of it, between and
    under the stem's own notes, from a profile of the bleed learnt where the stem is silent; the
    amount is the depth.

    Each bin's power (the channels averaged, so one gain serves every channel and the image
    stays) is followed frame by frame, with the whole spectrum's level beside it. The stem's own
    level is the level its loud frames hold; before anything has played it is taken to be that of
    a typical stem (-24 dBFS), a prior that falls away as the music shows its own. The stem is in
    a gap where the spectrum stays 18 dB or more under that level for 300 ms while it moves as
    music does (a steady tone or hum is not bleed), until a level near the stem's own returns.
    Frames held in a gap are learnt into the bleed profile (each bin's mean power) only once the
    four frames after them are in the gap too, so a note's first frame never counts as bleed.

    Against that profile every bin gets a Wiener gain from a decision-directed estimate of its
    signal-to-bleed ratio (the profile doubled, for the bleed's swings), so bins the bleed
    explains fall while the stem's partials and hits stay, also under the stem's notes; in a gap,
    or in any frame the bleed profile explains and that stays far under the stem, the whole
    spectrum falls to the floor, a level that only the stem's own return or a rise the profile
    does not explain ends. A lone bin's gain never stands above both its neighbours' (the
    musical noise of such estimators), gains rise at once and fall over 30 ms, so attacks stay.

    How far a gain may fall is the depth: 0 dB at amount 0, up to 30 dB at amount 1 (about 7.6 dB
    at 0.4), and less while the profile does not look like bleed under a stem: when the stem's
    level is not well above it, as when the "gaps" were the quiet passages of one part. Until a
    gap has been seen nothing is known and nothing is taken away.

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

    float offsetDb = 0.0f;                  // bin power in dB to dBFS of a full-scale sine's RMS
    float stemPeakDb = 0.0f;                // follows the stem's peaks: up fast, down slowly
    float stemActiveDb = 0.0f;              // the level of the stem's loud frames
    float bleedLevelDb = 0.0f;              // the profile's whole-spectrum level
    float lastLevelDb = 0.0f;
    float movement = 0.0f;                  // mean frame-to-frame change of the level, dB
    float gateLevelDb = 0.0f;               // the level through a whole-spectrum gate
    int quietFrames = 0;
    int profileFrames = 0;
    bool inGap = false, gated = false, started = false;

    // Settings in frames, from the layout's rate.
    float stemRise = 0.0f, stemFall = 0.0f, activeWeight = 0.0f, movementWeight = 0.0f;
    float learnWeight = 0.0f, gainRelease = 0.0f;
    int gapHoldFrames = 1, shortGapFrames = 1, gateHoldFrames = 1;

    void learn (const float* framePower, float levelDb) noexcept;
};

} // namespace quorvane::studio
