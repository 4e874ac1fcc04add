#include "engine/dsp/BandLimitedResampler.h"

#include <cmath>

#include <soxr.h>

namespace quorvane
{

namespace
{
    constexpr int outputCapacity = 16384;
}

struct BandLimitedResampler::Converter
{
    soxr_t handle = nullptr;
    juce::String error;

    ~Converter()
    {
        if (handle != nullptr)
            soxr_delete (handle);
    }
};

BandLimitedResampler::BandLimitedResampler (double inputRate, double outputRate, int channels, juce::int64 totalInputFrames)
    : converter (std::make_unique<Converter>()),
      numChannels (channels),
      // Rounded as the app's export rounds its output length, so both resamplers write as many frames.
      expectedOutput ((juce::int64) std::llround ((outputRate / inputRate) * (double) totalInputFrames)),
      output (channels, outputCapacity),
      inputPointers ((size_t) channels),
      outputPointers ((size_t) channels)
{
    // Split channels, so the export's buffers go in and out without interleaving; the steepest
    // linear-phase filter, which also starts the output at the input's first frame.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t error = nullptr;

    converter->handle = soxr_create (inputRate, outputRate, (unsigned) channels, &error, &io, &quality, &runtime);

    if (error != nullptr)
    {
        converter->error = error;

        if (converter->handle != nullptr)
            soxr_delete (std::exchange (converter->handle, nullptr));
    }

    for (int c = 0; c < numChannels; ++c)
        outputPointers[(size_t) c] = output.getWritePointer (c);
}

BandLimitedResampler::~BandLimitedResampler() = default;

bool BandLimitedResampler::isValid() const noexcept
{
    return converter->handle != nullptr;
}

juce::String BandLimitedResampler::getError() const
{
    return converter->error;
}

bool BandLimitedResampler::emit (int numFrames, const Consumer& consumer)
{
    // The filter's tail may run a frame past the exact length; it is dropped.
    const auto wanted = (int) juce::jmin ((juce::int64) numFrames, expectedOutput - produced);

    if (wanted <= 0)
        return true;

    produced += wanted;
    return consumer (output.getArrayOfReadPointers(), wanted);
}

bool BandLimitedResampler::process (const float* const* input, int numFrames, const Consumer& consumer)
{
    jassert (isValid());
    int consumed = 0;

    for (;;)
    {
        for (int c = 0; c < numChannels; ++c)
            inputPointers[(size_t) c] = input[c] + consumed;

        size_t inputDone = 0, outputDone = 0;
        const auto error = soxr_process (converter->handle, inputPointers.data(), (size_t) (numFrames - consumed), &inputDone,
                                         outputPointers.data(), (size_t) outputCapacity, &outputDone);

        if (error != nullptr)
        {
            converter->error = error;
            return false;
        }

        consumed += (int) inputDone;

        if (! emit ((int) outputDone, consumer))
            return false;

        // A full output buffer may leave converted frames behind in the filter.
        if (consumed >= numFrames && (int) outputDone < outputCapacity)
            return true;
    }
}

bool BandLimitedResampler::finish (const Consumer& consumer)
{
    jassert (isValid());

    for (;;)
    {
        size_t outputDone = 0;
        const auto error = soxr_process (converter->handle, nullptr, 0, nullptr,
                                         outputPointers.data(), (size_t) outputCapacity, &outputDone);

        if (error != nullptr)
        {
            converter->error = error;
            return false;
        }

        if (outputDone == 0)
            break;

        if (! emit ((int) outputDone, consumer))
            return false;
    }

    // Should the filter come up short, silence makes up the promised length.
    output.clear();

    while (produced < expectedOutput)
        if (! emit ((int) juce::jmin ((juce::int64) outputCapacity, expectedOutput - produced), consumer))
            return false;

    return true;
}

} // namespace quorvane
