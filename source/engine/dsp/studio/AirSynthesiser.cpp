#include "engine/dsp/studio/AirSynthesiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::studio
{

namespace
{
    constexpr double lowestCutHz = 10000.0, highestCutHz = 20000.0;
    constexpr double longTermSeconds = 1.0;     // the spectrum the cliff and the envelope are read from
    constexpr double dynamicsSeconds = 2.0;     // the level statistics of the band below

    // The cliff: so many dB down just above it (6 bins) and further up (to 40 bins), from both the
    // 6 bins and the 24 bins below it; a peak or a gentle roll-off is no cliff.
    constexpr int nearBins = 6, wideBins = 24, farBins = 40;
    constexpr float nearDropDb = 15.0f, farDropDb = 18.0f;
    constexpr float cliffEdgeDb = 10.0f;        // the cut-off is where the spectrum is this far down
    constexpr float quietestBandDb = -135.0f;   // a band below this (a sine's level per bin) is silence
    constexpr float floorDb = -165.0f;          // each frame's levels are floored here before averaging

    constexpr int searchEvery = 4;              // frames between two searches for the cliff
    constexpr int confirmSearches = 4;          // the same cliff so many times in a row before it is taken
    constexpr int moveSearches = 22;            // and about half a second before it replaces another
    constexpr int releaseSearches = 45;         // about a second of the band above filled before it is dropped
    constexpr double settleSeconds = 0.1;       // no cut-off is taken from less than this

    constexpr int seamBins = 2;                 // the rebuild starts this far under the cut-off
    constexpr double patchOctaves = 0.13;       // the width of the band copied up, under the cut-off
    constexpr float steepestSlopeDb = -3.0f, flattestSlopeDb = 0.0f;   // per octave, continued above
    constexpr double rollOffHz = 20000.0, rollOffDbPerKHz = 2.5, lowestTargetDb = -30.0;
    constexpr float largestContrastRatio = 1.5f;    // per octave, of the level's spread over time
    constexpr float largestRiseDb = 12.0f, largestFallDb = 40.0f;
    constexpr float largestGain = 31.6f;        // 30 dB over the source bin
    constexpr int fadeFrames = 8;               // the rebuild fades in and out over so many frames
    constexpr float tonalPeakRatio = 6.3f;      // 8 dB over the bins around: a partial, not noise
    constexpr float tonalWeight = 0.5f;         // -6 dB: partials above the cut-off fade, they do not vanish
    constexpr int contrastGroup = 8;            // bins sharing one contrast gain, interpolated between

    constexpr float tinyPower = 1.0e-24f;       // below it a long-term power is taken as zero

    float toDb (double power) noexcept { return (float) (10.0 * std::log10 (power + 1.0e-30)); }

    // 10 log10 of a positive normal float to within 0.005 dB, for a few hundred bins a frame.
    float quickDb (float x) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        const auto exponent = (float) ((int) ((bits >> 23) & 0xff) - 127);
        bits = (bits & 0x007fffffu) | 0x3f800000u;
        float m;
        std::memcpy (&m, &bits, sizeof m);
        m -= 1.0f;
        const auto log2 = exponent + (((0.153914771f * m - 0.567755742f) * m + 1.41348792f) * m + 0.00133410354f);
        return 3.01029996f * log2;
    }

    // An average over time that starts as the plain mean of what it has seen.
    double coefficientFor (double steady, std::int64_t seen) noexcept
    {
        return std::max (steady, 1.0 / (double) (seen + 1));
    }
}

void AirSynthesiser::prepare (const StudioLayout& newLayout, int)
{
    layout = newLayout;
    binHz = (float) (layout.sampleRate / layout.fftSize);
    const auto hopSeconds = layout.hopSize / layout.sampleRate;
    longTermCoefficient = (float) (1.0 - std::exp (-hopSeconds / longTermSeconds));
    dynamicsCoefficient = (float) (1.0 - std::exp (-hopSeconds / dynamicsSeconds));

    // Levels are kept in the transform's own scale: a sine of amplitude A shows as A / frameGain.
    const auto frameGain = 3.14159265358979323846 / layout.fftSize;
    floorPower = (float) (std::pow (10.0, floorDb / 10.0) / (frameGain * frameGain));
    quietestLevel = quietestBandDb - toDb (frameGain * frameGain);
    quietestPower = (float) std::pow (10.0, quietestLevel / 10.0);

    const auto nyquistBin = layout.numBins - 1;
    lowestCut = (int) std::ceil (lowestCutHz / binHz);
    highestCut = std::min ((int) std::floor (highestCutHz / binHz), nyquistBin - 1 - nearBins - 4);
    enabled = highestCut >= lowestCut;

    // The band above can reach where the roll-off has taken it far down, or just under Nyquist.
    const auto topHz = rollOffHz - 1000.0 * lowestTargetDb / rollOffDbPerKHz;
    topBin = std::min (nyquistBin - 1, (int) std::floor (topHz / binHz));
    lastBin = nyquistBin - 1;
    // Low enough for the octave under the lowest cut-off and the band an octave under the source.
    firstBin = std::max (1, (int) std::floor (lowestCut * 0.42));

    const auto bins = (size_t) layout.numBins;
    power.assign (bins, 0.0f);
    longTerm.assign (bins, 0.0f);
    levels.assign (bins, 0.0f);
    levelSums.assign (bins + 1, 0.0);
    targetPower.assign (bins, 0.0f);
    sourcePower.assign (bins, 0.0f);
    gains.assign (bins, 0.0f);
    contrastExponent.assign (bins, 0.0f);
    sourceWeights.assign (bins, 1.0f);
    sourceTurns.assign (bins, std::complex<float> (1.0f, 0.0f));
    // Frames turned at random overlap without adding up in phase: of the four that make up each
    // sample, only 1.5 / 4 of the power comes through, which the turns give back.
    for (size_t i = 0; i < randomTurns.size(); ++i)
        randomTurns[i] = std::polar (std::sqrt (4.0f / 1.5f), (float) (6.283185307179586 * (double) i / (double) randomTurns.size()));
    rotations.assign (bins, std::complex<float> (1.0f, 0.0f));
    reset();
}

void AirSynthesiser::reset() noexcept
{
    std::fill (power.begin(), power.end(), 0.0f);
    std::fill (longTerm.begin(), longTerm.end(), 0.0f);
    std::fill (levels.begin(), levels.end(), toDb (floorPower));
    std::fill (targetPower.begin(), targetPower.end(), 0.0f);
    std::fill (sourcePower.begin(), sourcePower.end(), 0.0f);
    std::fill (gains.begin(), gains.end(), 0.0f);
    framesSeen = audibleFrames = 0;
    phaseSeed = 0x2545f491u;
    pendingBin = pendingRuns = filledRuns = 0;
    lockedBin = 0;
    activeBin = 0;
    rebuildStart = patchWidth = 0;
    engaged = 0.0f;
    sourceMean = sourceVariance = lowerMean = lowerVariance = 0.0;
    dynamicsFrames = 0;
    frameContrastDb = 0.0f;
    contrastRatio = 1.0f;
    detectedCutoff.store (0.0f, std::memory_order_relaxed);
}

float AirSynthesiser::getDetectedCutoff() const noexcept
{
    return detectedCutoff.load (std::memory_order_relaxed);
}

void AirSynthesiser::processFrame (SpectralFrame& frame) noexcept
{
    if (! enabled || frame.numChannels <= 0 || frame.numBins != layout.numBins)
        return;

    followSpectrum (frame);

    if (framesSeen % searchEvery == 0)
        followCutoff();

    // A new cut-off takes over once the rebuild of the old one has faded out.
    const bool current = activeBin == lockedBin;
    engaged = current && lockedBin > 0 ? std::min (1.0f, engaged + 1.0f / fadeFrames)
                                       : std::max (0.0f, engaged - 1.0f / fadeFrames);
    if (! current && engaged == 0.0f)
    {
        activeBin = 0;
        if (lockedBin > 0)
            startRebuild (lockedBin);
    }

    if (activeBin > 0)
    {
        if (framesSeen % searchEvery == 0)
            updateEnvelope();

        followDynamics();
        rebuild (frame);
    }

    ++framesSeen;
}

void AirSynthesiser::followSpectrum (const SpectralFrame& frame) noexcept
{
    const auto a = (float) coefficientFor (longTermCoefficient, framesSeen);

    for (int k = firstBin; k <= lastBin; ++k)
    {
        float p = 0.0f;
        for (int c = 0; c < frame.numChannels; ++c)
            p += std::norm (frame.bins[c][k]);

        power[(size_t) k] = p;
        auto& lt = longTerm[(size_t) k];
        lt += a * (p - lt);
        if (lt < tinyPower)
            lt = 0.0f;
    }

    // The cliff is read from the average of the levels in dB, which forgets a band that has
    // emptied within a fraction of a second, where the average power takes many. Frames with
    // nothing up there (silence, a bass alone) say nothing about a cliff and leave it as it was.
    double sum = 0.0;
    for (int k = lowestCut - wideBins; k <= lastBin; ++k)
        sum += power[(size_t) k];
    if (sum < quietestPower * (lastBin - lowestCut + wideBins + 1))
        return;

    const auto b = (float) coefficientFor (longTermCoefficient, audibleFrames++);
    for (int k = lowestCut - wideBins; k <= lastBin; ++k)
    {
        auto& level = levels[(size_t) k];
        level += b * (quickDb (std::max (power[(size_t) k], floorPower)) - level);
    }
}

AirSynthesiser::Cliff AirSynthesiser::findCliff() noexcept
{
    const auto from = lowestCut - wideBins;
    const auto to = lastBin;
    levelSums[(size_t) from] = 0.0;
    for (int k = from; k <= to; ++k)
        levelSums[(size_t) k + 1] = levelSums[(size_t) k] + levels[(size_t) k];

    auto mean = [this] (int lo, int hi) { return (float) ((levelSums[(size_t) hi + 1] - levelSums[(size_t) lo]) / (hi - lo + 1)); };

    // Neighbouring candidates are one cliff, taken where its drop is largest; of several cliffs,
    // the one falling from the highest level is the cut-off (a codec's noise may leave another
    // step further down).
    int best = 0, groupBest = 0;
    float bestBase = 0.0f, bestBelow = 0.0f, groupScore = 0.0f, groupBase = 0.0f, groupBelow = 0.0f;
    int lastValid = -10;

    auto closeGroup = [&]
    {
        if (groupBest > 0 && (best == 0 || groupBase > bestBase))
        {
            best = groupBest;
            bestBase = groupBase;
            bestBelow = groupBelow;
        }
        groupBest = 0;
    };

    for (int k = lowestCut; k <= highestCut; ++k)
    {
        const auto below = mean (k - nearBins, k - 1);
        if (below < quietestLevel)
            continue;

        const auto wide = mean (k - wideBins, k - nearBins - 1);
        const auto above = mean (k + 1, k + nearBins);
        const auto farEnd = std::min (to, k + farBins);
        const auto far = farEnd >= k + nearBins + 4 ? mean (k + nearBins + 1, farEnd) : above;
        const auto base = std::min (below, wide);
        const auto nearDrop = base - above, farDrop = base - far;

        if (nearDrop < nearDropDb || farDrop < farDropDb)
            continue;

        // Most bins under a cliff stand well above the band over it: the last partial of a
        // harmonic series, with empty bins between, is no cut-off.
        const auto floorAbove = std::max (above + nearDropDb, far + farDropDb);
        int standing = 0;
        for (int j = k - wideBins; j < k; ++j)
            standing += levels[(size_t) j] >= floorAbove ? 1 : 0;
        if (standing * 3 < wideBins * 2)
            continue;

        if (k > lastValid + 1)
            closeGroup();
        lastValid = k;

        const auto score = nearDrop + farDrop;
        if (groupBest == 0 || score > groupScore)
        {
            groupBest = k;
            groupScore = score;
            groupBase = base;
            groupBelow = below;
        }
    }
    closeGroup();

    Cliff cliff;
    if (best == 0)
        return cliff;

    // The first bin a clear step under the band below it, and the frequency of that step.
    const auto edge = bestBelow - cliffEdgeDb;
    auto bin = std::max (lowestCut, best - 3);
    while (bin < best + nearBins && levels[(size_t) bin] > edge)
        ++bin;

    const auto upper = levels[(size_t) bin - 1], lower = levels[(size_t) bin];
    const auto fraction = upper > lower ? std::clamp ((upper - edge) / (upper - lower), 0.0f, 1.0f) : 0.0f;
    cliff.bin = bin;
    cliff.frequency = ((float) (bin - 1) + fraction) * binHz;
    return cliff;
}

bool AirSynthesiser::bandAboveIsFilled (int bin) noexcept
{
    // From the average power, which quiet passages and a codec's sparse noise leave alone.
    double below = 0.0, above = 0.0;
    for (int k = bin - wideBins; k < bin; ++k)
        below += longTerm[(size_t) k];
    const auto end = std::min (lastBin, bin + farBins);
    for (int k = bin + 1; k <= end; ++k)
        above += longTerm[(size_t) k];

    const auto belowDb = toDb (below / wideBins), aboveDb = toDb (above / std::max (1, end - bin));
    return belowDb >= quietestLevel && aboveDb >= belowDb - nearDropDb;
}

void AirSynthesiser::followCutoff() noexcept
{
    const auto cliff = findCliff();

    if (cliff.bin > 0)
    {
        filledRuns = 0;
        if (std::abs (cliff.bin - pendingBin) <= 2)
            pendingRuns = std::min (pendingRuns + 1, moveSearches);
        else
        {
            pendingBin = cliff.bin;
            pendingRuns = 1;
        }

        const auto settled = audibleFrames * layout.hopSize >= settleSeconds * layout.sampleRate;
        if (pendingRuns >= confirmSearches && settled)
        {
            // A cliff that wanders by a bin or two is the same cut-off, and moves nothing.
            if (lockedBin == 0 || (std::abs (pendingBin - lockedBin) > 2 && pendingRuns >= moveSearches))
                lockedBin = pendingBin;

            if (std::abs (cliff.bin - lockedBin) <= 2)
                detectedCutoff.store (cliff.frequency, std::memory_order_relaxed);
        }
        return;
    }

    pendingRuns = 0;

    // Silence says nothing; only the music's own content above the cut-off lets it go.
    if (lockedBin > 0 && bandAboveIsFilled (lockedBin) && ++filledRuns >= releaseSearches)
    {
        lockedBin = 0;
        filledRuns = 0;
        detectedCutoff.store (0.0f, std::memory_order_relaxed);
    }
}

void AirSynthesiser::startRebuild (int cutoffBin) noexcept
{
    activeBin = cutoffBin;
    rebuildStart = cutoffBin - seamBins;

    // Shifts by whole multiples of 4 bins (the frame's length over the hop) keep each copy's phase
    // running on from frame to frame.
    const auto width = (int) std::lround (rebuildStart * (1.0 - std::exp2 (-patchOctaves)) / 4.0) * 4;
    patchWidth = std::clamp (width, 8, (rebuildStart - firstBin) / 4 * 4);

    const auto middle = rebuildStart - 0.5 * patchWidth;
    for (int k = rebuildStart; k <= topBin; ++k)
    {
        const auto source = rebuildStart - patchWidth + (k - rebuildStart) % patchWidth;
        sourcePower[(size_t) k] = longTerm[(size_t) source];
        contrastExponent[(size_t) k] = (float) std::log2 (k / middle);
    }

    // Each patch turned by its own phase, so that copies of one partial never line up.
    const auto patches = (topBin - rebuildStart) / patchWidth + 1;
    for (int p = 0; p < patches; ++p)
        rotations[(size_t) p] = std::polar (1.0f, (float) std::fmod (2.399963229728653 * (p + 1), 6.283185307179586));

    sourceMean = sourceVariance = lowerMean = lowerVariance = 0.0;
    dynamicsFrames = 0;
    frameContrastDb = 0.0f;
    contrastRatio = 1.0f;
    updateEnvelope();
}

void AirSynthesiser::updateEnvelope() noexcept
{
    const auto cut = activeBin;

    // The slope of the last half octave under the cut-off, from six bands of a twelfth of an
    // octave: the part of the envelope nearest the band to be rebuilt.
    constexpr int bands = 6;
    const double low = cut * 0.70710678118654752;
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    int used = 0;
    for (int b = 0; b < bands; ++b)
    {
        const auto lo = (int) std::lround (low * std::pow (rebuildStart / low, (double) b / bands));
        const auto hi = std::max (lo + 1, (int) std::lround (low * std::pow (rebuildStart / low, (double) (b + 1) / bands)));
        double sum = 0.0;
        for (int k = lo; k < hi; ++k)
            sum += longTerm[(size_t) k];
        const auto x = std::log2 (0.5 * (lo + hi - 1) / cut);
        const auto y = (double) toDb (sum / (hi - lo));
        sx += x; sy += y; sxx += x * x; sxy += x * y;
        ++used;
    }
    const auto det = used * sxx - sx * sx;
    const auto fitted = det > 0.0 ? (used * sxy - sx * sy) / det : 0.0;
    const auto slope = std::clamp ((float) fitted, steepestSlopeDb, flattestSlopeDb);

    // The level of the last sixth of an octave, continued from its centre.
    const auto refLow = std::min (rebuildStart - 1, (int) std::lround (cut * std::exp2 (-1.0 / 6.0)));
    double sum = 0.0;
    for (int k = refLow; k < rebuildStart; ++k)
        sum += longTerm[(size_t) k];
    const auto refDb = toDb (sum / (rebuildStart - refLow));
    const auto refX = std::log2 (0.5 * (refLow + rebuildStart - 1) / cut);

    for (int k = rebuildStart; k <= topBin; ++k)
    {
        const auto octaves = std::log2 ((double) k / cut) - refX;
        const auto rollOff = std::max (0.0, k * binHz - rollOffHz) * (rollOffDbPerKHz / 1000.0);
        targetPower[(size_t) k] = (float) std::pow (10.0, (refDb + slope * octaves - rollOff) / 10.0);
    }
}

void AirSynthesiser::followDynamics() noexcept
{
    const auto sourceLow = rebuildStart - patchWidth;
    double now = 0.0, lower = 0.0, average = 0.0;
    for (int k = sourceLow; k < rebuildStart; ++k)
    {
        now += power[(size_t) k];
        average += longTerm[(size_t) k];
    }
    for (int k = sourceLow / 2; k < rebuildStart / 2; ++k)
        lower += power[(size_t) k];

    const auto nowDb = toDb (now), lowerDb = toDb (lower);

    // The spread over time of both bands' levels, over the frames that carry the music.
    if (average > 0.0 && nowDb > toDb (average) - 50.0f)
    {
        const auto a = coefficientFor (dynamicsCoefficient, dynamicsFrames++);
        sourceMean += a * (nowDb - sourceMean);
        lowerMean += a * (lowerDb - lowerMean);
        sourceVariance += a * ((nowDb - sourceMean) * (nowDb - sourceMean) - sourceVariance);
        lowerVariance += a * ((lowerDb - lowerMean) * (lowerDb - lowerMean) - lowerVariance);
    }

    // The music's contrast grows with frequency: as much more per octave above as below.
    contrastRatio = lowerVariance > 1.0e-3 && dynamicsFrames > 1
                      ? std::clamp ((float) std::sqrt (sourceVariance / lowerVariance), 1.0f, largestContrastRatio)
                      : 1.0f;
    frameContrastDb = dynamicsFrames > 0 ? (float) (nowDb - sourceMean) : 0.0f;
}

void AirSynthesiser::rebuild (SpectralFrame& frame) noexcept
{
    const auto a = (float) coefficientFor (longTermCoefficient, framesSeen);
    const auto logRatio = std::log2 (contrastRatio);
    const auto width = patchWidth;
    const auto sourceLow = rebuildStart - width;

    // The contrast's gain on a grid of bins, interpolated in between.
    auto contrastGain = [&] (int k)
    {
        const auto spread = std::exp2 (contrastExponent[(size_t) k] * logRatio) - 1.0f;
        const auto db = std::clamp (spread * frameContrastDb, -largestFallDb, largestRiseDb);
        return std::pow (10.0f, db / 20.0f);
    };

    // Steady partials in the source band would come out as whistles up there, repeated patch after
    // patch: a bin standing well above its neighbours, and the two beside it, are carried at a
    // fraction only, each frame turned by a phase of its own so that they come out as narrow
    // noise, not as tones (the same turn in every channel keeps the image).
    for (int j = sourceLow; j < rebuildStart; ++j)
    {
        sourceWeights[(size_t) j] = 1.0f;
        sourceTurns[(size_t) j] = 1.0f;
    }
    for (int j = sourceLow; j < rebuildStart; ++j)
    {
        const auto p = power[(size_t) j];
        if (p <= power[(size_t) j - 1] || p < power[(size_t) j + 1])
            continue;
        float around = 0.0f;
        for (int d = 2; d <= 4; ++d)
            around += power[(size_t) (j - d)] + power[(size_t) (j + d)];
        if (p > tonalPeakRatio * around / 6.0f)
            for (int d = -1; d <= 1; ++d)
                if (j + d >= sourceLow && j + d < rebuildStart)
                {
                    sourceWeights[(size_t) (j + d)] = tonalWeight;
                    phaseSeed = phaseSeed * 1664525u + 1013904223u;
                    sourceTurns[(size_t) (j + d)] = randomTurns[phaseSeed >> 24];
                }
    }

    auto g0 = contrastGain (rebuildStart);
    for (int k0 = rebuildStart; k0 <= topBin; k0 += contrastGroup)
    {
        const auto k1 = std::min (topBin, k0 + contrastGroup);
        const auto g1 = k1 > k0 ? contrastGain (k1) : g0;
        const auto step = k1 > k0 ? (g1 - g0) / (float) (k1 - k0) : 0.0f;
        const auto end = k1 == topBin ? k1 + 1 : k1;

        for (int k = k0; k < end; ++k)
        {
            const auto source = sourceLow + (k - rebuildStart) % width;
            const auto e = (g0 + step * (float) (k - k0)) * sourceWeights[(size_t) source];
            auto& sp = sourcePower[(size_t) k];
            sp += a * (e * e * power[(size_t) source] - sp);
            if (sp < tinyPower)
                sp = 0.0f;

            // Only what the band lacks against the envelope is added.
            const auto lack = targetPower[(size_t) k] - longTerm[(size_t) k];
            gains[(size_t) k] = lack > 0.0f && sp > 0.0f ? std::min (largestGain, std::sqrt (lack / sp)) * e : 0.0f;
        }
        g0 = g1;
    }

    if (frame.amount == 0.0f || engaged == 0.0f)
        return;

    const auto scale = frame.amount * engaged;
    for (int c = 0; c < frame.numChannels; ++c)
    {
        auto* bins = frame.bins[c];
        for (int k = rebuildStart, patch = 0; k <= topBin; k += width, ++patch)
        {
            const auto turn = rotations[(size_t) patch] * scale;
            const auto end = std::min (topBin + 1, k + width);
            for (int j = k; j < end; ++j)
            {
                const auto source = sourceLow + (j - k);
                bins[j] += turn * gains[(size_t) j] * (sourceTurns[(size_t) source] * bins[source]);
            }
        }
    }
}

} // namespace quorvane::studio
