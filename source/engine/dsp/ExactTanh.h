#pragma once

#include <cstdint>

#if ! defined (__SSE2__)
 #error "the branch-free tanhf is written for x86-64"
#endif

#include <emmintrin.h>

namespace quorvane
{

/*  tanhf with the very bits of the C library's tanhf on this platform (the classic
    single-precision tanhf over expm1f, built without fused multiply-adds), for every float,
    with or without flush-to-zero and denormals-are-zero; four lanes at a time.

    The library picks its formula by branching on the argument's range; in a recurrence fed by
    audio those branches mispredict at random and each miss stalls the loop. Here one sequence
    of operations serves every finite |x| below 22, so nothing branches on the audio, and it is
    kept short because the recurrence waits on all of it. The roundings are the library's: where
    its formulas differ, they differ in constants chosen per lane beside the main computation, or
    in steps that give the same float (scaling by a power of two, negating, subtracting from
    zero). Every float input has been checked against the library, in both floating-point modes
    (bench/ExactTanhExhaustiveCheck.cpp).

    How the library's expm1f is reached: tanhf takes expm1f of w = 2|x| for |x| >= 1 and of
    w = -2|x| below, so w lies in (-2, 44). expm1f reduces w = k ln2 + r, with k = 0 for
    |w| <= 0.5 ln2, +-1 up to 1.5 ln2 and (int) (w / ln2 +- 0.5) beyond. Here k is w / ln2
    rounded to nearest, which is the same k but at 31 magnitudes of x where w / ln2 falls exactly
    halfway between two integers; there the other k gives the same tanhf. From the reduced r and
    its correction c, with the library's e, expm1f ends with
        k = 0:             r - ec,  where ec = (r (e - c) - c) - hxs and c = 0
        k = -1:            (r - ec) / 2 - 1/2
        k <= -2, k > 56:   2^k (1 - (ec - r)) - 1
        2 <= k <= 56:      2^k ((1 - 2^-k) - (ec - r))
    which are all 2^k (lead - (ec - r)) - tail. (For 23 <= k <= 56 the library instead forms
    2^k ((r - (ec + 2^-k)) + 1); tanhf's result is the same either way: there 2 / (t + 2) is
    below 2^-21 and the two t differ in their last bits only.) For |w| < 2^-25 the library
    returns w itself, and for |x| < 2^-55 tanhf returns x (1 + x); the k = 0 line gives the same,
    its correction being below half a unit in the last place.
*/
namespace exactTanhDetail
{
template <bool withFactor>
inline __m128 tanhTimes (__m128 x, [[maybe_unused]] __m128 factor) noexcept
{
    const auto int32s = [] (std::uint32_t value) noexcept { return _mm_set1_epi32 ((int) value); };
    const auto floats = [] (float value) noexcept { return _mm_set1_ps (value); };
    const auto asFloats = [] (__m128i v) noexcept { return _mm_castsi128_ps (v); };
    const auto asInts = [] (__m128 v) noexcept { return _mm_castps_si128 (v); };
    const auto select = [] (__m128i mask, __m128 ifTrue, __m128 ifFalse) noexcept
    {
        const auto m = _mm_castsi128_ps (mask);
        return _mm_or_ps (_mm_and_ps (m, ifTrue), _mm_andnot_ps (m, ifFalse));
    };
    // Magnitudes as bit patterns compare like the numbers, and stay below 2^31, so signed
    // comparisons serve.
    const auto above = [&] (__m128i v, std::uint32_t limit) noexcept { return _mm_cmpgt_epi32 (v, int32s (limit)); };

    constexpr float ln2Hi = 6.9313812256e-01f, ln2Lo = 9.0580006145e-06f, invLn2 = 1.4426950216e+00f;
    constexpr float roundingShift = 12582912.0f;

    const __m128i signBit = int32s (0x80000000u);
    const __m128i xBits = asInts (x);
    const __m128i xSign = _mm_and_si128 (xBits, signBit);
    const __m128i ix = _mm_andnot_si128 (signBit, xBits);

    // Per-lane constants, ready long before the arithmetic needs them.
    const __m128i atLeastOne = above (ix, 0x3f7fffffu);
    const __m128i wSign = _mm_andnot_si128 (atLeastOne, signBit);

    // The reduction runs on values carrying the sign of x rather than that of w, starting from
    // x itself, and the sign is changed on r, hfx and c while hxs (which has none) is formed;
    // rounding to nearest is symmetric, so this changes no bit. invLn2 w is formed as
    // (2 invLn2) x, the same product up to sign, to start sooner; x and the halves of hi and lo
    // give hfx = r / 2 beside r instead of after it. k is rounded by adding and taking away
    // 1.5 * 2^23, quicker than converting to int and back.
    const __m128 shifted = _mm_add_ps (_mm_mul_ps (x, floats (2.0f * invLn2)), floats (roundingShift));
    const __m128 kX = _mm_sub_ps (shifted, floats (roundingShift));
    const __m128 hiX = _mm_sub_ps (_mm_add_ps (x, x), _mm_mul_ps (kX, floats (ln2Hi)));
    const __m128 loX = _mm_mul_ps (kX, floats (ln2Lo));
    const __m128 rX = _mm_sub_ps (hiX, loX);
    const __m128 hfxX = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (kX, floats (0.5f * ln2Hi))), _mm_mul_ps (kX, floats (0.5f * ln2Lo)));
    const __m128 hxs = _mm_mul_ps (rX, hfxX);

    const __m128i toW = _mm_xor_si128 (xSign, wSign);
    const __m128 toWF = asFloats (toW);
    const __m128 r = _mm_xor_ps (rX, toWF);
    const __m128 hfx = _mm_xor_ps (hfxX, toWF);
    const __m128 c = _mm_xor_ps (_mm_sub_ps (_mm_sub_ps (hiX, rX), loX), toWF);
    const __m128i toWNegative = _mm_srai_epi32 (toW, 31);
    const __m128i k = _mm_sub_epi32 (_mm_xor_si128 (_mm_sub_epi32 (asInts (shifted), asInts (floats (roundingShift))), toWNegative),
                                     toWNegative);

    __m128 poly = _mm_add_ps (floats (4.0082177293e-06f), _mm_mul_ps (hxs, floats (-2.0109921195e-07f)));
    poly = _mm_add_ps (floats (-7.9365076090e-05f), _mm_mul_ps (hxs, poly));
    poly = _mm_add_ps (floats (1.5873016091e-03f), _mm_mul_ps (hxs, poly));
    poly = _mm_add_ps (floats (-3.3333335072e-02f), _mm_mul_ps (hxs, poly));
    const __m128 r1 = _mm_add_ps (floats (1.0f), _mm_mul_ps (hxs, poly));
    const __m128 t3 = _mm_sub_ps (floats (3.0f), _mm_mul_ps (r1, hfx));
    const __m128 e = _mm_mul_ps (hxs, _mm_div_ps (_mm_sub_ps (r1, t3), _mm_sub_ps (floats (6.0f), _mm_mul_ps (r, t3))));

    // lead and tail by k, as listed above.
    const __m128i kExponent = _mm_slli_epi32 (k, 23);
    const __m128i kNegative = _mm_cmplt_epi32 (k, _mm_setzero_si128());
    const __m128i kZero = _mm_cmpeq_epi32 (k, _mm_setzero_si128());
    const __m128i kMinusOne = _mm_cmpeq_epi32 (k, _mm_set1_epi32 (-1));
    const __m128i kFarOut = _mm_or_si128 (_mm_cmplt_epi32 (k, _mm_set1_epi32 (-1)), _mm_cmpgt_epi32 (k, _mm_set1_epi32 (56)));
    const __m128 twoToK = asFloats (_mm_add_epi32 (int32s (0x7fu << 23), kExponent));
    const __m128 oneMinusTwoToMinusK = _mm_sub_ps (floats (1.0f), asFloats (_mm_sub_epi32 (int32s (0x7fu << 23), kExponent)));
    const __m128 lead = _mm_or_ps (_mm_and_ps (asFloats (kFarOut), floats (1.0f)),
                                   _mm_andnot_ps (asFloats (_mm_or_si128 (kFarOut, _mm_or_si128 (kNegative, kZero))), oneMinusTwoToMinusK));
    const __m128 tail = _mm_or_ps (_mm_and_ps (asFloats (kFarOut), floats (1.0f)), _mm_and_ps (asFloats (kMinusOne), floats (0.5f)));

    // 2^k (lead - (ec - r)) with the factor 2^k taken onto r, c, hxs and lead beforehand: scaling
    // by a power of two commutes with every rounding here, and leaves the end of the chain shorter.
    const __m128 rK = _mm_mul_ps (r, twoToK);
    const __m128 ecK = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (rK, _mm_sub_ps (e, c)), _mm_mul_ps (c, twoToK)), _mm_mul_ps (hxs, twoToK));
    const __m128 expm1 = _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (lead, twoToK), _mm_sub_ps (ecK, rK)), tail);

    // tanhf: from 1 up, 1 - 2 / (t + 2); below, -t / (t + 2), formed as 0 - t / (t + 2). From 1
    // up t is at least e^2 - 1, so keeping only its exponent's top bit turns it into 2.
    const __m128 numerator = _mm_and_ps (expm1, asFloats (_mm_or_si128 (_mm_andnot_si128 (atLeastOne, int32s (0xffffffffu)),
                                                                        _mm_and_si128 (atLeastOne, int32s (0x40000000u)))));
    const __m128 base = _mm_and_ps (asFloats (atLeastOne), floats (1.0f));
    const __m128 unsignedZ = _mm_sub_ps (base, _mm_div_ps (numerator, _mm_add_ps (expm1, floats (2.0f))));

    // The sign of x goes on last; with a factor to follow, it goes onto the factor instead,
    // which gives the same product and spares a step on the way to it.
    __m128 z;

    if constexpr (withFactor)
        z = _mm_mul_ps (unsignedZ, _mm_xor_ps (factor, asFloats (xSign)));
    else
        z = _mm_xor_ps (unsignedZ, asFloats (xSign));

    // Lanes the library answers without expm1f: |x| < 2^-55 (x (1 + x)), for which the formulas
    // above give the same, and |x| >= 22 and infinities (+-1) and NaNs (quietened), for which
    // they do not. Those are rare in audio, so a predicted branch keeps them off the recurrence.
    const __m128i saturatedOrNaN = above (ix, 0x41afffffu);

    if (_mm_movemask_ps (asFloats (saturatedOrNaN)) == 0)
        return z;

    const __m128i isNaN = above (ix, 0x7f800000u);
    __m128 specialValue = select (isNaN, asFloats (_mm_or_si128 (xBits, int32s (0x00400000u))),
                                  asFloats (_mm_or_si128 (xSign, asInts (floats (1.0f)))));

    if constexpr (withFactor)
        specialValue = _mm_mul_ps (specialValue, factor);

    return select (saturatedOrNaN, specialValue, z);
}
} // namespace exactTanhDetail

/** tanhf of four floats at once, with exactly the C library's bits. */
inline __m128 exactTanhf4 (__m128 x) noexcept
{
    return exactTanhDetail::tanhTimes<false> (x, x);
}

/** tanhf (x) * factor for four lanes at once, each product rounded once as when multiplying the
    result of exactTanhf4, but a little sooner. */
inline __m128 exactTanhf4Times (__m128 x, __m128 factor) noexcept
{
    return exactTanhDetail::tanhTimes<true> (x, factor);
}

/** tanhf with exactly the C library's bits, without its branches. */
inline float exactTanhf (float x) noexcept
{
    return _mm_cvtss_f32 (exactTanhf4 (_mm_set1_ps (x)));
}

} // namespace quorvane
