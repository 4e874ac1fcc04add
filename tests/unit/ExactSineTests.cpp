#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>

#include <gtest/gtest.h>

#include "engine/dsp/ExactSine.h"
#include "FloatBits.h"
#include "engine/dsp/RepairChain.h"
#include "ReferenceChain.h"
#include "TestHelpers.h"

using quorvane::test::bitsOf;
using namespace quorvane;

namespace
{
    /** The chain's sine arguments at index i, where they reach the exact sine's range. */
    ::testing::AssertionResult sinesMatchLibraryAt (std::int64_t index)
    {
        for (const auto scale : { 0.5f, 0.01f })
        {
            const float y = (float) index * scale;

            if (y >= 120.0f && bitsOf (exactSinfFrom120 (y)) != bitsOf (std::sin (y)))
                return ::testing::AssertionFailure() << "index " << index << ", argument " << y
                                                     << ": sinf " << std::sin (y) << ", exact " << exactSinfFrom120 (y);
        }

        return ::testing::AssertionSuccess();
    }
}

TEST (ExactSine, MatchesTheLibraryOnASampleOfTheChainsIndices)
{
    // The whole range is checked by bench/ExactSineExhaustiveCheck.cpp; here every index around
    // the edges that matter (the range's start, the powers of two where floats get coarser, the
    // last index) and random ones in between.
    std::vector<std::int64_t> indices;

    for (std::int64_t edge : { std::int64_t { 240 }, std::int64_t { 12000 } })
        for (std::int64_t i = edge - 50; i < edge + 50; ++i)
            indices.push_back (i);

    for (int power = 14; power <= 31; ++power)
        for (std::int64_t i = (std::int64_t { 1 } << power) - 40; i < (std::int64_t { 1 } << power) + 40; ++i)
            if (i <= 2147483647)
                indices.push_back (i);

    std::mt19937_64 rng (2024);
    std::uniform_int_distribution<std::int64_t> anywhere (0, 2147483647);

    for (int n = 0; n < 200000; ++n)
        indices.push_back (anywhere (rng));

    int failures = 0;

    for (const auto index : indices)
    {
        const auto matches = sinesMatchLibraryAt (index);
        EXPECT_TRUE (matches);
        if (! matches && ++failures > 10)
            break;
    }

    // The probes that decide whether this library is the one checked must say it is here.
    EXPECT_TRUE (exactSineDetail::libraryIsTheOneChecked());
}

TEST (ExactSine, ChainLateInALongFileMatchesTheLiteralFormulas)
{
    // Pieces of a long export, where the chain's index is far past any table, in all channel
    // counts that pair channels differently.
    std::mt19937 rng (7);

    for (const int firstIndex : { 11900, 16777200, 1234567891, 2147483647 - 3000 })
    {
        for (const int numChannels : { 1, 2, 3 })
        {
            const int numSamples = 3000;
            juce::AudioBuffer<float> expected (numChannels, numSamples);
            quorvane::test::fillRandom (expected, rng, 0.9f);
            juce::AudioBuffer<float> actual;
            actual.makeCopyOf (expected);

            std::vector<float> previousExpected ((size_t) numChannels, 0.25f), previousActual = previousExpected;
            quorvane::test::referenceRepairChain (expected.getArrayOfWritePointers(), numChannels, numSamples,
                                                  RepairAmounts {}, firstIndex, previousExpected.data());

            RepairChain chain;
            chain.process (actual.getArrayOfWritePointers(), numChannels, numSamples, RepairAmounts {},
                           firstIndex, previousActual.data());

            EXPECT_TRUE (quorvane::test::sameBits (expected, actual)) << "from index " << firstIndex << ", "
                                                                      << numChannels << " channels";
        }
    }
}
