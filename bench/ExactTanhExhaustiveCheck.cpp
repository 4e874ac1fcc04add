// Compares quorvane::exactTanhf with the C library's tanhf for all 2^32 float bit patterns,
// split over threads, first in the default floating-point mode and then with flush-to-zero and
// denormals-are-zero set (as the audio thread runs). About a minute per mode on two idle cores.
// Prints the mismatches found (NaNs are compared bit for bit too) and exits with 1 if there are any.
//
// Usage: quorvane_tanh_exhaustive_check [threads]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/dsp/ExactTanh.h"
#include "FloatBits.h"

using quorvane::test::bitsOf;
using quorvane::test::fromBits;

namespace
{
    struct Tally
    {
        std::uint64_t checked = 0, mismatches = 0, nanMismatches = 0;
    };

    std::mutex printLock;

    /** Checks the bit patterns first, first + 4, ... below end in groups of four. */
    Tally checkRange (std::uint64_t first, std::uint64_t end, bool flushDenormals)
    {
        // The mode is per thread: set it on the thread that computes.
        constexpr unsigned flushToZero = 0x8000, denormalsAreZero = 0x0040;
        _mm_setcsr (flushDenormals ? (_mm_getcsr() | flushToZero | denormalsAreZero)
                                   : (_mm_getcsr() & ~(flushToZero | denormalsAreZero)));
        Tally tally;
        int reported = 0;

        for (std::uint64_t base = first; base < end; base += 4)
        {
            alignas (16) float in[4], out[4];

            for (int lane = 0; lane < 4; ++lane)
                in[lane] = fromBits ((std::uint32_t) (base + (std::uint64_t) lane));

            _mm_store_ps (out, quorvane::exactTanhf4 (_mm_load_ps (in)));

            for (int lane = 0; lane < 4; ++lane)
            {
                const float expected = ::tanhf (in[lane]);
                ++tally.checked;

                if (bitsOf (expected) == bitsOf (out[lane]))
                    continue;

                ++tally.mismatches;

                if (std::isnan (expected) != std::isnan (out[lane]))
                    ++tally.nanMismatches;

                if (reported++ < 20)
                {
                    const std::lock_guard<std::mutex> lock (printLock);
                    std::printf ("mismatch%s: x = %a (0x%08x): tanhf 0x%08x, exactTanhf 0x%08x\n",
                                 flushDenormals ? " (denormals flushed)" : "", (double) in[lane], bitsOf (in[lane]), bitsOf (expected), bitsOf (out[lane]));
                }
            }
        }

        return tally;
    }
}

int main (int argc, char** argv)
{
    const int numThreads = argc > 1 ? std::max (1, std::atoi (argv[1])) : 2;
    constexpr std::uint64_t all = std::uint64_t { 1 } << 32;
    bool allMatch = true;

    for (const bool flushDenormals : { false, true })
    {
        std::vector<Tally> tallies ((size_t) numThreads);
        std::vector<std::thread> threads;

        for (int i = 0; i < numThreads; ++i)
        {
            // Slices are multiples of four so the groups never straddle two threads.
            const auto first = all / 4 * (std::uint64_t) i / (std::uint64_t) numThreads * 4;
            const auto end = all / 4 * (std::uint64_t) (i + 1) / (std::uint64_t) numThreads * 4;
            threads.emplace_back ([&tallies, i, first, end, flushDenormals]
                                  { tallies[(size_t) i] = checkRange (first, end, flushDenormals); });
        }

        Tally total;

        for (int i = 0; i < numThreads; ++i)
        {
            threads[(size_t) i].join();
            total.checked += tallies[(size_t) i].checked;
            total.mismatches += tallies[(size_t) i].mismatches;
            total.nanMismatches += tallies[(size_t) i].nanMismatches;
        }

        std::printf ("%s: checked %llu bit patterns: %llu mismatches (%llu differing in NaN-ness)\n",
                     flushDenormals ? "flush-to-zero and denormals-are-zero" : "default floating-point mode",
                     (unsigned long long) total.checked, (unsigned long long) total.mismatches,
                     (unsigned long long) total.nanMismatches);
        std::fflush (stdout);
        allMatch = allMatch && total.checked == all && total.mismatches == 0;
    }

    return allMatch ? 0 : 1;
}
