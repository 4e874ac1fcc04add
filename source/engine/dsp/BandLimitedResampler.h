#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvane
{

/** Band-limited, linear-phase sample-rate conversion for the final render, fed a piece at a time.

    The output is aligned with the input, with no delay: an impulse at input frame n peaks at
    output frame round (n x outputRate / inputRate). Once finish() has run, exactly
    round (totalInputFrames x outputRate / inputRate) frames have come out, however the input was
    split into pieces, and the frames are the same for any split. Memory stays bounded.
*/
class BandLimitedResampler final
{
public:
    /** Receives converted frames, one pointer per channel, valid only during the call; answers
        false to stop. */
    using Consumer = std::function<bool (const float* const* frames, int numFrames)>;

    BandLimitedResampler (double inputRate, double outputRate, int numChannels, juce::int64 totalInputFrames);
    ~BandLimitedResampler();

    /** False when the conversion could not be set up; the reason is then in getError(). */
    bool isValid() const noexcept;
    juce::String getError() const;

    /** Converts the next numFrames frames of every channel, handing whatever comes out to the
        consumer. Answers false when the consumer stopped. */
    bool process (const float* const* input, int numFrames, const Consumer& consumer);

    /** Drains the filter after the last piece, up to the exact output length. */
    bool finish (const Consumer& consumer);

private:
    bool emit (int numFrames, const Consumer& consumer);

    struct Converter;
    std::unique_ptr<Converter> converter;
    const int numChannels;
    const juce::int64 expectedOutput;
    juce::int64 produced = 0;
    juce::AudioBuffer<float> output;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

} // namespace quorvane
