/*
 * Runs the same random input through one juce::LagrangeInterpolator per channel and through a
 * single MultiChannelLagrange that takes all channels in one call, and requires identical bits.
 * Both sides advance their input by the count that process returns and cut the output at their own
 * random points, so whatever is carried between calls is tested along with the arithmetic.
 */
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dsp/MultiChannelLagrange.h"
#include "TestHelpers.h"

using quorvane::MultiChannelLagrange;

TEST (MultiChannelLagrange, GivesJucesInterpolatorsBitsForEveryChannelAndPieceSize)
{
    std::mt19937 rng (31);
    const double ratios[] { 44100.0 / 48000.0, 48000.0 / 44100.0, 22050.0 / 44100.0, 96000.0 / 44100.0, 1.0, 3.7, 0.31 };

    for (const auto ratio : ratios)
    {
        for (const int numChannels : { 1, 2, 3, 4, 5, 6, 9 })
        {
            const int length = 6000;
            juce::AudioBuffer<float> input (numChannels, length);
            quorvane::test::fillRandom (input, rng, 1.5f);

            // Edge values among the noise: zeros of both signs, tiny and huge magnitudes.
            for (int c = 0; c < numChannels; ++c)
            {
                input.setSample (c, 10 + c, -0.0f);
                // 1.0e-40 is below the smallest normal float, about 1.2e-38, so it is held as a
                // subnormal; 3.0e38 is close to the largest, about 3.4e38. Adding c puts each
                // value at a different frame in each channel.
                input.setSample (c, 20 + c, 1.0e-40f);
                input.setSample (c, 30 + c, 3.0e38f);
            }

            // The ratio is input samples per output sample. Holding back 8 inputs keeps the reads
            // inside the buffer: at 3.7, 5992 / 3.7 gives 1619 outputs, which take in about 5990
            // of the 6000.
            const auto numOutputs = (int) ((length - 8) / ratio);
            juce::AudioBuffer<float> expected (numChannels, numOutputs), actual (numChannels, numOutputs);

            for (int c = 0; c < numChannels; ++c)
            {
                juce::LagrangeInterpolator interpolator;
                int used = 0, done = 0;
                std::uniform_int_distribution<int> pieceSize (1, 700);

                while (done < numOutputs)
                {
                    const auto n = std::min (pieceSize (rng), numOutputs - done);
                    used += interpolator.process (ratio, input.getReadPointer (c, used), expected.getWritePointer (c, done), n);
                    done += n;
                }
            }

            MultiChannelLagrange lagrange (numChannels);
            std::vector<const float*> in ((size_t) numChannels);
            std::vector<float*> out ((size_t) numChannels);
            std::uniform_int_distribution<int> pieceSize (1, 900);
            // One count serves all channels, since a single call moves them forward together.
            int used = 0;

            for (int done = 0; done < numOutputs;)
            {
                const auto n = std::min (pieceSize (rng), numOutputs - done);

                for (int c = 0; c < numChannels; ++c)
                {
                    in[(size_t) c] = input.getReadPointer (c, used);
                    out[(size_t) c] = actual.getWritePointer (c, done);
                }

                used += lagrange.process (ratio, in.data(), out.data(), n);
                done += n;
            }

            EXPECT_TRUE (quorvane::test::sameBits (expected, actual)) << "ratio " << ratio << ", " << numChannels << " channels";
        }
    }
}
