#pragma once

#include <complex>
#include <cstdint>

namespace quorvane::studio
{

/** The fixed sizes the Studio engine runs at for one sample rate.

    Everything runs in hops of hopSize samples counted from the engine's start; the spectral
    stages see frames of fftSize samples, one frame per hop (75 % overlap). The sizes follow the
    rate by powers of two, so that a frame lasts about the same time at every rate: 256 and 1024
    at 44.1 and 48 kHz.
*/
struct StudioLayout
{
    double sampleRate = 44100.0;
    int hopSize = 256;
    int fftSize = 1024;
    int numBins = 513;   // fftSize / 2 + 1

    static StudioLayout forRate (double sampleRate) noexcept;

    /** The centre frequency of a bin in Hz. */
    double binFrequency (int bin) const noexcept { return bin * sampleRate / fftSize; }
};

/** One hop of audio as a time-domain stage sees it: processed in place. */
struct Hop
{
    float* const* channels = nullptr;   // numChannels pointers to numSamples samples
    int numChannels = 0;
    int numSamples = 0;                 // always the layout's hopSize
    const float* amount = nullptr;      // the stage's amount for each sample, already glided
    std::int64_t index = 0;             // hops counted from the engine's start, 0 first

    /** True when the amount is 0 for every sample of the hop. */
    bool isOff() const noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            if (amount[i] != 0.0f)
                return false;
        return true;
    }
};

/** One frame of the short-time spectrum as a spectral stage sees it: changed in place.

    bins[c][k] is channel c's bin k, for k from 0 to numBins - 1, of the analysis-windowed frame
    (a square-root Hann window, sin (pi n / fftSize); the synthesis uses the same). The scale is the
    FFT's own: a steady sine of amplitude A centred on a bin shows there as A / frameGain.
*/
struct SpectralFrame
{
    std::complex<float>* const* bins = nullptr;
    int numChannels = 0;
    int numBins = 0;
    float amount = 0.0f;            // the stage's amount for this frame
    std::int64_t index = 0;         // frames counted from the engine's start, 0 first
    float frameGain = 1.0f;         // pi / fftSize: a bin's magnitude times this is the amplitude of a sine centred on it
};

} // namespace quorvane::studio
