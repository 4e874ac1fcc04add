#pragma once

#include <vector>

#include "engine/RelaxedAtomic.h"
#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** PHASE ALIGNMENT: finds a delay of up to 1 ms between the first two channels and removes it,
    and makes the lows (below about 120 Hz) mono-compatible; the amount is how far.

    The delay is measured on the input by a cross-correlation with phase transform, weighted by
    each bin's coherence and averaged over a few seconds; it is taken up only once the peak stands
    out clearly and stays put (so uncorrelated reverbs or a wide mix give no delay), and it then
    changes only when a new estimate stays away from it by more than a third of a sample. The
    leading channel is delayed by amount x delay, by whole samples and a windowed-sinc
    interpolator for the fraction; the applied delay slides at a bounded rate, never jumps.

    The lows: the side of the aligned channels, low-passed by a linear-phase filter (four running
    means, -6 dB near 120 Hz), is taken out of both channels scaled by amount squared (half the
    amount leaves three quarters of the lows' width), L - lp, R + lp, so the mid is untouched and
    the side above about 400 Hz too.

    Output is the input delayed by getLatencySamples() (the interpolator's reach plus the filter's
    delay: 238 samples at 44.1 kHz, in proportion at other rates). At an amount of 0 for a whole
    hop the hop comes out as it went in, delayed, bit for bit. Channels beyond the second and a
    single channel are only delayed.

    prepare allocates and plans the FFTs under FFTW's planner lock; reset and process never
    allocate or lock.
*/
class PhaseAligner final
{
public:
    PhaseAligner();
    ~PhaseAligner();

    PhaseAligner (const PhaseAligner&) = delete;
    PhaseAligner& operator= (const PhaseAligner&) = delete;

    void prepare (const StudioLayout& layout, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept { return latency; }
    void process (const Hop& hop) noexcept;

    /** The delay the stage acts on, in samples: positive when the second channel lags the first
        (the first is then delayed), 0 until one was found. Safe to read from any thread. */
    float getMeasuredDelay() const noexcept { return measuredDelay.load(); }

    /** How clearly the last estimate stood out, 0 to 1 (the phase-transform peak's height).
        Safe to read from any thread. */
    float getDelayConfidence() const noexcept { return delayConfidence.load(); }

private:
    struct Estimator;

    StudioLayout layout;
    int numChannels = 0;
    int latency = 0;
    int maxDelay = 44;              // 1 ms
    int boxLength = 114;            // each running mean's length
    int historyLength = 0;          // samples kept before the hop in `history`

    std::vector<std::vector<float>> history;    // per channel: historyLength + hopSize
    std::vector<float> sideA, sideB;            // scratch: the aligned channels of the filter's path
    std::vector<float> delaysLeft, delaysRight; // scratch: each sample's delay beyond the base
    std::vector<double> boxRings;               // 4 running means' rings, boxLength each
    int boxPosition = 0;

    float appliedDelay = 0.0f;      // slides towards targetDelay
    float targetDelay = 0.0f;
    float slewPerSample = 0.0f;

    Estimator* estimator = nullptr;

    RelaxedAtomic<float> measuredDelay { 0.0f };
    RelaxedAtomic<float> delayConfidence { 0.0f };

    void freeEstimator() noexcept;
    void estimate() noexcept;
    void readDelayed (int channel, int baseDelay, const float* delays, float* out) const noexcept;
};

} // namespace quorvane::studio
