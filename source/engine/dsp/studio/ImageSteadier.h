#pragma once

#include <array>
#include <vector>

#include "engine/dsp/studio/SpectralProcessor.h"

namespace quorvane::studio
{

/** STEREO DRIFT: evens out slow, random changes of the level difference between the first two
    channels, while deliberate panning and width stay; the amount is how much.

    What tells a wander from the music: a mix is made of sources that each sit at their own place,
    so in any frequency region the level differences of the bins (left over right, in dB) gather at
    a few steady positions, while a wander moves all of them together, and smoothly. The stage
    learns, in 16 regions from 50 Hz to 16 kHz, where the bins' level differences lie in the
    steadied image (in quarter-dB cells, with two memories blended: about a second for the notes
    sounding now, about ten seconds for the sources of the piece; every place heard often enough
    counting as known as the most heard one, so the bins of a part that goes on alone are not
    pulled over to where most was heard), and finds, frame by frame, how
    well each common shift lays the bins now heard over what it learnt (bins from the same
    source agreeing, each bin's vote growing slowly with its level, the evidence of the last 30 ms
    together). A hidden-Markov tracker over the shifts, a random walk of about 0.15 dB a frame,
    keeps the estimate as smooth as a wander is and holds it through silence; it follows the
    image up to 8 dB either side of where it was first heard, and keeps no hypothesis more than
    3 dB from its likeliest, so it moves only as a wander can and never jumps to another way of
    laying the bins over what it learnt. The estimate, less its mean over
    the last two minutes (so the image stays pinned where it was first heard and cannot creep),
    is taken out, scaled by the amount, by one pair of gains for all bins, equal and opposite in
    dB so the mid keeps its level.

    A source that moves alone moves its own bins, and pulls the estimate only as far as it
    outweighs the rest; a move of the whole mix at once cannot be told from a wander. Where new
    sources enter at places not heard before (a fill, a new section), or where one stereo
    instrument plays alone and each note sits somewhere else, the estimate can be pulled for a
    moment.

    prepare may allocate; reset and processFrame never do. At an amount of 0 it leaves the bins
    exactly as they are, while it goes on following the music. A single channel is left alone.
*/
class ImageSteadier final : public SpectralStage
{
public:
    void prepare (const StudioLayout& layout, int numChannels) override;
    void reset() noexcept override;
    void processFrame (SpectralFrame& frame) noexcept override;

    /** The wander it measured on the last frame and takes out at an amount of 1, in dB (left over right). */
    float getSharedWander() const noexcept { return correction; }

    static constexpr int numRegions = 16;
    static constexpr int numCells = 192;        // level differences from -24 to +24 dB
    static constexpr int span = 32;             // shifts from -8 to +8 dB, in cells
    static constexpr int numShifts = 2 * span + 1;

private:
    struct Group { int start = 0, end = 0, region = 0; };
    struct Entry { int region = 0, cell = 0; float fraction = 0.0f, weight = 0.0f; };

    StudioLayout layout;
    std::vector<Group> groups;                  // bins summed together, wider up the spectrum
    std::vector<Entry> entries;                 // this frame's bins with signal
    std::vector<float> powerL, powerR, positions, votes;   // per group, this frame

    // What was learnt, in the steadied image: per region, level differences by cell, each
    // kept as a sum growing by 1 / decay a frame (so nothing decays cell by cell).
    std::vector<float> longHistogram, shortHistogram;      // numRegions * numCells
    double longScale = 1.0, shortScale = 1.0;
    double longDecay = 1.0, shortDecay = 1.0;

    // Per region, the log of the learnt distribution, padded by span cells either side and
    // stored backwards, so that one shift after another reads one cell after another.
    std::vector<float> logTables;               // numRegions * tableSize
    std::array<bool, numRegions> regionLearnt {};
    int nextRegionToRefresh = 0;
    std::vector<float> scratchA, scratchB;

    std::array<double, numShifts> likelihoodNow {}, posterior {}, predicted {};
    double massNow = 0.0;
    double nowDecay = 0.0;
    std::array<double, 7> walk {};              // the random walk's step, -3 .. +3 cells

    double offset = 0.0, offsetDecay = 1.0;     // the estimate's mean over minutes
    float correction = 0.0f;

    static constexpr int tableSize = numCells + 2 * span;

    void learn (double shiftCells) noexcept;
    void refreshTable (int region) noexcept;
};

} // namespace quorvane::studio
