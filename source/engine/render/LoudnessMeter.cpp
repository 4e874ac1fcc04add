#include "engine/render/LoudnessMeter.h"

#include "engine/render/KWeighting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#if JUCE_USE_SSE_INTRINSICS
 #include <emmintrin.h>
#endif

#if JUCE_USE_SSE_INTRINSICS && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 #define QUORVANE_WIDE_TRUE_PEAK 1
#else
 #define QUORVANE_WIDE_TRUE_PEAK 0
#endif

namespace quorvane
{

namespace
{
    std::atomic<bool> wideSumsAllowed { true };

   #if QUORVANE_WIDE_TRUE_PEAK
    /** The true peak's sums eight output samples at a time where the processor has AVX2 (the
        build targets plain x86-64): the very operations of the four-wide sums below, lane for
        lane, so the figures are the same bits either way. taps holds tap k of branch p at
        [4 * k + p]; numFrames is a multiple of eight. */
    template <int numBranches>
    __attribute__ ((target ("avx2")))
    float widePeak (const float* taps, const float* newest, int numFrames) noexcept
    {
        const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        auto largest = _mm256_setzero_ps();

        for (int i = 0; i < numFrames; i += 8)
        {
            __m256 even[4], odd[4];

            for (int p = 0; p < numBranches; ++p)
                even[p] = odd[p] = _mm256_setzero_ps();

            for (int k = 0; k < 16; k += 2)
            {
                const auto samples = _mm256_loadu_ps (newest + i - k);
                const auto earlier = _mm256_loadu_ps (newest + i - k - 1);

                for (int p = 0; p < numBranches; ++p)
                {
                    even[p] = _mm256_add_ps (even[p], _mm256_mul_ps (_mm256_broadcast_ss (taps + 4 * k + p), samples));
                    odd[p] = _mm256_add_ps (odd[p], _mm256_mul_ps (_mm256_broadcast_ss (taps + 4 * k + 4 + p), earlier));
                }
            }

            for (int p = 0; p < numBranches; ++p)
                largest = _mm256_max_ps (largest, _mm256_and_ps (_mm256_add_ps (even[p], odd[p]), magnitude));
        }

        const auto four = _mm_max_ps (_mm256_castps256_ps128 (largest), _mm256_extractf128_ps (largest, 1));
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, four);
        return juce::jmax (juce::jmax (lanes[0], lanes[1]), juce::jmax (lanes[2], lanes[3]));
    }

    bool hasAvx2()
    {
        static const bool result = __builtin_cpu_supports ("avx2");
        return result;
    }
   #endif

    /** Finds the peak between samples by upsampling with a Kaiser-windowed sinc whose cut-off is
        the original Nyquist frequency, one polyphase branch per output phase. */
    class TruePeakFinder final
    {
    public:
        TruePeakFinder (int numChannelsToUse, double sampleRate)
            : numChannels (numChannelsToUse),
              factor (sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1),
              history ((size_t) numChannelsToUse)
        {
           #if QUORVANE_WIDE_TRUE_PEAK
            wide = hasAvx2() && wideSumsAllowed.load (std::memory_order_relaxed);
           #endif

            const int length = factor * tapsPerPhase;
            const double centre = 0.5 * (length - 1);
            std::vector<double> prototype ((size_t) length);

            for (int m = 0; m < length; ++m)
            {
                const auto t = (m - centre) / factor;
                const auto sinc = t == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * t) / (juce::MathConstants<double>::pi * t);
                const auto x = 2.0 * m / (length - 1) - 1.0;
                prototype[(size_t) m] = sinc * besselI0 (beta * std::sqrt (juce::jmax (0.0, 1.0 - x * x))) / besselI0 (beta);
            }

            // Each branch passes DC unchanged, so a steady level reads as itself. The taps are
            // stored tap by tap with the branches side by side, four wide, unused ones zero.
            std::fill (std::begin (taps), std::end (taps), 0.0f);

            for (int p = 0; p < factor; ++p)
            {
                double sum = 0.0;

                for (int k = 0; k < tapsPerPhase; ++k)
                    sum += prototype[(size_t) (p + k * factor)];

                double gain = 0.0;

                for (int k = 0; k < tapsPerPhase; ++k)
                {
                    taps[k * 4 + p] = (float) (prototype[(size_t) (p + k * factor)] / sum);
                    gain += std::abs (taps[k * 4 + p]);
                }

                // With room for the rounding of the float sums.
                largestGain = juce::jmax (largestGain, (float) (gain * 1.001));
            }

            for (int p = 0; p < 4; ++p)
                for (int k = 0; k < tapsPerPhase; ++k)
                    std::fill_n (spread + ((p * tapsPerPhase + k) * 4), 4, taps[k * 4 + p]);

            for (auto& h : history)
                h.assign (tapsPerPhase - 1, 0.0f);
        }

        /** Takes each channel's samples apart. */
        void add (const float* const* channels, int numFrames)
        {
            // In steps that keep the history and the sums in the cache.
            constexpr int step = 4096;

            for (int start = 0; start < numFrames; start += step)
                addStep (channels, start, juce::jmin (step, numFrames - start));
        }

        float getPeak() const noexcept        { return nonFinite ? nan() : juce::jmax (peak, samplePeak); }
        float getSamplePeak() const noexcept  { return nonFinite ? nan() : samplePeak; }

    private:
        void addStep (const float* const* channels, int first, int numFrames)
        {
            if (nonFinite)
                return;

            if (factor == 1)
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    const auto largestSample = absolutePeak (channels[c] + first, numFrames);
                    samplePeak = juce::jmax (samplePeak, largestSample);
                    nonFinite = nonFinite || ! std::isfinite (largestSample);
                }

                peak = samplePeak;
                return;
            }

            for (int c = 0; c < numChannels; ++c)
            {
                auto& h = history[(size_t) c];
                h.resize ((size_t) (tapsPerPhase - 1 + numFrames));
                float* const newest = h.data() + tapsPerPhase - 1;
                std::copy_n (channels[c] + first, numFrames, newest);

                for (int start = 0; start < numFrames; start += stretch)
                {
                    const int count = juce::jmin (stretch, numFrames - start);

                    // No point between these samples can exceed the largest of them times the
                    // branches' largest gain: a stretch that cannot beat the peak found so far
                    // is skipped, which is most of them once a loud passage has been met.
                    // The window reaches back into samples already seen, which are samples of
                    // the signal all the same, so its largest is also a sample peak.
                    const auto largestSample = absolutePeak (h.data() + start, count + tapsPerPhase - 1);
                    samplePeak = juce::jmax (samplePeak, largestSample);
                    nonFinite = nonFinite || ! std::isfinite (largestSample);

                    if (nonFinite || largestSample * largestGain <= peak)
                        continue;

                    peak = juce::jmax (peak, stretchPeak (newest + start, count));
                }

                h.erase (h.begin(), h.end() - (tapsPerPhase - 1));
            }
        }

        static constexpr int tapsPerPhase = 16, stretch = 32;
        static_assert (tapsPerPhase == 16, "widePeak sums sixteen taps");
        static constexpr double beta = 8.0;

        static double besselI0 (double x)
        {
            double sum = 1.0, term = 1.0;

            for (int k = 1; k < 64 && term > 1.0e-12 * sum; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }

            return sum;
        }

        /** The largest magnitude between the samples newest[0] to newest[count - 1] and the
            ones before each. */
        float stretchPeak (const float* newest, int count) const noexcept
        {
            float largest = 0.0f;
            int i = 0;

           #if QUORVANE_WIDE_TRUE_PEAK
            if (wide)
            {
                i = count - count % 8;
                largest = factor == 4 ? widePeak<4> (taps, newest, i) : widePeak<2> (taps, newest, i);
            }
           #endif

           #if JUCE_USE_SSE_INTRINSICS
            // Four neighbouring output samples of every branch at a time: each tap meets four
            // neighbouring input samples, loaded once for all branches, and the eight sums (the
            // even and the odd taps of each branch) are independent, so they overlap. Branches
            // beyond the factor have zero taps and change nothing.
            const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            auto largestFour = _mm_setzero_ps();

            for (; i + 4 <= count; i += 4)
            {
                __m128 even[4], odd[4];

                for (int p = 0; p < 4; ++p)
                    even[p] = odd[p] = _mm_setzero_ps();

                for (int k = 0; k < tapsPerPhase; k += 2)
                {
                    const auto samples = _mm_loadu_ps (newest + i - k);
                    const auto earlier = _mm_loadu_ps (newest + i - k - 1);

                    for (int p = 0; p < 4; ++p)
                    {
                        const float* branch = spread + p * tapsPerPhase * 4;
                        even[p] = _mm_add_ps (even[p], _mm_mul_ps (_mm_load_ps (branch + 4 * k), samples));
                        odd[p] = _mm_add_ps (odd[p], _mm_mul_ps (_mm_load_ps (branch + 4 * k + 4), earlier));
                    }
                }

                for (int p = 0; p < 4; ++p)
                    largestFour = _mm_max_ps (largestFour, _mm_and_ps (_mm_add_ps (even[p], odd[p]), magnitude));
            }

            alignas (16) float lanes[4];
            _mm_store_ps (lanes, largestFour);
            largest = juce::jmax (largest, juce::jmax (lanes[0], lanes[1]), juce::jmax (lanes[2], lanes[3]));
           #endif

            for (; i < count; ++i)
                for (int p = 0; p < factor; ++p)
                {
                    float total = 0.0f;

                    for (int k = 0; k < tapsPerPhase; ++k)
                        total += taps[4 * k + p] * newest[i - k];

                    largest = juce::jmax (largest, std::abs (total));
                }

            return largest;
        }

        static float nan() noexcept  { return std::numeric_limits<float>::quiet_NaN(); }

        /** The largest magnitude among the samples; NaN if one of them is NaN, which a minimum or
            a maximum would pass over. */
        static float absolutePeak (const float* samples, int numSamples)
        {
            float largest = 0.0f;
            int i = 0;

           #if JUCE_USE_SSE_INTRINSICS
            const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            auto largestFour = _mm_setzero_ps(), unordered = _mm_setzero_ps();

            for (; i + 4 <= numSamples; i += 4)
            {
                const auto values = _mm_loadu_ps (samples + i);
                largestFour = _mm_max_ps (largestFour, _mm_and_ps (values, magnitude));
                unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (values, values));
            }

            if (_mm_movemask_ps (unordered) != 0)
                return nan();

            alignas (16) float lanes[4];
            _mm_store_ps (lanes, largestFour);
            largest = juce::jmax (juce::jmax (lanes[0], lanes[1]), juce::jmax (lanes[2], lanes[3]));
           #endif

            for (; i < numSamples; ++i)
            {
                if (std::isnan (samples[i]))
                    return nan();

                largest = juce::jmax (largest, std::abs (samples[i]));
            }

            return largest;
        }

        const int numChannels, factor;
        alignas (16) float taps[tapsPerPhase * 4];
        alignas (16) float spread[4 * tapsPerPhase * 4];   // each tap four times, branch after branch
        std::vector<std::vector<float>> history;
        float peak = 0.0f, samplePeak = 0.0f, largestGain = 0.0f;
        bool wide = false, nonFinite = false;
    };

    double decibels (double gain)
    {
        if (std::isnan (gain))
            return gain;

        return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
    }
}

struct LoudnessMeter::State
{
    std::unique_ptr<KWeighting> weighting;
    std::unique_ptr<TruePeakFinder> truePeak;
    int numChannels = 0;
    std::vector<const float*> channelPointers;

    // The energy of each 100 ms of the K-weighted signal is summed as it passes; the 400 ms
    // gating blocks (overlapping by 75 %) and the 3 s windows behind the loudness range are
    // formed from those sums, as BS.1770 and EBU Tech 3342 define them, with no samples kept.
    bool measuresRange = false;
    int blockFrames = 0, framesIntoBlock = 0;
    bool nonFinite = false;   // a sample that was not a finite number reached a measured channel
    std::vector<double> recentBlocks;   // the last thirty 100 ms energies, oldest overwritten first
    size_t blocksSeen = 0;
    std::vector<double> gatingBlockEnergies, shortTermEnergies;

    // Pieces waiting for the measuring thread, copied channel after channel: the caller's
    // thread only copies. A few pieces may wait, so that a render runs on while the meter
    // catches up in the time it leaves free.
    struct Piece
    {
        std::vector<float> samples;
        int numFrames = 0;
    };

    // Two megabytes of samples, whatever the channel count.
    int maxQueuedFrames = 1 << 18;
    std::deque<Piece> queue;
    std::vector<std::vector<float>> spare;
    int queuedFrames = 0;
    bool quitting = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;

    ~State()
    {
        stop();
    }

    void stop()
    {
        if (! worker.joinable())
            return;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
        }

        changed.notify_all();
        worker.join();
    }

    void run()
    {
        // At the render's own priority: the queue is bounded, so a render that runs ahead waits
        // for its meter, and a meter at the lowest priority on a busy machine kept it waiting
        // far longer than measuring takes.
        for (;;)
        {
            Piece piece;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [this] { return ! queue.empty() || quitting; });

                if (queue.empty())
                    return;

                piece = std::move (queue.front());
                queue.pop_front();
            }

            for (int c = 0; c < numChannels; ++c)
                channelPointers[(size_t) c] = piece.samples.data() + (size_t) c * (size_t) piece.numFrames;

            measure (channelPointers.data(), piece.numFrames);

            {
                const std::lock_guard<std::mutex> lock (mutex);
                queuedFrames -= piece.numFrames;
                spare.push_back (std::move (piece.samples));
            }

            changed.notify_all();
        }
    }

    void endBlock()
    {
        framesIntoBlock = 0;
        const auto blockEnergy = weighting->takeEnergy() / (double) blockFrames;
        nonFinite = nonFinite || ! std::isfinite (blockEnergy);
        recentBlocks[blocksSeen++ % recentBlocks.size()] = blockEnergy;

        if (blocksSeen >= 4)
        {
            double sum = 0.0;

            for (size_t back = 1; back <= 4; ++back)
                sum += recentBlocks[(blocksSeen - back) % recentBlocks.size()];

            gatingBlockEnergies.push_back (sum / 4.0);
        }

        if (measuresRange && blocksSeen >= recentBlocks.size())
        {
            double sum = 0.0;

            for (auto energy : recentBlocks)
                sum += energy;

            shortTermEnergies.push_back (sum / (double) recentBlocks.size());
        }
    }

    /** The filter keeps a value that is not a finite number in its memory for good, so its memory
        tells of one met in the frames after the last whole 100 ms too. */
    bool metNonFinite() const noexcept
    {
        return nonFinite || ! weighting->hasFiniteMemory();
    }

    double integratedLoudness() const
    {
        // Gating would pass over the blocks such a sample has spoilt and give a figure of the
        // rest as if it were the whole.
        if (metNonFinite())
            return std::numeric_limits<double>::quiet_NaN();

        // Gated at -70 LUFS, then 10 LU below the mean of what passed.
        const auto absoluteGate = energyOf (-70.0);
        const auto [sum, count] = gatedSum (gatingBlockEnergies, absoluteGate);

        if (count == 0)
            return -std::numeric_limits<double>::infinity();

        const auto relativeGate = juce::jmax (absoluteGate, sum / (double) count * 0.1);
        const auto [gatedTotal, gatedCount] = gatedSum (gatingBlockEnergies, relativeGate);

        if (gatedCount == 0)
            return -std::numeric_limits<double>::infinity();

        return 10.0 * std::log10 (gatedTotal / (double) gatedCount) - 0.691;
    }

    double loudnessRange() const
    {
        if (metNonFinite())
            return std::numeric_limits<double>::quiet_NaN();

        // Gated at -70 LUFS, then 20 LU below the mean of what passed; the range runs from the
        // 10th to the 95th percentile of what remains.
        const auto absoluteGate = energyOf (-70.0);
        const auto [sum, count] = gatedSum (shortTermEnergies, absoluteGate);

        if (count == 0)
            return 0.0;

        const auto relativeGate = sum / (double) count * std::pow (10.0, -20.0 / 10.0);
        std::vector<double> kept;

        for (auto energy : shortTermEnergies)
            if (energy >= absoluteGate && energy >= relativeGate)
                kept.push_back (energy);

        // The value below which the given share of them lies, counted as other meters count it.
        std::sort (kept.begin(), kept.end());
        const auto at = [&kept] (double fraction)
        {
            const auto rank = (size_t) std::floor (fraction * (double) kept.size() + 0.5);
            return kept[juce::jlimit ((size_t) 0, kept.size() - 1, rank > 0 ? rank - 1 : 0)];
        };
        return 10.0 * std::log10 (at (0.95) / at (0.10));
    }

    static std::pair<double, size_t> gatedSum (const std::vector<double>& energies, double gate)
    {
        double sum = 0.0;
        size_t count = 0;

        for (auto energy : energies)
            if (energy >= gate)
            {
                sum += energy;
                ++count;
            }

        return { sum, count };
    }

    static double energyOf (double loudness)
    {
        return std::isfinite (loudness) ? std::pow (10.0, (loudness + 0.691) / 10.0) : 0.0;
    }

    void measure (const float* const* channels, int numFrames)
    {
        for (int start = 0; start < numFrames;)
        {
            const auto count = juce::jmin (numFrames - start, blockFrames - framesIntoBlock);
            weighting->process (channels, start, count);
            start += count;

            if ((framesIntoBlock += count) == blockFrames)
                endBlock();
        }

        if (truePeak != nullptr)
            truePeak->add (channels, numFrames);
    }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, Scope scope)
    : state (std::make_unique<State>())
{
    state->numChannels = numChannels;
    state->channelPointers.resize ((size_t) juce::jmax (0, numChannels));
    state->maxQueuedFrames = (1 << 19) / juce::jmax (1, numChannels);
    const auto rate = std::lround (sampleRate);

    // The channel counts and rates that libebur128 takes, against which these figures are held.
    if (numChannels > 0 && numChannels <= 64 && rate >= 16 && rate <= 2822400)
        state->weighting = std::make_unique<KWeighting> (numChannels, (double) rate);

    // The frames libebur128 measures as 100 ms, rounded to the nearest as it rounds them (1103
    // at 11025 Hz), so that the steps tile the signal as its do.
    state->blockFrames = (int) juce::jmax (1L, (rate + 5) / 10);
    state->recentBlocks.assign (30, 0.0);
    state->measuresRange = scope == Scope::everything;

    if (scope == Scope::everything && state->weighting != nullptr)
        state->truePeak = std::make_unique<TruePeakFinder> (numChannels, sampleRate);

    if (state->weighting != nullptr)
    {
        try
        {
            state->worker = std::thread ([s = state.get()] { s->run(); });
        }
        catch (const std::system_error&)
        {
            // Without a thread of its own the meter measures on the caller's.
        }
    }
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::isValid() const noexcept
{
    return state->weighting != nullptr;
}

void LoudnessMeter::add (const float* const* channels, int numFrames)
{
    if (state->weighting == nullptr || numFrames <= 0)
        return;

    if (! state->worker.joinable())
    {
        state->measure (channels, numFrames);
        return;
    }

    State::Piece piece;
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        state->changed.wait (lock, [this, numFrames]
        {
            return state->queuedFrames == 0 || state->queuedFrames + numFrames <= state->maxQueuedFrames;
        });

        if (! state->spare.empty())
        {
            piece.samples = std::move (state->spare.back());
            state->spare.pop_back();
        }
    }

    piece.samples.resize ((size_t) state->numChannels * (size_t) numFrames);

    for (int c = 0; c < state->numChannels; ++c)
        std::copy_n (channels[c], numFrames, piece.samples.data() + (size_t) c * (size_t) numFrames);

    piece.numFrames = numFrames;

    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->queuedFrames += numFrames;
        state->queue.push_back (std::move (piece));
    }

    state->changed.notify_all();
}

void LoudnessMeter::finish()
{
    state->stop();
}

double LoudnessMeter::getIntegratedLoudness() const
{
    return state->weighting != nullptr ? state->integratedLoudness() : -std::numeric_limits<double>::infinity();
}

double LoudnessMeter::getLoudnessRange() const
{
    return state->weighting != nullptr ? state->loudnessRange() : 0.0;
}

double LoudnessMeter::getSamplePeak() const
{
    return state->truePeak != nullptr ? decibels (state->truePeak->getSamplePeak())
                                      : -std::numeric_limits<double>::infinity();
}

double LoudnessMeter::getTruePeak() const
{
    return state->truePeak != nullptr ? decibels (state->truePeak->getPeak())
                                      : -std::numeric_limits<double>::infinity();
}

void LoudnessMeter::setWideSumsAllowed (bool allowed) noexcept
{
    wideSumsAllowed.store (allowed, std::memory_order_relaxed);
}

bool LoudnessMeter::processorHasWideSums() noexcept
{
   #if QUORVANE_WIDE_TRUE_PEAK
    return hasAvx2();
   #else
    return false;
   #endif
}

//==============================================================================
MeteredReader::MeteredReader (juce::AudioFormatReader& sourceToUse, LoudnessMeter& meterToUse)
    : juce::AudioFormatReader (nullptr, sourceToUse.getFormatName()),
      source (sourceToUse),
      meter (meterToUse),
      pointers (sourceToUse.numChannels)
{
    sampleRate = source.sampleRate;
    bitsPerSample = source.bitsPerSample;
    lengthInSamples = source.lengthInSamples;
    numChannels = source.numChannels;
    // Handed over as floats, converted by the source's own read exactly as the export would.
    usesFloatingPointData = true;
    metadataValues = source.metadataValues;
}

bool MeteredReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    bool allChannels = numDestChannels == (int) numChannels;

    for (int c = 0; c < numDestChannels; ++c)
    {
        pointers[(size_t) c] = destChannels[c] != nullptr ? reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer
                                                          : nullptr;
        allChannels = allChannels && pointers[(size_t) c] != nullptr;
    }

    if (! source.read (pointers.data(), numDestChannels, startSampleInFile, numSamples))
        return false;

    if (! allChannels || startSampleInFile != nextFrame)
    {
        inOrder = false;
        return true;
    }

    meter.add (pointers.data(), numSamples);
    nextFrame += numSamples;
    return true;
}

} // namespace quorvane
