// Compares quorvane::exactSinfFrom120 with the C library's sinf at every argument the repair
// chain's sines can meet from 120 up: (float) i * 0.5f and (float) i * 0.01f for every sample
// index i from 0 to 2^31 - 1 (as floats the indices take 2^24 + 7 * 2^23 values), first in the
// default floating-point mode and then with flush-to-zero and denormals-are-zero set.
//
// The library has two builds, with and without fused multiply-adds, and picks one by the
// processor. Where the processor has them, the evaluation of the build with them (modelled
// below) is also compared with the one without at every argument: equal everywhere, the one
// answer serves both builds, whichever this machine's library is.
// Prints the mismatches found and exits with 1 if there are any. Under a minute on two cores.
//
// Usage: quorvane_sine_exhaustive_check [threads]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/dsp/ExactSine.h"
#include "FloatBits.h"

using quorvane::test::bitsOf;
namespace detail = quorvane::exactSineDetail;

namespace
{
    __attribute__ ((target ("fma"))) double fused (double a, double b, double c) noexcept
    {
        return _mm_cvtsd_f64 (_mm_fmadd_sd (_mm_set_sd (a), _mm_set_sd (b), _mm_set_sd (c)));
    }

    /** The library's evaluation as its build for processors with fused multiply-adds forms it:
        each sum of a product in one rounding. */
    __attribute__ ((target ("fma"))) float withFusedMultiplyAdds (float y) noexcept
    {
        unsigned quadrant;
        const auto r = detail::reduce (y, quadrant);
        const auto& p = detail::coefficients[(quadrant & 2) != 0 ? 1 : 0];

        if ((quadrant & 1) == 0)
        {
            const auto x = (quadrant & 2) != 0 ? -r : r;
            const auto x2 = r * r;
            const auto x3 = x * x2;
            const auto s1 = fused (x2, p.s3, p.s2);
            const auto x7 = x3 * x2;
            const auto s = fused (x3, p.s1, x);
            return (float) fused (x7, s1, s);
        }

        const auto x2 = r * r;
        const auto x4 = x2 * x2;
        const auto c2 = fused (x2, p.c4, p.c3);
        const auto c1 = fused (x2, p.c1, p.c0);
        const auto x6 = x4 * x2;
        const auto c = fused (x4, p.c2, c1);
        return (float) fused (x6, c2, c);
    }

    struct Tally
    {
        std::uint64_t checked = 0, mismatches = 0, buildsDiffer = 0;
    };

    std::mutex printLock;

    /** The integer-valued floats below 2^31 in order: every integer up to 2^24, then every float. */
    constexpr std::uint64_t numIndexValues = (std::uint64_t { 1 } << 24) + 7 * (std::uint64_t { 1 } << 23);

    float indexValue (std::uint64_t n) noexcept
    {
        if (n < (std::uint64_t { 1 } << 24))
            return (float) n;

        const auto beyond = n - (std::uint64_t { 1 } << 24);
        const auto exponent = 24 + (int) (beyond >> 23);
        const auto mantissa = (std::uint64_t { 1 } << 23) + (beyond & ((std::uint64_t { 1 } << 23) - 1));
        return std::ldexp ((float) mantissa, exponent - 23);
    }

    Tally checkRange (std::uint64_t first, std::uint64_t end, bool flushDenormals, bool hasFma)
    {
        constexpr unsigned flushToZero = 0x8000, denormalsAreZero = 0x0040;
        _mm_setcsr (flushDenormals ? (_mm_getcsr() | flushToZero | denormalsAreZero)
                                   : (_mm_getcsr() & ~(flushToZero | denormalsAreZero)));
        Tally tally;
        int reported = 0;

        for (auto n = first; n < end; ++n)
        {
            const auto index = indexValue (n);

            for (const auto scale : { 0.5f, 0.01f })
            {
                const float y = index * scale;

                if (! (y >= 120.0f))
                    continue;

                const float expected = ::sinf (y);
                const float actual = quorvane::exactSinfFrom120 (y);
                ++tally.checked;

                if (hasFma && detail::plain (y) != withFusedMultiplyAdds (y))
                    ++tally.buildsDiffer;

                if (bitsOf (expected) == bitsOf (actual))
                    continue;

                ++tally.mismatches;

                if (reported++ < 20)
                {
                    const std::lock_guard<std::mutex> lock (printLock);
                    std::printf ("mismatch%s: y = %a: sinf 0x%08x, exactSinfFrom120 0x%08x\n",
                                 flushDenormals ? " (denormals flushed)" : "", (double) y, bitsOf (expected), bitsOf (actual));
                }
            }
        }

        return tally;
    }
}

int main (int argc, char** argv)
{
    const int numThreads = argc > 1 ? std::max (1, std::atoi (argv[1])) : 2;
    const bool hasFma = __builtin_cpu_supports ("fma");
    bool allMatch = detail::libraryIsTheOneChecked();
    std::printf ("the C library answers the probes as checked: %s; the processor has fused multiply-adds: %s\n",
                 allMatch ? "yes" : "no (it is called instead)", hasFma ? "yes" : "no");

    for (const bool flushDenormals : { false, true })
    {
        std::vector<Tally> tallies ((size_t) numThreads);
        std::vector<std::thread> threads;

        for (int i = 0; i < numThreads; ++i)
        {
            const auto first = numIndexValues * (std::uint64_t) i / (std::uint64_t) numThreads;
            const auto end = numIndexValues * (std::uint64_t) (i + 1) / (std::uint64_t) numThreads;
            threads.emplace_back ([&tallies, i, first, end, flushDenormals, hasFma]
                                  { tallies[(size_t) i] = checkRange (first, end, flushDenormals, hasFma); });
        }

        Tally total;

        for (int i = 0; i < numThreads; ++i)
        {
            threads[(size_t) i].join();
            total.checked += tallies[(size_t) i].checked;
            total.mismatches += tallies[(size_t) i].mismatches;
            total.buildsDiffer += tallies[(size_t) i].buildsDiffer;
        }

        std::printf ("%s: checked %llu arguments from %llu index values: %llu mismatches;"
                     " the two builds' evaluations differ at %llu\n",
                     flushDenormals ? "flush-to-zero and denormals-are-zero" : "default floating-point mode",
                     (unsigned long long) total.checked, (unsigned long long) numIndexValues,
                     (unsigned long long) total.mismatches, (unsigned long long) total.buildsDiffer);
        std::fflush (stdout);
        allMatch = allMatch && total.mismatches == 0 && total.buildsDiffer == 0 && total.checked > 0;
    }

    return allMatch ? 0 : 1;
}
