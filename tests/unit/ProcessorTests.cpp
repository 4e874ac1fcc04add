/*
 * Runs the processor's blocks against a reference chain and requires the same bits back, in mono
 * and stereo and over a range of block sizes and amounts. The remaining tests pin down the
 * reported identity, the default amounts, the bus layouts and the silence of a standalone instance
 * with nothing playing. Each test, and each round of the loops that need one, builds its own
 * processor, so no setting carries over. Audio tests call prepareToPlay before the first block and
 * compute the expected signal from a copy, because processing overwrites the buffer it is given.
 */
#include <gtest/gtest.h>

#include "ReferenceChain.h"
#include "TestHelpers.h"

using namespace quorvane::test;

namespace
{
    // Seeds a fresh generator on each call, so the samples depend on the arguments alone and not
    // on which tests ran earlier.
    juce::AudioBuffer<float> randomBuffer (int channels, int samples, unsigned seed)
    {
        std::mt19937 rng (seed);
        juce::AudioBuffer<float> buffer (channels, samples);
        fillRandom (buffer, rng);
        return buffer;
    }

    // Works in place: the buffer holds the input on entry and the output on return, so a caller
    // that still needs the input must copy it first. The MIDI buffer is empty and only satisfies
    // processBlock's signature.
    void process (QuorvaneAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}

TEST (Processor, IdentityAndPrograms)
{
    auto processor = makePluginProcessor();
    EXPECT_EQ (processor->getName(), "QuORVANE");
    EXPECT_EQ (processor->getNumPrograms(), 7);  // "Default" and the six presets
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
}

TEST (Processor, InitialAmountsAndNoClamp)
{
    auto processor = makePluginProcessor();
    EXPECT_FALSE (processor->isBypassed);
    EXPECT_EQ (processor->repairAmount, 0.5f);
    EXPECT_EQ (processor->transientRestore, 0.3f);
    EXPECT_EQ (processor->bleedCleanup, 0.4f);
    EXPECT_EQ (processor->stereoMicroDrift, 0.2f);
    EXPECT_EQ (processor->hfAirSynth, 0.3f);
    EXPECT_EQ (processor->tapeNonLinearity, 0.2f);
    EXPECT_EQ (processor->roomCoupling, 0.2f);

    // Set to the opposite of its default first, so that a setRepairAmounts that reset the flag
    // would show.
    processor->isBypassed = true;
    // Each value lies outside 0 to 1 and differs from the others, so a clamp or two swapped
    // arguments would fail one of the checks below.
    processor->setRepairAmounts (1.5f, -2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    EXPECT_TRUE (processor->isBypassed) << "setRepairAmounts must leave the bypass alone";
    EXPECT_EQ (processor->repairAmount, 1.5f);
    EXPECT_EQ (processor->transientRestore, -2.0f);
    EXPECT_EQ (processor->bleedCleanup, 3.0f);
    EXPECT_EQ (processor->stereoMicroDrift, 4.0f);
    EXPECT_EQ (processor->hfAirSynth, 5.0f);
    EXPECT_EQ (processor->tapeNonLinearity, 6.0f);
    EXPECT_EQ (processor->roomCoupling, 7.0f);
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    // Equal sets are not enough: 5.1 to 5.1 is refused although both sides match, and a disabled
    // bus is refused on either side.
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };

    auto processor = makePluginProcessor();

    for (const auto& test : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (test.in);
        layout.outputBuses.add (test.out);
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), test.accepted)
            << test.in.getDescription() << " -> " << test.out.getDescription();
    }
}

TEST (Processor, PluginRepairsTheLiveInputOrPassesItWhenBypassed)
{
    auto processor = makePluginProcessor();
    processor->prepareToPlay (48000.0, 512);

    const auto input = randomBuffer (2, 512, 3);

    juce::AudioBuffer<float> expected;
    expected.makeCopyOf (input);
    // The amounts are read back from the processor rather than repeated here, so this check holds
    // for whatever defaults it starts with.
    referenceRepairChain (expected.getArrayOfWritePointers(), 2, 512, processor->getRepairAmounts());

    juce::AudioBuffer<float> repaired;
    repaired.makeCopyOf (input);
    process (*processor, repaired);
    EXPECT_TRUE (sameBits (expected, repaired));

    // The bypass is switched between two blocks without another prepareToPlay, and the output must
    // then be the untouched input, not the repaired signal.
    processor->isBypassed = true;
    juce::AudioBuffer<float> bypassed;
    bypassed.makeCopyOf (input);
    process (*processor, bypassed);
    EXPECT_TRUE (sameBits (input, bypassed));

    // The mono layout works the same way.
    processor->isBypassed = false;
    // Both buses have to end up mono, since a mono to stereo layout is refused. prepareToPlay is
    // not called again, and the 100-sample block stays within the 512 announced earlier.
    ASSERT_TRUE (processor->setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
    ASSERT_TRUE (processor->setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::mono()));
    auto mono = randomBuffer (1, 100, 4);
    juce::AudioBuffer<float> monoExpected;
    monoExpected.makeCopyOf (mono);
    referenceRepairChain (monoExpected.getArrayOfWritePointers(), 1, 100, processor->getRepairAmounts());
    process (*processor, mono);
    EXPECT_TRUE (sameBits (monoExpected, mono));
}

TEST (Processor, LiveProcessingRestartsTheChainEveryBlock)
{
    auto processor = makePluginProcessor();
    processor->prepareToPlay (44100.0, 64);

    const auto input = randomBuffer (2, 64, 11);
    juce::AudioBuffer<float> expected;
    expected.makeCopyOf (input);
    referenceRepairChain (expected.getArrayOfWritePointers(), 2, 64, processor->getRepairAmounts());

    // The same input goes in three times and must give the same result each time, so state left
    // over from block 0 would show up in block 1 or 2.
    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> buffer;
        buffer.makeCopyOf (input);
        process (*processor, buffer);
        EXPECT_TRUE (sameBits (expected, buffer)) << "block " << block;
    }
}

TEST (Processor, StandaloneWithNothingPlayingIsSilentWhateverTheInput)
{
    // Both settings matter: bypass passes the input through in the plugin, but here it must not
    // let the input reach the output.
    for (bool bypassed : { false, true })
    {
        auto processor = makeStandaloneProcessor();
        processor->prepareToPlay (48000.0, 256);
        processor->isBypassed = bypassed;

        // The buffer starts full of noise, so silence has to be written into it; a processor that
        // returned early would fail.
        auto buffer = randomBuffer (2, 256, 5);
        process (*processor, buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "bypassed " << bypassed;
    }
}

TEST (Processor, OptimisedBlocksMatchTheLiteralChainForAnyBlockSize)
{
    // One generator serves all the trials, so the amounts of a trial depend on the draws before
    // it. To repeat trial 9, run the loop from 0.
    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> amountDist (-0.3f, 1.2f);
    // The sizes sit on both sides of the 256 given to prepareToPlay, with 255, 256 and 257
    // catching a limit that is off by one.
    const int sizes[] = { 1, 5, 64, 255, 256, 257, 1024, 4096 };

    // Channels alternate with a period of 2 and sizes with a period of 8, so a size always meets
    // the same channel count: trial 9 is stereo with sizes[1], 5 samples, as is trial 1. The 24
    // trials visit each size three times with new amounts.
    for (int trial = 0; trial < 24; ++trial)
    {
        auto processor = makePluginProcessor();
        const int numChannels = 1 + trial % 2;
        const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (processor->setChannelLayoutOfBus (true, 0, layout));
        ASSERT_TRUE (processor->setChannelLayoutOfBus (false, 0, layout));

        // C++ does not fix the order in which these seven draws are made, so compilers may hand
        // them to different amounts. The comparison still holds because the reference takes the
        // amounts from the processor.
        processor->setRepairAmounts (amountDist (rng), amountDist (rng), amountDist (rng), amountDist (rng),
                                     amountDist (rng), amountDist (rng), amountDist (rng));
        processor->prepareToPlay (44100.0, 256); // blocks above this size go beyond the sine tables

        const int numSamples = sizes[(size_t) trial % std::size (sizes)];
        auto buffer = randomBuffer (numChannels, numSamples, (unsigned) trial);
        juce::AudioBuffer<float> expected;
        expected.makeCopyOf (buffer);
        referenceRepairChain (expected.getArrayOfWritePointers(), numChannels, numSamples, processor->getRepairAmounts());

        process (*processor, buffer);
        ASSERT_TRUE (sameBits (expected, buffer)) << "trial " << trial;
    }
}
