/*
 * Pins down the arithmetic of the repair chain, mostly to the last bit, by running it in place on
 * small buffers. Some tests switch on a single stage and compare with its formula written out;
 * others run the whole chain against a literal reference, or against itself with the signal cut
 * into pieces. Helpers build the buffers and a fresh chain for a run, so no state passes between
 * runs except where a test hands over the index and last outputs itself. Random input comes from
 * fixed seeds, which makes a failing case repeatable.
 */
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "ReferenceChain.h"
#include "TestHelpers.h"

using quorvane::RepairAmounts;
using quorvane::RepairChain;
using namespace quorvane::test;

namespace
{
    // The seven values are positional, so they follow the field order of RepairAmounts. Tests that
    // isolate a stage must start from here, because a default-constructed RepairAmounts has stages
    // switched on, as the silence test below shows.
    RepairAmounts allZero() { return { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; }

    // Overwrites the buffer with the chain's output, so callers that need the input keep a copy.
    // The start index and previous outputs are left at their defaults, which makes the call the
    // start of a signal. The table size may change how the chain works but must not change its
    // result.
    void runChain (juce::AudioBuffer<float>& buffer, const RepairAmounts& amounts, int tableSize = 0)
    {
        RepairChain chain;
        chain.prepare (tableSize);
        chain.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), amounts);
    }

    juce::AudioBuffer<float> filled (int channels, int samples, float value)
    {
        // JUCE leaves the samples of a newly sized buffer uninitialised, hence the fill that
        // follows.
        juce::AudioBuffer<float> buffer (channels, samples);

        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);

        return buffer;
    }
}

// Silence in gives sound out, so the air tone is added to the signal and not scaled from it. The
// tone starts at exactly zero on sample 0.
TEST (RepairChain, DefaultAmountsOnSilenceGiveTheQuietAirTone)
{
    auto buffer = filled (2, 6, 0.0f);
    runChain (buffer, RepairAmounts {});

    const float expected[] = { 0.0f, 0.000316421f, 0.00053031f, 0.000616346f, 0.000551322f, 0.000351327f };

    // The tolerance has to be tiny because the values are: 2e-9 against a peak near 6e-4 is a few
    // parts in a million.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (buffer.getSample (0, i), expected[i], 2.0e-9) << "sample " << i;
}

TEST (RepairChain, DefaultAmountsOnAConstantHalf)
{
    auto buffer = filled (2, 4, 0.5f);
    runChain (buffer, RepairAmounts {});

    // Both channels get the same input. They agree on sample 0, where the drift's sine is zero,
    // and part from sample 1 on: 0.468718 against 0.468727. That gap of 9e-6 is well over the
    // tolerance of 1e-6, so swapped channels would fail.
    const float left[]  = { 0.468971f, 0.468718f, 0.468924f, 0.468988f };
    const float right[] = { 0.468971f, 0.468727f, 0.468942f, 0.469015f };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (buffer.getSample (0, i), left[i], 1.0e-6) << "sample " << i;
        EXPECT_NEAR (buffer.getSample (1, i), right[i], 1.0e-6) << "sample " << i;
    }
}

// The sign change follows from the repair formula, (0 - x) * (amount * 0.15) + x, which has no off
// switch. For x = -0 and amount 0 it is 0 * 0 + -0, and that sum rounds to +0. Other finite values
// come through unchanged.
TEST (RepairChain, AllAmountsZeroLeaveFiniteSamplesAndTurnNegativeZeroPositive)
{
    juce::AudioBuffer<float> buffer (3, 5);
    // 3.0e-39 is a denormal, which would be lost if the chain flushed it, and 12.5 is far beyond
    // full scale, which would be lost if it clipped.
    const float input[] = { -0.0f, 0.25f, -0.75f, 3.0e-39f, 12.5f };

    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i)
            buffer.setSample (c, i, input[i]);

    runChain (buffer, allZero());

    for (int c = 0; c < 3; ++c)
    {
        // Bits are compared because -0.0f == 0.0f is true, so a plain float comparison could not
        // see the sign.
        EXPECT_EQ (bitsOf (buffer.getSample (c, 0)), bitsOf (0.0f)) << "negative zero must come out positive";

        for (int i = 1; i < 5; ++i)
            EXPECT_EQ (bitsOf (buffer.getSample (c, i)), bitsOf (input[i]));
    }
}

TEST (RepairChain, EmptyBuffersAreLeftAlone)
{
    juce::AudioBuffer<float> noSamples (2, 0);
    runChain (noSamples, RepairAmounts {});
    EXPECT_EQ (noSamples.getNumSamples(), 0);

    juce::AudioBuffer<float> noChannels (0, 16);
    runChain (noChannels, RepairAmounts {});
    EXPECT_EQ (noChannels.getNumChannels(), 0);

    // A null channel list must not be touched when there is nothing to do.
    RepairChain chain;
    // This chain has not been prepared either, so process must cope with that too when a count is
    // zero. The two calls take the counts in turn: no channels first, then two channels without
    // samples.
    chain.process (nullptr, 0, 64, RepairAmounts {});
    chain.process (nullptr, 2, 0, RepairAmounts {});
}

TEST (RepairChain, EachStageIsOffForZeroNegativeAndNaNAmounts)
{
    // With every other stage off, a switched-off stage must leave the signal exactly as it was.
    const float offValues[] = { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN() };
    // Pointers to members let one loop switch the stages in turn. repairAmount is left out because
    // negative values do act there, as its own test shows.
    float RepairAmounts::* stages[] = { &RepairAmounts::transientRestore, &RepairAmounts::bleedCleanup,
                                        &RepairAmounts::stereoMicroDrift, &RepairAmounts::hfAirSynth,
                                        &RepairAmounts::tapeNonLinearity, &RepairAmounts::roomCoupling };

    std::mt19937 rng (7);
    // Drift needs a second channel to act on, so a mono buffer would make the "does change
    // something" check fail for it.
    juce::AudioBuffer<float> input (3, 257);
    // The level is low for the sake of bleed cleanup: at amount 0.9 its threshold is 0.9 * 0.05 =
    // 0.045, and louder samples pass it untouched.
    fillRandom (input, rng, 0.05f);

    for (auto stage : stages)
    {
        for (auto off : offValues)
        {
            auto amounts = allZero();
            amounts.*stage = off;

            juce::AudioBuffer<float> buffer;
            buffer.makeCopyOf (input);
            // With 257 samples and a table size of 64 the block runs well past the table.
            runChain (buffer, amounts, 64);

            EXPECT_TRUE (sameBits (input, buffer)) << "amount " << off;
        }

        // And the same stage switched on does change something (room coupling excepted: it has no stage).
        auto amounts = allZero();
        amounts.*stage = 0.9f;
        juce::AudioBuffer<float> buffer;
        buffer.makeCopyOf (input);
        runChain (buffer, amounts);
        EXPECT_EQ (sameBits (input, buffer), stage == &RepairAmounts::roomCoupling);
    }
}

// The stage amounts to x * (1 - 0.15 * amount). For x = 0.5, an amount of -1 gives 0.5 * 1.15 =
// 0.575, where a clamp at 0 would leave 0.5. An amount of 1.5 gives 0.5 * 0.775 = 0.3875, where a
// clamp at 1 would give 0.425.
TEST (RepairChain, RepairStageHasNoClampAndNegativeAmountsRaiseTheLevel)
{
    const struct { float amount; float expected; } cases[] = {
        { 0.5f, 0.5f * 0.925f },
        { -1.0f, 0.575f },
        { 1.5f, (0.0f - 0.5f) * (1.5f * 0.15f) + 0.5f },
    };

    for (const auto& test : cases)
    {
        auto amounts = allZero();
        amounts.repairAmount = test.amount;
        auto buffer = filled (1, 1, 0.5f);
        runChain (buffer, amounts);
        // The expected values are not all computed in the chain's order of operations, so a few
        // units in the last place are allowed here.
        EXPECT_FLOAT_EQ (buffer.getSample (0, 0), test.expected) << "amount " << test.amount;
    }
}

TEST (RepairChain, TransientStageSkipsTheFirstSampleAndReadsThePreviousOutput)
{
    auto amounts = allZero();
    amounts.transientRestore = 1.0f;

    juce::AudioBuffer<float> buffer (1, 3);
    buffer.setSample (0, 0, 0.5f);
    buffer.setSample (0, 1, 1.0f);
    buffer.setSample (0, 2, 1.0f);
    runChain (buffer, amounts);

    // In numbers: 0.5 stays, then 1 + 0.3 * 0.5 = 1.15, then 1 + 0.3 * (1 - 1.15) = 0.955. Had the
    // stage read the previous input, the third sample would be exactly 1.
    const float first = 0.5f;
    const float second = 1.0f + 0.3f * (1.0f - first);
    const float third = 1.0f + 0.3f * (1.0f - second); // the previous output, not the previous input

    EXPECT_EQ (buffer.getSample (0, 0), first);
    EXPECT_EQ (buffer.getSample (0, 1), second);
    EXPECT_EQ (buffer.getSample (0, 2), third);
}

TEST (RepairChain, BleedThresholdIsStrict)
{
    auto amounts = allZero();
    amounts.bleedCleanup = 0.4f;
    // Threshold and gain are computed in float with the chain's own formulas, as the comparison is
    // by bits. Here they come to 0.02 and 0.8.
    const float threshold = 0.4f * 0.05f;
    const float gain = 1.0f - 0.4f * 0.5f;
    // The nearest float under the threshold, so a "<=" in place of "<" shows up at once: 0.02
    // passes whole, its neighbour drops to about 0.016. The negative cases show that the magnitude
    // is what counts.
    const float below = std::nextafter (threshold, 0.0f);

    const struct { float in; float out; } cases[] = {
        { threshold, threshold },
        { -threshold, -threshold },
        { below, below * gain },
        { -below, -below * gain },
        { 0.5f, 0.5f },
    };

    for (const auto& test : cases)
    {
        auto buffer = filled (1, 1, test.in);
        runChain (buffer, amounts);
        EXPECT_EQ (bitsOf (buffer.getSample (0, 0)), bitsOf (test.out)) << "input " << test.in;
    }
}

TEST (RepairChain, DriftActsOnChannelOneOnly)
{
    auto amounts = allZero();
    amounts.stereoMicroDrift = 1.0f;

    // A mono buffer has no channel 1, so even full drift must leave it untouched.
    auto mono = filled (1, 400, 0.5f);
    runChain (mono, amounts);
    EXPECT_TRUE (sameBits (filled (1, 400, 0.5f), mono));

    auto three = filled (3, 400, 0.5f);
    runChain (three, amounts);

    // 400 samples take the sine to about 4 radians, past pi, so the gain is seen both above and
    // below 1. Near i = 157 it peaks at about 1.01, which makes 0.505 of the 0.5.
    for (int i = 0; i < 400; ++i)
    {
        EXPECT_EQ (three.getSample (0, i), 0.5f);
        EXPECT_EQ (three.getSample (2, i), 0.5f);
        EXPECT_EQ (three.getSample (1, i), 0.5f * (std::sin ((float) i * 0.01f) * 0.01f + 1.0f));
    }
}

TEST (RepairChain, MatchesTheLiteralFormulasBitForBit)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> amountDist (-0.5f, 1.5f);
    // Three of the six picks are special (zero, negated, NaN), so about half of the amounts are
    // ordinary draws, which may themselves be negative or above 1.
    std::uniform_int_distribution<int> pick (0, 5);
    const int sizes[] = { 1, 2, 3, 7, 64, 127, 511, 512, 513, 1000, 4095, 4096 };

    for (int trial = 0; trial < 60; ++trial)
    {
        RepairAmounts amounts;
        float* fields[] = { &amounts.repairAmount, &amounts.transientRestore, &amounts.bleedCleanup,
                            &amounts.stereoMicroDrift, &amounts.hfAirSynth, &amounts.tapeNonLinearity,
                            &amounts.roomCoupling };

        for (auto* field : fields)
        {
            switch (pick (rng))
            {
                case 0:  *field = 0.0f; break;
                case 1:  *field = -amountDist (rng); break;
                case 2:  *field = std::numeric_limits<float>::quiet_NaN(); break;
                default: *field = amountDist (rng); break;
            }
        }

        // There are 12 sizes, a multiple of both 3 and 4, so a size keeps its channel count and
        // table size on each return. 4096 samples, for instance, run with 3 channels and a table
        // of 2100, five times with new amounts and noise. Adding or removing a size changes these
        // pairings.
        const int numSamples = sizes[(size_t) trial % std::size (sizes)];
        const int numChannels = 1 + trial % 3;
        const int tableSize = (trial % 4) * 700; // none, smaller and larger than the block

        juce::AudioBuffer<float> expected (numChannels, numSamples);
        // The two levels exercise different parts: the high one drives the tape stage, the low one
        // falls near the bleed threshold, which is 0.05 times the amount.
        fillRandom (expected, rng, trial % 2 == 0 ? 1.5f : 0.05f);
        juce::AudioBuffer<float> actual;
        // Copy before either chain runs, since both overwrite their buffer.
        actual.makeCopyOf (expected);

        referenceRepairChain (expected.getArrayOfWritePointers(), numChannels, numSamples, amounts);
        runChain (actual, amounts, tableSize);

        ASSERT_TRUE (sameBits (expected, actual)) << "trial " << trial << ", " << numChannels
                                                  << " channels, " << numSamples << " samples";
    }
}

TEST (RepairChain, PiecewiseProcessingEqualsOneCall)
{
    // A long signal processed in pieces, carrying the index and each channel's last output,
    // must give exactly what one call over all of it gives.
    std::mt19937 rng (99);
    const int total = 10007;

    for (int numChannels : { 1, 2, 3, 6 })
    {
        juce::AudioBuffer<float> whole (numChannels, total);
        fillRandom (whole, rng, 0.8f);
        juce::AudioBuffer<float> pieces;
        pieces.makeCopyOf (whole);

        // One chain serves both the whole signal and the pieces, so anything it kept from the
        // first call would show as a difference in the second pass.
        RepairChain chain;
        chain.prepare (512);
        chain.process (whole.getArrayOfWritePointers(), numChannels, total, RepairAmounts {});

        // The caller owns this memory. The test never updates it, so process must store each
        // channel's last output there for the next piece to read.
        std::vector<float> previous ((size_t) numChannels, 0.0f);
        std::vector<float*> pointers ((size_t) numChannels);
        const int pieceSizes[] = { 1, 2, 511, 512, 513, 4096, 3 };
        size_t next = 0;

        for (int start = 0; start < total;)
        {
            // One round of sizes covers 5638 samples. The second round reaches 7177 before the
            // 4096 piece, which is then cut to the 2830 left. Pieces of 513 and more also exceed
            // the 512 the chain was prepared for.
            const int length = std::min (pieceSizes[next++ % std::size (pieceSizes)], total - start);

            for (int c = 0; c < numChannels; ++c)
                pointers[(size_t) c] = pieces.getWritePointer (c, start);

            // The pointers begin at the piece, so the chain learns the position in the signal from
            // start alone; the drift's sine and the first-sample rule of the transient stage
            // depend on it.
            chain.process (pointers.data(), numChannels, length, RepairAmounts {}, start, previous.data());
            start += length;
        }

        EXPECT_TRUE (sameBits (whole, pieces)) << numChannels << " channels";
    }
}

TEST (RepairChain, MatchesTheLiteralFormulasOnExtremeSamplesWithAndWithoutDenormalsFlushed)
{
    // Samples that reach every way tanhf answers from finite input (zeros, denormals, tiny values,
    // values driven past 22, the largest floats), mixed with ordinary ones, in the default
    // floating-point mode and with denormals flushed as on the audio thread; the literal chain
    // runs in the same mode.
    const float extremes[] = { 0.0f, -0.0f, 1.0e-45f, -3.0e-39f, 1.0e-30f, -2.0e-20f, 7.0e-12f, 30.0f, -45.0f,
                               1.0e5f, -3.0e38f, std::numeric_limits<float>::max(),
                               -std::numeric_limits<float>::max(), 0.3f, -0.9f, 1.2f, -2.5f };

    RepairAmounts loud;
    loud.tapeNonLinearity = 1.0f;
    loud.stereoMicroDrift = 1.0f;
    const RepairAmounts amountSets[] = { RepairAmounts {}, loud, allZero() };

    std::mt19937 rng (5);
    // The distribution includes its upper bound, hence the - 1.
    std::uniform_int_distribution<size_t> pick (0, std::size (extremes) - 1);

    for (const bool flushDenormals : { false, true })
    {
        for (const auto& amounts : amountSets)
        {
            for (const int numChannels : { 1, 2, 3 })
            {
                juce::AudioBuffer<float> expected (numChannels, 300);

                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < expected.getNumSamples(); ++i)
                        expected.setSample (c, i, extremes[pick (rng)]);

                juce::AudioBuffer<float> actual;
                actual.makeCopyOf (expected);

                {
                    // ScopedNoDenormals changes the thread's floating-point mode until it is
                    // destroyed. The optional makes that conditional yet keeps it alive across
                    // both chains, and the inner block restores the mode before the comparison.
                    std::optional<juce::ScopedNoDenormals> flushed;

                    if (flushDenormals)
                        flushed.emplace();

                    referenceRepairChain (expected.getArrayOfWritePointers(), numChannels, expected.getNumSamples(), amounts);
                    runChain (actual, amounts, 128);
                }

                EXPECT_TRUE (sameBits (expected, actual)) << numChannels << " channels"
                                                          << (flushDenormals ? ", denormals flushed" : "");
            }
        }
    }
}

TEST (RepairChain, NonFiniteSamplesAreTakenAsSilenceAndDoNotSilenceWhatFollows)
{
    // One bad sample in a file or from a host once stayed in the recurrence and turned all that
    // followed into NaN. Such a sample now counts as silence: the output is exactly the chain's
    // output for the same signal with a zero there, before, at and after it.
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const float badSamples[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 inf, -inf };

    RepairAmounts loud;
    loud.tapeNonLinearity = 1.0f;
    loud.stereoMicroDrift = 1.0f;

    for (const auto bad : badSamples)
    {
        for (const auto& amounts : { RepairAmounts {}, loud, allZero() })
        {
            for (const int numChannels : { 1, 2, 3 })
            {
                juce::AudioBuffer<float> withBad (numChannels, 400), withZero (numChannels, 400);

                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < 400; ++i)
                        withZero.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + 7 * c)));

                withBad.makeCopyOf (withZero);

                for (int c = 0; c < numChannels; ++c)
                {
                    // The position differs by channel, so at sample 100 channel 0 is bad while the
                    // others are good. Silencing a whole frame because one channel is bad would
                    // fail.
                    withBad.setSample (c, 100 + c, bad);
                    withZero.setSample (c, 100 + c, 0.0f);
                }

                runChain (withBad, amounts, 128);
                runChain (withZero, amounts, 128);

                EXPECT_TRUE (sameBits (withZero, withBad)) << bad << ", " << numChannels << " channels";

                // Equal bits alone would also pass if both runs had ended in the same NaN, so the
                // last sample is checked to be finite as well.
                for (int c = 0; c < numChannels; ++c)
                    EXPECT_TRUE (std::isfinite (withBad.getSample (c, 399))) << bad << ", channel " << c;
            }
        }
    }
}

TEST (RepairChain, AnOverflowFromFiniteSamplesDoesNotStayInTheOutput)
{
    // Two of the largest floats of opposite sign make the transient step overflow to an
    // infinity; with no tape stage to bound it, that infinity once fed every step after it, so
    // all that followed was infinite or NaN. What follows the overflow is finite again.
    constexpr auto largest = std::numeric_limits<float>::max();

    RepairAmounts untaped;
    untaped.tapeNonLinearity = 0.0f;

    // The default amounts run too, so recovery is checked with and without the tape stage.
    for (const auto& amounts : { untaped, RepairAmounts {} })
    {
        for (const int numChannels : { 1, 2 })
        {
            juce::AudioBuffer<float> audio (numChannels, 400);

            for (int c = 0; c < numChannels; ++c)
            {
                for (int i = 0; i < 400; ++i)
                    audio.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + 7 * c)));

                // The step from +max to -max is about twice the largest float, so the difference
                // itself is already infinite before any amount scales it.
                audio.setSample (c, 100, largest);
                audio.setSample (c, 101, -largest);
            }

            runChain (audio, amounts, 128);

            for (int c = 0; c < numChannels; ++c)
                for (int i = 110; i < 400; ++i)
                    ASSERT_TRUE (std::isfinite (audio.getSample (c, i)))
                        << "tape " << amounts.tapeNonLinearity << ", " << numChannels << " channels, channel " << c << " sample " << i;
        }
    }
}
