#pragma once

#include <vector>

#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** A stage that works on the short-time spectrum, one frame at a time.

    processFrame is called for every frame, whatever the amount, so that a stage can follow the
    music (a cut-off, a noise floor) before it is asked to act. At an amount of 0 it must leave the
    bins exactly as they are. prepare may allocate; reset and processFrame never do.
*/
class SpectralStage
{
public:
    virtual ~SpectralStage() = default;

    virtual void prepare (const StudioLayout& layout, int numChannels) = 0;
    virtual void reset() noexcept = 0;
    virtual void processFrame (SpectralFrame& frame) noexcept = 0;
};

/** The short-time Fourier transform the spectral stages share: square-root Hann windows of
    fftSize samples at a hop of fftSize / 4, analysis and resynthesis by overlap-add.

    Each call takes the next hopSize samples of every channel and gives back, in place, the hop
    that the frames have completed: the input delayed by getLatencySamples(), with what the stages
    changed. When every stage's amount was 0 for all the frames that make up a hop, that hop is the
    delayed input bit for bit, not its resynthesis.

    A stage may hand each frame back some whole hops later than it took it in (to see what follows
    an onset before it changes the frames leading up to it); prepare is told the stages' total
    delay, which the latency and the bit-exact path then include.

    The FFT plans are made in prepare (FFTW, single precision, FFTW_ESTIMATE, so the same plan
    every run); processHop allocates nothing and takes no lock.
*/
class SpectralProcessor final
{
public:
    SpectralProcessor();
    ~SpectralProcessor();

    SpectralProcessor (const SpectralProcessor&) = delete;
    SpectralProcessor& operator= (const SpectralProcessor&) = delete;

    /** Allocates and plans the transforms; safe to call from several threads at once.
        stagesDelay: the samples (whole hops) by which the stages together hold the frames back. */
    void prepare (const StudioLayout& layout, int numChannels, int stagesDelay = 0);

    /** Forgets all audio: as after prepare. */
    void reset() noexcept;

    int getLatencySamples() const noexcept { return layout.fftSize - layout.hopSize + stagesDelay; }

    const StudioLayout& getLayout() const noexcept { return layout; }

    /** channels: numChannels (at most the prepared count) pointers to hopSize samples.
        stages and amounts: numStages stages, run in that order on each frame, with their amounts. */
    void processHop (float* const* channels, int numChannels,
                     SpectralStage* const* stages, const float* amounts, int numStages) noexcept;

private:
    struct Plans;

    StudioLayout layout;
    int numChannels = 0;
    int stagesDelay = 0;

    Plans* plans = nullptr;
    std::vector<float> window;              // sqrt Hann, fftSize
    std::vector<float*> history, overlap;    // per channel, rings of fftSize + stagesDelay and fftSize (FFTW-aligned)
    int historyStart = 0;                    // where the next hop of input goes in the history
    int overlapStart = 0;                    // where the next hop of output starts in the overlap
    std::vector<void*> spectra;              // per channel, numBins complex values
    std::vector<std::complex<float>*> binPointers;
    float* scratch = nullptr;                // fftSize, the frame being transformed

    int framesSinceActive = 1 << 30;         // frames since one had a non-zero amount
    std::int64_t frameIndex = 0;

    void freeBuffers() noexcept;
};

} // namespace quorvane::studio
