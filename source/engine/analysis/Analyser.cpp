
#include "engine/analysis/Analyser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <vector>

#include <fftw3.h>

#include "engine/dsp/FftwPlanning.h"
#include "engine/dsp/studio/ImageSteadier.h"
#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::analysis
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    double toDecibels (double power) noexcept { return 10.0 * std::log10 (power + 1.0e-20); }

    double clamp01 (double value) noexcept { return std::clamp (value, 0.0, 1.0); }

    template <typename Value>
    double percentile (std::vector<Value> values, double fraction)
    {
        if (values.empty())
            return 0.0;
        const auto index = (size_t) std::clamp (fraction * (double) (values.size() - 1), 0.0, (double) (values.size() - 1));
        std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) index, values.end());
        return (double) values[index];
    }

    double median (std::vector<double> values) { return percentile (std::move (values), 0.5); }

    juce::String oneDecimal (double value) { return juce::String (value, 1); }

    /** The nearest power of two to a duration at a rate, within FFT sizes that make sense here. */
    int frameSizeFor (double rate, double seconds)
    {
        return 1 << std::clamp ((int) std::lround (std::log2 (rate * seconds)), 6, 16);
    }

    /** Bin edges of bands spaced evenly in log frequency from lowHz to highHz. */
    std::vector<int> logBandEdges (int numBands, double lowHz, double highHz, int frameSize, double rate)
    {
        const auto bins = frameSize / 2 + 1;
        std::vector<int> edges;
        for (int b = 0; b <= numBands; ++b)
        {
            const auto f = lowHz * std::pow (highHz / lowHz, (double) b / numBands);
            edges.push_back (std::clamp ((int) std::lround (f * frameSize / rate), 1, bins - 1));
        }
        return edges;
    }

    //==============================================================================
    /** A short-time spectrum at a fixed hop counted from the first sample, of each of the first
        two channels or of their sum: the same frames whatever pieces the audio comes in. */
    class FrameSpectra
    {
    public:
        FrameSpectra (int frameSize, int hopSize, int numChannels, bool sumChannels)
            : size (frameSize), hop (hopSize), channels (numChannels), summed (sumChannels)
        {
            window.resize ((size_t) size);
            for (int i = 0; i < size; ++i)
                window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));

            pending.assign ((size_t) (summed ? 1 : channels), {});
            timeData = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) size));
            for (auto& s : spectra)
                s = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) bins()));

            const std::lock_guard<std::mutex> guard (fftwPlannerLock());
            plan = fftwf_plan_dft_r2c_1d (size, timeData, spectra[0], FFTW_ESTIMATE);
        }

        ~FrameSpectra()
        {
            {
                const std::lock_guard<std::mutex> guard (fftwPlannerLock());
                fftwf_destroy_plan (plan);
            }
            fftwf_free (timeData);
            for (auto* s : spectra)
                fftwf_free (s);
        }

        FrameSpectra (const FrameSpectra&) = delete;
        FrameSpectra& operator= (const FrameSpectra&) = delete;

        int bins() const noexcept { return size / 2 + 1; }
        int numSpectra() const noexcept { return (int) pending.size(); }
        bool hasFramed() const noexcept { return framed; }
        bool hasPending() const noexcept { return pending.front().size() > start; }

        /** Takes samples in; onFrame (spectra) is called for every frame they complete. */
        template <typename OnFrame>
        void add (const float* const* data, int numFrames, OnFrame&& onFrame)
        {
            if (summed)
            {
                auto& p = pending.front();
                for (int i = 0; i < numFrames; ++i)
                {
                    float sum = 0.0f;
                    for (int c = 0; c < channels; ++c)
                        sum += data[c][i];
                    p.push_back (sum);
                }
            }
            else
            {
                for (int c = 0; c < channels; ++c)
                    pending[(size_t) c].insert (pending[(size_t) c].end(), data[c], data[c] + numFrames);
            }

            while (pending.front().size() - start >= (size_t) size)
            {
                transform (onFrame);
                start += (size_t) hop;
            }

            // Dropped now and then rather than at every call, so that tiny pieces cost no more.
            if (start >= (size_t) 65536)
            {
                for (auto& p : pending)
                    p.erase (p.begin(), p.begin() + (std::ptrdiff_t) start);
                start = 0;
            }
        }

        /** A single frame of what is left, padded with silence: for audio shorter than a frame. */
        template <typename OnFrame>
        void addPaddedFrame (OnFrame&& onFrame)
        {
            for (auto& p : pending)
                p.resize (start + (size_t) size, 0.0f);
            transform (onFrame);
        }

    private:
        const int size, hop, channels;
        const bool summed;
        std::vector<float> window;
        std::vector<std::vector<float>> pending;
        size_t start = 0;
        bool framed = false;
        float* timeData = nullptr;
        std::array<fftwf_complex*, 2> spectra {};
        fftwf_plan plan = nullptr;

        template <typename OnFrame>
        void transform (OnFrame& onFrame)
        {
            for (size_t c = 0; c < pending.size(); ++c)
            {
                const auto* x = pending[c].data() + start;
                for (int i = 0; i < size; ++i)
                    timeData[i] = x[i] * window[(size_t) i];
                fftwf_execute_dft_r2c (plan, timeData, spectra[c]);
            }
            framed = true;
            onFrame (spectra.data());
        }
    };

    std::complex<double> binOf (const fftwf_complex* spectrum, int k) noexcept
    {
        return { (double) spectrum[k][0], (double) spectrum[k][1] };
    }

    /** A second-order Butterworth section (direct form I, in double precision). */
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        static Biquad lowPass (double hz, double rate)  { return make (hz, rate, false); }
        static Biquad highPass (double hz, double rate) { return make (hz, rate, true); }

        double process (double x) noexcept
        {
            const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1; x1 = x; y2 = y1; y1 = y;
            return y;
        }

    private:
        static Biquad make (double hz, double rate, bool high)
        {
            const auto w = std::tan (pi * std::min (hz, rate * 0.45) / rate);
            const auto norm = 1.0 / (1.0 + std::sqrt (2.0) * w + w * w);
            Biquad q;
            q.b0 = (high ? 1.0 : w * w) * norm;
            q.b1 = (high ? -2.0 : 2.0) * q.b0;
            q.b2 = q.b0;
            q.a1 = 2.0 * (w * w - 1.0) * norm;
            q.a2 = (1.0 - std::sqrt (2.0) * w + w * w) * norm;
            return q;
        }
    };

    /** The runs of consecutive true values, as [begin, end) pairs. */
    std::vector<std::pair<int, int>> runsOf (const std::vector<bool>& flags)
    {
        std::vector<std::pair<int, int>> runs;
        for (int t = 0; t < (int) flags.size();)
        {
            if (! flags[(size_t) t])
            {
                ++t;
                continue;
            }
            auto u = t;
            while (u < (int) flags.size() && flags[(size_t) u])
                ++u;
            runs.emplace_back (t, u);
            t = u;
        }
        return runs;
    }
}

//==============================================================================
struct Analyser::State
{
    static constexpr int imageBands = 12;      // the image's deliberate pan and its wander
    static constexpr int soundBands = 24;      // what a sound is, to tell when it recurs
    static constexpr int floorBands = 8;       // the bleed floor

    double rate;
    int channels;       // those looked at: the first two at most

    // About 93 ms frames (4096 at 44.1 and 48 kHz): the long-term spectrum for the cut-off, the
    // cross-spectrum for the delay, band levels of each channel for the image.
    FrameSpectra longFrames;
    std::vector<double> powerSum, powerLeft, powerRight;
    std::vector<std::complex<double>> crossSum;
    std::vector<int> imageEdges, soundEdges;
    std::vector<std::array<float, imageBands>> imageLeft, imageRight;
    std::vector<std::array<float, soundBands>> soundLeft, soundRight;

    // About 46 ms frames hopping 23 ms: band levels, both channels together, for the bleed floor.
    FrameSpectra floorFrames;
    std::vector<int> floorEdges;
    std::vector<std::array<float, floorBands>> floorLevels;   // dB

    // About 23 ms frames of the channels' sum hopping 6 ms: the spectral flux that finds onsets.
    FrameSpectra onsetFrames;
    std::vector<float> previousMagnitude;
    std::vector<float> flux;
    double fluxScale = 1.0;

    // The energy of the signal's slope (its highs) in blocks of about 2 ms: the attacks' shape;
    // and the same slope below 4 kHz (under every cut-off worth finding, where none rings before
    // the attacks) and above 6 kHz (where cymbals and hats have a mix to themselves), each
    // through two Butterworth sections.
    int envelopeBlock;
    int envelopeFill = 0;
    double envelopeSum = 0.0, midEnvelopeSum = 0.0, highEnvelopeSum = 0.0;
    std::vector<float> envelope, midEnvelope, highEnvelope;   // dB
    std::array<Biquad, 2> midFilters[2], highFilters[2];      // [stage][channel]
    float previous[2] {};

    // Clipping: flat runs at the highest magnitude seen.
    float peak = 0.0f;
    int runs[2] {};
    juce::int64 clipped = 0;

    double channelSums[2] {};
    juce::int64 framesAdded = 0;

    // The image steadier itself, following the music at an amount of 0: the shared shift it
    // tracks, hop by hop, is the wander it would take out.
    studio::StudioLayout steadierLayout;
    studio::SpectralProcessor steadierFrames;
    studio::ImageSteadier steadier;
    std::vector<float> steadierHop[2];
    int steadierFill = 0;
    std::vector<float> trackedShift;     // dB, one a hop
    std::vector<float> trackedLevel;     // the hop's power, both channels
    double hopPower = 0.0;

    State (double sampleRate, int numChannels)
        : rate (sampleRate > 0.0 ? sampleRate : 44100.0),
          channels (std::clamp (numChannels, 1, 2)),
          longFrames (frameSizeFor (rate, 0.0929), frameSizeFor (rate, 0.0929) / 2, channels, false),
          floorFrames (frameSizeFor (rate, 0.0464), frameSizeFor (rate, 0.0464) / 2, channels, false),
          onsetFrames (frameSizeFor (rate, 0.0232), frameSizeFor (rate, 0.0232) / 4, channels, true),
          envelopeBlock (std::max (1, (int) std::lround (rate * 0.002)))
    {
        const auto midLowPass = Biquad::lowPass (4000.0, rate), highPass = Biquad::highPass (6000.0, rate);
        for (int c = 0; c < 2; ++c)
        {
            midFilters[0][(size_t) c] = midFilters[1][(size_t) c] = midLowPass;
            highFilters[0][(size_t) c] = highFilters[1][(size_t) c] = highPass;
        }
        const auto longBins = longFrames.bins();
        powerSum.assign ((size_t) longBins, 0.0);
        powerLeft.assign ((size_t) longBins, 0.0);
        powerRight.assign ((size_t) longBins, 0.0);
        crossSum.assign ((size_t) longBins, {});

        const auto longSize = 2 * (longBins - 1);
        imageEdges = logBandEdges (imageBands, 50.0, std::min (10000.0, rate * 0.45), longSize, rate);
        soundEdges = logBandEdges (soundBands, 100.0, std::min (10000.0, rate * 0.45), longSize, rate);
        floorEdges = logBandEdges (floorBands, 60.0, std::min (12000.0, rate * 0.45), 2 * (floorFrames.bins() - 1), rate);

        previousMagnitude.assign ((size_t) onsetFrames.bins(), 0.0f);
        // Magnitudes as a fraction of the window's sum, so that the flux's compression
        // (log (1 + 1000 |X|)) sees the same numbers at every frame size.
        fluxScale = 2.0 / (2.0 * (onsetFrames.bins() - 1));

        if (channels == 2)
        {
            steadierLayout = studio::StudioLayout::forRate (rate);
            steadierFrames.prepare (steadierLayout, 2);
            steadier.prepare (steadierLayout, 2);
            steadier.reset();
            for (auto& hop : steadierHop)
                hop.assign ((size_t) steadierLayout.hopSize, 0.0f);
        }
    }

    void followSteadier (const float* const* data, int numFrames)
    {
        const auto hopSize = steadierLayout.hopSize;
        for (int i = 0; i < numFrames;)
        {
            const auto n = std::min (numFrames - i, hopSize - steadierFill);
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < n; ++j)
                {
                    const auto x = data[c][i + j];
                    steadierHop[c][(size_t) (steadierFill + j)] = x;
                    hopPower += (double) x * x;
                }
            steadierFill += n;
            i += n;
            if (steadierFill == hopSize)
            {
                float* hop[2] = { steadierHop[0].data(), steadierHop[1].data() };
                studio::SpectralStage* stages[1] = { &steadier };
                const float amounts[1] = { 0.0f };
                steadierFrames.processHop (hop, 2, stages, amounts, 1);
                trackedShift.push_back (steadier.getSharedWander());
                trackedLevel.push_back ((float) hopPower);
                hopPower = 0.0;
                steadierFill = 0;
            }
        }
    }

    //==============================================================================
    void addSamples (const float* const* data, int numFrames)
    {
        for (int i = 0; i < numFrames; ++i)
        {
            double slope = 0.0, midSlope = 0.0, highSlope = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const auto x = data[c][i];
                const auto d = (double) x - (double) previous[c];
                previous[c] = x;
                slope += d * d;
                const auto mid = midFilters[1][(size_t) c].process (midFilters[0][(size_t) c].process (d));
                const auto high = highFilters[1][(size_t) c].process (highFilters[0][(size_t) c].process (d));
                midSlope += mid * mid;
                highSlope += high * high;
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
            midEnvelopeSum += midSlope;
            highEnvelopeSum += highSlope;
            if (++envelopeFill == envelopeBlock)
            {
                envelope.push_back ((float) toDecibels (envelopeSum / envelopeBlock));
                midEnvelope.push_back ((float) toDecibels (midEnvelopeSum / envelopeBlock));
                envelopeSum = 0.0;
                midEnvelopeSum = 0.0;
                highEnvelope.push_back ((float) toDecibels (highEnvelopeSum / envelopeBlock));
                highEnvelopeSum = 0.0;
                envelopeFill = 0;
            }
        }

        longFrames.add (data, numFrames, [this] (fftwf_complex* const* s) { analyseLongFrame (s); });
        floorFrames.add (data, numFrames, [this] (fftwf_complex* const* s) { analyseFloorFrame (s); });
        onsetFrames.add (data, numFrames, [this] (fftwf_complex* const* s) { analyseOnsetFrame (s); });
        if (channels == 2)
            followSteadier (data, numFrames);
        framesAdded += numFrames;
    }

    /** Audio shorter than a frame still gets one, padded with silence. */
    void finishShortInput()
    {
        if (! longFrames.hasFramed() && longFrames.hasPending())
            longFrames.addPaddedFrame ([this] (fftwf_complex* const* s) { analyseLongFrame (s); });
    }

    void analyseLongFrame (fftwf_complex* const* spectra)
    {
        const auto bins = longFrames.bins();
        const auto* left = spectra[0];
        const auto* right = spectra[channels > 1 ? 1 : 0];

        for (int k = 0; k < bins; ++k)
        {
            const auto l = binOf (left, k), r = binOf (right, k);
            powerSum[(size_t) k] += (std::norm (l) + std::norm (r)) * 0.5;
            powerLeft[(size_t) k] += std::norm (l);
            powerRight[(size_t) k] += std::norm (r);
            crossSum[(size_t) k] += r * std::conj (l);
        }

        // The window's power gain, so that a full-scale sine reads about 0 dB.
        const auto size = (double) (2 * (bins - 1));
        const auto scale = 8.0 / (size * size * 0.375);

        auto bandsOf = [&] (const std::vector<int>& edges, auto& outLeft, auto& outRight)
        {
            typename std::decay_t<decltype (outLeft)>::value_type l {}, r {};
            for (size_t b = 0; b + 1 < edges.size(); ++b)
            {
                double sumLeft = 0.0, sumRight = 0.0;
                for (int k = edges[b]; k < edges[b + 1]; ++k)
                {
                    sumLeft += std::norm (binOf (left, k));
                    sumRight += std::norm (binOf (right, k));
                }
                l[b] = (float) (sumLeft * scale);
                r[b] = (float) (sumRight * scale);
            }
            outLeft.push_back (l);
            outRight.push_back (r);
        };

        bandsOf (imageEdges, imageLeft, imageRight);
        bandsOf (soundEdges, soundLeft, soundRight);
    }

    void analyseFloorFrame (fftwf_complex* const* spectra)
    {
        const auto size = (double) (2 * (floorFrames.bins() - 1));
        const auto scale = 8.0 / (size * size * 0.375);
        std::array<float, floorBands> levels {};

        for (int b = 0; b < floorBands; ++b)
        {
            double sum = 0.0;
            for (int c = 0; c < floorFrames.numSpectra(); ++c)
                for (int k = floorEdges[(size_t) b]; k < floorEdges[(size_t) b + 1]; ++k)
                    sum += std::norm (binOf (spectra[c], k));
            levels[(size_t) b] = (float) toDecibels (sum * scale);
        }

        floorLevels.push_back (levels);
    }

    void analyseOnsetFrame (fftwf_complex* const* spectra)
    {
        // Positive spectral flux of compressed magnitudes: new partials and new noise alike.
        double sum = 0.0;
        for (int k = 0; k < onsetFrames.bins(); ++k)
        {
            const auto magnitude = (float) std::log1p (1000.0 * std::abs (binOf (spectra[0], k)) * fluxScale);
            sum += std::max (0.0f, magnitude - previousMagnitude[(size_t) k]);
            previousMagnitude[(size_t) k] = magnitude;
        }
        flux.push_back ((float) sum);
    }

    //==============================================================================
    Finding findCutoff() const
    {
        Finding finding;
        const auto frames = (double) imageLeft.size();
        if (frames == 0)
            return finding;

        const auto bins = (int) powerSum.size();
        const auto binHz = rate / (2.0 * (bins - 1));
        std::vector<double> level ((size_t) bins);
        for (int k = 0; k < bins; ++k)
            level[(size_t) k] = toDecibels (powerSum[(size_t) k] / frames);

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

        // Above 20 kHz is where instruments' own recordings and converters end, not a cut made
        // by a model; and there is nothing audible to rebuild.
        if (crossing > 20000.0)
            return finding;

        finding.found = true;
        finding.value = crossing;
        finding.confidence = clamp01 (0.5 + (bestDrop - 24.0) / 16.0);
        return finding;
    }

    /** The correlation of the channels' phases at a lag (in samples) over the bins given, each
        weighted by how coherent the channels are there. */
    double phaseCorrelation (const std::vector<std::complex<double>>& unit, const std::vector<double>& weights,
                             int from, int to, double lag) const
    {
        const auto size = (double) (2 * ((int) crossSum.size() - 1));
        double sum = 0.0, total = 0.0;
        for (int k = from; k < to; ++k)
            if (weights[(size_t) k] > 0.0)
            {
                sum += weights[(size_t) k] * (unit[(size_t) k] * std::polar (1.0, 2.0 * pi * k * lag / size)).real();
                total += weights[(size_t) k];
            }
        return total > 0.0 ? sum / total : 0.0;
    }

    /** The lag (samples, within +-maxLag) at which the phase correlation peaks over the bins
        given, found at whole lags and refined to a twentieth of a sample; and its height. */
    std::pair<double, double> bestLag (const std::vector<std::complex<double>>& unit, const std::vector<double>& weights,
                                       int from, int to, int maxLag) const
    {
        int best = 0;
        auto bestValue = -2.0;
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            const auto value = phaseCorrelation (unit, weights, from, to, lag);
            if (value > bestValue)
            {
                bestValue = value;
                best = lag;
            }
        }

        auto lag = (double) best;
        for (int step = -19; step <= 19; ++step)
        {
            const auto candidate = best + step * 0.05;
            const auto value = phaseCorrelation (unit, weights, from, to, candidate);
            if (value > bestValue)
            {
                bestValue = value;
                lag = candidate;
            }
        }
        return { lag, bestValue };
    }

    Finding findDelay() const
    {
        Finding finding;
        const auto frames = imageLeft.size();
        if (channels < 2 || frames < 2)
            return finding;

        // A channel delayed as a whole shifts every source and every frequency by the same
        // lag, and the channels stay coherent; a spaced pair's or a wide sound's own time
        // differences vary with frequency and leave the channels partly incoherent. So each bin
        // counts as much as the channels are coherent there (the maximum-likelihood weighting),
        // and a delay counts only when one lag explains nearly all of them, below 2.5 kHz and
        // above alike.
        const auto bins = (int) crossSum.size();
        const auto binHz = rate / (2.0 * (bins - 1));
        const auto lowest = std::max (1, (int) std::ceil (50.0 / binHz));
        const auto highest = std::min (bins - 1, (int) (16000.0 / binHz));
        const auto split = std::clamp ((int) std::lround (2500.0 / binHz), lowest + 1, highest);

        double loudest = 0.0;
        for (int k = lowest; k < highest; ++k)
            loudest = std::max (loudest, powerLeft[(size_t) k] + powerRight[(size_t) k]);
        if (loudest <= 0.0)
            return finding;

        std::vector<std::complex<double>> unit ((size_t) bins);
        std::vector<double> weights ((size_t) bins, 0.0);
        int used = 0;
        for (int k = lowest; k < highest; ++k)
        {
            const auto magnitude = std::abs (crossSum[(size_t) k]);
            const auto powers = powerLeft[(size_t) k] * powerRight[(size_t) k];
            if (magnitude <= 0.0 || powers <= 0.0 || powerLeft[(size_t) k] + powerRight[(size_t) k] < loudest * 1.0e-9)
                continue;
            const auto coherence = std::min (0.999, magnitude * magnitude / powers);
            unit[(size_t) k] = crossSum[(size_t) k] / magnitude;
            weights[(size_t) k] = coherence / (1.0 - coherence);
            ++used;
        }

        if (used < 16)
            return finding;

        const auto maxLag = (int) std::ceil (rate * 0.00125);
        const auto [lag, height] = bestLag (unit, weights, lowest, highest, maxLag);
        const auto atZero = phaseCorrelation (unit, weights, lowest, highest, 0.0);
        const auto [lowLag, lowHeight] = bestLag (unit, weights, lowest, split, maxLag);
        const auto [highLag, highHeight] = bestLag (unit, weights, split, highest, maxLag);

        const auto agrees = std::abs (lowLag - lag) <= 1.0 && std::abs (highLag - lag) <= 1.0
                            && lowHeight >= 0.6 && highHeight >= 0.6;

        if (std::abs (lag) < 0.5 || height < 0.8 || height - atZero < 0.3 || ! agrees)
            return finding;

        finding.found = true;
        finding.value = std::round (lag * 100.0) / 100.0;
        finding.confidence = clamp01 ((height - 0.7) / 0.2);
        return finding;
    }

    /** How far the same sound, recurring, stands from where it stood: frames whose spectra have
        the same shape (each band within 3 dB, once the level is taken out) a quarter of a second
        to three seconds apart, and the level difference between the channels that moved between
        them, over the bands. A wander moves it; a drum kit's hits, a repeated chord, stay put.
        Returns (the spread in dB, how many such pairs there were). */
    std::pair<double, int> recurringImageSpread() const
    {
        const auto count = (int) soundLeft.size();
        const auto framesPerSecond = rate / (double) (longFrames.bins() - 1);
        const auto shortest = std::max (1, (int) std::lround (0.25 * framesPerSecond));
        const auto longest = std::max (shortest + 1, (int) std::lround (3.0 * framesPerSecond));

        double loudest = 0.0;
        for (int t = 0; t < count; ++t)
            for (int b = 0; b < soundBands; ++b)
                loudest = std::max (loudest, (double) soundLeft[(size_t) t][(size_t) b] + soundRight[(size_t) t][(size_t) b]);
        if (loudest <= 0.0)
            return { 0.0, 0 };

        std::vector<std::array<float, soundBands>> level ((size_t) count), difference ((size_t) count);
        std::vector<std::array<bool, soundBands>> active ((size_t) count);
        std::vector<int> activeCount ((size_t) count, 0);

        for (int t = 0; t < count; ++t)
            for (int b = 0; b < soundBands; ++b)
            {
                const double l = soundLeft[(size_t) t][(size_t) b], r = soundRight[(size_t) t][(size_t) b];
                level[(size_t) t][(size_t) b] = (float) toDecibels (l + r);
                difference[(size_t) t][(size_t) b] = (float) (toDecibels (l) - toDecibels (r));
                active[(size_t) t][(size_t) b] = l + r > loudest * 1.0e-5;
                activeCount[(size_t) t] += active[(size_t) t][(size_t) b] ? 1 : 0;
            }

        double sumOfSquares = 0.0;
        int pairs = 0;
        std::array<double, soundBands> weight {}, change {};

        for (int t = 0; t < count; ++t)
        {
            if (activeCount[(size_t) t] < soundBands / 2)
                continue;

            for (int u = t + shortest; u < std::min (count, t + longest); ++u)
            {
                if (active[(size_t) u] != active[(size_t) t])
                    continue;

                double weights = 0.0, gain = 0.0;
                for (int b = 0; b < soundBands; ++b)
                    if (active[(size_t) t][(size_t) b])
                    {
                        weight[(size_t) b] = std::sqrt ((double) (soundLeft[(size_t) t][(size_t) b] + soundRight[(size_t) t][(size_t) b])
                                                        * (double) (soundLeft[(size_t) u][(size_t) b] + soundRight[(size_t) u][(size_t) b]));
                        change[(size_t) b] = (double) level[(size_t) u][(size_t) b] - level[(size_t) t][(size_t) b];
                        weights += weight[(size_t) b];
                        gain += weight[(size_t) b] * change[(size_t) b];
                    }
                gain /= weights;

                bool same = true;
                for (int b = 0; b < soundBands && same; ++b)
                    same = ! active[(size_t) t][(size_t) b] || std::abs (change[(size_t) b] - gain) <= 3.0;
                if (! same)
                    continue;

                double moved = 0.0;
                for (int b = 0; b < soundBands; ++b)
                    if (active[(size_t) t][(size_t) b])
                        moved += weight[(size_t) b] * ((double) difference[(size_t) u][(size_t) b] - difference[(size_t) t][(size_t) b]);
                moved /= weights;

                sumOfSquares += moved * moved;
                ++pairs;
            }
        }

        // Each pair's difference holds the wander twice, once at each end.
        return { pairs > 0 ? std::sqrt (sumOfSquares / pairs / 2.0) : 0.0, pairs };
    }

    /** The spread over time of the shift the image steadier tracked, less its slow deliberate
        part (the median of the twelve seconds either side), over the hops with sound; the
        first seconds, while it learns where the sources sit, do not count. */
    double trackedWanderSpread() const
    {
        const auto count = (int) trackedShift.size();
        const auto hopsPerSecond = rate / steadierLayout.hopSize;
        const auto settle = (int) std::lround (4.0 * hopsPerSecond);
        const auto around = (int) std::lround (12.0 * hopsPerSecond);
        const auto stride = std::max (1, (int) std::lround (0.1 * hopsPerSecond));
        if (count < settle + 2 * stride)
            return 0.0;

        double loudest = 0.0;
        for (const auto p : trackedLevel)
            loudest = std::max (loudest, (double) p);

        // The median at every tenth of a second from samples a tenth of a second apart: the
        // same figure for a fraction of the work.
        std::vector<double> picked, window;
        std::vector<int> at;
        for (int t = 0; t < count; t += stride)
            if (trackedLevel[(size_t) t] > loudest * 1.0e-4)
            {
                picked.push_back (trackedShift[(size_t) t]);
                at.push_back (t);
            }

        double sumOfSquares = 0.0;
        int n = 0;
        size_t from = 0, to = 0;
        for (size_t i = 0; i < picked.size(); ++i)
        {
            while (at[from] < at[i] - around) ++from;
            while (to < picked.size() && at[to] <= at[i] + around) ++to;
            if (at[i] < settle)
                continue;
            window.assign (picked.begin() + (std::ptrdiff_t) from, picked.begin() + (std::ptrdiff_t) to);
            const auto d = picked[i] - median (window);
            sumOfSquares += d * d;
            ++n;
        }
        return n > 0 ? std::sqrt (sumOfSquares / n) : 0.0;
    }

    Finding findImageWander() const
    {
        Finding finding;
        const auto count = (int) imageLeft.size();
        if (channels < 2 || count < 40)
            return finding;

        // A wander moves the image of every band at once and slowly; an instrument coming in, or a
        // drum panned elsewhere, moves the bands it sounds in. So the spectrum is split in four
        // groups of bands (from 50 Hz, where a mix's bass and kick sit in the middle and stay
        // there), each group's departure from its deliberate image (the median of the last and
        // next twelve seconds: a slow wander takes many seconds to go and come back, and a
        // shorter median would follow it) is followed over a few tenths of a second, and only
        // what every two groups share counts: the least covariance of any pair.
        const auto hop = (double) (longFrames.bins() - 1);
        const auto deliberateSpan = std::max (4, (int) std::lround (12.0 * rate / hop));
        const auto slowSpan = std::max (1, (int) std::lround (0.15 * rate / hop));
        constexpr int groups = 4, bandsPerGroup = imageBands / groups;

        std::vector<std::array<double, imageBands>> energy ((size_t) count), difference ((size_t) count);
        double loudest = 0.0;
        for (int t = 0; t < count; ++t)
            for (int b = 0; b < imageBands; ++b)
            {
                const double l = imageLeft[(size_t) t][(size_t) b], r = imageRight[(size_t) t][(size_t) b];
                energy[(size_t) t][(size_t) b] = l + r;
                difference[(size_t) t][(size_t) b] = toDecibels (l) - toDecibels (r);
                loudest = std::max (loudest, l + r);
            }

        std::vector<double> deliberate ((size_t) (count * imageBands));
        std::vector<double> around;
        for (int b = 0; b < imageBands; ++b)
            for (int t = 0; t < count; ++t)
            {
                around.clear();
                for (int u = std::max (0, t - deliberateSpan); u <= std::min (count - 1, t + deliberateSpan); u += 2)
                    if (energy[(size_t) u][(size_t) b] >= loudest * 1.0e-6)
                        around.push_back (difference[(size_t) u][(size_t) b]);
                deliberate[(size_t) (t * imageBands + b)] = median (around);
            }

        // Each group's departure, weighted by the bands' amplitudes, frame by frame...
        std::vector<std::array<double, groups>> weighted ((size_t) count), weights ((size_t) count);
        for (int t = 0; t < count; ++t)
            for (int g = 0; g < groups; ++g)
                for (int b = g * bandsPerGroup; b < (g + 1) * bandsPerGroup; ++b)
                {
                    const auto e = energy[(size_t) t][(size_t) b];
                    if (e < loudest * 1.0e-6)
                        continue;
                    const auto w = std::sqrt (e);
                    weighted[(size_t) t][(size_t) g] += w * std::clamp (difference[(size_t) t][(size_t) b] - deliberate[(size_t) (t * imageBands + b)], -12.0, 12.0);
                    weights[(size_t) t][(size_t) g] += w;
                }

        // ...then over the few tenths of a second around it, where it sounded in at least half.
        std::vector<std::array<double, groups>> slow ((size_t) count);
        std::vector<std::array<bool, groups>> heard ((size_t) count);
        for (int t = 0; t < count; ++t)
            for (int g = 0; g < groups; ++g)
            {
                double sum = 0.0, total = 0.0;
                int sounding = 0;
                for (int u = std::max (0, t - slowSpan); u <= std::min (count - 1, t + slowSpan); ++u)
                {
                    sum += weighted[(size_t) u][(size_t) g];
                    total += weights[(size_t) u][(size_t) g];
                    sounding += weights[(size_t) u][(size_t) g] > 0.0 ? 1 : 0;
                }
                heard[(size_t) t][(size_t) g] = 2 * sounding >= 2 * slowSpan + 1;
                slow[(size_t) t][(size_t) g] = total > 0.0 ? sum / total : 0.0;
            }

        auto least = std::numeric_limits<double>::max();
        for (int a = 0; a < groups; ++a)
            for (int b = a + 1; b < groups; ++b)
            {
                double sumA = 0.0, sumB = 0.0;
                int n = 0;
                for (int t = 0; t < count; ++t)
                    if (heard[(size_t) t][(size_t) a] && heard[(size_t) t][(size_t) b])
                    {
                        sumA += slow[(size_t) t][(size_t) a];
                        sumB += slow[(size_t) t][(size_t) b];
                        ++n;
                    }
                if (n < 30)
                    continue;
                const auto meanA = sumA / n, meanB = sumB / n;
                double shared = 0.0;
                for (int t = 0; t < count; ++t)
                    if (heard[(size_t) t][(size_t) a] && heard[(size_t) t][(size_t) b])
                        shared += (slow[(size_t) t][(size_t) a] - meanA) * (slow[(size_t) t][(size_t) b] - meanB);
                least = std::min (least, shared / n);
            }

        // A shallow wander hides in the bands' own noise, but the image steadier, laying all of
        // the bins over where it learnt the sources sit, follows it: where its tracked shift
        // (less the same slow part) moves with every group, and explains a fair part of the
        // shift's own spread, it is the wander the stage would take out.
        auto withTracker = std::numeric_limits<double>::max();
        if (! trackedShift.empty())
        {
            const auto longSize = 2 * (longFrames.bins() - 1);
            // The hop whose frame is centred where the long frame is, and the tracker's lag of a hop or two.
            const auto lead = (steadierLayout.fftSize / 2) / steadierLayout.hopSize + 1;
            std::vector<double> tracked ((size_t) count), residual ((size_t) count);
            for (int t = 0; t < count; ++t)
            {
                const auto h = (int) (((double) t * hop + longSize * 0.5) / steadierLayout.hopSize) + lead;
                tracked[(size_t) t] = trackedShift[(size_t) std::clamp (h, 0, (int) trackedShift.size() - 1)];
            }
            for (int t = 0; t < count; ++t)
            {
                around.clear();
                for (int u = std::max (0, t - deliberateSpan); u <= std::min (count - 1, t + deliberateSpan); u += 2)
                    around.push_back (tracked[(size_t) u]);
                residual[(size_t) t] = tracked[(size_t) t] - median (around);
            }
            for (int g = 0; g < groups; ++g)
            {
                double sumA = 0.0, sumB = 0.0;
                int n = 0;
                for (int t = 0; t < count; ++t)
                    if (heard[(size_t) t][(size_t) g])
                    {
                        sumA += slow[(size_t) t][(size_t) g];
                        sumB += residual[(size_t) t];
                        ++n;
                    }
                if (n < 30)
                    continue;
                double shared = 0.0;
                for (int t = 0; t < count; ++t)
                    if (heard[(size_t) t][(size_t) g])
                        shared += (slow[(size_t) t][(size_t) g] - sumA / n) * (residual[(size_t) t] - sumB / n);
                withTracker = std::min (withTracker, shared / n);
            }
        }

        const auto trackedSpread = trackedWanderSpread();
        const auto bandsAgree = least != std::numeric_limits<double>::max() && least >= 1.0;
        const auto trackerAgrees = withTracker != std::numeric_limits<double>::max()
                                   && withTracker >= 0.5 && withTracker >= 0.35 * trackedSpread * trackedSpread;
        if (! bandsAgree && ! trackerAgrees)
            return finding;

        const auto spread = std::sqrt (bandsAgree ? least : withTracker);

        // What moves the image of the whole spectrum together may still be the music: a drum
        // kit's pieces, each panned, move it with every hit. Where the same sounds recur often
        // enough to tell, they must have moved with it, about as far.
        const auto [recurring, pairs] = recurringImageSpread();
        if (pairs >= 6 && recurring < 0.4 * spread)
            return finding;

        finding.found = true;
        finding.value = spread;
        // Found by the bands alone, the amount grows with the spread; found through the tracker,
        // the two measures agree that it is a wander, and most of it is taken out.
        finding.confidence = bandsAgree ? clamp01 ((spread - 0.8) / 0.4) : clamp01 (0.5 + (spread - 0.7) / 0.4);
        return finding;
    }

    Finding findBleed() const
    {
        Finding finding;
        const auto count = (int) floorLevels.size();
        if (count < 40)
            return finding;

        // Bleed is other music going on under the stem: in the stem's quiet stretches, where its
        // own notes die away or fall silent, the level of a band stays up at a floor of its own,
        // and moves with that music's notes. A clean stem's quiet stretches are silence or tails
        // that keep falling, smoothly.
        const auto framesPerSecond = rate / (double) (floorFrames.bins() - 1);
        // Rests, not the moments between one note and the next, where a tail is still falling.
        const auto shortestStretch = std::max (6, (int) std::lround (0.28 * framesPerSecond));
        int steadyBands = 0, livelyBands = 0;

        for (int b = 0; b < floorBands; ++b)
        {
            std::vector<float> levels ((size_t) count);
            for (int t = 0; t < count; ++t)
                levels[(size_t) t] = floorLevels[(size_t) t][(size_t) b];
            const auto loud = percentile (levels, 0.95);

            std::vector<bool> quiet ((size_t) count);
            for (int t = 0; t < count; ++t)
                quiet[(size_t) t] = levels[(size_t) t] < loud - 20.0 && levels[(size_t) t] > loud - 75.0;

            std::vector<double> slopes, roughness;
            for (const auto& [from, to] : runsOf (quiet))
            {
                const auto n = to - from;
                if (n < shortestStretch)
                    continue;
                // The straight line through the stretch's levels (least squares): its slope in dB
                // per second, and how far the levels stray from it.
                const auto meanT = (n - 1) * 0.5;
                const auto meanLevel = std::accumulate (levels.begin() + from, levels.begin() + to, 0.0) / n;
                double num = 0.0, den = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    num += (i - meanT) * (levels[(size_t) (from + i)] - meanLevel);
                    den += (i - meanT) * (i - meanT);
                }
                const auto slope = num / den;
                double stray = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    const auto off = levels[(size_t) (from + i)] - (meanLevel + slope * (i - meanT));
                    stray += off * off;
                }
                slopes.push_back (slope * framesPerSecond);
                roughness.push_back (std::sqrt (stray / n));
            }

            if (slopes.size() >= 2 && median (slopes) > -40.0)
            {
                ++steadyBands;
                if (median (roughness) >= 1.5)
                    ++livelyBands;
            }
        }

        // And the stem must have quiet moments at all: a mix's or a pad's floor is the music.
        std::vector<double> totals ((size_t) count);
        for (int t = 0; t < count; ++t)
        {
            double sum = 0.0;
            for (auto v : floorLevels[(size_t) t])
                sum += std::pow (10.0, v / 10.0);
            totals[(size_t) t] = toDecibels (sum);
        }
        const auto loud = percentile (totals, 0.95);
        std::vector<double> gaps;
        for (auto v : totals)
            if (v < loud - 20.0 && v > loud - 75.0)
                gaps.push_back (v - loud);
        const auto gapShare = (double) gaps.size() / count;

        // Where a clean stem rests, its own decays fall away to silence (or to the recording's
        // floor, far under the music); bleed is other music that goes on playing there, so a
        // stem with bleed seldom falls that far. Many short, lively gaps (plucked notes, a kit
        // with long booms) are no sign of bleed when the stem also falls silent in a fair share
        // of its quiet time.
        const auto silent = (double) std::count_if (totals.begin(), totals.end(), [loud] (double v) { return v <= loud - 60.0; });
        const auto silentShare = silent / std::max (1.0, silent + (double) gaps.size());

        if (steadyBands < 3 || livelyBands < 3 || gapShare < 0.15 || silentShare >= 0.07)
            return finding;

        finding.found = true;
        finding.value = median (gaps);
        finding.confidence = clamp01 (0.6 + 0.2 * (livelyBands - 3)) * clamp01 (gapShare / 0.25);
        return finding;
    }

    /** The onsets: peaks of the spectral flux above its running median, at least 60 ms apart,
        the stronger first; in samples from the start. */
    std::vector<juce::int64> findOnsets() const
    {
        const auto count = (int) flux.size();
        std::vector<juce::int64> onsets;
        if (count < 3)
            return onsets;

        const auto meanFlux = std::accumulate (flux.begin(), flux.end(), 0.0) / count;
        double variance = 0.0;
        for (auto v : flux)
            variance += (v - meanFlux) * (v - meanFlux);
        const auto spread = std::sqrt (variance / count);

        std::vector<float> around;
        std::vector<int> candidates;
        for (int i = 1; i + 1 < count; ++i)
        {
            if (! (flux[(size_t) i] > flux[(size_t) i - 1] && flux[(size_t) i] >= flux[(size_t) i + 1]))
                continue;
            around.clear();
            for (int j = i - 15; j <= i + 15; ++j)
                around.push_back (j >= 0 && j < count ? flux[(size_t) j] : 0.0f);
            if (flux[(size_t) i] >= percentile (around, 0.5) + 0.5 * spread)
                candidates.push_back (i);
        }

        std::stable_sort (candidates.begin(), candidates.end(), [this] (int a, int b) { return flux[(size_t) a] > flux[(size_t) b]; });

        const auto size = 2 * (onsetFrames.bins() - 1);
        const auto hop = size / 4;
        const auto apart = std::max (1, (int) (0.06 * rate / hop));
        std::vector<int> kept;
        for (auto c : candidates)
            if (std::none_of (kept.begin(), kept.end(), [&] (int k) { return std::abs (k - c) < apart; }))
                kept.push_back (c);

        std::sort (kept.begin(), kept.end());
        // The flux of frame i compares it with frame i - 1: the onset is at frame i's centre.
        for (auto k : kept)
            onsets.push_back ((juce::int64) k * hop + size / 2);
        return onsets;
    }

    /** How long the quickest of the clear attacks take to rise from a tenth to nine tenths of
        their climb (in dB), in ms: the fifth of them that rise fastest. Natural attacks of
        struck and plucked sounds take a few; a smeared one takes as long as the smear. 0 when
        there are too few clear attacks to tell. */
    double typicalRiseMs (const std::vector<float>& levels) const
    {
        const auto blockMs = 1000.0 * envelopeBlock / rate;
        const auto look = std::max (3, (int) std::lround (50.0 / blockMs));
        const auto around = std::max (2, (int) std::lround (20.0 / blockMs));
        const auto loud = percentile (levels, 0.98);
        std::vector<double> rises;

        for (int i = look; i < (int) levels.size() - around; ++i)
        {
            const auto value = levels[(size_t) i];
            if (value < loud - 25.0)
                continue;

            bool isPeak = true;
            for (int j = i - around; j <= i + around && isPeak; ++j)
                isPeak = j == i || levels[(size_t) j] < value || (levels[(size_t) j] == value && j > i);
            if (! isPeak)
                continue;

            int valley = i - look;
            for (int j = i - look; j < i; ++j)
                if (levels[(size_t) j] <= levels[(size_t) valley])
                    valley = j;

            const auto rise = value - levels[(size_t) valley];
            if (rise < 20.0)
                continue;

            int from = valley, to = i;
            while (from < i && levels[(size_t) from] < levels[(size_t) valley] + 0.1 * rise) ++from;
            while (to > from && levels[(size_t) to - 1] >= levels[(size_t) valley] + 0.9 * rise) --to;
            rises.push_back ((to - from + 1) * blockMs);
        }

        return rises.size() < 6 ? 0.0 : percentile (rises, 0.2);
    }

    /** For each clear onset, how far the level of an envelope in the 40 to 10 ms before its
        peak stands above the level 120 to 70 ms before it (dB); and, if asked, the envelope's
        climb to each peak from 70 ms before it. */
    std::vector<double> preAttackExcess (const std::vector<float>& levels, const std::vector<juce::int64>& onsets,
                                         std::vector<std::vector<double>>* profiles) const
    {
        const auto blocks = (int) levels.size();
        const auto blockMs = 1000.0 * envelopeBlock / rate;
        auto blocksOf = [blockMs] (double ms) { return std::max (1, (int) std::lround (ms / blockMs)); };
        const auto farFrom = blocksOf (120.0), farTo = blocksOf (70.0), nearFrom = blocksOf (40.0), nearTo = blocksOf (10.0);
        const auto peakBefore = blocksOf (10.0), peakAfter = blocksOf (20.0);
        const auto loud = percentile (levels, 0.95);
        // Digital silence before a note would make any energy in the window look like a ramp.
        auto levelAt = [&levels, floor = loud - 60.0] (int j) { return std::max ((double) levels[(size_t) j], floor); };

        std::vector<double> excess;
        for (auto onset : onsets)
        {
            const auto i = (int) (onset / envelopeBlock);
            if (i - peakBefore - farFrom < 0 || i + peakAfter >= blocks)
                continue;

            auto top = i - peakBefore;
            for (int j = i - peakBefore; j < i + peakAfter; ++j)
                if (levels[(size_t) j] > levels[(size_t) top])
                    top = j;
            if (levels[(size_t) top] < loud - 20.0 || top - farFrom < 0)
                continue;

            auto meanOf = [&] (int from, int to)
            {
                double sum = 0.0;
                for (int j = top - from; j < top - to; ++j)
                    sum += levelAt (j);
                return sum / (from - to);
            };

            const auto far = meanOf (farFrom, farTo);
            excess.push_back (meanOf (nearFrom, nearTo) - far);

            if (profiles != nullptr)
            {
                std::vector<double> profile;
                for (int j = top - farTo; j <= top; ++j)
                    profile.push_back (levelAt (j) - far);
                profiles->push_back (std::move (profile));
            }
        }
        return excess;
    }

    Finding findSmear() const
    {
        Finding finding;
        if ((int) envelope.size() < 100)
            return finding;

        // A separation mask smoothed in time spreads each attack's energy before it, as far as
        // after it: the attack rises out of a ramp that began tens of milliseconds early. A
        // natural attack, fast or slow, rises out of what was there before, which keeps falling
        // until the note begins. So the level in the 40 to 10 ms before each clear onset's peak
        // is held against the level 120 to 70 ms before it; and as the smear slows every attack,
        // even the quickest must be slow.
        const auto blockMs = 1000.0 * envelopeBlock / rate;
        const auto onsets = findOnsets();
        std::vector<std::vector<double>> profiles, highProfiles;
        const auto excess = preAttackExcess (envelope, onsets, &profiles);
        const auto highExcess = preAttackExcess (highEnvelope, onsets, &highProfiles);

        // The smear slows the attacks in every band; a steep cut-off only seems to, as it rings
        // before each attack just under the cut-off, where the slope's envelope hears most. So
        // the attacks must be slow below 4 kHz too, where they are whenever they were smeared
        // (too few clear attacks there to tell is no sign either way).
        const auto midRise = typicalRiseMs (midEnvelope);
        const auto slowBelow = midRise == 0.0 || midRise >= 8.0;

        // Over a whole stem, the ramp stands out in the slope's envelope. In a mix, sustained
        // parts fill the time before each attack and hide it there; above 6 kHz the attacks of
        // cymbals and hats are the loudest moments, naturally the sharpest of all, and smeared
        // they rise slowly out of a ramp. Only where the highs carry the attacks, though: a
        // bass's faint highs rise as slowly as its filter opens.
        const auto typical = excess.size() >= 8 ? median (excess) : 0.0;
        const auto highTypical = highExcess.size() >= 8 ? median (highExcess) : 0.0;
        const auto highsCarryAttacks = percentile (highEnvelope, 0.95) >= percentile (envelope, 0.95) - 10.0;

        const auto inWhole = excess.size() >= 8 && typical >= 2.0 && typicalRiseMs (envelope) >= 11.0;
        const auto inHighs = highExcess.size() >= 8 && highsCarryAttacks && highTypical >= 3.0 && typicalRiseMs (highEnvelope) >= 15.0;

        if (! slowBelow || ! (inWhole || inHighs))
            return finding;

        // How long before their peaks the attacks begin: where the typical attack stands 6 dB
        // above what was there before, all the way up.
        const auto& climbs = inWhole ? profiles : highProfiles;
        const auto length = climbs.front().size();
        auto begins = (int) length - 1;
        for (auto j = (int) length - 1; j >= 0; --j)
        {
            std::vector<double> column;
            for (const auto& p : climbs)
                column.push_back (p[(size_t) j]);
            if (median (column) < 6.0)
                break;
            begins = j;
        }

        finding.found = true;
        finding.value = ((double) length - 1 - begins) * blockMs;
        finding.confidence = inWhole ? clamp01 (0.6 + (typical - 2.0) / 10.0) : clamp01 (0.6 + (highTypical - 3.0) / 10.0);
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
    s.finishShortInput();

    Findings findings;
    findings.sampleRate = s.rate;
    findings.framesAnalysed = s.framesAdded;
    findings.silent = s.peak < 1.0f / 32768.0f;

    for (int c = 0; c < s.channels; ++c)
        findings.dcOffset = std::max (findings.dcOffset, std::abs (s.channelSums[c] / (double) std::max<juce::int64> (1, s.framesAdded)));
    // An offset is a mean over time: under a tenth of a second, a low note's half cycle is one.
    findings.largeDcOffset = findings.dcOffset >= 0.005 && (double) s.framesAdded >= 0.1 * s.rate;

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
    findings.smear = s.findSmear();
    // A smear spreads the stem's own notes into its gaps, where they look like a floor of their
    // own: with attacks smeared, the gaps say nothing sure about bleed.
    findings.bleed = findings.smear.found ? Finding() : s.findBleed();

    auto& p = findings.proposal;
    p.hfAirSynth = findings.cutoff.found ? (float) findings.cutoff.confidence : 0.0f;
    // Part of a delay taken out leaves the channels as far from lined up as a smaller delay
    // would: one that is found is taken out whole.
    p.repairAmount = findings.delay.found ? 1.0f : 0.0f;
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
