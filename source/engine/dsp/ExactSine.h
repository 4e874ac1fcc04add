#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if ! defined (__SSE2__)
 #error "the exact sinf is written for x86-64"
#endif

#include <immintrin.h>

namespace quorvane
{

/*  sinf with the very bits of the C library's sinf on this platform, for the arguments from
    120 up, which are those of the repair chain's sines past the first few thousand samples.

    The library reduces such an argument with integer arithmetic (its mantissa times 4/pi to
    192 bits, which gives the quadrant and a 2.62-bit fixed-point remainder) and evaluates a
    short double-precision polynomial for the sine or the cosine of the remainder. Called per
    sample, its cost is the call, the branches on the range and a table walk; here the same
    operations run inline, with the same constants and the same roundings.

    The library is built twice, with and without fused multiply-adds, and picks one by the
    processor; this is the build without. At every argument the chain can meet (sample indices
    up to 2^31 - 1 times 0.5 and 0.01) both builds give the same floats, and this gives the
    library's: all of them are checked in bench/ExactSineExhaustiveCheck.cpp. A library that
    answers otherwise at a few of them, asked once, is called instead.
*/
namespace exactSineDetail
{
    // The quadrant polynomials: the second entry computes -cos, the first +cos; both compute sin.
    struct Coefficients
    {
        double c0, c1, c2, c3, c4, s1, s2, s3;
    };

    inline constexpr Coefficients coefficients[2] {
        {  0x1p0, -0x1.ffffffd0c621cp-2,  0x1.55553e1068f19p-5, -0x1.6c087e89a359dp-10,  0x1.99343027bf8c3p-16,
           -0x1.555545995a603p-3, 0x1.1107605230bc4p-7, -0x1.994eb3774cf24p-13 },
        { -0x1p0,  0x1.ffffffd0c621cp-2, -0x1.55553e1068f19p-5,  0x1.6c087e89a359dp-10, -0x1.99343027bf8c3p-16,
           -0x1.555545995a603p-3, 0x1.1107605230bc4p-7, -0x1.994eb3774cf24p-13 }
    };

    // 4/pi to 192 bits, eight new bits per entry so that any 96-bit window is three entries apart.
    inline constexpr std::uint32_t fourOverPi[24] {
        0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e,
        0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
        0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1,
        0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
        0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599,
        0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041
    };

    /** 2 pi times 2^-64: turns the 2.62-bit remainder into radians. */
    inline constexpr double twoPiScaled = 0x1.921FB54442D18p-62;

    /** The remainder in radians, within about pi/4 of 0, and the quadrant; y is positive. */
    inline double reduce (float y, unsigned& quadrant) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &y, sizeof (bits));

        const auto* window = fourOverPi + ((bits >> 26) & 15);
        const auto mantissa = ((bits & 0x7fffff) | 0x800000) << ((bits >> 23) & 7);

        // Bits above 2^64 of the product only add whole turns: the top word wraps on purpose.
        const std::uint64_t top = (std::uint32_t) (mantissa * window[0]);
        const std::uint64_t middle = (std::uint64_t) mantissa * window[4];
        const std::uint64_t bottom = (std::uint64_t) mantissa * window[8];
        auto fraction = ((bottom >> 32) | (top << 32)) + middle;

        const auto n = (fraction + (std::uint64_t { 1 } << 61)) >> 62;
        fraction -= n << 62;
        quadrant = (unsigned) n & 3;
        return (double) (std::int64_t) fraction * twoPiScaled;
    }

    /** The library's evaluation from 120 up, each product and sum rounded on its own. */
    inline float plain (float y) noexcept
    {
        unsigned quadrant;
        const auto r = reduce (y, quadrant);
        const auto& p = coefficients[(quadrant & 2) != 0 ? 1 : 0];

        if ((quadrant & 1) == 0)
        {
            const auto x = (quadrant & 2) != 0 ? -r : r;
            const auto x2 = r * r;
            const auto x3 = x * x2;
            const auto s1 = p.s2 + x2 * p.s3;
            const auto x7 = x3 * x2;
            const auto s = x + x3 * p.s1;
            return (float) (s + x7 * s1);
        }

        const auto x2 = r * r;
        const auto x4 = x2 * x2;
        const auto c2 = p.c3 + x2 * p.c4;
        const auto c1 = p.c0 + x2 * p.c1;
        const auto x6 = x4 * x2;
        const auto c = c1 + x4 * p.c2;
        return (float) (c + x6 * c2);
    }

    /** Reachable arguments to ask the library about once: a library that answers otherwise
        is not the one checked, and is called instead. */
    inline constexpr float probes[] { 120.0f, 1000.5f, 0x1.0b6p+12f, 0x1.34f4p+14f, 0x1.d64cp+17f,
                                      0x1.0e3c3p+20f, 0x1.6c8d2ap+24f, 0x1.2ac4p+26f, 0x1.ec2d0cp+28f };

    inline bool libraryIsTheOneChecked() noexcept
    {
        static const bool agrees = []
        {
            for (const auto y : probes)
                if (plain (y) != std::sin (y))
                    return false;

            return true;
        }();

        return agrees;
    }
}

/** The C library's sinf (y), bit for bit, for y from 120.0f up to the largest finite float. */
inline float exactSinfFrom120 (float y) noexcept
{
    return exactSineDetail::libraryIsTheOneChecked() ? exactSineDetail::plain (y) : std::sin (y);
}

} // namespace quorvane
