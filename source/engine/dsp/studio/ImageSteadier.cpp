#include "engine/dsp/studio/ImageSteadier.h"

#include <algorithm>
#include <cmath>

namespace quorvane::studio
{

namespace
{
    constexpr double nowSeconds = 0.01;
    constexpr double pastSeconds = 3.0;
    constexpr float largestDeparture = 10.0f;
    constexpr float largestCorrection = 12.0f;
    constexpr double silentAmplitude = 3.0e-5;   // about -90 dBFS: below, a band has no image to steady
    constexpr double quietestBand = 1.0e-6;      // 60 dB under the loudest band
    constexpr double tiny = 1.0e-30;

    double decayFor (double seconds, const StudioLayout& layout)
    {
        return std::exp (-(double) layout.hopSize / (seconds * layout.sampleRate));
    }

    double levelDifference (double l, double r) noexcept
    {
        return 10.0 * std::log10 ((l + tiny) / (r + tiny));
    }
}

void ImageSteadier::prepare (const StudioLayout& newLayout, int)
{
    layout = newLayout;

    // Third-octave bands from 40 Hz up, at least two bins wide; the bins below 40 Hz join the first.
    bandStart.clear();
    bandStart.push_back (1);
    const auto binHz = layout.sampleRate / layout.fftSize;
    double edge = 40.0 * std::pow (2.0, 1.0 / 6.0);
    while (true)
    {
        const auto bin = std::max (bandStart.back() + 2, (int) std::lround (edge / binHz));
        if (bin >= layout.numBins - 1)
            break;
        bandStart.push_back (bin);
        edge *= std::pow (2.0, 1.0 / 3.0);
    }
    bandStart.push_back (layout.numBins);
    numBands = (int) bandStart.size() - 1;


    for (auto* v : { &powerL, &powerR })
        v->assign ((size_t) numBands, 0.0f);
    active.assign ((size_t) numBands, 0);
    for (auto* v : { &nowL, &nowR, &pastL, &pastR })
        v->assign ((size_t) numBands, 0.0);

    nowCoefficient = (float) decayFor (nowSeconds, layout);
    pastCoefficient = (float) decayFor (pastSeconds, layout);
    reset();
}

void ImageSteadier::reset() noexcept
{
    for (auto* v : { &nowL, &nowR, &pastL, &pastR })
        std::fill (v->begin(), v->end(), 0.0);
    std::fill (active.begin(), active.end(), 0);
    sharedWander = 0.0f;
}

void ImageSteadier::processFrame (SpectralFrame& frame) noexcept
{
    if (frame.numChannels < 2 || numBands == 0)
        return;

    auto* left = frame.bins[0];
    auto* right = frame.bins[1];

    for (int b = 0; b < numBands; ++b)
    {
        double l = 0.0, r = 0.0;
        for (int k = bandStart[(size_t) b]; k < bandStart[(size_t) b + 1]; ++k)
        {
            l += (double) std::norm (left[k]);
            r += (double) std::norm (right[k]);
        }
        powerL[(size_t) b] = (float) l;
        powerR[(size_t) b] = (float) r;
    }

    // Follow the levels: now and over the past seconds. Long silence must not leave the
    // averages decaying through denormals.
    const double a = nowCoefficient, p = pastCoefficient;
    double loudest = 0.0;
    for (int b = 0; b < numBands; ++b)
    {
        auto& nl = nowL[(size_t) b];
        auto& nr = nowR[(size_t) b];
        nl = a * nl + (1.0 - a) * powerL[(size_t) b];
        nr = a * nr + (1.0 - a) * powerR[(size_t) b];
        pastL[(size_t) b] = p * pastL[(size_t) b] + (1.0 - p) * powerL[(size_t) b];
        pastR[(size_t) b] = p * pastR[(size_t) b] + (1.0 - p) * powerR[(size_t) b];
        for (auto* v : { &nl, &nr, &pastL[(size_t) b], &pastR[(size_t) b] })
            if (*v < tiny)
                *v = 0.0;
        loudest = std::max (loudest, nl + nr);
    }

    // A band counts while it has signal, absolutely and against the loudest band.
    const auto silent = silentAmplitude / frame.frameGain;
    const auto floor = std::max (silent * silent, loudest * quietestBand);

    // Each band's departure from its deliberate image; a wander moves all bands alike, a note
    // or an instrument moves some, so the mean over the bands with signal (each band one vote,
    // whatever its level) is taken as the wander, and taken out of every band with signal.
    double sum = 0.0;
    int voting = 0;
    for (int b = 0; b < numBands; ++b)
    {
        active[(size_t) b] = nowL[(size_t) b] + nowR[(size_t) b] > floor;
        if (! active[(size_t) b])
            continue;
        sum += std::clamp (levelDifference (nowL[(size_t) b], nowR[(size_t) b]) - levelDifference (pastL[(size_t) b], pastR[(size_t) b]),
                           (double) -largestDeparture, (double) largestDeparture);
        ++voting;
    }

    sharedWander = voting > 0 ? std::clamp ((float) (sum / voting), -largestCorrection, largestCorrection) : 0.0f;

    if (frame.amount == 0.0f)
        return;

    // One pair of gains for every bin, equal and opposite in dB: what the bins get is then a
    // gain on the whole signal that glides from frame to frame, which the overlap-add turns into
    // a smooth gain in time (gains differing from bin to bin would unbalance the window's
    // leakage and leave a trace under loud partials). Silent bands get it too and stay silent.
    const auto c = frame.amount * sharedWander;
    const auto gl = std::pow (10.0f, -c / 40.0f);
    const auto gr = 1.0f / gl;
    for (int k = 0; k < frame.numBins; ++k)
    {
        left[k] *= gl;
        right[k] *= gr;
    }
}

} // namespace quorvane::studio
