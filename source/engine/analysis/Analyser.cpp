#include "engine/analysis/Analyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <vector>

#include <fftw3.h>

#include "engine/dsp/FftwPlanning.h"

namespace quorvane::analysis
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int numBands = 12;

    double toDecibels (double power) noexcept { return 10.0 * std::log10 (power + 1.0e-20); }

    double clamp01 (double value) noexcept { return std::clamp (value, 0.0, 1.0); }

    double percentile (std::vector<double> values, double fraction)
    {
        if (values.empty())
            return 0.0;
        const auto index = (size_t) std::clamp (fraction * (double) (values.size() - 1), 0.0, (double) (values.size() - 1));
        std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) index, values.end());
        return values[index];
    }

    juce::String oneDecimal (double value) { return juce::String (value, 1); }
}

//==============================================================================
struct Analyser::State
{
    double rate;
    int channels;       // those looked at: the first two at most
    int frameSize, hop;

    std::vector<std::vector<float>> pending;   // samples waiting for a frame, per channel
    std::vector<float> window;
    float* timeData = nullptr;
    fftwf_complex* spectrum[2] {};
    fftwf_plan plan = nullptr;

    // Per frame: the long-term spectrum, the cross-spectrum for the delay, the level for gaps,
    // the level difference per band for the image.
    std::vector<double> powerSum;
    std::vector<std::complex<double>> crossSum;
    std::vector<double> frameLevels;           // dB, both channels together
    std::vector<std::array<float, numBands>> bandShape, bandDifference, bandEnergy;
    std::vector<int> bandEdges;                // numBands + 1 bins
    juce::int64 frames = 0;

    // Onsets: the energy of the signal's slope (its highs) in blocks of about 2 ms.
    int envelopeBlock;
    int envelopeFill = 0;
    double envelopeSum = 0.0;
    std::vector<double> envelope;
    float previous[2] {};

    // Clipping: flat runs at the highest magnitude seen.
    float peak = 0.0f;
    int runs[2] {};
    juce::int64 clipped = 0;

    double channelSums[2] {};
    juce::int64 framesAdded = 0;

    State (double sampleRate, int numChannels)
        : rate (sampleRate > 0.0 ? sampleRate : 44100.0), channels (std::clamp (numChannels, 1, 2))
    {
        // About 93 ms frames: 4096 at 44.1 and 48 kHz.
        frameSize = 1 << std::clamp ((int) std::lround (std::log2 (rate * 0.0929)), 8, 15);
        hop = frameSize / 2;
        envelopeBlock = std::max (1, (int) std::lround (rate * 0.002));

        pending.assign ((size_t) channels, {});
        window.resize ((size_t) frameSize);
        for (int i = 0; i < frameSize; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / frameSize));

        const auto bins = frameSize / 2 + 1;
        timeData = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) frameSize));
        for (auto& s : spectrum)
            s = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) bins));

        {
            const std::lock_guard<std::mutex> guard (fftwPlannerLock());
            plan = fftwf_plan_dft_r2c_1d (frameSize, timeData, spectrum[0], FFTW_ESTIMATE);
        }

        powerSum.assign ((size_t) bins, 0.0);
        crossSum.assign ((size_t) bins, {});

        // Bands spaced evenly in log frequency from 150 Hz to 10 kHz (or what the rate has).
        const auto top = std::min (10000.0, rate * 0.45);
        for (int b = 0; b <= numBands; ++b)
        {
            const auto f = 150.0 * std::pow (top / 150.0, (double) b / numBands);
            bandEdges.push_back (std::clamp ((int) std::lround (f * frameSize / rate), 1, bins - 1));
        }
    }

    ~State()
    {
        {
            const std::lock_guard<std::mutex> guard (fftwPlannerLock());
            if (plan != nullptr)
                fftwf_destroy_plan (plan);
        }
        fftwf_free (timeData);
        for (auto* s : spectrum)
            fftwf_free (s);
    }

    void addSamples (const float* const* data, int numFrames)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            double slope = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const auto x = data[c][i];
                const auto d = (double) x - (double) previous[c];
                previous[c] = x;
                slope += d * d;
                channelSums[c] += x;

                const auto magnitude = std::abs (x);
                if (magnitude > peak)
                {
                    peak = magnitude;
                    clipped = 0;
                    runs[0] = runs[1] = 0;
                    runs[c] = 1;
                }
                else if (magnitude == peak && peak > 0.0f)
                {
                    if (++runs[c] == 3)
                        clipped += 3;
                    else if (runs[c] > 3)
                        ++clipped;
                }
                else
                {
                    runs[c] = 0;
                }
            }

            envelopeSum += slope;
            if (++envelopeFill == envelopeBlock)
            {
                envelope.push_back (toDecibels (envelopeSum / envelopeBlock));
                envelopeSum = 0.0;
                envelopeFill = 0;
            }
        }

        for (int c = 0; c < channels; ++c)
            pending[(size_t) c].insert (pending[(size_t) c].end(), data[c], data[c] + numFrames);

        size_t used = 0;
        while (pending.front().size() - used >= (size_t) frameSize)
        {
            analyseFrame (used);
            used += (size_t) hop;
        }

        for (auto& p : pending)
            p.erase (p.begin(), p.begin() + (std::ptrdiff_t) used);

        framesAdded += numFrames;
    }

    void analyseFrame (size_t offset)
    {
        const auto bins = frameSize / 2 + 1;

        for (int c = 0; c < channels; ++c)
        {
            const auto* x = pending[(size_t) c].data() + offset;
            for (int i = 0; i < frameSize; ++i)
                timeData[i] = x[i] * window[(size_t) i];
            fftwf_execute_dft_r2c (plan, timeData, spectrum[c]);
        }

        double total = 0.0;
        std::array<double, numBands> left {}, right {};

        for (int k = 0; k < bins; ++k)
        {
            const std::complex<double> l (spectrum[0][k][0], spectrum[0][k][1]);
            const auto r = channels > 1 ? std::complex<double> (spectrum[1][k][0], spectrum[1][k][1]) : l;
            const auto power = (std::norm (l) + std::norm (r)) * 0.5;
            powerSum[(size_t) k] += power;
            total += power;

            if (channels > 1)
                crossSum[(size_t) k] += r * std::conj (l);
        }

        for (int b = 0; b < numBands; ++b)
            for (int k = bandEdges[(size_t) b]; k < bandEdges[(size_t) b + 1]; ++k)
            {
                left[(size_t) b] += std::norm (std::complex<double> (spectrum[0][k][0], spectrum[0][k][1]));
                right[(size_t) b] += channels > 1 ? std::norm (std::complex<double> (spectrum[1][k][0], spectrum[1][k][1]))
                                                  : left[(size_t) b];
            }

        // The window's power gain, so that a full-scale sine reads about 0 dB.
        const auto scale = 8.0 / ((double) frameSize * frameSize * 0.375);
        frameLevels.push_back (toDecibels (total * scale));

        std::array<float, numBands> shape {}, difference {}, energy {};
        for (int b = 0; b < numBands; ++b)
        {
            const auto sum = (left[(size_t) b] + right[(size_t) b]) * scale;
            energy[(size_t) b] = (float) sum;
            shape[(size_t) b] = (float) toDecibels (sum);
            difference[(size_t) b] = (float) (toDecibels (left[(size_t) b] * scale) - toDecibels (right[(size_t) b] * scale));
        }

        bandShape.push_back (shape);
        bandDifference.push_back (difference);
        bandEnergy.push_back (energy);
        ++frames;
    }

    //==============================================================================
    Finding findCutoff() const
    {
        Finding finding;
        if (frames == 0)
            return finding;

        const auto bins = (int) powerSum.size();
        const auto binHz = rate / frameSize;
        std::vector<double> level ((size_t) bins);
        for (int k = 0; k < bins; ++k)
            level[(size_t) k] = toDecibels (powerSum[(size_t) k] / (double) frames);

        auto meanOver = [&] (double fromHz, double toHz)
        {
            const auto from = std::clamp ((int) std::lround (fromHz / binHz), 0, bins - 1);
            const auto to = std::clamp ((int) std::lround (toHz / binHz), from + 1, bins);
            return std::accumulate (level.begin() + from, level.begin() + to, 0.0) / (to - from);
        };

        // A cliff: the band just below far louder than the band just above, within a few
        // hundred hertz; music's own slope falls a few dB over the same span.
        const auto highest = std::min (20500.0, rate * 0.5 - 1000.0);
        double bestDrop = 0.0, bestHz = 0.0;

        for (double f = 9500.0; f <= highest; f += binHz)
        {
            const auto drop = meanOver (f - 1500.0, f - 150.0) - meanOver (f + 150.0, std::min (f + 1500.0, rate * 0.5));
            if (drop > bestDrop)
            {
                bestDrop = drop;
                bestHz = f;
            }
        }

        if (bestDrop < 24.0)
            return finding;

        // Where the spectrum has fallen 10 dB under the band below: lower on the cliff, the
        // window's own skirt would put the edge further up than the filter did.
        const auto below = meanOver (bestHz - 1500.0, bestHz - 150.0);
        const auto middle = below - 10.0;
        const auto start = std::max (1, (int) std::lround ((bestHz - 800.0) / binHz));
        const auto end = std::min (bins - 1, (int) std::lround ((bestHz + 800.0) / binHz));
        auto crossing = bestHz;

        for (int k = end; k > start; --k)
            if (level[(size_t) k - 1] >= middle && level[(size_t) k] < middle)
            {
                // Linear in dB between the two bins.
                const auto t = (level[(size_t) k - 1] - middle) / (level[(size_t) k - 1] - level[(size_t) k]);
                crossing = (k - 1 + t) * binHz;
                break;
            }

        finding.found = true;
        finding.value = crossing;
        finding.confidence = clamp01 (0.5 + (bestDrop - 24.0) / 16.0);
        return finding;
    }

    Finding findDelay() const
    {
        Finding finding;
        if (channels < 2 || frames == 0)
            return finding;

        const auto bins = (int) crossSum.size();
        const auto binHz = rate / frameSize;
        const auto lowest = (int) std::ceil (50.0 / binHz);
        const auto highest = std::min (bins - 1, (int) (16000.0 / binHz));

        double largest = 0.0;
        for (int k = lowest; k <= highest; ++k)
            largest = std::max (largest, std::abs (crossSum[(size_t) k]));

        if (largest <= 0.0)
            return finding;

        // Phase transform: every bin with something in it counts the same, so the peak is as
        // sharp as the material allows, whatever its spectrum.
        std::vector<std::complex<double>> weighted ((size_t) bins);
        int used = 0;
        for (int k = lowest; k <= highest; ++k)
        {
            const auto magnitude = std::abs (crossSum[(size_t) k]);
            if (magnitude > largest * 1.0e-6)
            {
                weighted[(size_t) k] = crossSum[(size_t) k] / magnitude;
                ++used;
            }
        }

        if (used < 16)
            return finding;

        const auto maxLag = (int) std::ceil (rate * 0.00125);
        const auto searchLag = std::min (frameSize / 4, maxLag * 8);
        auto correlation = [&] (int lag)
        {
            double sum = 0.0;
            for (int k = lowest; k <= highest; ++k)
                if (weighted[(size_t) k] != std::complex<double>())
                    sum += (weighted[(size_t) k] * std::polar (1.0, 2.0 * pi * k * lag / frameSize)).real();
            return sum / used;
        };

        std::vector<double> values ((size_t) (2 * searchLag + 1));
        for (int lag = -searchLag; lag <= searchLag; ++lag)
            values[(size_t) (lag + searchLag)] = correlation (lag);

        int best = 0;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
            if (values[(size_t) (lag + searchLag)] > values[(size_t) (best + searchLag)])
                best = lag;

        double noise = 0.0;
        int noiseCount = 0;
        for (int lag = -searchLag; lag <= searchLag; ++lag)
            if (std::abs (lag) > maxLag + 2)
            {
                noise += values[(size_t) (lag + searchLag)] * values[(size_t) (lag + searchLag)];
                ++noiseCount;
            }
        noise = std::sqrt (noise / std::max (1, noiseCount));

        const auto peakValue = values[(size_t) (best + searchLag)];
        auto lag = (double) best;
        if (std::abs (best) < searchLag)
        {
            const auto a = values[(size_t) (best - 1 + searchLag)], c = values[(size_t) (best + 1 + searchLag)];
            const auto curvature = a - 2.0 * peakValue + c;
            if (curvature < 0.0)
                lag += std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5);
        }

        if (std::abs (lag) < 0.5 || peakValue < 0.2 || peakValue < 10.0 * noise)
            return finding;

        finding.found = true;
        finding.value = lag;
        finding.confidence = clamp01 (peakValue / 0.5);
        return finding;
    }

    Finding findImageWander() const
    {
        Finding finding;
        if (channels < 2 || frames < 40)
            return finding;

        // A wander moves the image of every band at once and slowly; an instrument coming in, or a
        // drum panned elsewhere, moves the bands it sounds in. So the low bands' deviation from
        // their deliberate image is held against the high bands': only what the two share, over a
        // few tenths of a second, counts as the image wandering.
        const auto count = (int) frames;
        const auto deliberateSpan = std::max (4, (int) std::lround (4.0 * rate / hop));
        const auto slowSpan = std::max (1, (int) std::lround (0.15 * rate / hop));

        double loudest = 0.0;
        for (const auto& e : bandEnergy)
            for (auto v : e)
                loudest = std::max (loudest, (double) v);

        std::vector<double> deliberate ((size_t) (count * numBands));
        std::vector<double> around;
        for (int b = 0; b < numBands; ++b)
            for (int t = 0; t < count; ++t)
            {
                around.clear();
                for (int u = std::max (0, t - deliberateSpan); u <= std::min (count - 1, t + deliberateSpan); u += 2)
                    if ((double) bandEnergy[(size_t) u][(size_t) b] >= loudest * 1.0e-6)
                        around.push_back (bandDifference[(size_t) u][(size_t) b]);
                deliberate[(size_t) (t * numBands + b)] = percentile (around, 0.5);
            }

        auto groupDeviation = [&] (int t, int firstBand, int endBand, double& value)
        {
            double weighted = 0.0, weights = 0.0;
            for (int b = firstBand; b < endBand; ++b)
            {
                const auto energy = (double) bandEnergy[(size_t) t][(size_t) b];
                if (energy < loudest * 1.0e-6)
                    continue;
                const auto weight = std::sqrt (energy);
                weighted += std::clamp ((double) bandDifference[(size_t) t][(size_t) b] - deliberate[(size_t) (t * numBands + b)], -12.0, 12.0) * weight;
                weights += weight;
            }
            value = weights > 0.0 ? weighted / weights : 0.0;
            return weights > 0.0;
        };

        std::vector<double> low ((size_t) count), high ((size_t) count);
        std::vector<bool> valid ((size_t) count);
        for (int t = 0; t < count; ++t)
            valid[(size_t) t] = groupDeviation (t, 0, numBands / 2, low[(size_t) t]) & groupDeviation (t, numBands / 2, numBands, high[(size_t) t]);

        std::vector<double> slowLow, slowHigh;
        for (int t = slowSpan; t < count - slowSpan; ++t)
        {
            double l = 0.0, h = 0.0;
            bool whole = true;
            for (int u = t - slowSpan; u <= t + slowSpan && whole; ++u)
            {
                whole = valid[(size_t) u];
                l += low[(size_t) u];
                h += high[(size_t) u];
            }
            if (whole)
            {
                slowLow.push_back (l);
                slowHigh.push_back (h);
            }
        }

        if (slowLow.size() < 30)
            return finding;

        const auto n = (double) slowLow.size();
        const auto meanLow = std::accumulate (slowLow.begin(), slowLow.end(), 0.0) / n;
        const auto meanHigh = std::accumulate (slowHigh.begin(), slowHigh.end(), 0.0) / n;
        double shared = 0.0;
        for (size_t i = 0; i < slowLow.size(); ++i)
            shared += (slowLow[i] - meanLow) * (slowHigh[i] - meanHigh);

        const auto scale = 1.0 / (2 * slowSpan + 1);
        const auto spread = std::sqrt (std::max (0.0, shared / n)) * scale;

        if (spread < 1.0)
            return finding;

        finding.found = true;
        finding.value = spread;
        finding.confidence = clamp01 ((spread - 0.9) / 0.6);
        return finding;
    }

    Finding findBleed() const
    {
        Finding finding;
        if (frames < 20)
            return finding;

        std::vector<double> levels (frameLevels.begin(), frameLevels.end());
        const auto loud = percentile (levels, 0.95);
        std::vector<double> gaps;
        std::vector<size_t> gapFrames, loudFrames;

        for (size_t t = 0; t < frameLevels.size(); ++t)
        {
            if (frameLevels[t] < loud - 20.0)
            {
                gaps.push_back (frameLevels[t]);
                gapFrames.push_back (t);
            }
            else if (frameLevels[t] > loud - 6.0)
            {
                loudFrames.push_back (t);
            }
        }

        const auto fraction = (double) gaps.size() / (double) frameLevels.size();
        if (fraction < 0.04 || loudFrames.empty())
            return finding;

        const auto gapLevel = percentile (gaps, 0.5);
        const auto relative = gapLevel - loud;

        // Gaps of a clean stem are silence or the stem's own tails dying away; bleed is other
        // music going on under them: steady, and shaped unlike the stem.
        if (gapLevel < -80.0 || relative < -55.0)
            return finding;

        const auto spreadOfGaps = percentile (gaps, 0.75) - percentile (gaps, 0.25);

        auto meanShape = [this] (const std::vector<size_t>& which)
        {
            std::array<double, numBands> shape {};
            for (auto t : which)
            {
                double mean = 0.0;
                for (auto v : bandShape[t]) mean += v;
                mean /= numBands;
                for (int b = 0; b < numBands; ++b)
                    shape[(size_t) b] += (bandShape[t][(size_t) b] - mean) / (double) which.size();
            }
            return shape;
        };

        const auto gapShape = meanShape (gapFrames);
        const auto loudShape = meanShape (loudFrames);
        double shapeDistance = 0.0;
        for (int b = 0; b < numBands; ++b)
            shapeDistance += std::abs (gapShape[(size_t) b] - loudShape[(size_t) b]) / numBands;

        const auto steadiness = clamp01 ((14.0 - spreadOfGaps) / 8.0);
        const auto unlike = clamp01 ((shapeDistance - 3.0) / 5.0);
        const auto confidence = steadiness * unlike * clamp01 (fraction / 0.1);

        if (confidence < 0.3)
            return finding;

        finding.found = true;
        finding.value = relative;
        finding.confidence = confidence;
        return finding;
    }

    Finding findSmear() const
    {
        Finding finding;
        if (envelope.size() < 100)
            return finding;

        const auto blockMs = 1000.0 * envelopeBlock / rate;
        const auto look = std::max (3, (int) std::lround (50.0 / blockMs));
        const auto around = std::max (2, (int) std::lround (20.0 / blockMs));
        const auto loud = percentile (envelope, 0.98);
        std::vector<double> rises;

        for (int i = look; i < (int) envelope.size() - around; ++i)
        {
            const auto value = envelope[(size_t) i];
            if (value < loud - 25.0)
                continue;

            bool isPeak = true;
            for (int j = i - around; j <= i + around && isPeak; ++j)
                isPeak = j == i || envelope[(size_t) j] < value || (envelope[(size_t) j] == value && j > i);
            if (! isPeak)
                continue;

            int valley = i - look;
            for (int j = i - look; j < i; ++j)
                if (envelope[(size_t) j] <= envelope[(size_t) valley])
                    valley = j;

            const auto rise = value - envelope[(size_t) valley];
            if (rise < 20.0)
                continue;

            // From a tenth to nine tenths of the rise, in dB.
            int from = valley, to = i;
            while (from < i && envelope[(size_t) from] < envelope[(size_t) valley] + 0.1 * rise) ++from;
            while (to > from && envelope[(size_t) to - 1] >= envelope[(size_t) valley] + 0.9 * rise) --to;
            rises.push_back ((to - from + 1) * blockMs);
        }

        if (rises.size() < 6)
            return finding;

        const auto typical = percentile (rises, 0.2);
        if (typical < 11.0)
            return finding;

        finding.found = true;
        finding.value = typical;
        finding.confidence = clamp01 ((typical - 10.0) / 8.0) * clamp01 ((double) rises.size() / 12.0);
        finding.found = finding.confidence >= 0.2;
        return finding;
    }
};

//==============================================================================
bool Findings::isClean() const noexcept
{
    return ! cutoff.found && ! bleed.found && ! smear.found && ! imageWander.found && ! delay.found
           && clippedSamples == 0 && ! largeDcOffset;
}

juce::StringArray Findings::describe() const
{
    juce::StringArray lines;

    if (cutoff.found)
        lines.add ("Top end cut at " + oneDecimal (cutoff.value / 1000.0) + " kHz");
    if (bleed.found)
        lines.add ("Bleed " + oneDecimal (-bleed.value) + " dB under the stem");
    if (smear.found)
        lines.add ("Smeared attacks: onsets rise over " + juce::String (juce::roundToInt (smear.value)) + " ms");
    if (imageWander.found)
        lines.add ("Wandering image: the level difference spreads " + oneDecimal (imageWander.value) + " dB");
    if (delay.found)
        lines.add ("Channels " + juce::String (std::abs (delay.value), 1) + " samples apart ("
                   + juce::String (std::abs (delay.value) * 1000.0 / sampleRate, 2) + " ms, the "
                   + (delay.value > 0.0 ? "second" : "first") + " channel later)");
    if (clippedSamples > 0)
        lines.add ("Clipped: " + juce::String (clippedSamples) + " samples (no amount repairs it)");
    if (largeDcOffset)
        lines.add ("DC offset of " + juce::String (dcOffset * 100.0, 2) + " % (no amount repairs it)");

    if (lines.isEmpty())
        lines.add ("Nothing to repair");

    return lines;
}

juce::var Findings::toVar() const
{
    auto figure = [] (const Finding& f, double value) { return f.found ? juce::var (value) : juce::var(); };
    auto rounded = [] (double value, double step) { return std::round (value / step) * step; };

    auto* found = new juce::DynamicObject();
    found->setProperty ("top_end_cutoff_hz", figure (cutoff, rounded (cutoff.value, 1.0)));
    found->setProperty ("bleed_db", figure (bleed, rounded (bleed.value, 0.1)));
    found->setProperty ("smeared_attack_ms", figure (smear, rounded (smear.value, 0.1)));
    found->setProperty ("image_spread_db", figure (imageWander, rounded (imageWander.value, 0.01)));
    found->setProperty ("channel_delay_samples", figure (delay, rounded (delay.value, 0.01)));
    found->setProperty ("channel_delay_ms", figure (delay, sampleRate > 0.0 ? rounded (delay.value * 1000.0 / sampleRate, 0.001) : 0.0));
    found->setProperty ("clipped_samples", (juce::int64) clippedSamples);
    found->setProperty ("dc_offset", rounded (dcOffset, 0.00001));

    auto* confidence = new juce::DynamicObject();
    confidence->setProperty ("top_end_cutoff", figure (cutoff, rounded (cutoff.confidence, 0.01)));
    confidence->setProperty ("bleed", figure (bleed, rounded (bleed.confidence, 0.01)));
    confidence->setProperty ("smeared_attacks", figure (smear, rounded (smear.confidence, 0.01)));
    confidence->setProperty ("image_spread", figure (imageWander, rounded (imageWander.confidence, 0.01)));
    confidence->setProperty ("channel_delay", figure (delay, rounded (delay.confidence, 0.01)));
    found->setProperty ("confidence", juce::var (confidence));

    juce::Array<juce::var> lines;
    for (const auto& line : describe())
        lines.add (line);
    found->setProperty ("summary", lines);

    auto* amounts = new juce::DynamicObject();
    amounts->setProperty ("engine", "studio");
    const std::pair<const char*, float> values[] = {
        { "phaseAlignment", proposal.repairAmount }, { "transientRestore", proposal.transientRestore },
        { "bleedCleanup", proposal.bleedCleanup }, { "stereoDrift", proposal.stereoMicroDrift },
        { "hfAirSynth", proposal.hfAirSynth }, { "tapeSaturation", proposal.tapeNonLinearity },
        { "roomCoupling", proposal.roomCoupling } };
    for (const auto& [name, value] : values)
        amounts->setProperty (name, rounded ((double) value, 0.01));

    auto* result = new juce::DynamicObject();
    result->setProperty ("findings", juce::var (found));
    result->setProperty ("proposal", juce::var (amounts));
    return juce::var (result);
}

//==============================================================================
Analyser::Analyser (double sampleRate, int numChannels) : state (std::make_unique<State> (sampleRate, numChannels)) {}
Analyser::~Analyser() = default;

void Analyser::add (const float* const* channels, int numFrames)
{
    if (numFrames > 0)
        state->addSamples (channels, numFrames);
}

Findings Analyser::finish()
{
    auto& s = *state;

    // A file shorter than one frame still gets one, padded with silence.
    if (s.frames == 0 && ! s.pending.front().empty())
    {
        for (auto& p : s.pending)
            p.resize ((size_t) s.frameSize, 0.0f);
        s.analyseFrame (0);
    }

    Findings findings;
    findings.sampleRate = s.rate;
    findings.framesAnalysed = s.framesAdded;
    findings.silent = s.peak < 1.0f / 32768.0f;

    for (int c = 0; c < s.channels; ++c)
        findings.dcOffset = std::max (findings.dcOffset, std::abs (s.channelSums[c] / (double) std::max<juce::int64> (1, s.framesAdded)));
    // An offset is told only of a tenth of a second or more: a few samples' mean is no offset.
    findings.largeDcOffset = findings.dcOffset >= 0.005 && (double) s.framesAdded >= s.rate * 0.1;

    if (findings.silent)
    {
        findings.dcOffset = 0.0;
        findings.largeDcOffset = false;
        return findings;
    }

    // Flat runs at the peak count as clipping only near full scale.
    findings.clippedSamples = s.peak >= 0.5f ? s.clipped : 0;

    findings.cutoff = s.findCutoff();
    findings.delay = s.findDelay();
    findings.imageWander = s.findImageWander();
    findings.bleed = s.findBleed();
    findings.smear = s.findSmear();

    auto& p = findings.proposal;
    p.hfAirSynth = findings.cutoff.found ? (float) findings.cutoff.confidence : 0.0f;
    p.repairAmount = findings.delay.found ? (float) findings.delay.confidence : 0.0f;
    p.stereoMicroDrift = findings.imageWander.found ? (float) findings.imageWander.confidence : 0.0f;
    p.bleedCleanup = findings.bleed.found ? (float) findings.bleed.confidence : 0.0f;
    p.transientRestore = findings.smear.found ? (float) findings.smear.confidence : 0.0f;

    // In hundredths, so that the amounts printed are the amounts used: --auto renders exactly what
    // --set with the printed figures renders.
    for (auto* amount : { &p.repairAmount, &p.transientRestore, &p.bleedCleanup, &p.stereoMicroDrift, &p.hfAirSynth })
        *amount = (float) (std::round ((double) *amount * 100.0) / 100.0);

    return findings;
}

} // namespace quorvane::analysis
