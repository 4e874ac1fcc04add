#include "engine/dsp/studio/RoomCoupler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE__)
 #include <xmmintrin.h>
#endif

namespace quorvane::studio
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    constexpr double preDelayMs = 5.0;
    constexpr double fadeInMs = 30.0;
    constexpr double rt60Seconds = 0.45;
    constexpr double highPassHz = 150.0, lowPassHz = 7000.0, dampingHz = 9000.0;

    // Mutually prime-ish lengths between 19 and 39 ms: a small room's dense tail.
    constexpr double lineMs[RoomCoupler::numLines] = { 19.1, 21.7, 24.3, 27.1, 29.9, 32.3, 35.7, 38.9 };

    // Which channel feeds each line, and with which sign; and the two channels' read-outs, two
    // orthogonal sign patterns, so that the channels' tails are uncorrelated.
    constexpr int lineSource[RoomCoupler::numLines] = { 0, 0, 0, 0, 1, 1, 1, 1 };
    constexpr float lineInjection[RoomCoupler::numLines] = { 1, -1, 1, -1, 1, -1, 1, -1 };
    constexpr float lineReadOut[2][RoomCoupler::numLines] = { { 1, 1, 1, 1, -1, -1, -1, -1 },
                                                              { 1, -1, 1, -1, 1, -1, 1, -1 } };

    // Early reflections after the pre-delay, in ms, each channel's own and a few from the other.
    struct Reflection { double ms; float gain; bool otherChannel; };
    constexpr Reflection reflectionsOf[2][9] = {
        { { 1.3, 0.80f, false }, { 4.7, -0.62f, false }, { 7.9, 0.51f, false }, { 11.3, -0.42f, false },
          { 16.1, 0.33f, false }, { 21.7, -0.26f, false }, { 3.1, 0.45f, true }, { 9.7, -0.35f, true }, { 18.3, 0.22f, true } },
        { { 2.1, 0.78f, false }, { 5.9, 0.58f, false }, { 9.1, -0.50f, false }, { 13.7, -0.40f, false },
          { 17.3, 0.31f, false }, { 23.9, 0.25f, false }, { 3.7, -0.45f, true }, { 10.9, 0.35f, true }, { 15.7, -0.22f, true } } };

    constexpr double wetBelowDryDb = 12.0;
    constexpr double earlyShare = 0.5;     // of the room's energy, the rest in the tail

    constexpr float tiny = 1.0e-20f;

    inline float flushed (float x) noexcept { return std::abs (x) < tiny ? 0.0f : x; }

    /** Within the room's recursions subnormal numbers become 0 (the export may run without the
        host's flush-to-zero); set for the scope, whatever the caller's mode. */
    struct FlushDenormals
    {
#if defined (__SSE__)
        FlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); }
        ~FlushDenormals() { _mm_setcsr (saved); }
        unsigned int saved;
#endif
    };

    // Copies count samples of a ring starting at position, wrapping at its end, and back.
    void readRing (const std::vector<float>& ring, int position, int count, float* out) noexcept
    {
        const auto first = std::min (count, (int) ring.size() - position);
        std::memcpy (out, ring.data() + position, sizeof (float) * (size_t) first);
        std::memcpy (out + first, ring.data(), sizeof (float) * (size_t) (count - first));
    }

    void writeRing (std::vector<float>& ring, int position, int count, const float* in) noexcept
    {
        const auto first = std::min (count, (int) ring.size() - position);
        std::memcpy (ring.data() + position, in, sizeof (float) * (size_t) first);
        std::memcpy (ring.data(), in + first, sizeof (float) * (size_t) (count - first));
    }
}

void RoomCoupler::prepare (const StudioLayout& layout, int numChannels)
{
    const auto rate = layout.sampleRate;
    hopSize = layout.hopSize;
    roomChannels = std::clamp (numChannels, 1, 2);

    auto samples = [rate] (double ms) { return std::max (1, (int) std::lround (ms * 0.001 * rate)); };

    preDelay = samples (preDelayMs);
    fadeInLength = samples (fadeInMs);
    historyLength = preDelay;
    for (int c = 0; c < 2; ++c)
    {
        reflections[(size_t) c].clear();
        for (const auto& r : reflectionsOf[c])
        {
            if (r.otherChannel && roomChannels < 2)
                continue;
            const auto delay = preDelay + samples (r.ms);
            reflections[(size_t) c].push_back ({ delay, r.gain, r.otherChannel });
            historyLength = std::max (historyLength, delay);
        }
    }

    for (auto& h : conditioned)
        h.assign ((size_t) (historyLength + hopSize), 0.0f);

    highPassCoefficient = (float) (1.0 - std::exp (-twoPi * highPassHz / rate));
    lowPassCoefficient = (float) (1.0 - std::exp (-twoPi * std::min (lowPassHz, 0.45 * rate) / rate));
    dampingCoefficient = (float) (1.0 - std::exp (-twoPi * std::min (dampingHz, 0.45 * rate) / rate));

    for (int i = 0; i < numLines; ++i)
    {
        const auto length = std::max (hopSize, samples (lineMs[i]));
        lines[(size_t) i].assign ((size_t) length, 0.0f);
        // The decay for the line's length, and the 1 / sqrt 8 that makes the mixing orthogonal.
        lineGain[(size_t) i] = (float) (std::pow (10.0, -3.0 * length / (rate * rt60Seconds)) / std::sqrt ((double) numLines));
    }
    lineBlock.assign ((size_t) (numLines * hopSize), 0.0f);

    for (int c = 0; c < 2; ++c)
    {
        early[(size_t) c].assign ((size_t) hopSize, 0.0f);
        tail[(size_t) c].assign ((size_t) hopSize, 0.0f);
    }

    // The room's level, measured once on pink-like noise (independent in each channel), so that
    // the early reflections and the tail together sit wetBelowDryDb under the dry signal.
    {
        clear();
        std::vector<float> noise ((size_t) (2 * hopSize));
        const float* inputs[2] = { noise.data(), noise.data() + hopSize };
        std::uint32_t seed = 0x2545f491u;
        double pink[2][3] {};
        double dry = 0.0, wetEarly = 0.0, wetTail = 0.0;

        const auto hops = (int) std::ceil (2.0 * rate / hopSize);
        const auto settled = (int) std::ceil (0.5 * rate / hopSize);

        for (int h = 0; h < hops; ++h)
        {
            for (int c = 0; c < roomChannels; ++c)
                for (int n = 0; n < hopSize; ++n)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const auto white = (double) (seed >> 8) / 8388608.0 - 1.0;
                    auto* b = pink[c];
                    b[0] = 0.99765 * b[0] + white * 0.0990460;
                    b[1] = 0.96300 * b[1] + white * 0.2965164;
                    b[2] = 0.57000 * b[2] + white * 1.0526913;
                    noise[(size_t) (c * hopSize + n)] = (float) (0.1 * (b[0] + b[1] + b[2] + white * 0.1848));
                }

            runRoom (inputs, roomChannels);

            if (h >= settled)
                for (int c = 0; c < roomChannels; ++c)
                    for (int n = 0; n < hopSize; ++n)
                    {
                        const double x = inputs[c][n], e = early[(size_t) c][(size_t) n], t = tail[(size_t) c][(size_t) n];
                        dry += x * x;
                        wetEarly += e * e;
                        wetTail += t * t;
                    }
        }

        const auto target = dry * std::pow (10.0, -wetBelowDryDb / 10.0);
        earlyGain = (float) std::sqrt (earlyShare * target / std::max (wetEarly, 1.0e-30));
        tailGain = (float) std::sqrt ((1.0 - earlyShare) * target / std::max (wetTail, 1.0e-30));
    }

    reset();
}

void RoomCoupler::clearTail() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
    linePosition.fill (0);
    dampingState.fill (0.0f);
    sinceOpened = 0;
}

void RoomCoupler::clear() noexcept
{
    for (auto& h : conditioned)
        std::fill (h.begin(), h.end(), 0.0f);
    for (auto& s : filterState)
        s.fill (0.0f);
    clearTail();
}

void RoomCoupler::reset() noexcept
{
    clear();
    running = false;
}

int RoomCoupler::getLatencySamples() const noexcept { return 0; }

void RoomCoupler::condition (const float* const* input, int channelsInRoom) noexcept
{
    const FlushDenormals flushDenormals;
    const auto n = hopSize;
    const auto h = historyLength;

    // What enters the room: two high-pass poles, then a low-pass pole. Each pole is written as
    // s = (1 - c) s + c x so that only a product and a sum wait on the previous sample.
    const auto hp = highPassCoefficient, hpKeep = 1.0f - highPassCoefficient;
    const auto lp = lowPassCoefficient, lpKeep = 1.0f - lowPassCoefficient;

    for (int c = 0; c < channelsInRoom; ++c)
    {
        auto s0 = filterState[(size_t) c][0], s1 = filterState[(size_t) c][1], s2 = filterState[(size_t) c][2];
        auto* u = conditioned[(size_t) c].data() + h;
        const auto* x = input[c];
        for (int i = 0; i < n; ++i)
        {
            const auto in = x[i];
            s0 = hpKeep * s0 + hp * in;
            const auto high1 = in - s0;
            s1 = hpKeep * s1 + hp * high1;
            const auto high2 = high1 - s1;
            s2 = lpKeep * s2 + lp * high2;
            u[i] = s2;
        }
        filterState[(size_t) c] = { flushed (s0), flushed (s1), flushed (s2) };
    }
}

void RoomCoupler::turnHistory (int channelsInRoom) noexcept
{
    for (int c = 0; c < channelsInRoom; ++c)
    {
        auto& history = conditioned[(size_t) c];
        std::memmove (history.data(), history.data() + hopSize, sizeof (float) * (size_t) historyLength);
    }
}

void RoomCoupler::runRoom (const float* const* input, int channelsInRoom) noexcept
{
    condition (input, channelsInRoom);

    const FlushDenormals flushDenormals;
    const auto n = hopSize;
    const auto h = historyLength;

    // Early reflections.
    for (int c = 0; c < channelsInRoom; ++c)
    {
        auto* e = early[(size_t) c].data();
        std::fill (e, e + n, 0.0f);
        for (const auto& tap : reflections[(size_t) c])
        {
            const auto* src = conditioned[(size_t) (tap.otherChannel ? 1 - c : c)].data() + h - tap.delay;
            for (int i = 0; i < n; ++i)
                e[i] += tap.gain * src[i];
        }
    }

    // The tail: what each line gives out this hop, damped and decayed...
    for (int l = 0; l < numLines; ++l)
        readRing (lines[(size_t) l], linePosition[(size_t) l], n, lineBlock.data() + l * n);

    {
        const auto keep = 1.0f - dampingCoefficient, take = dampingCoefficient;
        auto state = dampingState;
        const auto gain = lineGain;
        auto* block = lineBlock.data();
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < numLines; ++l)
            {
                auto& v = block[l * n + i];
                state[(size_t) l] = keep * state[(size_t) l] + take * v;
                v = state[(size_t) l] * gain[(size_t) l];
            }

        for (int l = 0; l < numLines; ++l)
            dampingState[(size_t) l] = flushed (state[(size_t) l]);
    }

    // ... read out in two orthogonal mixtures ...
    for (int c = 0; c < channelsInRoom; ++c)
    {
        auto* t = tail[(size_t) c].data();
        std::fill (t, t + n, 0.0f);
        for (int l = 0; l < numLines; ++l)
        {
            const auto g = lineReadOut[c][l];
            const auto* v = lineBlock.data() + l * n;
            for (int i = 0; i < n; ++i)
                t[i] += g * v[i];
        }
    }

    // ... mixed by an 8-point Hadamard transform, fed with the pre-delayed input and sent back.
    for (int span = 1; span < numLines; span *= 2)
        for (int l = 0; l < numLines; l += 2 * span)
            for (int k = l; k < l + span; ++k)
            {
                auto* a = lineBlock.data() + k * n;
                auto* b = lineBlock.data() + (k + span) * n;
                for (int i = 0; i < n; ++i)
                {
                    const auto x = a[i], y = b[i];
                    a[i] = x + y;
                    b[i] = x - y;
                }
            }

    for (int l = 0; l < numLines; ++l)
    {
        const auto source = std::min (lineSource[l], channelsInRoom - 1);
        const auto* u = conditioned[(size_t) source].data() + h - preDelay;
        const auto g = lineInjection[l];
        auto* v = lineBlock.data() + l * n;
        if (sinceOpened >= fadeInLength)
        {
            for (int i = 0; i < n; ++i)
                v[i] = flushed (v[i] + g * u[i]);
        }
        else
        {
            // Just opened: the tail's input fades in, or the music's sudden start in an empty
            // line would come back as an edge one delay later.
            const auto step = 1.0f / (float) fadeInLength;
            for (int i = 0; i < n; ++i)
                v[i] = flushed (v[i] + g * std::min (1.0f, (float) (sinceOpened + i + 1) * step) * u[i]);
        }

        auto& position = linePosition[(size_t) l];
        writeRing (lines[(size_t) l], position, n, v);
        position = (position + n) % (int) lines[(size_t) l].size();
    }

    // What leaves for the mix is flushed too: scaled down there, it could still turn subnormal.
    for (int c = 0; c < channelsInRoom; ++c)
        for (auto* block : { early[(size_t) c].data(), tail[(size_t) c].data() })
            for (int i = 0; i < n; ++i)
                block[i] = flushed (block[i]);

    sinceOpened = std::min (sinceOpened + n, fadeInLength);
    turnHistory (channelsInRoom);
}

void RoomCoupler::process (const Hop& hop) noexcept
{
    const auto channelsInRoom = std::min (roomChannels, hop.numChannels);

    if (hop.isOff())
    {
        // Only what enters the room goes on, so that when it opens again the reflections start
        // from the music as it was, not from a sudden edge.
        condition (hop.channels, channelsInRoom);
        turnHistory (channelsInRoom);
        running = false;
        return;
    }

    if (! running)
    {
        clearTail();
        running = true;
    }

    runRoom (hop.channels, channelsInRoom);

    for (int c = 0; c < channelsInRoom; ++c)
    {
        auto* io = hop.channels[c];
        const auto* e = early[(size_t) c].data();
        const auto* t = tail[(size_t) c].data();
        for (int i = 0; i < hopSize; ++i)
        {
            // The level goes with the amount squared, as a fader's does: 1 is 12 dB under the
            // dry signal, 0.5 is 24 dB under, 0.2 is 40 dB under.
            const auto level = hop.amount[i] * hop.amount[i];
            io[i] += level * (earlyGain * e[i] + tailGain * t[i]);
        }
    }
}

} // namespace quorvane::studio
