#include "engine/dsp/studio/BleedReducer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvane::studio
{

namespace
{
    // The settings, tuned on rendered stems with other stems mixed in 20 to 35 dB down, and
    // checked on other pieces, instruments and levels.
    constexpr double levelOctaves = 1.0 / 12.0;     // each side of a bin, for its band's level
    constexpr double gainOctaves = 1.0 / 6.0;       // each side of a bin, for smoothing its gain
    constexpr double levelReleaseSeconds = 0.01;
    constexpr double floorSeconds = 6.0;            // the floor remembers this far back
    constexpr int numSubWindows = 8;
    constexpr float floorBiasDb = 6.0f;
    constexpr float bandThresholdDb = 12.0f;        // above the band's floor
    constexpr float bandRatio = 4.0f;
    constexpr float bandKneeDb = 3.0f;
    constexpr float gateFraction = 0.5f;            // of the way from the floor to the stem's level
    constexpr float gateRatio = 4.0f;
    constexpr float gateKneeDb = 6.0f;
    constexpr float gateKeepsBandsAboveFloorDb = 45.0f;   // a band this far above its floor stays open
    constexpr double gapEntrySeconds = 0.25;        // mostly under the gate for about this long
    constexpr float gapEntryShare = 0.7f;
    constexpr float gapExitBelowStemDb = 12.0f;     // only the stem's own level ends a gap
    constexpr float stemRiseDbPerSecond = 30.0f;
    constexpr float stemFallDbPerSecond = 3.0f;
    constexpr float maxDepthDb = 30.0f;
    constexpr float depthExponent = 1.5f;           // 0.4 gives a quarter of the full depth
    constexpr float bleedLikeFromDb = 24.0f, bleedLikeToDb = 36.0f;     // stem over floor
    constexpr float silentFloorFromDb = 55.0f, silentFloorToDb = 70.0f;
    constexpr double gainAttackSeconds = 0.003;
    constexpr double gainReleaseSeconds = 0.08;
    constexpr double broadbandLowHz = 30.0, broadbandHighHz = 16000.0;
    constexpr int warmUpFrames = 3;     // the first frames hold the silence before the start
    constexpr float tinyPower = 1.0e-12f;

    constexpr float dbPerLog2 = 3.01029995664f;        // 10 log10 (2)
    constexpr float amplitudeLog2PerDb = 0.16609640474f; // log2 (10) / 20

    // log2 and exp2 to about 1e-4, without the library's cost per bin; both are continuous, so a
    // gain never steps.
    inline float fastLog2 (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto exponent = (float) ((int) ((bits >> 23) & 0xff) - 127);
        bits = (bits & 0x007fffffu) | 0x3f800000u;
        float m;
        std::memcpy (&m, &bits, sizeof (m));
        const auto t = m - 1.0f;
        // p (0) = 0 and p (1) = 1, so the octaves join.
        return exponent + t * (1.44254494f + t * (-0.71814525f + t * 0.27560031f));
    }

    inline float fastExp2 (float x) noexcept
    {
        x = std::clamp (x, -60.0f, 60.0f);
        const auto whole = std::floor (x);
        const auto f = x - whole;
        // q (0) = 1 and q (1) = 2.
        const auto q = 1.0f + f * (0.69606564f + f * (0.22449433f + f * 0.07944003f));
        const auto bits = (std::uint32_t) ((int) whole + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return q * scale;
    }

    // How far below the threshold, with a soft knee: 0 above it, the distance below it.
    inline float below (float distanceDb, float kneeDb) noexcept
    {
        if (distanceDb <= -0.5f * kneeDb) return 0.0f;
        if (distanceDb >= 0.5f * kneeDb) return distanceDb;
        const auto d = distanceDb + 0.5f * kneeDb;
        return d * d / (2.0f * kneeDb);
    }

    inline float smoothStep (float x, float from, float to) noexcept
    {
        const auto t = std::clamp ((x - from) / (to - from), 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    }

    float coefficient (double seconds, double framesPerSecond) noexcept
    {
        return (float) std::exp (-1.0 / (seconds * framesPerSecond));
    }
}

void BleedReducer::prepare (const StudioLayout& newLayout, int)
{
    layout = newLayout;
    numBins = layout.numBins;
    const auto n = (size_t) numBins;

    levelBands.prepare (numBins, levelOctaves);
    gainBands.prepare (numBins, gainOctaves);
    broadbandWeight.resize (n);
    for (int k = 0; k < numBins; ++k)
    {
        const auto hz = layout.binFrequency (k);
        broadbandWeight[(size_t) k] = hz > broadbandLowHz && hz < broadbandHighHz ? 1.0f : 0.0f;
    }

    for (auto* v : { &power, &level, &floor, &gainTarget, &gain, &currentMinimum, &pastMinimum })
        v->assign (n, 0.0f);
    subMinima.assign (n * numSubWindows, 0.0f);

    const auto framesPerSecond = layout.sampleRate / layout.hopSize;
    framesPerSubWindow = std::max (1, (int) std::lround (floorSeconds * framesPerSecond / numSubWindows));
    levelRelease = coefficient (levelReleaseSeconds, framesPerSecond);
    gapEntry = coefficient (gapEntrySeconds, framesPerSecond);
    gainAttack = coefficient (gainAttackSeconds, framesPerSecond);
    gainRelease = coefficient (gainReleaseSeconds, framesPerSecond);
    stemRise = (float) (stemRiseDbPerSecond / framesPerSecond);
    stemFall = (float) (stemFallDbPerSecond / framesPerSecond);

    reset();
}

void BleedReducer::reset() noexcept
{
    constexpr auto none = std::numeric_limits<float>::max();
    std::fill (level.begin(), level.end(), 0.0f);
    std::fill (floor.begin(), floor.end(), 0.0f);
    std::fill (gain.begin(), gain.end(), 1.0f);
    std::fill (currentMinimum.begin(), currentMinimum.end(), none);
    std::fill (pastMinimum.begin(), pastMinimum.end(), none);
    std::fill (subMinima.begin(), subMinima.end(), none);
    framesInSubWindow = 0;
    subWindowsFilled = 0;
    nextSubWindow = 0;
    started = false;
    inGap = false;
    quietShare = 0.0f;
    stemLevelDb = 0.0f;
}

void BleedReducer::Bands::prepare (int numBins, double octaves)
{
    const auto n = (size_t) numBins;
    low.resize (n);
    high.resize (n);
    scale.resize (n);
    prefix.assign (n + 1, 0.0);

    const auto spread = std::pow (2.0, octaves) - 1.0;
    for (int k = 0; k < numBins; ++k)
    {
        const auto w = std::max (1, (int) std::lround (k * spread));
        low[(size_t) k] = std::max (0, k - w);
        high[(size_t) k] = std::min (numBins - 1, k + w);
        scale[(size_t) k] = 1.0f / (float) (high[(size_t) k] - low[(size_t) k] + 1);
    }
}

void BleedReducer::Bands::average (const float* in, float* out) noexcept
{
    // Running sums in double, so that a loud bin leaves no residue in the quiet bands far from it.
    const auto n = low.size();
    double sum = 0.0;
    prefix[0] = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        sum += (double) in[k];
        prefix[k + 1] = sum;
    }
    for (size_t k = 0; k < n; ++k)
        out[k] = (float) (prefix[(size_t) high[k] + 1] - prefix[(size_t) low[k]]) * scale[k];
}

void BleedReducer::updateFloor() noexcept
{
    const auto n = (size_t) numBins;
    constexpr auto none = std::numeric_limits<float>::max();
    for (size_t k = 0; k < n; ++k)
        currentMinimum[k] = std::min (currentMinimum[k], level[k]);

    if (++framesInSubWindow >= framesPerSubWindow)
    {
        std::copy (currentMinimum.begin(), currentMinimum.end(), subMinima.begin() + (std::ptrdiff_t) ((size_t) nextSubWindow * n));
        std::fill (currentMinimum.begin(), currentMinimum.end(), none);
        nextSubWindow = (nextSubWindow + 1) % numSubWindows;
        subWindowsFilled = std::min (subWindowsFilled + 1, numSubWindows);
        framesInSubWindow = 0;

        // The finished sub-windows change only here.
        std::fill (pastMinimum.begin(), pastMinimum.end(), none);
        for (int w = 0; w < subWindowsFilled; ++w)
            for (size_t k = 0; k < n; ++k)
                pastMinimum[k] = std::min (pastMinimum[k], subMinima[(size_t) w * n + k]);
    }

    const auto bias = fastExp2 (floorBiasDb / dbPerLog2);
    for (size_t k = 0; k < n; ++k)
    {
        const auto m = std::min (currentMinimum[k], pastMinimum[k]);
        floor[k] = (m == none ? level[k] : m) * bias;
    }
}

void BleedReducer::processFrame (SpectralFrame& frame) noexcept
{
    if (numBins == 0 || frame.numBins != numBins || frame.numChannels < 1)
        return;

    // The first frames after the start are mostly the silence before it: they would set a floor
    // no bleed has.
    if (frame.index < warmUpFrames)
        return;

    const auto n = (size_t) numBins;
    const auto channelScale = 1.0f / (float) frame.numChannels;
    for (size_t k = 0; k < n; ++k)
    {
        float p = 0.0f;
        for (int c = 0; c < frame.numChannels; ++c)
            p += std::norm (frame.bins[c][k]);
        power[k] = p * channelScale;
    }

    levelBands.average (power.data(), gainTarget.data());   // gainTarget holds the band powers for now

    if (! started)
    {
        std::copy (gainTarget.begin(), gainTarget.end(), level.begin());
        started = true;
    }

    double stemPower = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        const auto p = gainTarget[k] + tinyPower;
        level[k] = p > level[k] ? p : levelRelease * level[k] + (1.0f - levelRelease) * p;
        stemPower += (double) (level[k] * broadbandWeight[k]);
    }

    updateFloor();

    double floorPower = 0.0;
    for (size_t k = 0; k < n; ++k)
        floorPower += (double) (floor[k] * broadbandWeight[k]);

    const auto nowDb = dbPerLog2 * fastLog2 ((float) stemPower + tinyPower);
    const auto floorDb = dbPerLog2 * fastLog2 ((float) floorPower + tinyPower);

    if (frame.index == warmUpFrames)
        stemLevelDb = nowDb;
    stemLevelDb += nowDb > stemLevelDb ? stemRise : -stemFall;

    // How much the floor looks like bleed under a stem: the stem well above it, but not so far
    // that the floor is silence.
    const auto contrast = stemLevelDb - floorDb;
    const auto bleedLike = smoothStep (contrast, bleedLikeFromDb, bleedLikeToDb)
                         * (1.0f - smoothStep (contrast, silentFloorFromDb, silentFloorToDb));

    const auto amount = std::clamp (frame.amount, 0.0f, 1.0f);
    const auto depthDb = maxDepthDb * std::pow (amount, depthExponent) * bleedLike;

    // The gate closes between the floor and the stem's level. Once it has been mostly closed for
    // a while, the stem is in a gap: then only a level near the stem's own opens it again, so the
    // bleed's own peaks in a gap stay down.
    const auto gateThresholdDb = floorDb + gateFraction * (stemLevelDb - floorDb);
    quietShare = gapEntry * quietShare + (1.0f - gapEntry) * (nowDb < gateThresholdDb ? 1.0f : 0.0f);
    if (quietShare < 1.0e-6f)
        quietShare = 0.0f;      // rather than decaying into denormals while the stem plays on
    if (! inGap && quietShare >= gapEntryShare)
        inGap = true;
    else if (inGap && nowDb > stemLevelDb - gapExitBelowStemDb)
    {
        inGap = false;
        quietShare = 0.0f;
    }
    const auto gateDb = inGap ? -maxDepthDb : -(gateRatio - 1.0f) * below (gateThresholdDb - nowDb, gateKneeDb);

    for (size_t k = 0; k < n; ++k)
    {
        const auto overFloorDb = dbPerLog2 * (fastLog2 (level[k]) - fastLog2 (floor[k]));
        const auto bandDb = -(bandRatio - 1.0f) * below (bandThresholdDb - overFloorDb, bandKneeDb);
        // A band far above its floor is the stem's, whatever the whole spectrum does.
        const auto keptDb = -(gateRatio - 1.0f) * below (gateKeepsBandsAboveFloorDb - overFloorDb, bandKneeDb);
        const auto db = std::max (std::min (bandDb, std::max (gateDb, keptDb)), -depthDb);
        power[k] = fastExp2 (db * amplitudeLog2PerDb);
    }

    gainBands.average (power.data(), gainTarget.data());

    for (size_t k = 0; k < n; ++k)
    {
        const auto target = gainTarget[k];
        const auto a = target > gain[k] ? gainAttack : gainRelease;
        gain[k] = a * gain[k] + (1.0f - a) * target;
    }

    if (frame.amount == 0.0f)
        return;

    for (int c = 0; c < frame.numChannels; ++c)
    {
        auto* bins = frame.bins[c];
        for (size_t k = 0; k < n; ++k)
            bins[k] *= gain[k];
    }
}

} // namespace quorvane::studio
