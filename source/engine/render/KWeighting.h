#pragma once

#include <vector>

namespace quorvane
{

/** The K-weighting of BS.1770-4 and the energy of what it lets through, channel by channel
    weighted, as libebur128 measures it: the same fourth-order filter (the high shelf and the
    high-pass multiplied into one, in direct form II, double precision) with its coefficients
    computed from the rate in the same way, and the library's default layout (left, right,
    centre, an unused LFE, then the two surrounds at 1.41; four channels are left, right and the
    surrounds, five have no LFE; any further channel is not measured).

    Two channels run side by side in one vector, so a stereo signal costs one filter's time.
    Pieces may be of any size: the filter and the sums run on across calls.
    Allocates nothing after construction and takes no lock.
*/
class KWeighting final
{
public:
    KWeighting (int numChannels, double sampleRate);

    /** Filters frames [startFrame, startFrame + numFrames) of every channel and adds their
        weighted squares to the sum. */
    void process (const float* const* channels, int startFrame, int numFrames) noexcept;

    /** The weighted sum of squares added since the last call; the sum starts again from zero.
        Divided by the frames it covers, it is the mean square that BS.1770 calls loudness. */
    double takeEnergy() noexcept;

    /** False once a sample that is not a finite number has passed through a measured channel:
        the filter's memory then never holds finite numbers again. */
    bool hasFiniteMemory() const noexcept;

    /** The weight of a channel in the sum: 0 for one that is not measured. */
    static double weightOf (int channel, int numChannels) noexcept;

private:
    // Two lanes, for two channels; a channel without a partner leaves its second lane at rest.
    struct Pair
    {
        double state[4][2] {};   // the filter's memory: v[n - 1] to v[n - 4], lane by lane
        double squares[2] {};
        double weight[2] {};
        int channel[2] { -1, -1 };
    };

    double b[5] {}, a[5] {};
    std::vector<Pair> pairs;
};

} // namespace quorvane
