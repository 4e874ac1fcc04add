#pragma once

#include <vector>

namespace quorvane
{

/** Channels delayed by a whole number of samples, exactly: what comes out is what went in that
    many samples before, zeros at first.

    prepare allocates; reset and process never do.
*/
class SampleDelay final
{
public:
    void prepare (int numChannels, int delaySamples);
    void reset() noexcept;

    int getDelay() const noexcept        { return delay; }
    int getNumChannels() const noexcept  { return (int) rings.size(); }

    /** Writes the delayed input to output; input and output may be the same. numChannels must
        be at most the prepared count. */
    void process (const float* const* input, float* const* output, int numChannels, int numSamples) noexcept;

private:
    std::vector<std::vector<float>> rings;
    int delay = 0, position = 0;
};

} // namespace quorvane
