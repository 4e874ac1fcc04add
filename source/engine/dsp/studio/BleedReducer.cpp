#include "engine/dsp/studio/BleedReducer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::studio
{

namespace
{
    // The settings, chosen on rendered stems with the other stems mixed in 20 to 35 dB down (the
    // repair benchmark's main set and pieces of its own), never on the held-out set.
    constexpr float priorStemDbfs = -24.0f;         // a typical stem's level, until it shows its own
    constexpr float stemRiseDbPerSecond = 30.0f;
    constexpr float stemFallDbPerSecond = 3.0f;
    constexpr float activeRangeDb = 15.0f;          // frames this close to the peak make the stem's level
    constexpr double activeSeconds = 0.29;
    constexpr float gapBelowDb = 18.0f;             // under the stem's level: quiet
    constexpr double gapHoldSeconds = 0.3;          // quiet this long (and moving): a gap
    constexpr double shortGapSeconds = 0.05;        // quiet this long, and neither falling nor jumping
    constexpr float shortGapMaxFallDb = 0.3f;       // per frame
    constexpr float shortGapMaxRangeDb = 4.0f;
    constexpr float maxGapRiseDb = 1.0f;            // per frame: faster, the stem is coming in
    constexpr float shortGapBelowDb = 25.0f;        // further under the stem than its own tails ring
    constexpr float gapExitBelowDb = 10.0f;         // only a level this near the stem's ends a gap
    constexpr float measureBelowDb = 13.0f;         // nearer the stem than this, a frame measures it
    constexpr double movementSeconds = 0.3;
    constexpr float minMovementDb = 0.1f;           // a steadier level is a tone or a hum, not bleed
    constexpr double learnSeconds = 4.0;            // the profile's memory, in frames of gap
    constexpr float bleedMargin = 2.0f;             // the profile doubled, for the bleed's swings
    constexpr float decisionDirected = 0.9f;        // weight of last frame's estimate in the a-priori ratio
    constexpr double gateHoldSeconds = 0.025;
    constexpr float explainedByProfile = 20.0f;     // the profile's power times this explains a bin
    constexpr float stemOverBleed = 4.0f;          // the stem's loud frames under 6 dB over the bleed: its bins are the bleed's
    constexpr float explainedByCeiling = 2.0f;      // ... and so does twice the most the bleed reached there
    constexpr float ceilingFallDbPerSecond = 5.0f;  // of gap: what the bleed reached is forgotten slowly
    constexpr float gateExplainedShare = 0.7f;
    constexpr float gateExitBelowDb = 8.0f;
    constexpr float gateRiseDb = 10.0f;             // over the gated level, unexplained: the stem
    constexpr float gateLevelWeight = 0.1f;
    constexpr float aboveBleedInGap = 316.2f;       // 25 dB over the profile: no bleed, even in a gap
    constexpr float beforeStemFromDb = 12.0f, beforeStemToDb = 20.0f;   // under the prior, before the stem
    constexpr float maxDepthDb = 30.0f;
    constexpr float depthExponent = 1.5f;           // 0.4 gives a quarter of the full depth
    constexpr float contrastFromDb = 12.0f, contrastToDb = 20.0f;   // stem over its bleed profile
    constexpr float inaudibleFromDb = 50.0f, inaudibleToDb = 60.0f; // a "bleed" this far down is a tail
    constexpr double gainReleaseSeconds = 0.03;
    constexpr double broadbandLowHz = 30.0, broadbandHighHz = 16000.0;
    constexpr float minShapeDistanceDb = 6.0f;       // RMS over the octaves, from the stem's loud frames
    constexpr float shapeFloorDb = -40.0f;
    constexpr float profileLikeStemDb = 3.0f, profileUnlikeStemDb = 6.0f;
    constexpr double shapeSeconds = 2.0;
    constexpr double shapeLowestHz = 62.5;
    constexpr float silenceDbfs = -150.0f;          // digital silence: nothing to learn from
    constexpr float tinyPower = 1.0e-20f;

    float coefficient (double seconds, double framesPerSecond) noexcept
    {
        return (float) std::exp (-1.0 / (seconds * framesPerSecond));
    }

    inline float smoothStep (float x, float from, float to) noexcept
    {
        const auto t = std::clamp ((x - from) / (to - from), 0.0f, 1.0f);
        return t * t * (3.0f - 2.0f * t);
    }

    inline float toDb (double power) noexcept
    {
        return (float) (10.0 * std::log10 (power + 1.0e-30));
    }
}

void BleedReducer::prepare (const StudioLayout& newLayout, int)
{
    layout = newLayout;
    numBins = layout.numBins;
    const auto n = (size_t) numBins;

    broadbandWeight.resize (n);
    for (int k = 0; k < numBins; ++k)
    {
        const auto hz = layout.binFrequency (k);
        broadbandWeight[(size_t) k] = hz > broadbandLowHz && hz < broadbandHighHz ? 1.0f : 0.0f;
    }

    for (auto* v : { &power, &loudPower, &profile, &ceiling, &cleanPower, &rawGain, &gain })
        v->assign (n, 0.0f);
    pending.assign (n * numPending, 0.0f);

    // A full-scale sine's RMS, through the square-root Hann window, sums to (fftSize / 2)^2 over
    // the bins.
    offsetDb = (float) (20.0 * std::log10 (layout.fftSize / 2.0));

    // Octaves from 62.5 Hz; the last ends at 16 kHz (or the top bin).
    for (int b = 0; b <= numShapeBands; ++b)
    {
        const auto hz = shapeLowestHz * std::pow (2.0, b);
        shapeBandStart[b] = std::clamp ((int) std::lround (hz * layout.fftSize / layout.sampleRate), 1, numBins);
    }

    const auto framesPerSecond = layout.sampleRate / layout.hopSize;
    stemRise = (float) (stemRiseDbPerSecond / framesPerSecond);
    stemFall = (float) (stemFallDbPerSecond / framesPerSecond);
    activeWeight = 1.0f - coefficient (activeSeconds, framesPerSecond);
    movementWeight = 1.0f - coefficient (movementSeconds, framesPerSecond);
    learnWeight = 1.0f - coefficient (learnSeconds, framesPerSecond);
    shapeWeight = 1.0f - coefficient (shapeSeconds, framesPerSecond);
    gainRelease = coefficient (gainReleaseSeconds, framesPerSecond);
    ceilingFall = (float) std::pow (10.0, -ceilingFallDbPerSecond / 10.0 / framesPerSecond);
    gapHoldFrames = std::max (1, (int) (gapHoldSeconds * framesPerSecond));
    shortGapFrames = std::max (1, (int) (shortGapSeconds * framesPerSecond));
    gateHoldFrames = std::max (1, (int) (gateHoldSeconds * framesPerSecond));

    reset();
}

void BleedReducer::reset() noexcept
{
    std::fill (profile.begin(), profile.end(), 0.0f);
    std::fill (ceiling.begin(), ceiling.end(), 0.0f);
    std::fill (loudPower.begin(), loudPower.end(), 0.0f);
    std::fill (cleanPower.begin(), cleanPower.end(), 0.0f);
    std::fill (gain.begin(), gain.end(), 1.0f);
    pendingCount = 0;
    pendingNext = 0;
    stemPeakDb = stemActiveDb = priorStemDbfs;
    bleedLevelDb = 0.0f;
    lastLevelDb = 0.0f;
    movement = 0.0f;
    gateLevelDb = 0.0f;
    quietFrames = 0;
    movementFrames = 0;
    profileFrames = 0;
    shapeFrames = 0;
    std::fill (std::begin (stemShape), std::end (stemShape), 0.0f);
    inGap = gated = started = false;
}

void BleedReducer::learn (const float* framePower, float levelDb) noexcept
{
    // A plain mean over the first frames of gap, then a memory of a few seconds of them.
    // Capped as the other counts are: long past where the memory takes over from the mean, and
    // short of a wrap to a negative count, which would read as nothing learnt.
    profileFrames = std::min (profileFrames + 1, 1 << 20);
    const auto w = std::max (1.0f / (float) profileFrames, learnWeight);
    for (int k = 0; k < numBins; ++k)
        profile[(size_t) k] += w * (framePower[k] - profile[(size_t) k]);
    raiseCeiling (framePower);
    bleedLevelDb = profileFrames == 1 ? levelDb : bleedLevelDb + w * (levelDb - bleedLevelDb);
}

void BleedReducer::raiseCeiling (const float* framePower) noexcept
{
    for (int k = 0; k < numBins; ++k)
        ceiling[(size_t) k] = std::max (ceiling[(size_t) k] * ceilingFall, framePower[k]);
}

void BleedReducer::processFrame (SpectralFrame& frame) noexcept
{
    if (numBins == 0 || frame.numBins != numBins || frame.numChannels < 1)
        return;

    const auto n = (size_t) numBins;
    const auto channelScale = 1.0f / (float) frame.numChannels;
    double broadband = 0.0, explained = 0.0;
    for (size_t k = 0; k < n; ++k)
    {
        float p = 0.0f;
        for (int c = 0; c < frame.numChannels; ++c)
            p += std::norm (frame.bins[c][k]);
        p = p * channelScale + tinyPower;
        power[k] = p;
        broadband += (double) (p * broadbandWeight[k]);
        const auto bleedReach = std::max (profile[k] * explainedByProfile, ceiling[k] * explainedByCeiling);
        explained += (double) (std::min (p, bleedReach) * broadbandWeight[k]);
    }

    const auto levelDb = toDb (broadband) - offsetDb;

    // The frame's spectral shape: each octave's share of the whole, in dB.
    float shape[numShapeBands];
    for (int b = 0; b < numShapeBands; ++b)
    {
        double sum = 0.0;
        for (int k = shapeBandStart[b]; k < shapeBandStart[b + 1]; ++k)
            sum += (double) power[(size_t) k];
        shape[b] = std::max (toDb (sum / (broadband + 1.0e-30)), shapeFloorDb);
    }
    // How much of the frame the bleed profile explains (nothing before there is one).
    const auto explainedShare = (float) (explained / (broadband + 1.0e-30));
    const auto bleedLike = profileFrames > 0 && explainedShare >= gateExplainedShare;
    const auto silent = levelDb < silenceDbfs;

    // The stem's level: its peaks, and the mean of the frames near them.
    if (! silent)
    {
        stemPeakDb += levelDb > stemPeakDb ? stemRise : -stemFall;
        // A quiet frame the bleed profile explains is no measure of the stem, however near its
        // peak; one near the stem's level is, whatever the profile says.
        if (levelDb > stemPeakDb - activeRangeDb && ! (bleedLike && levelDb < stemActiveDb - measureBelowDb))
        {
            stemActiveDb += activeWeight * (levelDb - stemActiveDb);
            for (int b = 0; b < numShapeBands; ++b)
                stemShape[b] = shapeFrames == 0 ? shape[b] : stemShape[b] + shapeWeight * (shape[b] - stemShape[b]);
            const auto lw = shapeFrames == 0 ? 1.0f : shapeWeight;
            for (size_t k = 0; k < n; ++k)
                loudPower[k] += lw * (power[k] - loudPower[k]);
            shapeFrames = std::min (shapeFrames + 1, 1 << 20);
        }
        // The frames that still hold some of the silence before the start rise as no music does.
        // A plain mean at first, so that the music's movement shows within a few frames.
        if (frame.index >= layout.fftSize / layout.hopSize && started)
        {
            movementFrames = std::min (movementFrames + 1, 1 << 20);
            movement += std::max (movementWeight, 1.0f / (float) movementFrames) * (std::abs (levelDb - lastLevelDb) - movement);
        }
        lastLevelDb = levelDb;
        started = true;
    }

    // Quiet frames count towards a gap; the bleed's own peaks between them hold the count, and
    // only a level near the stem's starts it again.
    const auto quiet = levelDb < stemActiveDb - gapBelowDb;
    if (quiet)
        quietFrames = std::min (quietFrames + 1, 1 << 20);
    else if (levelDb > stemActiveDb - gapExitBelowDb)
        quietFrames = 0;
    if (quietFrames >= gapHoldFrames && movement >= minMovementDb)
        inGap = true;
    if (levelDb > stemActiveDb - gapExitBelowDb)
        inGap = false;

    // Bleed is other instruments, with a spectrum of their own: a quiet frame shaped like the
    // stem's loud ones is the stem's own quiet passage or tail.
    float distance = 0.0f;
    for (int b = 0; b < numShapeBands; ++b)
        distance += (shape[b] - stemShape[b]) * (shape[b] - stemShape[b]);
    const auto unlikeStem = shapeFrames == 0 || std::sqrt (distance / (float) numShapeBands) > minShapeDistanceDb;

    // A frame is learnt as bleed once the frames after it have stayed in the gap: the ring holds
    // the last few, the oldest leaving as each new one comes.
    {
        const auto slot = (size_t) pendingNext;
        std::memcpy (pending.data() + slot * n, power.data(), sizeof (float) * n);
        pendingLevel[slot] = levelDb;
        pendingInGap[slot] = inGap && unlikeStem && ! silent;
        pendingQuiet[slot] = quietFrames >= shortGapFrames && levelDb < stemActiveDb - shortGapBelowDb
                           && movement >= minMovementDb && unlikeStem && ! silent;
        pendingNext = (pendingNext + 1) % numPending;
        pendingCount = std::min (pendingCount + 1, numPending);

        if (pendingCount == numPending)
        {
            // pendingNext is now the oldest.
            bool allInGap = true, allQuiet = true;
            float slope = 0.0f, lowest = pendingLevel[0], highest = pendingLevel[0];
            for (int i = 0; i < numPending; ++i)
            {
                const auto j = (pendingNext + i) % numPending;
                allInGap = allInGap && pendingInGap[j];
                allQuiet = allQuiet && pendingQuiet[j];
                slope += (float) (i - numPending / 2) * pendingLevel[j];
                lowest = std::min (lowest, pendingLevel[j]);
                highest = std::max (highest, pendingLevel[j]);
            }
            slope /= 10.0f;     // least squares over five frames, in dB per frame

            // Between a drum's hits: quiet frames that neither decay like the hit's tail nor jump.
            const auto shortGap = allQuiet && slope > -shortGapMaxFallDb && highest - lowest < shortGapMaxRangeDb;
            // A note's slow attack rises through the gap's level before it leaves it.
            const auto rising = slope > maxGapRiseDb;
            if ((allInGap && ! rising) || shortGap)
                learn (pending.data() + (size_t) pendingNext * n, pendingLevel[pendingNext]);
            else if (allInGap && profileFrames > 0)
                // A rise inside a confirmed gap is no measure of the bleed's mean (it may be a
                // note's slow attack), but what it reaches is still within the bleed's reach: the
                // hits and swells of the music leaking in, which should not open the gate.
                raiseCeiling (pending.data() + (size_t) pendingNext * n);
        }
    }

    const auto amount = std::clamp (frame.amount, 0.0f, 1.0f);

    if (profileFrames == 0)
    {
        // Nothing is known yet, and nothing to carry over. Before the stem has been heard, a
        // frame far under a typical stem's level, moving as music does (or in the first frames,
        // before its movement is known), is what leaks in before it enters.
        auto g = 1.0f;
        if (shapeFrames == 0 && ! silent && (movementFrames == 0 || movement >= minMovementDb))
        {
            const auto depthDb = maxDepthDb * std::pow (amount, depthExponent)
                               * smoothStep (stemActiveDb - levelDb, beforeStemFromDb, beforeStemToDb);
            g = std::pow (10.0f, -depthDb / 20.0f);
        }
        std::fill (rawGain.begin(), rawGain.end(), g);
    }
    else
    {
        // Depth from the amount, and from how much the profile looks like bleed under a stem: well
        // under the stem's level, and shaped otherwise (what the prior took for bleed at the start
        // may have been the stem's own quiet entry).
        double profileTotal = 0.0;
        for (size_t k = 0; k < n; ++k)
            profileTotal += (double) (profile[k] * broadbandWeight[k]);
        float profileDistance = 0.0f;
        for (int b = 0; b < numShapeBands; ++b)
        {
            double sum = 0.0;
            for (int k = shapeBandStart[b]; k < shapeBandStart[b + 1]; ++k)
                sum += (double) profile[(size_t) k];
            const auto d = std::max (toDb (sum / (profileTotal + 1.0e-30)), shapeFloorDb) - stemShape[b];
            profileDistance += d * d;
        }
        profileDistance = std::sqrt (profileDistance / (float) numShapeBands);
        const auto unlike = shapeFrames == 0 ? 1.0f : smoothStep (profileDistance, profileLikeStemDb, profileUnlikeStemDb);
        const auto contrastDb = stemActiveDb - bleedLevelDb;
        const auto contrast = smoothStep (contrastDb, contrastFromDb, contrastToDb)
                            * (1.0f - smoothStep (contrastDb, inaudibleFromDb, inaudibleToDb)) * unlike;
        const auto depthDb = maxDepthDb * std::pow (amount, depthExponent) * contrast;
        const auto floorGain = std::pow (10.0f, -depthDb / 20.0f);

        // Wiener gains from a decision-directed a-priori signal-to-bleed ratio; the measured power
        // is averaged over each bin and its neighbours, so that a bleed bin's random swings do
        // not pass for the stem (a partial's main lobe spans these three bins). Where even the
        // stem's loud frames hold little more than the bleed (a bass stem's top octaves, a lead's
        // lowest), the stem has little to lose: there the bleed is taken to be as loud as it was
        // ever heard to be.
        for (size_t k = 0; k < n; ++k)
        {
            auto bleed = profile[k] * bleedMargin + tinyPower;
            if (k > 0 && k + 1 < n && loudPower[k - 1] + loudPower[k] + loudPower[k + 1]
                                        < stemOverBleed * (profile[k - 1] + profile[k] + profile[k + 1]))
                bleed = std::max (bleed, ceiling[k]);
            const auto p = k > 0 && k + 1 < n ? (power[k - 1] + power[k] + power[k + 1]) * (1.0f / 3.0f) : power[k];
            const auto prior = decisionDirected * cleanPower[k] / bleed
                             + (1.0f - decisionDirected) * std::max (p / bleed - 1.0f, 0.0f);
            rawGain[k] = std::max (prior / (1.0f + prior), floorGain);
        }

        // The whole-spectrum gate: a frame far under the stem that the profile explains is bleed;
        // only the stem's return, or a rise the profile does not explain, opens it again.
        if (quietFrames >= gateHoldFrames && explainedShare >= gateExplainedShare
            && levelDb < stemActiveDb - gapBelowDb && ! gated)
        {
            gated = true;
            gateLevelDb = levelDb;
        }
        if (gated)
        {
            gateLevelDb += gateLevelWeight * (levelDb - gateLevelDb);
            if (levelDb > stemActiveDb - gateExitBelowDb
                || (levelDb > gateLevelDb + gateRiseDb && explainedShare < gateExplainedShare))
                gated = false;
        }

        if (gated || inGap)
        {
            // ... except a bin standing far above anything the bleed was heard to reach there: the
            // stem's slow entry or its tail, which the gate would otherwise cut until it opens.
            for (size_t k = 0; k < n; ++k)
                if (power[k] < profile[k] * aboveBleedInGap)
                    rawGain[k] = floorGain;
        }

        for (size_t k = 0; k < n; ++k)
            cleanPower[k] = rawGain[k] * rawGain[k] * power[k];
    }

    if (profileFrames == 0)
        std::fill (cleanPower.begin(), cleanPower.end(), 0.0f);

    // No lone bin stands above both its neighbours; gains rise at once and fall smoothly.
    for (size_t k = 0; k < n; ++k)
    {
        auto g = rawGain[k];
        if (k > 0 && k + 1 < n)
            g = std::min (g, std::max (rawGain[k - 1], rawGain[k + 1]));
        gain[k] = g >= gain[k] ? g : gainRelease * gain[k] + (1.0f - gainRelease) * g;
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
