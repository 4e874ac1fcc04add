#include "engine/dsp/studio/SpectralProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fftw3.h>

namespace quorvane::studio
{

namespace
{
    // FFTW's planner is not thread-safe (only executing a plan is), and exports prepare engines
    // on several threads at once.
    std::mutex& plannerLock()
    {
        static std::mutex lock;
        return lock;
    }
}

struct SpectralProcessor::Plans
{
    fftwf_plan forward = nullptr, inverse = nullptr;
};

SpectralProcessor::SpectralProcessor() = default;

SpectralProcessor::~SpectralProcessor()
{
    freeBuffers();
}

void SpectralProcessor::freeBuffers() noexcept
{
    if (plans != nullptr)
    {
        const std::lock_guard<std::mutex> guard (plannerLock());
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
    const std::lock_guard<std::mutex> guard (plannerLock());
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

    framesSinceActive = anyActive ? 0 : std::min (framesSinceActive + 1, 1 << 30);

    for (int c = 0; c < used; ++c)
    {
        // The history holds the frame and, before it, what the stages still hold back; its oldest
        // hop is what leaves on the bit-exact path.
        auto* h = history[(size_t) c];
        const auto length = n + stagesDelay;
        std::memmove (h, h + hop, sizeof (float) * (size_t) (length - hop));
        std::memcpy (h + length - hop, channels[c], sizeof (float) * (size_t) hop);

        const auto* newest = h + stagesDelay;
        for (int i = 0; i < n; ++i)
            scratch[i] = newest[i] * window[(size_t) i];

        fftwf_execute_dft_r2c (plans->forward, scratch, static_cast<fftwf_complex*> (spectra[(size_t) c]));
    }

    SpectralFrame frame;
    frame.bins = binPointers.data();
    frame.numChannels = used;
    frame.numBins = layout.numBins;
    frame.frameGain = (float) (3.14159265358979323846 / n);
    frame.index = frameIndex++;

    for (int s = 0; s < numStages; ++s)
    {
        frame.amount = amounts[s];
        stages[s]->processFrame (frame);
    }

    // The frames that make up the hop about to leave: this one and the three before it.
    const bool hopIsDry = framesSinceActive >= n / hop;
    const auto scale = 0.5f / (float) n;

    for (int c = 0; c < used; ++c)
    {
        auto* o = overlap[(size_t) c];
        fftwf_execute_dft_c2r (plans->inverse, static_cast<fftwf_complex*> (spectra[(size_t) c]), scratch);

        for (int i = 0; i < n; ++i)
            o[i] += scratch[i] * window[(size_t) i] * scale;

        if (hopIsDry)
            std::memcpy (channels[c], history[(size_t) c], sizeof (float) * (size_t) hop);
        else
            std::memcpy (channels[c], o, sizeof (float) * (size_t) hop);

        std::memmove (o, o + hop, sizeof (float) * (size_t) (n - hop));
        std::fill (o + n - hop, o + n, 0.0f);
    }
}

} // namespace quorvane::studio
