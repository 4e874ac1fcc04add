/*
 * Turns two sample streams into levels over frequency and looks for a steep edge in the source's
 * spectrum. push writes both streams into rings that share one write position; analyse then
 * transforms each ring, sums its bin powers into a band around each point, smooths them and
 * updates the peaks. The source's bin powers also feed a slower average, in which the edge is
 * sought. A new rate has to go through prepare, since it ends in reset, which sizes the per-point
 * arrays to the new points. The arrays work and cumulative are scratch, overwritten by each curve
 * in turn.
 */
#include "editor/SpectrumAnalyser.h"

#include <cmath>

#include <juce_dsp/juce_dsp.h>

namespace
{
    constexpr float smoothingSeconds = 0.1f;
    constexpr float peakHoldSeconds = 1.5f, peakFallDbPerSecond = 12.0f;
    constexpr float averagingSeconds = 3.0f;
    constexpr float cliffDb = 30.0f;

    // The summed power of a full-scale sine's bins under a Hann window: 3 N^2 / 32.
    constexpr double fullScaleSinePower = 3.0 * (double) SpectrumAnalyser::fftSize * (double) SpectrumAnalyser::fftSize / 32.0;

    // The tiny addend keeps the logarithm finite at zero power, which would read -300 dB and is
    // lifted to the floor of -120.
    float toDb (double power) noexcept
    {
        return juce::jmax (SpectrumAnalyser::floorDb, (float) (10.0 * std::log10 (power / fullScaleSinePower + 1.0e-30)));
    }
}

SpectrumAnalyser::SpectrumAnalyser()
    : fft (std::make_unique<juce::dsp::FFT> (fftOrder))
{
    window.resize ((size_t) fftSize);
    // Left unnormalised (the last argument), because fullScaleSinePower counts on the window's
    // plain values.
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) fftSize,
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    // The transform works in place and needs twice its size as room.
    work.resize ((size_t) fftSize * 2);
    // One entry more than the 2049 bins: entry k holds the power of the bins below k, the last one
    // the total.
    cumulative.resize ((size_t) fftSize / 2 + 2);
    prepare (44100.0);
}

// Defined here, where juce::dsp::FFT is a complete type, as unique_ptr needs to delete it.
SpectrumAnalyser::~SpectrumAnalyser() = default;

void SpectrumAnalyser::prepare (double sampleRate)
{
    rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;

    const auto nyquist = 0.5 * rate;
    const auto top = std::abs (rate - 44100.0) < 1.0 || std::abs (rate - 48000.0) < 1.0 ? 20000.0 : nyquist;
    const auto binHz = rate / (double) fftSize;
    const auto lastBin = (double) (fftSize / 2) + 0.5;

    frequencies.clear();
    lowBins.clear();
    highBins.clear();

    for (int i = 0;; ++i)
    {
        // At 44.1 kHz this makes 240 points: i = 239 gives about 19.9 kHz, and i = 240 gives 20480
        // Hz and ends the loop.
        const auto f = 20.0 * std::pow (2.0, i / 24.0);

        if (f > top)
            break;

        const auto centre = f / binHz;
        // At 44.1 kHz a bin is about 10.77 Hz wide. The 20 Hz point then lies at bin 1.86 with a
        // band of some 0.2 bins, so it is widened to 1.36 up to 2.36.
        auto low = centre * std::pow (2.0, -1.0 / 12.0), high = centre * std::pow (2.0, 1.0 / 12.0);

        // Down where a sixth of an octave is narrower than a bin, a bin's width around the point.
        if (high - low < 1.0)
        {
            low = centre - 0.5;
            high = centre + 0.5;
        }

        frequencies.push_back ((float) f);
        // The lower limit of 0.5 leaves out bin 0, the DC part; the upper one is the far edge of
        // the last bin.
        lowBins.push_back ((float) juce::jlimit (0.5, lastBin, low));
        highBins.push_back ((float) juce::jlimit (0.5, lastBin, high));
    }

    reset();
}

void SpectrumAnalyser::reset()
{
    for (auto* curve : { &source, &output })
    {
        curve->history.assign ((size_t) fftSize, 0.0f);
        curve->binPower.assign ((size_t) fftSize / 2 + 1, 0.0f);
        curve->smoothedPower.assign (frequencies.size(), 0.0f);
        curve->level.assign (frequencies.size(), floorDb);
        curve->peak.assign (frequencies.size(), floorDb);
        curve->peakAge.assign (frequencies.size(), 0.0f);
    }

    averagePower.assign ((size_t) fftSize / 2 + 1, 0.0f);
    framesAveraged = 0;
    writePosition = 0;
    samplesSinceFrame = 0;
    heardSignal = false;
    sourceCutoff = 0.0f;
}

void SpectrumAnalyser::push (const float* sourceSamples, const float* outputSamples, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        source.history[(size_t) writePosition] = sourceSamples != nullptr ? sourceSamples[i] : 0.0f;
        output.history[(size_t) writePosition] = outputSamples != nullptr ? outputSamples[i] : 0.0f;
        // Afterwards this is the place of the oldest sample, where analyseCurve starts to read.
        writePosition = (writePosition + 1) % fftSize;
    }

    // Stops counting at 2^30, so that pushing for long without analysing cannot overflow the int.
    samplesSinceFrame = (int) juce::jmin ((juce::int64) samplesSinceFrame + numSamples, (juce::int64) 1 << 30);
}

bool SpectrumAnalyser::analyse()
{
    if (samplesSinceFrame == 0)
        return false;

    // After a pause, the smoothing starts again from what is heard now, not from long ago.
    const auto elapsed = juce::jmin (samplesSinceFrame, (int) rate);
    samplesSinceFrame = 0;

    // The order matters: the average takes this frame's source bins, and the edge is sought in the
    // average just updated.
    analyseCurve (source, elapsed);
    analyseCurve (output, elapsed);
    updateSourceAverage (elapsed);
    findSourceCutoff();
    return true;
}

// Subtracts two running sums, so a wide band costs no more than a narrow one. Position 10.0 gives
// bins 0 to 9 and half of bin 10. Float rounding can leave the difference slightly negative, hence
// the limit at 0.
float SpectrumAnalyser::bandPower (const std::vector<float>& cumulativePower, const std::vector<float>& power,
                                   float lowBin, float highBin) const
{
    // Bin k covers [k - 0.5, k + 0.5): the power up to a fractional position, bins in part.
    const auto upTo = [&] (float position)
    {
        const auto bin = juce::jlimit (0, (int) power.size() - 1, (int) std::floor (position + 0.5f));
        return cumulativePower[(size_t) bin] + (position - ((float) bin - 0.5f)) * power[(size_t) bin];
    };

    return juce::jmax (0.0f, upTo (highBin) - upTo (lowBin));
}

void SpectrumAnalyser::analyseCurve (CurveState& curve, int elapsed)
{
    for (int i = 0; i < fftSize; ++i)
        work[(size_t) i] = curve.history[(size_t) ((writePosition + i) % fftSize)] * window[(size_t) i];

    std::fill (work.begin() + fftSize, work.end(), 0.0f);
    fft->performFrequencyOnlyForwardTransform (work.data(), true);

    const auto numBins = fftSize / 2 + 1;
    cumulative[0] = 0.0f;

    for (int k = 0; k < numBins; ++k)
    {
        const auto power = work[(size_t) k] * work[(size_t) k];
        curve.binPower[(size_t) k] = power;
        cumulative[(size_t) k + 1] = cumulative[(size_t) k] + power;
        // Either curve can set this, and it stays set until reset.
        heardSignal = heardSignal || power > 1.0e-12f;
    }

    const auto seconds = (float) ((double) elapsed / rate);
    // The weight follows the time passed, so the smoothing keeps its pace whatever the call rate:
    // 1470 samples at 44.1 kHz give 0.28, a whole second nearly 1.
    const auto follow = 1.0f - std::exp (-seconds / smoothingSeconds);

    for (size_t p = 0; p < frequencies.size(); ++p)
    {
        const auto band = bandPower (cumulative, curve.binPower, lowBins[p], highBins[p]);
        auto& smoothed = curve.smoothedPower[p];
        smoothed += follow * (band - smoothed);

        const auto level = toDb (smoothed);
        curve.level[p] = level;

        if (level >= curve.peak[p])
        {
            curve.peak[p] = level;
            curve.peakAge[p] = 0.0f;
        }
        else if ((curve.peakAge[p] += seconds) > peakHoldSeconds)
        {
            // The age is not cleared while the peak falls, so it goes on falling until the level
            // meets it: 0.4 dB a time at 30 analyses a second.
            curve.peak[p] = juce::jmax (level, curve.peak[p] - peakFallDbPerSecond * seconds);
        }
    }
}

void SpectrumAnalyser::updateSourceAverage (int elapsed)
{
    ++framesAveraged;
    const auto seconds = (float) ((double) elapsed / rate);
    // The first frame counts in full and the early ones form a plain mean, so the average does not
    // creep up from zero. At 30 frames a second the fixed weight, about 0.011, takes over after 90
    // frames.
    const auto follow = juce::jmax (1.0f / (float) framesAveraged, 1.0f - std::exp (-seconds / averagingSeconds));

    for (size_t k = 0; k < averagePower.size(); ++k)
        averagePower[k] += follow * (source.binPower[k] - averagePower[k]);
}

void SpectrumAnalyser::findSourceCutoff()
{
    sourceCutoff = 0.0f;

    if (! heardSignal)
        return;

    const auto binHz = rate / (double) fftSize;
    const auto numBins = (int) averagePower.size();

    // The level of each bin and their running sum, so that any run of bins has its mean at once.
    std::vector<double> sums ((size_t) numBins + 1, 0.0);

    for (int k = 0; k < numBins; ++k)
        sums[(size_t) k + 1] = sums[(size_t) k] + (double) toDb (averagePower[(size_t) k]);

    const auto meanOf = [&sums] (int first, int count) { return (sums[(size_t) (first + count)] - sums[(size_t) first]) / count; };
    // A twelfth of an octave in bins, but at least 3: at 44.1 kHz, 11 bins at 2 kHz and 88 at 16
    // kHz.
    const auto widthAt = [] (int bin) { return juce::jmax (3, juce::roundToInt (bin * (std::pow (2.0, 1.0 / 12.0) - 1.0))); };

    const auto firstBin = (int) std::ceil (2000.0 / binHz);
    const auto lastUsable = juce::jmin (numBins - 1, (int) (0.98 * 0.5 * rate / binHz));
    auto bestDrop = 0.0;
    auto bestBin = 0;

    // The edge is where the twelfth of an octave below it is loudest against the twelfth above.
    for (int k = firstBin; k + widthAt (k) < lastUsable; ++k)
    {
        const auto width = widthAt (k);
        const auto below = meanOf (k - width, width);
        const auto drop = below - meanOf (k + 1, width);

        // Bin k itself is in neither mean. The level below must also stand 10 dB clear of the
        // floor, and of equal drops the lowest bin is kept.
        if (drop > bestDrop && below > (double) floorDb + 10.0)
        {
            bestDrop = drop;
            bestBin = k;
        }
    }

    if (bestDrop < (double) cliffDb || bestBin == 0)
        return;

    // Down it must stay: nothing above the edge comes back near the level below it.
    const auto width = widthAt (bestBin);
    const auto below = meanOf (bestBin - width, width);

    // Checks runs of equal width side by side. With -40 dB below the edge, a single run above -55
    // dB means a notch rather than an end, and the cut-off stays 0.
    for (int k = bestBin + 1; k + width < lastUsable; k += width)
        if (meanOf (k, width) > below - (double) cliffDb * 0.5)
            return;

    sourceCutoff = (float) (bestBin * binHz);
}

float SpectrumAnalyser::getLevel (Curve which, int point) const noexcept
{
    return (which == Curve::source ? source : output).level[(size_t) point];
}

float SpectrumAnalyser::getPeak (Curve which, int point) const noexcept
{
    return (which == Curve::source ? source : output).peak[(size_t) point];
}

float SpectrumAnalyser::getLoudestFrequency (Curve which) const noexcept
{
    if (! heardSignal)
        return 0.0f;

    const auto& levels = (which == Curve::source ? source : output).level;
    const auto loudest = std::max_element (levels.begin(), levels.end());
    // Of equal levels the first counts, so the lower frequency; a curve wholly at the floor gives
    // 0.
    return *loudest > floorDb ? frequencies[(size_t) std::distance (levels.begin(), loudest)] : 0.0f;
}
