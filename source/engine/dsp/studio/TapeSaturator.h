#pragma once

#include <array>
#include <vector>

#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** TAPE SATURATION: soft saturation, oversampled so that it does not alias; the amount is the drive.

    Every channel runs at eight times the rate through three linear-phase half-band stages up,
    a tanh curve, and the same three stages down. The curve is tanh (g x) / g, with the drive g
    growing in proportion to the amount up to 12 dB at 1: quiet material keeps its level and only
    what comes near -12 dBFS and above is rounded (odd harmonics), and a make-up gain keeps
    material at a typical level (-18 dBFS RMS) as loud as it came in. As the amount falls to 0 the
    curve becomes the identity, so the drive glides in and out without a step.

    The latency is a whole number of samples, 71 at every rate. The filters reject images and
    fold-backs by about 100 dB: a 15 kHz sine at -6 dBFS at 44.1 kHz, driven at 1, comes out with
    every alias more than 110 dB below it. (Driven from 0 dBFS, the curve's harmonics near eight
    times the rate are strong enough to fold back at about -80 dBc.)

    prepare may allocate; reset and process never do. At an amount of 0 for a whole hop the hop
    comes out as it went in, delayed by getLatencySamples(), bit for bit, and the oversampling does
    not run; when the drive comes back, the filters are first refilled from the input remembered,
    so the oversampled path takes over without a transient.
*/
class TapeSaturator final
{
public:
    void prepare (const StudioLayout& layout, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept;
    void process (const Hop& hop) noexcept;

    /** The curve itself, a rational approximation of tanh within 5e-7 everywhere; for tests. */
    static float saturate (float x) noexcept;

private:
    /** Samples with room for a history before them: now() is the first new one. */
    struct History
    {
        std::vector<float> data;
        int length = 0;

        void prepare (int historyLength, int newSamples);
        float* now() noexcept { return data.data() + length; }
        void clear() noexcept;
        void shift (int newSamples) noexcept;
    };

    struct Channel
    {
        History input;              // base rate: the hop and what came before it
        History up2, up4;           // inputs of the second and third stages up
        std::vector<float> top;     // eight times the rate
        History even8, odd8;        // the top rate split into its two phases, for the first stage down
        History down4;              // four times the rate, one sample behind so the total latency is whole
        History even4, odd4, even2, odd2;
        std::vector<float> down2;
    };

    void runChain (Channel& channel, const float* input, float* output, bool saturating) noexcept;
    void clearChain (Channel& channel) noexcept;

    int hopSize = 0;
    int warmUpSamples = 0;          // the input the filters are refilled from when the drive returns
    bool chainRunning = false;      // whether the last hop went through the oversampling

    std::vector<Channel> channels;
    std::vector<float> drive, makeUp, discard;    // per base sample of the hop
    std::array<float, 33> makeUpTable {};          // over the drive, 0 to the largest, evenly
};

} // namespace quorvane::studio
