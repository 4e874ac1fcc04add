/*
 * Runs a render with finishing steps between it and the destination writer: band-limited rate
 * conversion, clip counting, dither and reduction to integers, and metering. With nothing to
 * finish, the render goes straight through. Otherwise the reader may be wrapped twice, to meter
 * the source and to note how far it was read, while the rendered floats pass through the
 * resampler, if there is one, to a single delivery function. After a successful render the
 * resampler is finished and the unread end of the source is metered; both meters are finished
 * before their figures are read.
 */
#include "engine/render/OutputStage.h"

#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/BandLimitedResampler.h"
#include "engine/render/LoudnessMeter.h"

namespace quorvane
{

namespace
{
    /** Independent uniform numbers per channel, the same on every run for the same seed. */
    class NoiseSource final
    {
    public:
        explicit NoiseSource (juce::uint64 seed) noexcept : state (mix (seed)) {}

        /** Triangular noise from -1 to 1: the sum of two uniform numbers, each 24 bits. */
        double nextTriangular() noexcept
        {
            // The two numbers come from separate bits of one draw, 40 to 63 and 16 to 39, each
            // from 0 to just below 1. For instance, 0.75 and 0.5 give 0.25; the largest result is
            // 1 - 2^-23.
            const auto bits = next();
            const auto a = (double) (bits >> 40) * 0x1.0p-24;
            const auto b = (double) ((bits >> 16) & 0xffffff) * 0x1.0p-24;
            return a + b - 1.0;
        }

    private:
        static juce::uint64 mix (juce::uint64 z) noexcept
        {
            z += 0x9e3779b97f4a7c15ull;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            return z ^ (z >> 31);
        }

        juce::uint64 next() noexcept
        {
            state += 0x9e3779b97f4a7c15ull;
            return mix (state);
        }

        juce::uint64 state;
    };

    /** Passes reads on and notes where the last one ended: where the source's meter stopped. */
    class FollowedReader final : public juce::AudioFormatReader
    {
    public:
        explicit FollowedReader (juce::AudioFormatReader& sourceToUse)
            : juce::AudioFormatReader (nullptr, sourceToUse.getFormatName()), source (sourceToUse)
        {
            sampleRate = source.sampleRate;
            bitsPerSample = source.bitsPerSample;
            lengthInSamples = source.lengthInSamples;
            numChannels = source.numChannels;
            usesFloatingPointData = source.usesFloatingPointData;
            metadataValues = source.metadataValues;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            end = startSampleInFile + numSamples;
            return source.readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        }

        juce::int64 end = 0;

    private:
        juce::AudioFormatReader& source;
    };

    /** The render stops once every output frame is planned, which can be a few source frames
        short of the end: the meter of the source is given the rest, so it measures the whole
        file. False when the source cannot be read there. */
    bool meterTheRest (MeteredReader& metered, juce::int64 from)
    {
        const auto numChannels = (int) metered.numChannels;
        constexpr int piece = 1 << 14;
        // Has zero frames when from is at or past the end, where the loop does not run. From 20000
        // of 40000 frames, the pieces are 16384 and 3616.
        juce::AudioBuffer<float> scratch (numChannels, (int) juce::jmin ((juce::int64) piece, juce::jmax ((juce::int64) 0, metered.lengthInSamples - from)));

        for (auto position = from; position < metered.lengthInSamples; position += piece)
        {
            const auto count = (int) juce::jmin ((juce::int64) piece, metered.lengthInSamples - position);

            // The samples read are thrown away: the read is made to pass them through the meter,
            // in order after the render's last ones.
            if (! metered.read (scratch.getArrayOfWritePointers(), numChannels, position, count))
                return false;
        }

        return true;
    }

    /** Stands in for the file's writer during the render: takes the rendered floats, finishes
        them and hands them on. */
    class FinishingWriter final : public juce::AudioFormatWriter
    {
    public:
        // An integerBits of 0 stands for a float destination, which gets neither dither nor
        // rounding. This writer itself declares 32-bit floats whatever the destination's depth, so
        // the render hands its samples over unrounded.
        FinishingWriter (juce::AudioFormatWriter& destinationToUse, double renderRate, juce::int64 renderLength,
                         const FinishingOptions& finishing, LoudnessMeter* meterToUse)
            : juce::AudioFormatWriter (nullptr, destinationToUse.getFormatName(), renderRate,
                                       (unsigned int) destinationToUse.getNumChannels(), 32),
              destination (destinationToUse),
              meter (meterToUse),
              integerBits (destinationToUse.isFloatingPoint() ? 0 : destinationToUse.getBitsPerSample()),
              dither (finishing.dither == FinishingOptions::Dither::tpdf && integerBits > 0),
              channelPointers ((size_t) numChannels),
              integerPointers ((size_t) numChannels)
        {
            usesFloatingPointData = true;

            if (finishing.resampler == FinishingOptions::Resampler::high
                && ExportRenderer::needsRateConversion (renderRate, destinationToUse.getSampleRate()))
                resampler = std::make_unique<BandLimitedResampler> (renderRate, destinationToUse.getSampleRate(),
                                                                    (int) numChannels, renderLength);

            // A generator for each channel keeps a channel's noise the same however the audio is
            // cut into pieces.
            for (unsigned int c = 0; c < numChannels; ++c)
                noise.emplace_back (finishing.ditherSeed * 0x100000001b3ull + c);
        }

        bool isValid() const noexcept  { return resampler == nullptr || resampler->isValid(); }

        bool write (const int** samples, int numSamples) override
        {
            const auto* const* channels = reinterpret_cast<const float* const*> (samples);

            if (resampler != nullptr)
                return resampler->process (channels, numSamples, [this] (const float* const* f, int n) { return deliver (f, n); });

            return deliver (channels, numSamples);
        }

        // To be called after the last write: the resampler may still have frames to hand out, and
        // they go through deliver like the others, so they are counted, dithered and metered too.
        bool finish()
        {
            return resampler == nullptr || resampler->finish ([this] (const float* const* f, int n) { return deliver (f, n); });
        }

        juce::int64 getClippedSamples() const noexcept  { return clipped; }

    private:
        // The last stage for each piece, already at the destination's rate. Clipping is counted on
        // the floats, before rounding limits them, and per channel: one frame beyond full scale in
        // both of two channels counts as 2, while exactly 1.0 or -1.0 counts as 0.
        bool deliver (const float* const* channels, int numFrames)
        {
            for (unsigned int c = 0; c < numChannels; ++c)
            {
                // Counted one by one only where the piece goes beyond full scale at all.
                const auto range = juce::FloatVectorOperations::findMinAndMax (channels[c], numFrames);

                if (range.getStart() >= -1.0f && range.getEnd() <= 1.0f)
                    continue;

                for (int i = 0; i < numFrames; ++i)
                    clipped += std::abs (channels[c][i]) > 1.0f ? 1 : 0;
            }

            if (integerBits == 0)
            {
                if (meter != nullptr)
                    meter->add (channels, numFrames);

                return destination.writeFromFloatArrays (channels, (int) numChannels, numFrames);
            }

            // The scratch buffers only grow, and hold the channels one after another, numFrames
            // apart. Pointers into them are worked out anew for each piece, because a resize may
            // move the data.
            if ((int) integers.size() < numFrames * (int) numChannels)
            {
                integers.resize ((size_t) numFrames * numChannels);
                written.resize ((size_t) numFrames * numChannels);
            }

            // JUCE's writers take integers in the top bits of 32. For 16 bits the shift is 16,
            // full scale is 32768 steps, and one step is 1/32768.
            const int shift = 32 - integerBits;
            const auto steps = (double) (1 << (integerBits - 1));
            const auto stepSize = (float) (1.0 / steps);

            for (unsigned int c = 0; c < numChannels; ++c)
            {
                auto* ints = integers.data() + (size_t) c * (size_t) numFrames;
                auto* asWritten = written.data() + (size_t) c * (size_t) numFrames;
                const auto* in = channels[c];

                if (dither)
                {
                    auto& source = noise[c];

                    for (int i = 0; i < numFrames; ++i)
                    {
                        // Noise of up to one step either way is added before rounding to the
                        // nearest step. At 16 bits, 0.25 is step 8192: noise of 0.3 leaves it
                        // there, 0.7 gives 8193. The limit matters at the top, where 1.0 would be
                        // step 32768 but 32767 is the highest.
                        const auto level = std::floor ((double) in[i] * steps + source.nextTriangular() + 0.5);
                        const auto step = (int) juce::jlimit (-steps, steps - 1.0, level);
                        // Shifted as unsigned, since left-shifting a negative int is undefined
                        // before C++20.
                        ints[i] = (int) ((juce::uint32) step << shift);
                    }
                }
                else
                {
                    // The conversion of JUCE's own writers, so that without dither the bytes are
                    // those the export writes without a finishing step.
                    for (int i = 0; i < numFrames; ++i)
                    {
                        const double sample = in[i];
                        // The result spans all 32 bits, of which the top ones count: 0.5 becomes
                        // 1073741824, which at 16 bits is step 16384.
                        ints[i] = sample <= -1.0 ? std::numeric_limits<int>::min()
                                : sample >= 1.0 ? std::numeric_limits<int>::max()
                                : juce::roundToInt (std::numeric_limits<int>::max() * sample);
                    }
                }

                // Exact in single precision: at most 24 significant bits, scaled by a power of two.
                if (meter != nullptr)
                    for (int i = 0; i < numFrames; ++i)
                        asWritten[i] = (float) (ints[i] >> shift) * stepSize;

                integerPointers[c] = ints;
                channelPointers[c] = asWritten;
            }

            // The meter gets the samples as quantised, dither and rounding included, not the
            // floats that came in. The buffers can be reused for the next piece because add copies
            // them.
            if (meter != nullptr)
                meter->add (channelPointers.data(), numFrames);

            return destination.write (integerPointers.data(), numFrames);
        }

        juce::AudioFormatWriter& destination;
        LoudnessMeter* const meter;
        const int integerBits;
        const bool dither;
        std::unique_ptr<BandLimitedResampler> resampler;
        std::vector<NoiseSource> noise;
        std::vector<int> integers;
        std::vector<float> written;
        std::vector<const float*> channelPointers;
        std::vector<const int*> integerPointers;
        juce::int64 clipped = 0;
    };
}

ExportRenderer::Outcome renderFinished (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                                        double targetRate, const ExportOptions& options)
{
    const auto& finishing = options.finishing;

    if (finishing.changesNothing())
        return ExportRenderer::render (reader, writer, targetRate, options);

    const auto numChannels = (int) reader.numChannels;
    // Destroyed in reverse order, so each wrapper goes before the object it refers to; the
    // finishing writer, declared later, goes before outputMeter.
    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
    std::unique_ptr<MeteredReader> meteredReader;
    std::unique_ptr<FollowedReader> followedReader;

    if (finishing.measurements != nullptr)
    {
        inputMeter = std::make_unique<LoudnessMeter> (numChannels, reader.sampleRate, LoudnessMeter::Scope::integratedOnly);
        outputMeter = std::make_unique<LoudnessMeter> (numChannels, targetRate, LoudnessMeter::Scope::everything);
        meteredReader = std::make_unique<MeteredReader> (reader, *inputMeter);
        followedReader = std::make_unique<FollowedReader> (*meteredReader);
    }

    // The band-limited resampler replaces the app's interpolation: the render then runs at the
    // source's rate and the finishing writer converts.
    const bool bandLimited = finishing.resampler == FinishingOptions::Resampler::high
                             && ExportRenderer::needsRateConversion (reader.sampleRate, targetRate);
    // From 44100 to 48000 Hz, the band-limited path renders at 44100 and converts afterwards;
    // otherwise the render itself runs at 48000. The finishing writer decides by the destination's
    // own rate, which therefore has to equal targetRate.
    const auto renderRate = bandLimited ? reader.sampleRate : targetRate;

    FinishingWriter finishingWriter (writer, renderRate, reader.lengthInSamples, finishing, outputMeter.get());

    if (! finishingWriter.isValid())
        return ExportRenderer::Outcome::writeFailed;

    auto outcome = ExportRenderer::render (followedReader != nullptr ? *followedReader : reader, finishingWriter, renderRate, options);

    if (outcome == ExportRenderer::Outcome::written && ! finishingWriter.finish())
        outcome = ExportRenderer::Outcome::writeFailed;

    // Has to come before inputMeter is finished. If the last read ended at 99990 of 100000 frames,
    // the last 10 are read here; without them isComplete() would be false and the source's
    // loudness lost.
    if (outcome == ExportRenderer::Outcome::written && followedReader != nullptr
        && followedReader->end < reader.lengthInSamples && ! meterTheRest (*meteredReader, followedReader->end))
        outcome = ExportRenderer::Outcome::readFailed;

    // Filled in for a stopped or failed render as well: the output figures then cover the frames
    // that reached the meter, and the input loudness is NaN unless the whole source was metered.
    // The getters come after finish() because it waits for the measuring threads.
    if (auto* figures = finishing.measurements)
    {
        inputMeter->finish();
        outputMeter->finish();

        const auto nothing = std::numeric_limits<double>::quiet_NaN();
        const bool sourceMeasured = meteredReader->isComplete() && inputMeter->isValid();
        figures->inputLoudness = sourceMeasured ? inputMeter->getIntegratedLoudness() : nothing;
        figures->outputLoudness = outputMeter->isValid() ? outputMeter->getIntegratedLoudness() : nothing;
        figures->outputRange = outputMeter->isValid() ? outputMeter->getLoudnessRange() : nothing;
        figures->outputSamplePeak = outputMeter->isValid() ? outputMeter->getSamplePeak() : nothing;
        figures->outputTruePeak = outputMeter->isValid() ? outputMeter->getTruePeak() : nothing;
        figures->clippedSamples = finishingWriter.getClippedSamples();
    }

    return outcome;
}

} // namespace quorvane
