#include "engine/dsp/studio/ImageSteadier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::studio
{

namespace
{
    constexpr double lowestHz = 50.0, highestHz = 16000.0;
    constexpr int binsPerGroupStep = 64;         // from bin 64 on, groups of 2 bins, from 128 on of 4 ...
    constexpr double cellDb = 0.25, lowestDb = -24.0;
    constexpr double weightPower = 0.3;          // a bin's vote grows slowly with its level
    constexpr double quietestGroup = 1.0e-5;     // 50 dB under the loudest group
    constexpr double silentAmplitude = 3.0e-5;   // about -90 dBFS: below, a bin has no image to tell
    constexpr double nowSeconds = 0.03, shortSeconds = 1.0, longSeconds = 10.0, offsetSeconds = 120.0;
    constexpr double stepDb = 0.15;              // the tracker's random walk, per frame
    constexpr double sharpness = 30.0;           // how strongly a frame's bins pull the tracker
    constexpr double reachDb = 3.0;              // how far from its likeliest shift the tracker looks
    constexpr float floorShare = 1.0e-3f;        // what a learnt distribution keeps everywhere
    constexpr int peakReachCells = 4;            // a learnt place's peak, 1 dB either side
    constexpr float knownShare = 0.1f;           // peaks above this share of the highest all count as known
    constexpr int regionsRefreshedPerFrame = 4;
    constexpr double tiny = 1.0e-30;

    double decayFor (double seconds, const StudioLayout& layout)
    {
        return std::exp (-(double) layout.hopSize / (seconds * layout.sampleRate));
    }

    // log2 to about 5e-6 for positive normal x: the exponent, and a polynomial of the mantissa
    // taken near 1. Written without branches, so that loops over arrays of it vectorise.
    inline float fastLog2 (float x) noexcept
    {
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        auto mantissaBits = (bits & 0x007fffff) | 0x3f800000;
        const std::int32_t high = mantissaBits > 0x3fb504f3 ? 1 : 0;   // above sqrt 2: halve it
        mantissaBits -= high << 23;
        const auto exponent = (float) (((bits >> 23) & 0xff) - 127 + high);
        float m;
        std::memcpy (&m, &mantissaBits, sizeof m);
        const auto t = m - 1.0f;
        const auto p = t * (1.44270712f + t * (-0.72109287f + t * (0.479740612f + t * (-0.36821882f + t * (0.317956529f + t * -0.198607876f)))));
        return exponent + p;
    }

    // 2^x for x between -126 and 127, to about 1e-5; without branches, like fastLog2.
    inline float fastExp2 (float x) noexcept
    {
        const auto truncated = (std::int32_t) x;
        const auto whole = truncated - ((float) truncated > x ? 1 : 0);
        const auto f = x - (float) whole;
        const auto p = 1.0f + f * (0.69314718f + f * (0.24022651f + f * (0.05550411f + f * (0.00961813f + f * 0.00133336f))));
        std::int32_t bits;
        std::memcpy (&bits, &p, sizeof bits);
        bits += whole * (1 << 23);
        float out;
        std::memcpy (&out, &bits, sizeof out);
        return out;
    }

    // Two passes of a five-cell running mean: a smooth bump of about two cells either side.
    // work holds n + 8 cells; the cells outside in count as empty.
    void blur (const float* in, float* out, float* work, int n) noexcept
    {
        std::fill (work, work + 4, 0.0f);
        std::fill (work + n + 4, work + n + 8, 0.0f);
        auto* padded = work + 4;
        float sum = in[0] + in[1];
        for (int i = 0; i < n - 2; ++i)
        {
            sum += in[i + 2];
            padded[i] = sum;
            sum -= i >= 2 ? in[i - 2] : 0.0f;
        }
        for (int i = n - 2; i < n; ++i)
        {
            padded[i] = sum;
            sum -= in[i - 2];
        }
        for (int i = 0; i < n; ++i)
            out[i] = (padded[i - 2] + padded[i - 1] + padded[i] + padded[i + 1] + padded[i + 2]) * 0.04f;
    }
}

void ImageSteadier::prepare (const StudioLayout& newLayout, int)
{
    layout = newLayout;

    // Bins from 50 Hz to 16 kHz (or the top), summed in groups that widen up the spectrum, each in
    // one of numRegions regions spaced evenly in log frequency.
    const auto binHz = layout.sampleRate / layout.fftSize;
    const auto top = std::min (highestHz, 0.5 * layout.sampleRate * 0.98);
    std::array<int, numRegions + 1> edges {};
    for (int r = 0; r <= numRegions; ++r)
        edges[(size_t) r] = (int) std::lround (lowestHz * std::pow (top / lowestHz, (double) r / numRegions) / binHz);
    const auto firstBin = std::max (1, edges.front());
    const auto endBin = std::min (edges.back(), layout.numBins - 1);

    groups.clear();
    for (int k = firstBin; k < endBin;)
    {
        const auto width = std::min (std::max (1, k / binsPerGroupStep), endBin - k);
        Group g;
        g.start = k;
        g.end = k + width;
        g.region = 0;
        while (g.region < numRegions - 1 && edges[(size_t) g.region + 1] <= k)
            ++g.region;
        groups.push_back (g);
        k += width;
    }
    entries.assign (groups.size(), Entry {});
    for (auto* v : { &powerL, &powerR, &positions, &votes })
        v->assign (groups.size(), 0.0f);

    longHistogram.assign ((size_t) (numRegions * numCells), 0.0f);
    shortHistogram.assign ((size_t) (numRegions * numCells), 0.0f);
    logTables.assign ((size_t) (numRegions * tableSize), 0.0f);
    scratchA.assign ((size_t) numCells, 0.0f);
    scratchB.assign ((size_t) (2 * numCells) + 8, 0.0f);

    longDecay = decayFor (longSeconds, layout);
    shortDecay = decayFor (shortSeconds, layout);
    nowDecay = decayFor (nowSeconds, layout);
    offsetDecay = decayFor (offsetSeconds, layout);

    const auto stepCells = stepDb / cellDb;
    for (int i = 0; i < (int) walk.size(); ++i)
    {
        const auto d = (i - 3) / stepCells;
        walk[(size_t) i] = std::exp (-0.5 * d * d);
    }
    reset();
}

void ImageSteadier::reset() noexcept
{
    std::fill (longHistogram.begin(), longHistogram.end(), 0.0f);
    std::fill (shortHistogram.begin(), shortHistogram.end(), 0.0f);
    longScale = shortScale = 1.0;
    regionLearnt.fill (false);
    for (int r = 0; r < numRegions; ++r)
        refreshTable (r);
    nextRegionToRefresh = 0;

    likelihoodNow.fill (0.0);
    massNow = 0.0;
    posterior.fill (0.0);
    posterior[(size_t) span] = 1.0;
    offset = 0.0;
    correction = 0.0f;
}

void ImageSteadier::refreshTable (int region) noexcept
{
    auto* table = logTables.data() + (size_t) region * tableSize;
    const auto pad = std::log (floorShare / (float) numCells);

    auto* forward = table;   // filled forwards, turned round at the end
    std::fill (forward, forward + tableSize, pad);

    if (! regionLearnt[(size_t) region])
    {
        std::fill (forward + span, forward + span + numCells, std::log (1.0f / (float) numCells));
    }
    else
    {
        // The two memories, each blurred and made a distribution, weigh the same.
        const auto* longCells = longHistogram.data() + (size_t) region * numCells;
        const auto* shortCells = shortHistogram.data() + (size_t) region * numCells;
        auto* mixed = forward + span;
        std::fill (mixed, mixed + numCells, 0.0f);

        int parts = 0;
        for (const auto* cells : { longCells, shortCells })
        {
            blur (cells, scratchA.data(), scratchB.data(), numCells);
            float sum = 0.0f;
            for (int i = 0; i < numCells; ++i)
                sum += scratchA[(size_t) i];
            if (sum <= 1.0e-30f)
                continue;
            const auto scale = 1.0f / sum;
            for (int i = 0; i < numCells; ++i)
                mixed[i] += scratchA[(size_t) i] * scale;
            ++parts;
        }

        const auto share = parts > 0 ? 1.0f / (float) parts : 0.0f;
        constexpr float ln2 = 0.69314718f;
        const auto lowest = floorShare / (float) numCells;
        auto* logs = scratchA.data();
        for (int i = 0; i < numCells; ++i)
            logs[i] = mixed[i] * share;

        // Every place heard often enough counts as much as the most heard one: each peak is
        // raised to the highest's height, its shape kept. Otherwise, when the sources of the
        // busiest places fall silent (a break, strings alone at one side), the bins still sounding
        // are pulled over to where most was heard, as if the image had moved.
        float highest = 0.0f;
        for (int i = 0; i < numCells; ++i)
            highest = std::max (highest, logs[i]);
        // The largest within peakReachCells either side: of three cells, then of three of those.
        static_assert (peakReachCells == 4, "the running maximum below spans 3 x 3 cells");
        // Written edge and middle apart, so that the middle loops vectorise.
        constexpr int n = numCells;
        auto* threes = scratchB.data();
        threes[0] = std::max (logs[0], logs[1]);
        for (int i = 1; i < n - 1; ++i)
            threes[i] = std::max (std::max (logs[i - 1], logs[i]), logs[i + 1]);
        threes[n - 1] = std::max (logs[n - 2], logs[n - 1]);
        auto* peaks = scratchB.data() + n;
        const auto known = knownShare * highest;
        for (int i = 0; i < 3; ++i)
        {
            peaks[i] = std::max (std::max (threes[0], threes[i]), std::max (threes[i + 3], known));
            peaks[n - 1 - i] = std::max (std::max (threes[n - 4 - i], threes[n - 1 - i]), std::max (threes[n - 1], known));
        }
        for (int i = 3; i < n - 3; ++i)
            peaks[i] = std::max (std::max (threes[i - 3], threes[i]), std::max (threes[i + 3], known));
        if (highest > 0.0f)
            for (int i = 0; i < n; ++i)
                logs[i] = logs[i] * (highest / peaks[i]) + lowest;
        else
            for (int i = 0; i < n; ++i)
                logs[i] = lowest;
        for (int i = 0; i < numCells; ++i)
            logs[i] = fastLog2 (logs[i]) * ln2;
        std::copy (logs, logs + numCells, mixed);
    }

    std::reverse (forward, forward + tableSize);
}

void ImageSteadier::learn (double shiftCells) noexcept
{
    const auto longWeight = (float) longScale, shortWeight = (float) shortScale;
    for (const auto& e : entries)
    {
        if (e.weight <= 0.0f)
            continue;
        const auto position = (double) e.cell + e.fraction - shiftCells;
        if (position < 0.0 || position >= numCells - 1)
            continue;
        const auto cell = (int) position;
        const auto f = (float) (position - cell);
        const auto at = (size_t) (e.region * numCells + cell);
        longHistogram[at] += e.weight * longWeight * (1.0f - f);
        longHistogram[at + 1] += e.weight * longWeight * f;
        shortHistogram[at] += e.weight * shortWeight * (1.0f - f);
        shortHistogram[at + 1] += e.weight * shortWeight * f;
        regionLearnt[(size_t) e.region] = true;
    }

    // Rather than decay every cell each frame, what comes later weighs more; now and then
    // everything is scaled back down.
    longScale /= longDecay;
    shortScale /= shortDecay;
    for (auto pair : { std::make_pair (&longHistogram, &longScale), std::make_pair (&shortHistogram, &shortScale) })
    {
        if (*pair.second < 1.0e6)
            continue;
        const auto down = (float) (1.0 / *pair.second);
        for (auto& v : *pair.first)
            v = v * down < 1.0e-30f ? 0.0f : v * down;
        *pair.second = 1.0;
    }
}

void ImageSteadier::processFrame (SpectralFrame& frame) noexcept
{
    if (frame.numChannels < 2 || groups.empty())
        return;

    auto* left = frame.bins[0];
    auto* right = frame.bins[1];

    // This frame's groups: their powers, level differences and votes, a whole array at a time.
    const auto numGroups = (int) groups.size();
    double loudest = 0.0;
    for (int g = 0; g < numGroups; ++g)
    {
        double l = 0.0, r = 0.0;
        for (int k = groups[(size_t) g].start; k < groups[(size_t) g].end; ++k)
        {
            l += (double) std::norm (left[k]);
            r += (double) std::norm (right[k]);
        }
        powerL[(size_t) g] = (float) l + 1.0e-30f;
        powerR[(size_t) g] = (float) r + 1.0e-30f;
        loudest = std::max (loudest, l + r);
    }
    for (int g = 0; g < numGroups; ++g)
    {
        const auto both = powerL[(size_t) g] + powerR[(size_t) g];
        const auto ild = 3.01029996f * (fastLog2 (powerL[(size_t) g]) - fastLog2 (powerR[(size_t) g]));
        positions[(size_t) g] = (ild - (float) lowestDb) * (float) (1.0 / cellDb);
        votes[(size_t) g] = fastExp2 ((float) weightPower * fastLog2 (both));
    }

    const auto silent = silentAmplitude / frame.frameGain;
    const auto floor = (float) std::max (silent * silent, loudest * quietestGroup);
    double mass = 0.0;
    std::array<float, numShifts> frameLikelihood {};
    for (int g = 0; g < numGroups; ++g)
    {
        auto& e = entries[(size_t) g];
        e.weight = 0.0f;
        const auto position = positions[(size_t) g];
        if (powerL[(size_t) g] + powerR[(size_t) g] <= floor || ! (position >= 0.0f && position < (float) (numCells - 1)))
            continue;
        e.region = groups[(size_t) g].region;
        e.cell = (int) position;
        e.fraction = position - (float) e.cell;
        e.weight = votes[(size_t) g];
        mass += e.weight;

        // How well each shift lays this bin over what its region learnt.
        const auto* table = logTables.data() + (size_t) e.region * tableSize;
        const auto* lower = table + (numCells - 1 - e.cell);
        const auto* upper = lower - 1;
        const auto wl = e.weight * (1.0f - e.fraction), wu = e.weight * e.fraction;
        for (int j = 0; j < numShifts; ++j)
            frameLikelihood[(size_t) j] += wl * lower[j] + wu * upper[j];
    }

    // The evidence of the last few tens of milliseconds.
    for (int j = 0; j < numShifts; ++j)
        likelihoodNow[(size_t) j] = nowDecay * likelihoodNow[(size_t) j] + (1.0 - nowDecay) * (double) frameLikelihood[(size_t) j];
    massNow = nowDecay * massNow + (1.0 - nowDecay) * mass;
    if (massNow < tiny)
    {
        likelihoodNow.fill (0.0);
        massNow = 0.0;
    }

    if (massNow > 0.0)
    {

        // The tracker: a random walk over the shifts, then this frame's evidence.
        for (int j = 0; j < numShifts; ++j)
            predicted[(size_t) j] = 0.0;
        for (int i = 0; i < numShifts; ++i)
        {
            if (posterior[(size_t) i] == 0.0)
                continue;
            double norm = 0.0;
            for (int k = -3; k <= 3; ++k)
                if (i + k >= 0 && i + k < numShifts)
                    norm += walk[(size_t) (k + 3)];
            const auto p = posterior[(size_t) i] / norm;
            for (int k = -3; k <= 3; ++k)
                if (i + k >= 0 && i + k < numShifts)
                    predicted[(size_t) (i + k)] += p * walk[(size_t) (k + 3)];
        }

        // Scaled against the best shift the walk can reach, so the update never underflows.
        double best = -1.0e300;
        for (int j = 0; j < numShifts; ++j)
            if (predicted[(size_t) j] > 0.0)
                best = std::max (best, likelihoodNow[(size_t) j]);
        for (int j = 0; j < numShifts; ++j)
        {
            const auto v = predicted[(size_t) j] > 0.0
                               ? predicted[(size_t) j] * std::exp (sharpness * (likelihoodNow[(size_t) j] - best) / massNow)
                               : 0.0;
            posterior[(size_t) j] = v;
        }

        // A whole image moves smoothly: what lies more than reachDb from the likeliest shift is
        // let go, so a second way of laying the bins over what was learnt (another source's
        // place, a comb of drums a few dB apart) cannot be kept alive at a tiny probability and
        // then taken in one jump when a loud new sound favours it for a moment.
        int likeliest = 0;
        for (int j = 1; j < numShifts; ++j)
            if (posterior[(size_t) j] > posterior[(size_t) likeliest])
                likeliest = j;
        const auto reach = (int) std::lround (reachDb / cellDb);
        double kept = 0.0;
        for (int j = 0; j < numShifts; ++j)
        {
            if (std::abs (j - likeliest) > reach)
                posterior[(size_t) j] = 0.0;
            kept += posterior[(size_t) j];
        }
        for (auto& p : posterior)
        {
            p /= kept;
            if (p < 1.0e-30)
                p = 0.0;
        }
    }

    double shiftCells = 0.0;
    for (int j = 0; j < numShifts; ++j)
        shiftCells += posterior[(size_t) j] * (j - span);

    if (mass > 0.0)
        learn (shiftCells);
    for (int n = 0; n < regionsRefreshedPerFrame; ++n)
    {
        refreshTable (nextRegionToRefresh);
        nextRegionToRefresh = (nextRegionToRefresh + 1) % numRegions;
    }

    const auto estimate = shiftCells * cellDb;
    offset = offsetDecay * offset + (1.0 - offsetDecay) * estimate;
    if (std::abs (offset) < 1.0e-12)
        offset = 0.0;   // nothing decays through denormals in a long silence
    correction = (float) (estimate - offset);

    if (frame.amount == 0.0f)
        return;

    // One pair of gains for every bin, equal and opposite in dB: what the bins get is then a
    // gain on the whole signal that glides from frame to frame, which the overlap-add turns into
    // a smooth gain in time (gains differing from bin to bin would unbalance the window's
    // leakage and leave a trace under loud partials).
    const auto c = frame.amount * correction;
    const auto gl = std::pow (10.0f, -c / 40.0f);
    const auto gr = 1.0f / gl;
    for (int k = 0; k < frame.numBins; ++k)
    {
        left[k] *= gl;
        right[k] *= gr;
    }
}

} // namespace quorvane::studio
