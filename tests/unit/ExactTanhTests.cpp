#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/ExactTanh.h"
#include "FloatBits.h"

using quorvane::test::bitsOf;
using quorvane::test::fromBits;

namespace
{
    /** Sets or clears flush-to-zero and denormals-are-zero for its lifetime, as the audio thread
        has them set. */
    class FloatingPointMode final
    {
    public:
        explicit FloatingPointMode (bool flushDenormals)
        {
            _mm_setcsr (flushDenormals ? (saved | flushBits) : (saved & ~flushBits));
        }

        ~FloatingPointMode() { _mm_setcsr (saved); }

        FloatingPointMode (const FloatingPointMode&) = delete;
        FloatingPointMode& operator= (const FloatingPointMode&) = delete;

    private:
        static constexpr unsigned flushBits = 0x8040;
        const unsigned saved = _mm_getcsr();
    };

    /** Compares the one-lane, four-lane and multiplying forms with the C library, bit for bit, in
        both floating-point modes, reporting the first few differences. */
    ::testing::AssertionResult matchesLibrary (const std::vector<std::uint32_t>& patterns)
    {
        int failures = 0;
        auto result = ::testing::AssertionSuccess();

        auto check = [&] (const char* form, bool flushed, float x, float expected, float actual)
        {
            if (bitsOf (expected) == bitsOf (actual))
                return;

            if (failures++ == 0)
                result = ::testing::AssertionFailure();

            if (failures <= 10)
                result << form << (flushed ? " (denormals flushed)" : "") << " x = " << x << " (0x" << std::hex
                       << bitsOf (x) << "): library 0x" << bitsOf (expected) << ", got 0x" << bitsOf (actual)
                       << std::dec << "\n";
        };

        // A drift-like factor, one that is exactly 1, and one that changes the sign.
        const __m128 factors = _mm_setr_ps (1.0023f, 1.0f, -0.75f, 1.0f);

        for (const bool flushed : { false, true })
        {
            const FloatingPointMode mode (flushed);

            for (size_t i = 0; i < patterns.size(); i += 4)
            {
                alignas (16) float in[4] = {}, out[4], scaled[4], factor[4];

                for (size_t lane = 0; lane < 4 && i + lane < patterns.size(); ++lane)
                    in[lane] = fromBits (patterns[i + lane]);

                _mm_store_ps (out, quorvane::exactTanhf4 (_mm_load_ps (in)));
                _mm_store_ps (scaled, quorvane::exactTanhf4Times (_mm_load_ps (in), factors));
                _mm_store_ps (factor, factors);

                for (size_t lane = 0; lane < 4 && i + lane < patterns.size(); ++lane)
                {
                    const float expected = ::tanhf (in[lane]);
                    check ("four lanes:", flushed, in[lane], expected, out[lane]);
                    check ("one lane:", flushed, in[lane], expected, quorvane::exactTanhf (in[lane]));
                    check ("times a factor:", flushed, in[lane], expected * factor[lane], scaled[lane]);
                }
            }
        }

        if (failures > 0)
            result << failures << " differences in " << patterns.size() << " inputs";

        return result;
    }

    /** The patterns within a few hundred steps of each magnitude, with both signs. */
    std::vector<std::uint32_t> around (const std::vector<float>& magnitudes, std::uint32_t reach = 300)
    {
        std::vector<std::uint32_t> patterns;

        for (const float magnitude : magnitudes)
        {
            const auto centre = bitsOf (std::fabs (magnitude));

            for (std::uint32_t b = centre > reach ? centre - reach : 0; b <= centre + reach; ++b)
            {
                patterns.push_back (b);
                patterns.push_back (b | 0x80000000u);
            }
        }

        return patterns;
    }
}

TEST (ExactTanh, MatchesTheLibraryAcrossAStridedSweepOfAllBitPatterns)
{
    // A prime stride reaches every exponent and varied low mantissa bits, both signs, NaNs and
    // infinities included: about 2^24 inputs.
    std::vector<std::uint32_t> patterns;

    for (std::uint64_t b = 0; b < (std::uint64_t { 1 } << 32); b += 257)
        patterns.push_back ((std::uint32_t) b);

    EXPECT_TRUE (matchesLibrary (patterns));
}

TEST (ExactTanh, MatchesTheLibraryAroundEveryChangeOfFormula)
{
    const float ln2 = 0.693147180559945f;

    std::vector<float> edges {
        0x1p-55f,               // below: tanh x = x (1 + x)
        0x1p-26f,               // below: expm1 of 2|x| is taken as 2|x|
        0.5f * 0.5f * ln2,      // expm1's argument reaches 0.5 ln2: reduction starts
        0.5f * 1.5f * ln2,      // and 1.5 ln2: k from the rounded quotient instead of +-1
        1.0f,                   // expm1 of +2|x| instead of -2|x|
        0.5f * 27.0f * ln2,     // expm1's large-argument threshold
        22.0f,                  // above: +-1
        0.125f, 0.25f, 0.5f,    // expm1 results near the k = -1 formula's switch
        0x1p-126f, 0x1p-149f,   // subnormals
        3.4028235e38f,
    };

    // Every change of the reduction multiple k, where |2x| / ln2 is near a half-integer: from
    // k = -2 to -3 below 1, and from k = 3 up to 63 above (including the exact halfway cases).
    for (int k = 3; k <= 64; ++k)
        edges.push_back (0.5f * ((float) k - 0.5f) * ln2);

    auto patterns = around (edges);

    // Zeros, infinities, and quiet and signalling NaNs with assorted payloads.
    for (const std::uint32_t special : { 0x00000000u, 0x7f800000u, 0x7f800001u, 0x7fa5a5a5u, 0x7fbfffffu,
                                         0x7fc00000u, 0x7fc12345u, 0x7fffffffu })
    {
        patterns.push_back (special);
        patterns.push_back (special | 0x80000000u);
    }

    EXPECT_TRUE (matchesLibrary (patterns));
}
