#include "engine/dsp/studio/PhaseAligner.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>

#include <fftw3.h>

#include "engine/dsp/FftwPlanning.h"

namespace quorvane::studio
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The fractional-delay interpolator: taps m = -(reach - 1) .. reach around the integer delay.
    constexpr int reach = 12;
    constexpr int taps = 2 * reach;
    constexpr int phases = 256;

    constexpr int hopsPerAnalysis = 2;      // one frame every two hops: half overlap
    constexpr int analysesPerEstimate = 8;  // about 93 ms between estimates at 44.1 kHz
    constexpr int upsampling = 4;           // the correlation is read on a quarter-sample grid
    constexpr double averagingSeconds = 3.0;
    constexpr double minimumFrames = 16.0;  // frames averaged before the first estimate

    // What makes an estimate count: the peak's height (the coherence-weighted agreement of all
    // bins with one delay) and how far it stands above the next peak.
    constexpr float minimumPeak = 0.2f;
    constexpr float minimumProminence = 2.0f;
    constexpr int stableEstimates = 3;      // estimates within half a sample of each other, in a row
    constexpr float changeThreshold = 0.35f;

    constexpr double slideSecondsPerSample = 0.005;  // the applied delay moves 1 sample per 5 ms at most

    // Kaiser-windowed sincs, one row of taps per fraction of a sample, each summing to 1.
    const std::vector<float>& sincTable()
    {
        static const std::vector<float> table = []
        {
            std::vector<float> t ((size_t) ((phases + 1) * taps));
            const double beta = 5.0;
            auto bessel0 = [] (double x)
            {
                double sum = 1.0, term = 1.0;
                for (int k = 1; k < 40; ++k)
                {
                    term *= (x / (2.0 * k)) * (x / (2.0 * k));
                    sum += term;
                }
                return sum;
            };

            for (int p = 0; p <= phases; ++p)
            {
                const double f = (double) p / phases;
                double sum = 0.0;
                std::vector<double> row ((size_t) taps);
                for (int j = 0; j < taps; ++j)
                {
                    const double m = j - (reach - 1);
                    const double x = m - f;
                    const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
                    const double u = x / reach;   // the window is centred on the point read
                    const double w = bessel0 (beta * std::sqrt (std::max (0.0, 1.0 - u * u))) / bessel0 (beta);
                    row[(size_t) j] = sinc * w;
                    sum += row[(size_t) j];
                }
                for (int j = 0; j < taps; ++j)
                    t[(size_t) (p * taps + j)] = (float) (row[(size_t) j] / sum);
            }
            return t;
        }();
        return table;
    }
}

struct PhaseAligner::Estimator
{
    int fftSize = 0, numBins = 0, corrSize = 0;
    int lowBin = 1, highBin = 1;
    float* frame = nullptr;             // fftSize
    fftwf_complex* spectrumL = nullptr; // numBins
    fftwf_complex* spectrumR = nullptr;
    fftwf_complex* weighted = nullptr;  // corrSize / 2 + 1
    float* correlation = nullptr;       // corrSize
    fftwf_plan forward = nullptr, inverse = nullptr;

    std::vector<float> window;
    std::vector<std::complex<float>> cross;     // averaged right x conj (left), per bin
    std::vector<float> powerL, powerR;
    float decay = 1.0f;
    double framesAveraged = 0.0;

    int hopCount = 0, analysisCount = 0;
    float candidate = 0.0f;
    int stableCount = 0;

    void clear() noexcept
    {
        std::fill (cross.begin(), cross.end(), std::complex<float>());
        std::fill (powerL.begin(), powerL.end(), 0.0f);
        std::fill (powerR.begin(), powerR.end(), 0.0f);
        framesAveraged = 0.0;
        hopCount = analysisCount = 0;
        candidate = 0.0f;
        stableCount = 0;
    }
};

PhaseAligner::PhaseAligner() = default;

PhaseAligner::~PhaseAligner()
{
    freeEstimator();
}

void PhaseAligner::freeEstimator() noexcept
{
    if (estimator == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> guard (fftwPlannerLock());
        if (estimator->forward != nullptr) fftwf_destroy_plan (estimator->forward);
        if (estimator->inverse != nullptr) fftwf_destroy_plan (estimator->inverse);
    }

    fftwf_free (estimator->frame);
    fftwf_free (estimator->spectrumL);
    fftwf_free (estimator->spectrumR);
    fftwf_free (estimator->weighted);
    fftwf_free (estimator->correlation);
    delete estimator;
    estimator = nullptr;
}

void PhaseAligner::prepare (const StudioLayout& newLayout, int newNumChannels)
{
    freeEstimator();
    layout = newLayout;
    numChannels = std::max (1, newNumChannels);

    const auto rate = layout.sampleRate;
    const auto hop = layout.hopSize;
    maxDelay = std::max (1, (int) std::ceil (0.001 * rate));
    boxLength = std::max (4, (int) std::lround (114.0 * rate / 44100.0));
    latency = reach + 2 * (boxLength - 1);
    historyLength = std::max (latency + maxDelay + reach + 2, layout.fftSize - hop);

    history.assign ((size_t) numChannels, std::vector<float> ((size_t) (historyLength + hop), 0.0f));
    sideA.assign ((size_t) hop, 0.0f);
    sideB.assign ((size_t) hop, 0.0f);
    delaysLeft.assign ((size_t) hop, 0.0f);
    delaysRight.assign ((size_t) hop, 0.0f);
    boxRings.assign ((size_t) (4 * boxLength), 0.0);
    slewPerSample = (float) (1.0 / (slideSecondsPerSample * rate));
    (void) sincTable();

    if (numChannels >= 2)
    {
        estimator = new Estimator();
        auto& e = *estimator;
        e.fftSize = layout.fftSize;
        e.numBins = e.fftSize / 2 + 1;
        e.corrSize = e.fftSize * upsampling;
        e.frame = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) e.fftSize));
        e.spectrumL = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) e.numBins));
        e.spectrumR = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) e.numBins));
        e.weighted = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) (e.corrSize / 2 + 1)));
        e.correlation = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) e.corrSize));
        std::fill (e.frame, e.frame + e.fftSize, 0.0f);

        e.window.resize ((size_t) e.fftSize);
        for (int i = 0; i < e.fftSize; ++i)
            e.window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / e.fftSize));

        e.cross.assign ((size_t) e.numBins, {});
        e.powerL.assign ((size_t) e.numBins, 0.0f);
        e.powerR.assign ((size_t) e.numBins, 0.0f);
        e.decay = (float) std::exp (-(double) (hopsPerAnalysis * hop) / (averagingSeconds * rate));

        // 100 Hz up to 18 kHz (or 90 % of the top): below, the bins say little about a delay
        // under a millisecond; above, there is rarely more than noise.
        e.lowBin = std::max (1, (int) std::ceil (100.0 * e.fftSize / rate));
        e.highBin = std::min (e.numBins - 2, (int) std::floor (std::min (18000.0, 0.45 * rate) * e.fftSize / rate));

        const std::lock_guard<std::mutex> guard (fftwPlannerLock());
        e.forward = fftwf_plan_dft_r2c_1d (e.fftSize, e.frame, e.spectrumL, FFTW_ESTIMATE);
        e.inverse = fftwf_plan_dft_c2r_1d (e.corrSize, e.weighted, e.correlation, FFTW_ESTIMATE);
    }

    reset();
}

void PhaseAligner::reset() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    std::fill (boxRings.begin(), boxRings.end(), 0.0);
    boxPosition = 0;
    appliedDelay = targetDelay = 0.0f;
    measuredDelay = 0.0f;
    delayConfidence = 0.0f;
    if (estimator != nullptr)
        estimator->clear();
}

void PhaseAligner::estimate() noexcept
{
    auto& e = *estimator;

    if (++e.hopCount < hopsPerAnalysis)
        return;
    e.hopCount = 0;

    // The last fftSize samples of the input, windowed, for each channel.
    const auto n = e.fftSize;
    const auto end = historyLength + layout.hopSize;
    for (int c = 0; c < 2; ++c)
    {
        const auto* h = history[(size_t) c].data() + end - n;
        for (int i = 0; i < n; ++i)
            e.frame[i] = h[i] * e.window[(size_t) i];
        fftwf_execute_dft_r2c (e.forward, e.frame, c == 0 ? e.spectrumL : e.spectrumR);
    }

    for (int k = e.lowBin; k <= e.highBin; ++k)
    {
        const std::complex<float> l (e.spectrumL[k][0], e.spectrumL[k][1]);
        const std::complex<float> r (e.spectrumR[k][0], e.spectrumR[k][1]);
        auto& pl = e.powerL[(size_t) k];
        auto& pr = e.powerR[(size_t) k];
        pl = pl * e.decay + std::norm (l);
        pr = pr * e.decay + std::norm (r);
        e.cross[(size_t) k] = e.cross[(size_t) k] * e.decay + r * std::conj (l);

        // Long silence must not leave the averages decaying through denormals.
        if (pl < 1.0e-30f || pr < 1.0e-30f)
        {
            pl = pr = 0.0f;
            e.cross[(size_t) k] = {};
        }
    }
    e.framesAveraged = e.framesAveraged * e.decay + 1.0;

    if (++e.analysisCount < analysesPerEstimate || e.framesAveraged < minimumFrames)
        return;
    e.analysisCount = 0;

    // Phase transform weighted by coherence: each bin votes with unit phase and a weight of its
    // squared coherence, so bins where the channels are unrelated (reverb, noise) fall silent.
    // The phase is doubled first, so that bins whose channels are in opposite polarity (pads
    // and chorus spread that way) vote for the same delay instead of against it: the peak is
    // then at twice the delay.
    // (The inverse transform overwrites its input: the whole spectrum is laid anew each time.)
    std::memset (e.weighted, 0, sizeof (fftwf_complex) * (size_t) (e.corrSize / 2 + 1));
    double total = 0.0;
    for (int k = e.lowBin; k <= e.highBin; ++k)
    {
        const auto c = std::complex<double> (e.cross[(size_t) k]);
        const auto pp = (double) e.powerL[(size_t) k] * (double) e.powerR[(size_t) k];
        const auto mag = std::abs (c);
        if (pp <= 1.0e-30 || mag <= 0.0)
            continue;

        const auto unit = c / mag;
        const auto weight = mag * mag / pp;
        const auto z = unit * unit * weight;
        e.weighted[k][0] = (float) z.real();
        e.weighted[k][1] = (float) z.imag();
        total += weight;
    }

    if (total <= 1.0e-9)
        return;

    fftwf_execute_dft_c2r (e.inverse, e.weighted, e.correlation);

    const auto size = e.corrSize;
    const auto scale = (float) (0.5 / total);
    auto at = [&] (int lag) { return e.correlation[(lag % size + size) % size] * scale; };

    // On the doubled grid: lag 2 x upsampling x delay.
    const auto span = 2 * maxDelay * upsampling;
    int best = 0;
    for (int lag = -span; lag <= span; ++lag)
        if (at (lag) > at (best))
            best = lag;

    // The next peak, more than three samples of delay away, within twice the range.
    float second = 0.0f;
    for (int lag = -2 * span; lag <= 2 * span; ++lag)
        if (std::abs (lag - best) > 6 * upsampling)
            second = std::max (second, at (lag));

    const auto peak = at (best);
    const auto y0 = at (best - 1), y2 = at (best + 1);
    const auto curvature = y0 - 2.0f * peak + y2;
    const auto offset = curvature < 0.0f ? std::clamp (0.5f * (y0 - y2) / curvature, -0.5f, 0.5f) : 0.0f;
    const auto found = ((float) best + offset) / (float) (2 * upsampling);

    delayConfidence = std::clamp (peak, 0.0f, 1.0f);

    if (peak < minimumPeak || peak < minimumProminence * second)
    {
        e.stableCount = 0;
        return;
    }

    e.stableCount = std::abs (found - e.candidate) <= 0.5f ? e.stableCount + 1 : 1;
    e.candidate = found;

    if (e.stableCount >= stableEstimates && std::abs (found - targetDelay) > changeThreshold)
    {
        targetDelay = std::clamp (found, (float) -maxDelay, (float) maxDelay);
        measuredDelay = targetDelay;
    }
}

void PhaseAligner::readDelayed (int channel, int baseDelay, const float* delays, float* out) const noexcept
{
    const auto* h = history[(size_t) channel].data() + historyLength;
    const auto& table = sincTable();
    const auto hop = layout.hopSize;

    auto split = [] (float s, int& whole, int& phase)
    {
        whole = (int) s;
        phase = (int) std::lround ((s - (float) whole) * (float) phases);
        if (phase == phases)
        {
            ++whole;
            phase = 0;
        }
    };

    auto interpolate = [] (const float* x, const float* row)
    {
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j)
            sum += row[j] * x[reach - 1 - j];
        return sum;
    };

    // Most hops read at one delay throughout: whole samples are a copy.
    bool constant = true;
    for (int i = 1; i < hop && constant; ++i)
        constant = delays[i] == delays[0];

    if (constant)
    {
        int whole, phase;
        split (delays[0], whole, phase);
        const auto* x = h - baseDelay - whole;
        if (phase == 0)
        {
            std::memcpy (out, x, sizeof (float) * (size_t) hop);
            return;
        }

        // Tap by tap across the hop: the same sums in the same order, in vectors.
        const auto* row = table.data() + phase * taps;
        float* __restrict__ sums = out;
        std::fill (sums, sums + hop, 0.0f);
        for (int j = 0; j < taps; ++j)
        {
            const auto c = row[j];
            const float* __restrict__ xj = x + reach - 1 - j;
            for (int i = 0; i < hop; ++i)
                sums[i] += c * xj[i];
        }
        return;
    }

    for (int i = 0; i < hop; ++i)
    {
        int whole, phase;
        split (delays[i], whole, phase);
        const auto* x = h + i - baseDelay - whole;   // the sample read at a whole delay
        out[i] = phase == 0 ? *x : interpolate (x, table.data() + phase * taps);
    }
}

void PhaseAligner::process (const Hop& hop) noexcept
{
    const auto n = hop.numSamples;
    const auto channels = std::min (hop.numChannels, numChannels);

    for (int c = 0; c < channels; ++c)
    {
        auto& h = history[(size_t) c];
        std::memmove (h.data(), h.data() + n, sizeof (float) * (size_t) historyLength);
        std::memcpy (h.data() + historyLength, hop.channels[c], sizeof (float) * (size_t) n);
    }

    auto delayedCopy = [&] (int c)
    {
        std::memcpy (hop.channels[c], history[(size_t) c].data() + historyLength - latency, sizeof (float) * (size_t) n);
    };

    if (channels < 2 || estimator == nullptr)
    {
        for (int c = 0; c < channels; ++c)
            delayedCopy (c);
        return;
    }

    estimate();

    // The applied delay: amount x the delay, sliding towards the target at a bounded rate. The
    // leading channel takes it; the other stays at the base delay.
    auto* delaysL = delaysLeft.data();
    auto* delaysR = delaysRight.data();
    for (int i = 0; i < n; ++i)
    {
        if (appliedDelay < targetDelay) appliedDelay = std::min (targetDelay, appliedDelay + slewPerSample);
        else if (appliedDelay > targetDelay) appliedDelay = std::max (targetDelay, appliedDelay - slewPerSample);
        const auto s = hop.amount[i] * appliedDelay;
        delaysL[i] = std::max (s, 0.0f);
        delaysR[i] = std::max (-s, 0.0f);
    }

    // The filter's path: the aligned side, low-passed by four running means (linear phase,
    // delay 2 (boxLength - 1)). The sums are made again from the rings each hop, so rounding
    // never accumulates.
    readDelayed (0, reach, delaysL, sideA.data());
    readDelayed (1, reach, delaysR, sideB.data());

    double sums[4];
    for (int s = 0; s < 4; ++s)
    {
        double sum = 0.0;
        const auto* ring = boxRings.data() + s * boxLength;
        for (int j = 0; j < boxLength; ++j)
            sum += ring[j];
        sums[s] = sum;
    }

    const auto norm = 1.0 / boxLength;
    for (int i = 0; i < n; ++i)
    {
        double v = 0.5 * ((double) sideA[(size_t) i] - (double) sideB[(size_t) i]);
        for (int s = 0; s < 4; ++s)
        {
            auto& slot = boxRings[(size_t) (s * boxLength + boxPosition)];
            sums[s] += v - slot;
            slot = v;
            v = sums[s] * norm;
        }
        sideA[(size_t) i] = (float) v;   // now the side's lows, at the stage's latency
        boxPosition = boxPosition + 1 == boxLength ? 0 : boxPosition + 1;
    }

    if (hop.isOff())
    {
        for (int c = 0; c < channels; ++c)
            delayedCopy (c);
        return;
    }

    readDelayed (0, latency, delaysL, hop.channels[0]);
    readDelayed (1, latency, delaysR, hop.channels[1]);

    auto* left = hop.channels[0];
    auto* right = hop.channels[1];
    for (int i = 0; i < n; ++i)
    {
        const auto a = hop.amount[i];
        if (a == 0.0f)
            continue;
        const auto lows = a * a * sideA[(size_t) i];
        left[i] -= lows;
        right[i] += lows;
    }

    for (int c = 2; c < channels; ++c)
        delayedCopy (c);
}

} // namespace quorvane::studio
