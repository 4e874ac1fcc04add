#pragma once

#include <array>
#include <vector>

#include "engine/dsp/studio/StudioLayout.h"

namespace quorvane::studio
{

/** ROOM COUPLING: a short, diffuse room (early reflections, decorrelated between the channels) that
    seats dry separated stems in one space; the amount is its level.

    The room is added to the dry signal, which passes untouched: a pre-delay of 5 ms, early
    reflections (different in each channel, each channel also hearing the other), and a short
    dense tail from an eight-line feedback delay network (RT60 about 0.4 s, shorter in the highs).
    What enters the room is high-passed at 150 Hz and low-passed at 7 kHz, so the lows stay dry and
    the room never turns bright. At an amount of 1 the room sits 12 dB below the dry signal for
    pink-like material; its level goes with the amount squared (0.5 is 24 dB below the dry). The two channels' rooms are uncorrelated, even
    for a mono source. It acts on the first two channels; any others pass as they are.

    No latency, no modulation, nothing random: the output depends only on the input and amounts
    since the last reset. Nothing in the room decays into denormal numbers: what falls below
    1e-20 is set to 0.

    prepare may allocate (it also measures the room's level once); reset and process never do. At
    an amount of 0 for a whole hop the hop comes out as it went in, bit for bit, and the room
    stops but for what enters it; when the amount returns, the reflections start from the music
    as it was and the tail from silence.
*/
class RoomCoupler final
{
public:
    void prepare (const StudioLayout& layout, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept;
    void process (const Hop& hop) noexcept;

    static constexpr int numLines = 8;

private:
    struct Tap { int delay; float gain; bool otherChannel; };

    /** Runs one hop of the first roomChannels channels of input into the room and writes what
        the early reflections and the tail give for each channel. */
    void runRoom (const float* const* input, int roomChannels) noexcept;

    /** Only the input's conditioning into the history, and the history's turn by a hop. */
    void condition (const float* const* input, int roomChannels) noexcept;
    void turnHistory (int roomChannels) noexcept;

    void clearTail() noexcept;
    void clear() noexcept;

    int hopSize = 0;
    int roomChannels = 0;           // 1 or 2
    int preDelay = 0;

    // What enters the room, conditioned (two high-pass poles, one low-pass pole), with its history.
    std::array<std::vector<float>, 2> conditioned;
    int historyLength = 0;
    std::array<std::array<float, 3>, 2> filterState {};
    float highPassCoefficient = 0.0f, lowPassCoefficient = 0.0f;

    std::array<std::vector<Tap>, 2> reflections;

    // The tail: one ring per line, exactly as long as its delay, read and written a hop at a time
    // (every delay is longer than a hop).
    std::array<std::vector<float>, numLines> lines;
    std::array<int, numLines> linePosition {};
    std::array<float, numLines> lineGain {}, dampingState {};
    float dampingCoefficient = 0.0f;
    int sinceOpened = 0, fadeInLength = 1;   // samples since the tail started from silence
    std::vector<float> lineBlock;   // numLines x hopSize

    std::array<std::vector<float>, 2> early, tail;
    float earlyGain = 1.0f, tailGain = 1.0f;
    bool running = false;
};

} // namespace quorvane::studio
