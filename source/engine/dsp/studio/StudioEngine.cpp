/*
 * Turns blocks of any size into fixed hops, runs each full hop through the repair stages and gives
 * the result back one hop later. process fills inHop and empties outHop at the same position; when
 * the hop is full, Impl::processHop glides the amounts, runs the time-domain and spectral stages
 * in place on work, and writes the next outHop. A second copy of the input goes through a delay
 * ring as long as the stages' latency, so the bypass can crossfade between two signals that line
 * up in time. prepare has to come first, and reset returns the stages, buffers and counters to the
 * start.
 */
#include "engine/dsp/studio/StudioEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/dsp/studio/AirSynthesiser.h"
#include "engine/dsp/studio/BleedReducer.h"
#include "engine/dsp/studio/ImageSteadier.h"
#include "engine/dsp/studio/PhaseAligner.h"
#include "engine/dsp/studio/RoomCoupler.h"
#include "engine/dsp/studio/SpectralProcessor.h"
#include "engine/dsp/studio/TapeSaturator.h"
#include "engine/dsp/studio/TransientRestorer.h"

namespace quorvane::studio
{

namespace
{
    constexpr double glideSeconds = 0.03;
    constexpr double bypassFadeSeconds = 0.01;

    // The order must match the initialiser in toArray, since these values index the targets, the
    // glided amounts and the ramps.
    enum AmountIndex { phase, transient, bleed, drift, air, tape, room, numAmounts };

    std::array<float, numAmounts> toArray (const RepairAmounts& a) noexcept
    {
        std::array<float, numAmounts> values { a.repairAmount, a.transientRestore, a.bleedCleanup,
                                               a.stereoMicroDrift, a.hfAirSynth, a.tapeNonLinearity,
                                               a.roomCoupling };
        // The test for finite values comes first because clamp would let a NaN through, and a NaN
        // target would never be reached by the glide.
        for (auto& v : values)
            v = std::isfinite (v) ? std::clamp (v, 0.0f, 1.0f) : 0.0f;
        return values;
    }

    // One value gliding linearly to its target at a fixed rate; it lands exactly on the target.
    float glideTowards (float current, float target, float step) noexcept
    {
        // The min and max stop an overshoot: from 0.9 towards 1 with a step of 0.25 the result is
        // 1, not 1.15. processHop relies on this exact landing when it compares values with ==.
        if (current < target) return std::min (target, current + step);
        if (current > target) return std::max (target, current - step);
        return current;
    }
}

struct StudioEngine::Impl
{
    StudioLayout layout;
    int numChannels = 0;
    bool prepared = false;

    PhaseAligner phaseAligner;
    SpectralProcessor spectral;
    ImageSteadier imageSteadier;
    BleedReducer bleedReducer;
    TransientRestorer transientRestorer;
    AirSynthesiser airSynthesiser;
    TapeSaturator tapeSaturator;
    RoomCoupler roomCoupler;

    int stagesLatency = 0;      // what the stages add to the hop the FIFO holds back

    // The FIFO: samples come in to inHop and leave from outHop at the same place, so the hop
    // boundaries are counted from the start and never from where a block begins.
    std::vector<std::vector<float>> inHop, outHop, work;
    std::vector<float*> workPointers;
    int fill = 0;
    std::int64_t hopIndex = 0;

    // Until the first sample that is not silence after a reset, nothing is counted: the hops start
    // there, so silence ahead of the audio (a host's pre-roll, a file's lead-in) never moves them.
    bool awaitingSound = true;

    // The input delayed by the stages' latency, for the bypass: a ring of stagesLatency + hop.
    std::vector<std::vector<float>> dryRing;
    int dryWrite = 0;

    std::array<float, numAmounts> glided {};
    std::array<std::vector<float>, numAmounts> ramps;
    float glideStep = 0.0f;
    bool firstHop = true;

    float wetGain = 1.0f, bypassStep = 0.0f;
    std::vector<float> wetRamp;

    void processHop (const std::array<float, numAmounts>& targets, bool bypassed) noexcept
    {
        const auto hop = layout.hopSize;

        // reset leaves glided and wetGain as they were; this flag makes the first hop replace
        // them, so nothing glides over from the audio before the reset.
        if (firstHop)
        {
            glided = targets;
            wetGain = bypassed ? 0.0f : 1.0f;
            firstHop = false;
        }

        for (int a = 0; a < numAmounts; ++a)
        {
            auto* ramp = ramps[(size_t) a].data();
            auto value = glided[(size_t) a];
            const auto target = targets[(size_t) a];

            // A settled amount gives a constant ramp, exactly 0 throughout when the amount is 0.
            // Otherwise the ramp moves by at most glideStep per sample, and its last value carries
            // over to the next hop.
            if (value == target)
                std::fill (ramp, ramp + hop, value);
            else
                for (int i = 0; i < hop; ++i)
                    ramp[i] = value = glideTowards (value, target, glideStep);

            glided[(size_t) a] = value;
        }

        // The stages overwrite work, while inHop has to stay as it came in for the dry ring below.
        for (int c = 0; c < numChannels; ++c)
            std::memcpy (work[(size_t) c].data(), inHop[(size_t) c].data(), sizeof (float) * (size_t) hop);

        // The dry path, delayed by exactly what the stages add.
        const auto ringSize = stagesLatency + hop;
        // With stagesLatency = 1536 and a hop of 512 the ring holds 2048 samples: after a write at
        // 0 the read starts at 512, in the hop written three hops, or 1536 samples, ago. With no
        // latency it is the hop just written.
        const auto readStart = (dryWrite + hop) % ringSize;   // the oldest hop in the ring, after this write
        // The stages' latency need not be a whole number of hops, so a write can run over the
        // ring's end and is split in two.
        const auto firstPart = std::min (hop, ringSize - dryWrite);
        for (int c = 0; c < numChannels; ++c)
        {
            auto* ring = dryRing[(size_t) c].data();
            const auto* in = inHop[(size_t) c].data();
            std::memcpy (ring + dryWrite, in, sizeof (float) * (size_t) firstPart);
            std::memcpy (ring, in + firstPart, sizeof (float) * (size_t) (hop - firstPart));
        }
        dryWrite = (dryWrite + hop) % ringSize;

        auto makeHop = [&] (int amount)
        {
            Hop h;
            h.channels = workPointers.data();
            h.numChannels = numChannels;
            h.numSamples = hop;
            h.amount = ramps[(size_t) amount].data();
            h.index = hopIndex;
            return h;
        };

        phaseAligner.process (makeHop (phase));

        // The order here is the order of processing, and frameAmounts must list its values in the
        // same order.
        SpectralStage* const stages[] = { &imageSteadier, &bleedReducer, &transientRestorer, &airSynthesiser };
        // A frame takes a single amount, not a ramp: the value its glide has reached at the end of
        // this hop.
        const float frameAmounts[] = { glided[drift], glided[bleed], glided[transient], glided[air] };
        spectral.processHop (workPointers.data(), numChannels, stages, frameAmounts, 4);

        tapeSaturator.process (makeHop (tape));
        roomCoupler.process (makeHop (room));

        const auto target = bypassed ? 0.0f : 1.0f;
        bool faded = false;
        // Skipped when the engine is fully wet and stays so. A hop that is bypassed throughout
        // does come here and gets a ramp of zeros. The stages have run either way, so leaving the
        // bypass fades into a signal already under way.
        if (wetGain != 1.0f || target != 1.0f)
        {
            auto gain = wetGain;
            for (int i = 0; i < hop; ++i)
            {
                wetRamp[(size_t) i] = gain = glideTowards (gain, target, bypassStep);
                faded = faded || gain != 1.0f;
            }
            wetGain = gain;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = outHop[(size_t) c].data();
            const auto* wet = work[(size_t) c].data();
            const auto& ring = dryRing[(size_t) c];

            // Without a fade the stages' output is copied as it is, which keeps it bit for bit.
            if (! faded)
            {
                std::memcpy (out, wet, sizeof (float) * (size_t) hop);
                continue;
            }

            for (int i = 0, r = readStart; i < hop; ++i, r = r + 1 == ringSize ? 0 : r + 1)
            {
                const auto dry = ring[(size_t) r];
                const auto g = wetRamp[(size_t) i];
                // At a gain of 0 the dry sample is taken directly, so a bypassed hop is the
                // delayed input exactly, whatever the wet signal holds.
                out[i] = g == 0.0f ? dry : wet[i] * g + dry * (1.0f - g);
            }
        }

        ++hopIndex;
    }
};

StudioEngine::StudioEngine() : impl (std::make_unique<Impl>()) {}
StudioEngine::~StudioEngine() = default;

void StudioEngine::prepare (double sampleRate, int numChannels)
{
    auto& d = *impl;
    d.layout = StudioLayout::forRate (sampleRate);
    d.numChannels = std::max (1, numChannels);
    const auto hop = d.layout.hopSize;

    d.phaseAligner.prepare (d.layout, d.numChannels);
    d.imageSteadier.prepare (d.layout, d.numChannels);
    d.bleedReducer.prepare (d.layout, d.numChannels);
    d.transientRestorer.prepare (d.layout, d.numChannels);
    d.airSynthesiser.prepare (d.layout, d.numChannels);
    // Comes after the transient restorer's own prepare, whose latency is the delay that the
    // spectral history must allow for.
    d.spectral.prepare (d.layout, d.numChannels, d.transientRestorer.getLatencySamples());
    d.tapeSaturator.prepare (d.layout, d.numChannels);
    d.roomCoupler.prepare (d.layout, d.numChannels);

    // The transient restorer's delay is already part of the spectral latency; adding it here again
    // would put the dry path out of line with the wet one.
    d.stagesLatency = d.phaseAligner.getLatencySamples() + d.spectral.getLatencySamples()
                    + d.tapeSaturator.getLatencySamples() + d.roomCoupler.getLatencySamples();

    const auto channels = (size_t) d.numChannels;
    d.inHop.assign (channels, std::vector<float> ((size_t) hop, 0.0f));
    d.outHop.assign (channels, std::vector<float> ((size_t) hop, 0.0f));
    d.work.assign (channels, std::vector<float> ((size_t) hop, 0.0f));
    d.dryRing.assign (channels, std::vector<float> ((size_t) (d.stagesLatency + hop), 0.0f));
    // Assigning work may have moved its buffers, so the pointers are collected afresh. From here
    // on the buffers must not be resized.
    d.workPointers.clear();
    for (auto& w : d.work)
        d.workPointers.push_back (w.data());

    for (auto& ramp : d.ramps)
        ramp.assign ((size_t) hop, 0.0f);
    d.wetRamp.assign ((size_t) hop, 1.0f);

    // The step is for a full travel from 0 to 1: at 48 kHz it is 1/1440, so a change of 0.5 takes
    // about 720 samples, or 15 ms.
    d.glideStep = (float) (1.0 / (glideSeconds * d.layout.sampleRate));
    d.bypassStep = (float) (1.0 / (bypassFadeSeconds * d.layout.sampleRate));
    d.prepared = true;
    reset();
}

bool StudioEngine::isPrepared() const noexcept { return impl->prepared; }

void StudioEngine::reset() noexcept
{
    auto& d = *impl;
    d.phaseAligner.reset();
    d.spectral.reset();
    d.imageSteadier.reset();
    d.bleedReducer.reset();
    d.transientRestorer.reset();
    d.airSynthesiser.reset();
    d.tapeSaturator.reset();
    d.roomCoupler.reset();

    // Clearing outHop matters as much as the rest: it is what process hands out while the first
    // hop is still filling.
    for (auto* buffers : { &d.inHop, &d.outHop, &d.work, &d.dryRing })
        for (auto& b : *buffers)
            std::fill (b.begin(), b.end(), 0.0f);

    d.fill = 0;
    d.dryWrite = 0;
    d.hopIndex = 0;
    d.firstHop = true;
    d.awaitingSound = true;
}

int StudioEngine::getLatencySamples() const noexcept
{
    // The FIFO adds one hop, because a sample stored at a position in inHop leaves from the same
    // position in outHop a hop later.
    return impl->prepared ? impl->layout.hopSize + impl->stagesLatency : 0;
}

const StudioLayout& StudioEngine::getLayout() const noexcept { return impl->layout; }

void StudioEngine::process (float* const* channels, int numChannels, int numSamples,
                            const RepairAmounts& amounts, bool bypassed) noexcept
{
    auto& d = *impl;

    if (! d.prepared || numChannels != d.numChannels)
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill (channels[c], channels[c] + numSamples, 0.0f);
        return;
    }

    // Read once per block. A hop that spans several blocks is processed with the amounts and the
    // bypass of the block that completes it.
    const auto targets = toArray (amounts);
    const auto hop = d.layout.hopSize;
    int done = 0;

    // Silence taken in before the engine has started gives silence, as the empty FIFO would.
    while (d.awaitingSound && done < numSamples)
    {
        // What the hops would take as silence (a NaN, an infinity) starts nothing either.
        for (int c = 0; c < numChannels; ++c)
            if (const auto x = channels[c][done]; std::isfinite (x) && x != 0.0f)
                d.awaitingSound = false;

        // Waiting ends without advancing done, so the first sounding sample becomes sample 0 of
        // the first hop, on all channels at once. Until then fill stays at 0, and writing zeros
        // also removes any NaN or infinity from the output.
        if (d.awaitingSound)
        {
            for (int c = 0; c < numChannels; ++c)
                channels[c][done] = 0.0f;

            ++done;
        }
    }

    while (done < numSamples)
    {
        // Goes up to the end of the block or of the hop, whichever is nearer. With a hop of 512,
        // fill at 300 and a block of 1000 the pieces are 212, 512 and 276, and fill is left at
        // 276.
        const auto n = std::min (numSamples - done, hop - d.fill);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* io = channels[c] + done;
            auto* in = d.inHop[(size_t) c].data() + d.fill;
            auto* out = d.outHop[(size_t) c].data() + d.fill;
            // A NaN or an infinity would stay in the filters and averages for good: it is taken
            // as silence, and what no audio reaches as the largest level the stages can take.
            for (int i = 0; i < n; ++i)
            {
                const auto x = io[i];
                in[i] = std::isfinite (x) ? std::clamp (x, -largestInput, largestInput) : 0.0f;
            }

            // The block is processed in place, so the output may be written only after the input
            // at the same position has been taken in.
            std::memcpy (io, out, sizeof (float) * (size_t) n);
        }

        d.fill += n;
        done += n;

        // The hop runs as soon as it is full, so outHop holds fresh output before the next sample
        // is read from position 0.
        if (d.fill == hop)
        {
            d.processHop (targets, bypassed);
            d.fill = 0;
        }
    }
}

float StudioEngine::getDetectedCutoff() const noexcept
{
    return impl->airSynthesiser.getDetectedCutoff();
}

} // namespace quorvane::studio
