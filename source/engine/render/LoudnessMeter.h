#pragma once

#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvane
{

/** EBU R128 loudness and peak figures of a signal fed a piece at a time, measured on a thread
    of its own so that the render waits for the measurement only when it runs ahead of it.

    The signal is K-weighted exactly as libebur128 does it (see KWeighting), but channels side by
    side and several times faster, and the energy of each 100 ms of it is summed; the integrated
    loudness and the loudness range are gated from those sums.
    The true peak is taken over the signal upsampled four times (twice from 96 kHz, not at all
    from 192 kHz) by a windowed-sinc interpolator, because libebur128's own takes several times
    longer than the whole render. Peaks are measured with Scope::everything only. Figures of
    silence are minus infinity; those of a signal holding a sample that is not a finite number
    are NaN, as no figure of such a signal means anything.
*/
class LoudnessMeter final
{
public:
    enum class Scope
    {
        integratedOnly,   // what the report needs of a source file
        everything
    };

    LoudnessMeter (int numChannels, double sampleRate, Scope scope);
    ~LoudnessMeter();

    /** False for a channel count or a rate that libebur128 would refuse (none, more than 64
        channels, a rate below 16 Hz or above 2.8224 MHz). */
    bool isValid() const noexcept;

    /** Measures the next numFrames frames of every channel: copies them and returns, unless
        more frames than a few pieces' worth wait to be measured. */
    void add (const float* const* channels, int numFrames);

    /** Waits for everything added to be measured; the figures are read after this. */
    void finish();

    double getIntegratedLoudness() const;   // LUFS
    double getLoudnessRange() const;        // LU
    double getSamplePeak() const;           // dBFS
    double getTruePeak() const;             // dBTP

    /** Whether meters made from now on may sum the true peak with AVX2 where the processor has
        it (they may by default); the figures are the same bits either way. */
    static void setWideSumsAllowed (bool allowed) noexcept;
    static bool processorHasWideSums() noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};

/** Passes a reader's samples through unchanged, as floats, and measures them on the way: the
    loudness of what a render read from its source. Reads must follow each other from the start
    of the file; otherwise the figure is not kept (isComplete() is false). */
class MeteredReader final : public juce::AudioFormatReader
{
public:
    MeteredReader (juce::AudioFormatReader& source, LoudnessMeter& meter);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** True when every sample of the file went through the meter exactly once, in order. */
    bool isComplete() const noexcept  { return inOrder && nextFrame == lengthInSamples; }

private:
    juce::AudioFormatReader& source;
    LoudnessMeter& meter;
    std::vector<float*> pointers;
    juce::int64 nextFrame = 0;
    bool inOrder = true;
};

} // namespace quorvane
