/*
 * Renders planar float audio from memory into memory by presenting the caller's buffers as a JUCE
 * reader and writer and passing both to renderFinished at one rate. The arguments are checked
 * first, then any channel rendered in place is copied, then the render pulls from the reader and
 * appends to the writer. Neither adapter owns samples, so the caller's arrays and the copies have
 * to outlive the render. Success needs both the written outcome and a frame count equal to the
 * input's.
 */
#include "engine/render/MemoryRender.h"

#include <cstring>
#include <limits>
#include <vector>

#include "engine/render/OutputStage.h"

namespace quorvane
{

namespace
{
    /** A reader of float samples in memory, past whose end it reads silence as file readers do. */
    class MemoryReader final : public juce::AudioFormatReader
    {
    public:
        MemoryReader (const float* const* source, int channels, juce::int64 frames, double rate)
            : juce::AudioFormatReader (nullptr, "memory"), samples (source)
        {
            sampleRate = rate;
            bitsPerSample = 32;
            lengthInSamples = frames;
            numChannels = (unsigned int) channels;
            // The int buffers of readSamples then carry float bits, so JUCE's read() does no
            // integer conversion on them.
            usesFloatingPointData = true;
        }

        // Only the part of a request that lies inside the audio is copied: with 1000 frames, a
        // read of 256 from 900 copies 100 and clears 156, and one from 1200 copies none. Channels
        // beyond numChannels are silent too.
        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            for (int c = 0; c < numDestChannels; ++c)
            {
                auto* dest = destChannels[c];
                if (dest == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (dest + startOffsetInDestBuffer);
                const auto available = c < (int) numChannels
                                         ? juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, lengthInSamples - startSampleInFile)
                                         : (juce::int64) 0;

                if (available > 0)
                    std::memcpy (out, samples[c] + startSampleInFile, sizeof (float) * (size_t) available);

                std::fill (out + available, out + numSamples, 0.0f);
            }

            return true;
        }

    private:
        const float* const* samples;
    };

    /** Takes what a 32-bit float file would be given, sample for sample. */
    class MemoryWriter final : public juce::AudioFormatWriter
    {
    public:
        MemoryWriter (float* const* destination, int channels, juce::int64 frames, double rate)
            : juce::AudioFormatWriter (nullptr, "memory", rate, (unsigned int) channels, 32),
              samples (destination), capacity (frames)
        {
            usesFloatingPointData = true;
        }

        bool write (const int** data, int numSamples) override
        {
            // A piece that would overrun the output is refused whole: with a capacity of 1000 and
            // 900 written, 200 more copies nothing and fails.
            if (numSamples < 0 || written + numSamples > capacity)
                return false;

            for (int c = 0; c < (int) numChannels; ++c)
                std::memcpy (samples[c] + written, data[c], sizeof (float) * (size_t) numSamples);

            written += numSamples;
            return true;
        }

        juce::int64 getWritten() const noexcept { return written; }

    private:
        float* const* samples;
        juce::int64 capacity, written = 0;
    };
}

juce::Result renderInMemory (const float* const* input, float* const* output, int numChannels,
                             juce::int64 numFrames, double sampleRate, ExportOptions options)
{
    if (numChannels < 1 || numChannels > 64)
        return juce::Result::fail ("The audio must have from 1 to 64 channels, not " + juce::String (numChannels) + ".");

    if (numFrames < 0 || numFrames > std::numeric_limits<int>::max())
        return juce::Result::fail ("The audio is too long: it has more than 2147483647 samples per channel.");

    // Put as a negated range so that a NaN rate, for which every comparison is false, is refused
    // as well.
    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return juce::Result::fail ("The sample rate must be from 8000 to 384000 Hz.");

    // The render reads the input in pieces while it writes; an output that is the input must not
    // be overwritten ahead of what is still to be read, so such a render goes through a copy.
    std::vector<std::vector<float>> copies;
    std::vector<const float*> sources (input, input + numChannels);

    for (int c = 0; c < numChannels; ++c)
    {
        if (input[c] == output[c])
        {
            // Growing copies moves the inner vectors but not their heap buffers, so pointers
            // already stored in sources stay valid.
            copies.emplace_back (input[c], input[c] + numFrames);
            sources[(size_t) c] = copies.back().data();
        }
    }

    options.bitDepth = 32;
    options.keepSourceRate = true;
    options.sampleRate = sampleRate;

    MemoryReader reader (sources.data(), numChannels, numFrames, sampleRate);
    MemoryWriter writer (output, numChannels, numFrames, sampleRate);

    const auto outcome = renderFinished (reader, writer, sampleRate, options);

    if (outcome == ExportRenderer::Outcome::stopped)
        return juce::Result::fail (ExportRenderer::stoppedMessage);

    // A render that reports success but delivered fewer frames still fails, as the tail of output
    // was never filled.
    if (outcome != ExportRenderer::Outcome::written || writer.getWritten() != numFrames)
        return juce::Result::fail ("The audio could not be rendered.");

    return juce::Result::ok();
}

} // namespace quorvane
