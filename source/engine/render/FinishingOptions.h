#pragma once

#include <cmath>

#include <juce_core/juce_core.h>

namespace quorvane
{

/** What a last render adds after the repair chain, for the command-line renderer. Left at their
    defaults, they change nothing: the export writes exactly what the app's export writes. */
struct FinishingOptions
{
    enum class Resampler { standard, high };
    enum class Dither { none, tpdf };
    enum class Format { wav, flac };

    /** standard: the app's interpolation; high: band-limited, linear-phase conversion. */
    Resampler resampler = Resampler::standard;

    /** Triangular dither of one step peak at the output word length (16- and 24-bit only). */
    Dither dither = Dither::none;

    /** Where the dither's noise starts; the same seed gives the same bytes. */
    juce::uint64 ditherSeed = 0;

    Format format = Format::wav;

    /** Figures of the source and of what was written. */
    struct Measurements
    {
        double inputLoudness = 0.0;     // LUFS, integrated
        double outputLoudness = 0.0;    // LUFS, integrated
        double outputRange = 0.0;       // LU
        double outputSamplePeak = 0.0;  // dBFS
        double outputTruePeak = 0.0;    // dBTP
        juce::int64 clippedSamples = 0; // beyond full scale before they were written, all channels
    };

    /** When set, the render measures loudness and peaks and leaves the figures here. */
    Measurements* measurements = nullptr;

    /** Whether a FLAC file as the writer makes it (the streamable subset, which every player
        reads) can state this rate: any whole number of hertz up to 65535, above that only
        whole tens, up to 655350. */
    static bool flacHoldsRate (double rate) noexcept
    {
        return rate >= 1.0 && rate == std::floor (rate) && (rate <= 65535.0 || (rate <= 655350.0 && std::fmod (rate, 10.0) == 0.0));
    }

    bool changesNothing() const noexcept
    {
        return resampler == Resampler::standard && dither == Dither::none && measurements == nullptr;
    }
};

} // namespace quorvane
