#include "engine/render/KWeighting.h"

#include <cmath>

#include <juce_core/juce_core.h>

#if defined (__SSE2__)
 #include <xmmintrin.h>
#endif

namespace quorvane
{

namespace
{
    using Lanes = double __attribute__ ((vector_size (16)));

    Lanes both (double value) noexcept  { return Lanes { value, value }; }

    /** Flushes results too small for a normal double to zero while it lives, as libebur128
        does while it filters: in silence the filter's memory decays through the denormals,
        where arithmetic is many times slower, and such values change no figure. Inputs are
        taken as they are. */
    struct FlushToZero
    {
       #if defined (__SSE2__)
        FlushToZero() noexcept : saved (_mm_getcsr())  { _mm_setcsr (saved | _MM_FLUSH_ZERO_ON); }
        ~FlushToZero()                                 { _mm_setcsr (saved); }

        const unsigned int saved;
       #endif
    };

    struct Coefficients
    {
        Lanes b0, b1, b2, b3, b4, a1, a2, a3, a4;
    };

    template <bool secondLane>
    void runPair (double (&state)[4][2], double (&squares)[2], const Coefficients& k,
                  const float* first, const float* second, int numFrames) noexcept
    {
        Lanes v1 { state[0][0], state[0][1] }, v2 { state[1][0], state[1][1] },
              v3 { state[2][0], state[2][1] }, v4 { state[3][0], state[3][1] };
        Lanes sum { squares[0], squares[1] };

        for (int i = 0; i < numFrames; ++i)
        {
            const Lanes x { (double) first[i], secondLane ? (double) second[i] : 0.0 };

            // The newest memory enters last, so each sample waits on the one before it for one
            // multiplication and one subtraction only, not for the whole sum.
            const auto v0 = x - k.a4 * v4 - k.a3 * v3 - k.a2 * v2 - k.a1 * v1;
            const auto y = k.b0 * v0 + k.b1 * v1 + k.b2 * v2 + k.b3 * v3 + k.b4 * v4;
            sum += y * y;

            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
        }

        const Lanes memory[4] { v1, v2, v3, v4 };

        for (int m = 0; m < 4; ++m)
            for (int lane = 0; lane < 2; ++lane)
                state[m][lane] = memory[m][lane];

        squares[0] = sum[0];
        squares[1] = sum[1];
    }
}

KWeighting::KWeighting (int numChannels, double sampleRate)
{
    // The two stages from their analogue prototypes, mapped to the rate by the bilinear
    // transform, then multiplied into one filter, each figure in libebur128's own order of
    // operations so that the coefficients round as its do.
    const auto pi = juce::MathConstants<double>::pi;
    double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    auto k = std::tan (pi * f0 / sampleRate);
    const auto vh = std::pow (10.0, gain / 20.0);
    const auto vb = std::pow (vh, 0.4996667741545416);
    const auto shelfA0 = 1.0 + k / q + k * k;
    const double shelfB[3] { (vh + vb * k / q + k * k) / shelfA0,
                             2.0 * (k * k - vh) / shelfA0,
                             (vh - vb * k / q + k * k) / shelfA0 };
    const double shelfA[3] { 1.0, 2.0 * (k * k - 1.0) / shelfA0, (1.0 - k / q + k * k) / shelfA0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / sampleRate);
    const double highPassB[3] { 1.0, -2.0, 1.0 };
    const double highPassA[3] { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                                (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            b[i + j] += shelfB[i] * highPassB[j];
            a[i + j] += shelfA[i] * highPassA[j];
        }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto weight = weightOf (c, numChannels);

        if (weight == 0.0)
            continue;

        if (pairs.empty() || pairs.back().channel[1] >= 0)
            pairs.emplace_back();

        auto& pair = pairs.back();
        const int lane = pair.channel[0] < 0 ? 0 : 1;
        pair.channel[lane] = c;
        pair.weight[lane] = weight;
    }
}

double KWeighting::weightOf (int channel, int numChannels) noexcept
{
    constexpr double surround = 1.41;

    if (numChannels == 4)
        return channel < 2 ? 1.0 : surround;

    if (numChannels == 5)
        return channel < 3 ? 1.0 : surround;

    switch (channel)
    {
        case 0: case 1: case 2:  return 1.0;
        case 4: case 5:          return surround;
        default:                 return 0.0;
    }
}

void KWeighting::process (const float* const* channels, int startFrame, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    const FlushToZero flush;
    const Coefficients k { both (b[0]), both (b[1]), both (b[2]), both (b[3]), both (b[4]),
                           both (a[1]), both (a[2]), both (a[3]), both (a[4]) };

    for (auto& pair : pairs)
    {
        const float* first = channels[pair.channel[0]] + startFrame;

        if (pair.channel[1] >= 0)
            runPair<true> (pair.state, pair.squares, k, first, channels[pair.channel[1]] + startFrame, numFrames);
        else
            runPair<false> (pair.state, pair.squares, k, first, nullptr, numFrames);
    }
}

bool KWeighting::hasFiniteMemory() const noexcept
{
    for (const auto& pair : pairs)
        for (const auto& memory : pair.state)
            if (! std::isfinite (memory[0]) || ! std::isfinite (memory[1]))
                return false;

    return true;
}

double KWeighting::takeEnergy() noexcept
{
    double total = 0.0;

    // Channel by channel, in order, as the library adds them up.
    for (auto& pair : pairs)
        for (int lane = 0; lane < 2; ++lane)
        {
            if (pair.channel[lane] >= 0)
                total += pair.squares[lane] * pair.weight[lane];

            pair.squares[lane] = 0.0;
        }

    return total;
}

} // namespace quorvane
