/*
 * Cuts each channel into overlapping windowed frames, hands their spectra to a list of stages and
 * adds the frames, transformed back, into output hops. prepare allocates the buffers and makes one
 * pair of plans that all channels share. processHop then expects the audio hop by hop in order,
 * because the history and overlap rings and the frame counters carry over between calls. Two paths
 * to the output run side by side, the resynthesis and the plain history, and the recent amounts
 * decide which of them leaves.
 */
#include "engine/dsp/studio/SpectralProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fftw3.h>

#include "engine/dsp/FftwPlanning.h"

namespace quorvane::studio
{

struct SpectralProcessor::Plans
{
    fftwf_plan forward = nullptr, inverse = nullptr;
};

SpectralProcessor::SpectralProcessor() = default;

SpectralProcessor::~SpectralProcessor()
{
    freeBuffers();
}

// Leaves null pointers and empty vectors behind, so that a second prepare and the destructor can
// both call it without freeing anything twice.
void SpectralProcessor::freeBuffers() noexcept
{
    if (plans != nullptr)
    {
        // FFTW lets transforms run concurrently, but making and destroying plans must be
        // serialised across the whole process.
        const std::lock_guard<std::mutex> guard (quorvane::fftwPlannerLock());
        if (plans->forward != nullptr) fftwf_destroy_plan (plans->forward);
        if (plans->inverse != nullptr) fftwf_destroy_plan (plans->inverse);
        delete plans;
        plans = nullptr;
    }

    for (auto* p : history) fftwf_free (p);
    for (auto* p : overlap) fftwf_free (p);
    for (auto* p : spectra) fftwf_free (p);
    fftwf_free (scratch);
    history.clear();
    overlap.clear();
    spectra.clear();
    binPointers.clear();
    scratch = nullptr;
}

void SpectralProcessor::prepare (const StudioLayout& newLayout, int newNumChannels, int newStagesDelay)
{
    freeBuffers();
    layout = newLayout;
    numChannels = std::max (1, newNumChannels);
    // Rounded down to whole hops (700 becomes 512 at a hop of 512). With a frame that is itself
    // whole hops, the history's length is then a multiple of the hop, so copying one hop in or out
    // never wraps.
    stagesDelay = std::max (0, newStagesDelay) / layout.hopSize * layout.hopSize;

    const auto n = layout.fftSize;
    window.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) std::sin (3.14159265358979323846 * i / n);

    // Every array comes from fftwf_malloc, so all share the alignment the plans were made for.
    auto newFloats = [] (int count) { auto* p = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) count)); std::fill (p, p + count, 0.0f); return p; };

    for (int c = 0; c < numChannels; ++c)
    {
        history.push_back (newFloats (n + stagesDelay));
        overlap.push_back (newFloats (n));
        auto* spectrum = fftwf_malloc (sizeof (fftwf_complex) * (size_t) layout.numBins);
        std::memset (spectrum, 0, sizeof (fftwf_complex) * (size_t) layout.numBins);
        spectra.push_back (spectrum);
        binPointers.push_back (reinterpret_cast<std::complex<float>*> (spectrum));
    }

    scratch = newFloats (n);

    plans = new Plans();
    // Taken only now because freeBuffers locks the same mutex, which a thread may not lock twice.
    const std::lock_guard<std::mutex> guard (quorvane::fftwPlannerLock());
    auto* spectrum = static_cast<fftwf_complex*> (spectra.front());
    plans->forward = fftwf_plan_dft_r2c_1d (n, scratch, spectrum, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d (n, spectrum, scratch, FFTW_ESTIMATE);
    reset();
}

void SpectralProcessor::reset() noexcept
{
    for (auto* p : history) std::fill (p, p + layout.fftSize + stagesDelay, 0.0f);
    for (auto* p : overlap) std::fill (p, p + layout.fftSize, 0.0f);
    framesSinceActive = 1 << 30;
    frameIndex = 0;
    historyStart = 0;
    overlapStart = 0;
}

void SpectralProcessor::processHop (float* const* channels, int channelsInHop,
                                    SpectralStage* const* stages, const float* amounts, int numStages) noexcept
{
    const auto n = layout.fftSize;
    const auto hop = layout.hopSize;
    const auto used = std::min (channelsInHop, numChannels);

    bool anyActive = false;
    for (int s = 0; s < numStages; ++s)
        anyActive = anyActive || amounts[s] != 0.0f;

    // The cap keeps the counter from overflowing in a long stretch with every amount at 0.
    framesSinceActive = anyActive ? 0 : std::min (framesSinceActive + 1, 1 << 30);

    // The history and the overlap are rings, turned a hop at a time. The history holds the frame
    // and, before it, what the stages still hold back: its oldest hop is the one leaving on the
    // bit-exact path, and the frame starts stagesDelay later.
    const auto historyLength = n + stagesDelay;
    // With n = 2048, a hop of 512, stagesDelay = 512 and historyStart = 0, the ring holds 2560
    // samples: oldest is 512, the frame starts at 1024, its first 1536 samples run to the ring's
    // end and the last 512 are the hop just written at 0.
    const auto oldest = (historyStart + hop) % historyLength;
    const auto frameStart = (oldest + stagesDelay) % historyLength;
    const auto tailLength = std::min (n, historyLength - frameStart);

    for (int c = 0; c < used; ++c)
    {
        auto* h = history[(size_t) c];
        std::memcpy (h + historyStart, channels[c], sizeof (float) * (size_t) hop);

        const auto* w = window.data();
        for (int i = 0; i < tailLength; ++i)
            scratch[i] = h[frameStart + i] * w[i];
        for (int i = tailLength; i < n; ++i)
            scratch[i] = h[i - tailLength] * w[i];

        fftwf_execute_dft_r2c (plans->forward, scratch, static_cast<fftwf_complex*> (spectra[(size_t) c]));
    }

    SpectralFrame frame;
    frame.bins = binPointers.data();
    frame.numChannels = used;
    frame.numBins = layout.numBins;
    // The window sums to about 2n / pi and a real sine puts half of that in its bin, so a bin's
    // magnitude times pi / n is about the sine's amplitude.
    frame.frameGain = (float) (3.14159265358979323846 / n);
    frame.index = frameIndex++;

    for (int s = 0; s < numStages; ++s)
    {
        frame.amount = amounts[s];
        stages[s]->processFrame (frame);
    }

    // The frames that make up the hop about to leave: this one and the three before it.
    const bool hopIsDry = framesSinceActive >= n / hop;
    // FFTW's round trip multiplies by n, and the window, applied twice, sums to 2 over four frames
    // a quarter apart; this undoes both.
    const auto scale = 0.5f / (float) n;

    const auto overlapTail = n - overlapStart;

    for (int c = 0; c < used; ++c)
    {
        auto* o = overlap[(size_t) c];
        // A c2r transform may overwrite its input, so the bins do not outlast this call; a stage
        // that needs them later has to keep its own copy.
        fftwf_execute_dft_c2r (plans->inverse, static_cast<fftwf_complex*> (spectra[(size_t) c]), scratch);

        const auto* w = window.data();
        for (int i = 0; i < overlapTail; ++i)
            o[overlapStart + i] += scratch[i] * w[i] * scale;
        for (int i = overlapTail; i < n; ++i)
            o[i - overlapTail] += scratch[i] * w[i] * scale;

        // After the last active frame (count 0) the counts 1 to 3 still take the resynthesis, and
        // 4 is the first dry one. The overlap is kept up on dry hops too, so it is complete when
        // an amount returns.
        if (hopIsDry)
            std::memcpy (channels[c], history[(size_t) c] + oldest, sizeof (float) * (size_t) hop);
        else
            std::memcpy (channels[c], o + overlapStart, sizeof (float) * (size_t) hop);

        // Once overlapStart moves on, this stretch takes the last quarter of the next frame, which
        // is added to it and so must find zeros.
        std::fill (o + overlapStart, o + overlapStart + hop, 0.0f);
    }

    historyStart = oldest;
    overlapStart = (overlapStart + hop) % n;
}

} // namespace quorvane::studio
