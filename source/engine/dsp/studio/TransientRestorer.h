#pragma once

#include <array>
#include <complex>
#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** TRANSIENT RESTORE: brings back the attacks that separation masks smear, without pre-echo; the
    amount is how much.

    A separation mask smoothed over time spreads each note's energy over the frames around its
    onset: the frames before it fill with a faint copy (pre-echo), the attack comes out a few dB low
    and the decay a little long, while the phases and the onset times stay. This stage works on the
    trajectory of each of 40 bands' levels over the frames: from the levels of the 16 frames before
    and the lookAheadFrames after a frame, of the neighbouring bands and of the spectral flux, a
    small fixed regression (fitted offline on ground-truth stems smeared by masks of several sizes)
    gives each band of that frame a gain. How long the smearing is the stage reads from the music
    itself, causally: how many frames the clear onsets it has heard over the last dozen seconds
    took to climb from 20 dB to 3 dB under their peaks (the quickest quarter of them, since
    instruments' own attacks may be slow), drawn toward a prior until a few dozen were heard; that
    reading is one more input of the regression, so the same trajectory is taken for a smeared
    attack when the music's onsets are smeared and left more alone when they are sharp. The gain
    lowers the energy that leaked ahead of an onset, raises the attack toward the level the
    smearing spread out and shortens the smeared decay. A
    band whose level has held within 1 dB over those frames (a steady tone) and one lost in the
    window's leakage 50 to 60 dB under the frame's loudest are left as they are. The gains run
    linearly from band centre to band centre. The amount scales the gains in dB; at an amount of 0
    no bin is touched.

    To see an onset before the frames that lead up to it, the stage holds its output back by
    lookAheadFrames frames: every frame it takes in is given back, changed, lookAheadFrames frames
    later (unchanged at amount 0), so the engine's latency grows by getLatencySamples(), at any
    amount. Channels are restored independently.

    prepare may allocate; reset and processFrame never do.
*/
class TransientRestorer final : public SpectralStage
{
public:
    static constexpr int lookAheadFrames = 2;
    static constexpr int numBands = 40;

    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

    /** What the onsets heard so far show of the smearing on a channel: the length, in frames, of
        the quickest quarter of the clear onsets' rises (about 1 unsmeared, 2 to 5 smeared). */
    float getRiseEstimate (int channel) const noexcept { return channels[(size_t) channel].riseEstimate; }

    /** How far the stage holds the frames back, in samples: lookAheadFrames hops. */
    int getLatencySamples() const noexcept { return lookAheadFrames * hopSize; }

    static constexpr int historyFrames = 16;                                 // levels looked back on
    static constexpr int fluxBack = 8;                                       // flux values looked back on
    static constexpr int riseBack = 24;                                      // frames an onset's rise is looked for in
    static constexpr int riseBins = 96;                                      // rise lengths, a quarter of a frame a bin
    static constexpr int levelFrames = riseBack + lookAheadFrames + 1;       // the ring of band levels
    static constexpr int fluxFrames = fluxBack + lookAheadFrames + 1;
    static constexpr int numLocalInputs = historyFrames + lookAheadFrames + 2 + 4 + 3;
    static constexpr int numFrameInputs = fluxFrames + 1;
    static constexpr int numHidden = 32;

private:
    struct Channel
    {
        std::array<std::array<float, numBands>, levelFrames> levels {};   // ln of band energies, ring
        std::array<float, fluxFrames> flux {};                            // ring, same index as levels
        std::array<float, riseBins> rises {};                             // how fast clear onsets rose, fading
        float riseEstimate = 0.0f, riseConfidence = 0.0f;                 // what the rises show of the smearing
        std::vector<std::complex<float>> delayed;                         // (lookAheadFrames + 1) frames of bins
    };

    void computeLevels (const std::complex<float>* bins, float frameGain, float* levels) const noexcept;
    void bandGains (const Channel& channel, float amount, float* gains) const noexcept;
    void followRises (Channel& channel) const noexcept;

    int hopSize = 256;
    int numBins = 513;
    int bandsUsed = numBands;          // bands that fit below the layout's Nyquist
    std::array<int, numBands + 1> bandStart {};
    std::vector<int> binBand;          // per bin: the band whose centre is at or below it ...
    std::vector<float> binWeight;      // ... and the share of the next band's gain
    std::vector<Channel> channels;
    long long framesSeen = 0;          // frames taken in since reset, for the rings' positions
};

} // namespace quorvane::studio
