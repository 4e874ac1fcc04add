#include "engine/dsp/studio/TapeSaturator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <immintrin.h>
#endif

namespace quorvane::studio
{

namespace
{
    /* The three half-band low-pass filters, each as its taps at odd distances from the centre
       (the others are 0 but the centre's 0.5), first half only: the filters are symmetric.
       Equiripple designs (Parks-McClellan), all passing up to 20 kHz at a 44.1 kHz base rate
       (in proportion at others). The first stage stops from 24.1 kHz (101 dB down); the second
       and third, at two and four times the rate, stop from their half rate less 20 kHz, all that
       would fold onto the audio band (98 and 99 dB down). A filter of 4K - 1 taps delays by
       2K - 1 samples of its own rate. */
    constexpr int half1 = 33, half2 = 5, half3 = 3;

    constexpr float taps1[half1] = {
        1.056771866e-05f, -1.797940419e-05f, 3.276668545e-05f, -5.507078185e-05f, 8.738530956e-05f,
        -1.327148912e-04f, 1.946205103e-04f, -2.772798618e-04f, 3.855144241e-04f, -5.248309843e-04f,
        7.014784462e-04f, -9.225016479e-04f, 1.195802823e-03f, -1.530239077e-03f, 1.935770889e-03f,
        -2.423671742e-03f, 3.006834232e-03f, -3.700238015e-03f, 4.521662755e-03f, -5.492762931e-03f,
        6.640707448e-03f, -8.000740651e-03f, 9.620280030e-03f, -1.156566460e-02f, 1.393371991e-02f,
        -1.687262941e-02f, 2.062212005e-02f, -2.559750551e-02f, 3.258576292e-02f, -4.327767049e-02f,
        6.207692442e-02f, -1.051453594e-01f, 3.179894159e-01f };

    constexpr float taps2[half2] = {
        8.634586253e-04f, -6.143938063e-03f, 2.439387690e-02f, -7.602729147e-02f, 3.069201261e-01f };

    constexpr float taps3[half3] = {
        6.871058297e-03f, -5.167261057e-02f, 2.948066793e-01f };

    /* Up and down, each stage delays by 2K - 1 samples at its lower rate; the one sample the
       third stage's output is held back at four times the rate makes the sum whole. */
    constexpr int extraDelayAtFour = 1;
    constexpr int latencyInEighths = 8 * (2 * half1 - 1) + 4 * (2 * half2 - 1) + 2 * (2 * half3 - 1) + 2 * extraDelayAtFour;
    static_assert (latencyInEighths % 8 == 0, "the oversampling's latency must be whole samples");
    constexpr int latency = latencyInEighths / 8;

    constexpr float maxDrive = 3.98107171f;     // 12 dB
    constexpr float smallestDrive = 1.0e-5f;    // the curve at an amount of 0: tanh (g x) / g is x within rounding
    constexpr double makeUpReferenceRms = 0.125892541;   // -18 dBFS

    /* The filters run eight outputs at a time in two vectors of four, each output summed in the
       same order whatever the lanes, so that every build on a machine gives the same bits. */
    constexpr int lanes = 8;

#if defined (__SSE2__)
    struct Vec
    {
        __m128 v;
        static Vec load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
        static Vec fill (float x) noexcept { return { _mm_set1_ps (x) }; }
        void store (float* p) const noexcept { _mm_storeu_ps (p, v); }
        friend Vec operator+ (Vec a, Vec b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
        friend Vec operator* (Vec a, Vec b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    };

    // a = (a0 a1 a2 a3), b = (b0 b1 b2 b3) to out as a0 b0 a1 b1 a2 b2 a3 b3.
    inline void storeInterleaved (float* out, Vec a, Vec b) noexcept
    {
        _mm_storeu_ps (out, _mm_unpacklo_ps (a.v, b.v));
        _mm_storeu_ps (out + 4, _mm_unpackhi_ps (a.v, b.v));
    }

    inline void loadDeinterleaved (const float* z, Vec& even, Vec& odd) noexcept
    {
        const auto a = _mm_loadu_ps (z), b = _mm_loadu_ps (z + 4);
        even.v = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        odd.v = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
    }

    inline Vec clamp (Vec x, float limit) noexcept
    {
        return { _mm_min_ps (_mm_set1_ps (limit), _mm_max_ps (_mm_set1_ps (-limit), x.v)) };
    }

    inline Vec divide (Vec a, Vec b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
#else
    struct Vec
    {
        float v[4];
        static Vec load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
        static Vec fill (float x) noexcept { return { { x, x, x, x } }; }
        void store (float* p) const noexcept { for (int k = 0; k < 4; ++k) p[k] = v[k]; }
        friend Vec operator+ (Vec a, Vec b) noexcept { for (int k = 0; k < 4; ++k) a.v[k] += b.v[k]; return a; }
        friend Vec operator* (Vec a, Vec b) noexcept { for (int k = 0; k < 4; ++k) a.v[k] *= b.v[k]; return a; }
    };

    inline void storeInterleaved (float* out, Vec a, Vec b) noexcept
    {
        for (int k = 0; k < 4; ++k) { out[2 * k] = a.v[k]; out[2 * k + 1] = b.v[k]; }
    }

    inline void loadDeinterleaved (const float* z, Vec& even, Vec& odd) noexcept
    {
        for (int k = 0; k < 4; ++k) { even.v[k] = z[2 * k]; odd.v[k] = z[2 * k + 1]; }
    }

    inline Vec clamp (Vec x, float limit) noexcept
    {
        for (auto& v : x.v) v = std::min (limit, std::max (-limit, v));
        return x;
    }

    inline Vec divide (Vec a, Vec b) noexcept { for (int k = 0; k < 4; ++k) a.v[k] /= b.v[k]; return a; }
#endif

    /** out[2n] = sum over i < half of 2 taps[i] (x[n - i] + x[n - (2 half - 1) + i]), out[2n + 1] =
        x[n - half + 1]: the two phases of a half-band interpolation by 2 of x, which has
        2 half - 1 samples of history before it. */
    template <int half>
    void upsample (const float* x, int count, const float* taps, float* out) noexcept
    {
        constexpr int span = 2 * half - 1;

        for (int n = 0; n < count; n += lanes)
        {
            auto acc0 = Vec::fill (0.0f), acc1 = Vec::fill (0.0f);
            for (int i = 0; i < half; ++i)
            {
                const auto c = Vec::fill (2.0f * taps[i]);
                const float* a = x + n - i;
                const float* b = x + n - span + i;
                acc0 = acc0 + c * (Vec::load (a) + Vec::load (b));
                acc1 = acc1 + c * (Vec::load (a + 4) + Vec::load (b + 4));
            }

            const float* centre = x + n - half + 1;
            storeInterleaved (out + 2 * n, acc0, Vec::load (centre));
            storeInterleaved (out + 2 * n + 8, acc1, Vec::load (centre + 4));
        }
    }

    /** out[n] = 0.5 odd[n - half] + sum over i < half of taps[i] (even[n - i] + even[n - (2 half - 1) + i]):
        a half-band decimation by 2 from its input's two phases, with 2 half - 1 and half samples
        of history before them. */
    template <int half>
    void downsample (const float* even, const float* odd, int count, const float* taps, float* out) noexcept
    {
        constexpr int span = 2 * half - 1;
        const auto centre = Vec::fill (0.5f);

        for (int n = 0; n < count; n += lanes)
        {
            auto acc0 = centre * Vec::load (odd + n - half);
            auto acc1 = centre * Vec::load (odd + n + 4 - half);

            for (int i = 0; i < half; ++i)
            {
                const auto c = Vec::fill (taps[i]);
                const float* a = even + n - i;
                const float* b = even + n - span + i;
                acc0 = acc0 + c * (Vec::load (a) + Vec::load (b));
                acc1 = acc1 + c * (Vec::load (a + 4) + Vec::load (b + 4));
            }

            acc0.store (out + n);
            acc1.store (out + n + 4);
        }
    }

    void deinterleave (const float* z, int count, float* even, float* odd) noexcept
    {
        for (int k = 0; k < count; k += 4)
        {
            Vec e, o;
            loadDeinterleaved (z + 2 * k, e, o);
            e.store (even + k);
            o.store (odd + k);
        }
    }

    /** tanh x = x P(x^2) / Q(x^2), fitted for the least largest error up to 8, where tanh is 1
        within 2.3e-7; past that the curve holds its value there. Within 5e-7 of tanh everywhere. */
    inline Vec saturate4 (Vec x) noexcept
    {
        const auto c = clamp (x, 8.0f);
        const auto t = c * c;
        const auto one = Vec::fill (1.0f);
        const auto p = one + t * (Vec::fill (1.292499602e-01f) + t * (Vec::fill (2.950300463e-03f) + t * Vec::fill (1.142090514e-05f)));
        const auto q = one + t * (Vec::fill (4.625822604e-01f) + t * (Vec::fill (2.381259017e-02f)
                                  + t * (Vec::fill (2.385683038e-04f) + t * Vec::fill (2.456890797e-07f))));
        return divide (c * p, q);
    }

    double makeUpFor (double drive)
    {
        if (drive <= 0.0)
            return 1.0;

        // E[(tanh (g s Z) / g)^2] for Z normal, by the trapezoid rule over +-8 deviations.
        constexpr int steps = 1600;
        double sum = 0.0, weights = 0.0;
        for (int i = 0; i <= steps; ++i)
        {
            const auto z = -8.0 + 16.0 * i / steps;
            const auto w = std::exp (-0.5 * z * z) * (i == 0 || i == steps ? 0.5 : 1.0);
            const auto y = std::tanh (drive * makeUpReferenceRms * z) / drive;
            sum += w * y * y;
            weights += w;
        }
        return makeUpReferenceRms / std::sqrt (sum / weights);
    }
}

float TapeSaturator::saturate (float x) noexcept
{
    float lanes4[4] = { x, x, x, x };
    saturate4 (Vec::load (lanes4)).store (lanes4);
    return lanes4[0];
}

void TapeSaturator::History::prepare (int historyLength, int newSamples)
{
    length = historyLength;
    data.assign ((size_t) (historyLength + newSamples), 0.0f);
}

void TapeSaturator::History::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
}

void TapeSaturator::History::shift (int newSamples) noexcept
{
    std::memmove (data.data(), data.data() + newSamples, sizeof (float) * (size_t) length);
}

void TapeSaturator::prepare (const StudioLayout& layout, int numChannels)
{
    hopSize = layout.hopSize;

    // The filters remember about twice the latency of input; refilling them from that much
    // before the hop leaves them as if they had run all along.
    const auto needed = 2 * latency + 16;
    warmUpSamples = (needed + hopSize - 1) / hopSize * hopSize;

    channels.resize ((size_t) std::max (1, numChannels));
    for (auto& ch : channels)
    {
        ch.input.prepare (warmUpSamples + 2 * half1 - 1, hopSize);
        ch.up2.prepare (2 * half2 - 1, 2 * hopSize);
        ch.up4.prepare (2 * half3 - 1, 4 * hopSize);
        ch.top.assign ((size_t) (8 * hopSize), 0.0f);
        ch.even8.prepare (2 * half3 - 1, 4 * hopSize);
        ch.odd8.prepare (half3, 4 * hopSize);
        ch.down4.prepare (extraDelayAtFour, 4 * hopSize);
        ch.even4.prepare (2 * half2 - 1, 2 * hopSize);
        ch.odd4.prepare (half2, 2 * hopSize);
        ch.even2.prepare (2 * half1 - 1, hopSize);
        ch.odd2.prepare (half1, hopSize);
        ch.down2.assign ((size_t) (2 * hopSize), 0.0f);
    }

    drive.assign ((size_t) hopSize, 0.0f);
    makeUp.assign ((size_t) hopSize, 0.0f);
    discard.assign ((size_t) hopSize, 0.0f);

    for (size_t i = 0; i < makeUpTable.size(); ++i)
        makeUpTable[i] = (float) makeUpFor (maxDrive * (double) i / (double) (makeUpTable.size() - 1));

    reset();
}

void TapeSaturator::clearChain (Channel& ch) noexcept
{
    for (auto* h : { &ch.up2, &ch.up4, &ch.even8, &ch.odd8, &ch.down4, &ch.even4, &ch.odd4, &ch.even2, &ch.odd2 })
        h->clear();
}

void TapeSaturator::reset() noexcept
{
    for (auto& ch : channels)
    {
        ch.input.clear();
        clearChain (ch);
    }
    chainRunning = false;
}

int TapeSaturator::getLatencySamples() const noexcept { return latency; }

void TapeSaturator::runChain (Channel& ch, const float* x, float* out, bool saturating) noexcept
{
    const auto n = hopSize;

    upsample<half1> (x, n, taps1, ch.up2.now());
    upsample<half2> (ch.up2.now(), 2 * n, taps2, ch.up4.now());
    upsample<half3> (ch.up4.now(), 4 * n, taps3, ch.top.data());

    if (saturating)
    {
        auto* top = ch.top.data();
        for (int i = 0; i < n; ++i)
        {
            const auto g = Vec::fill (drive[(size_t) i]);
            const auto m = Vec::fill (makeUp[(size_t) i]);
            auto* p = top + 8 * i;
            (saturate4 (Vec::load (p) * g) * m).store (p);
            (saturate4 (Vec::load (p + 4) * g) * m).store (p + 4);
        }
    }

    deinterleave (ch.top.data(), 4 * n, ch.even8.now(), ch.odd8.now());
    downsample<half3> (ch.even8.now(), ch.odd8.now(), 4 * n, taps3, ch.down4.now());
    deinterleave (ch.down4.now() - extraDelayAtFour, 2 * n, ch.even4.now(), ch.odd4.now());
    downsample<half2> (ch.even4.now(), ch.odd4.now(), 2 * n, taps2, ch.down2.data());
    deinterleave (ch.down2.data(), n, ch.even2.now(), ch.odd2.now());
    downsample<half1> (ch.even2.now(), ch.odd2.now(), n, taps1, out);

    ch.up2.shift (2 * n);
    ch.up4.shift (4 * n);
    ch.even8.shift (4 * n);
    ch.odd8.shift (4 * n);
    ch.down4.shift (4 * n);
    ch.even4.shift (2 * n);
    ch.odd4.shift (2 * n);
    ch.even2.shift (n);
    ch.odd2.shift (n);
}

void TapeSaturator::process (const Hop& hop) noexcept
{
    const auto n = hopSize;
    const auto used = std::min (hop.numChannels, (int) channels.size());
    const bool off = hop.isOff();

    if (! off)
    {
        const auto tableSteps = (float) (makeUpTable.size() - 1);
        for (int i = 0; i < n; ++i)
        {
            const auto g = std::max (smallestDrive, maxDrive * hop.amount[i]);
            const auto position = g / maxDrive * tableSteps;
            const auto index = std::min ((int) position, (int) makeUpTable.size() - 2);
            const auto fraction = position - (float) index;
            const auto m = makeUpTable[(size_t) index] + fraction * (makeUpTable[(size_t) index + 1] - makeUpTable[(size_t) index]);
            drive[(size_t) i] = g;
            makeUp[(size_t) i] = m / g;
        }
    }

    for (int c = 0; c < used; ++c)
    {
        auto& ch = channels[(size_t) c];
        auto* io = hop.channels[c];
        auto* x = ch.input.now();
        std::memcpy (x, io, sizeof (float) * (size_t) n);

        if (off)
        {
            std::memcpy (io, x - latency, sizeof (float) * (size_t) n);
        }
        else
        {
            if (! chainRunning)
            {
                // The drive was off: the filters are refilled, without the curve, from the input
                // before this hop, as if they had been running.
                clearChain (ch);
                for (int start = warmUpSamples; start > 0; start -= n)
                    runChain (ch, x - start, discard.data(), false);
            }

            runChain (ch, x, io, true);
        }

        ch.input.shift (n);
    }

    chainRunning = ! off;
}

} // namespace quorvane::studio
