/*
 * Checks the switch that makes the processor play the difference between repaired and source
 * sound. The plugin test builds its expected signal from a reference repair chain, while the
 * standalone test takes it from two further players of the same file. Both compare bits, not
 * values within a tolerance. The other tests cover what the switch must leave alone, the saved
 * state and the exported file, and what happens when a block exceeds the prepared size.
 */
#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "ReferenceChain.h"
#include "TestHelpers.h"

using namespace quorvane::test;

namespace
{
    // The buffer is both input and output, so a caller that needs the source afterwards keeps its
    // own copy.
    void process (QuorvaneAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** Repaired minus source, one float subtraction per sample, written out plainly. */
    juce::AudioBuffer<float> expectedDelta (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& repaired)
    {
        // The loops run over the source's size, so the repaired buffer must have at least as many
        // channels and samples.
        juce::AudioBuffer<float> delta (source.getNumChannels(), source.getNumSamples());

        for (int c = 0; c < source.getNumChannels(); ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                delta.setSample (c, i, repaired.getSample (c, i) - source.getSample (c, i));

        return delta;
    }

    bool isSilent (const juce::AudioBuffer<float>& buffer)
    {
        // Compares bits because -0.0f equals 0.0f as a value but has its sign bit set; only
        // positive zero passes.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (bitsOf (buffer.getSample (c, i)) != 0u)
                    return false;

        return true;
    }
}

TEST (DeltaSolo, PluginPlaysRepairedMinusSourceExactlyAndSilenceWhenBypassed)
{
    const quorvane::RepairAmounts strong { 1.0f, 0.85f, 0.75f, 0.65f, 0.8f, 0.5f, 0.4f };

    // Each case: channels, block size, and a level range that drives the tape stage into its curve.
    struct Case { int channels, samples; float range; };
    for (const auto& c : { Case { 2, 512, 0.9f }, Case { 2, 37, 1.5f }, Case { 1, 256, 0.5f }, Case { 2, 1, 1.0f } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.samples) + " samples");
        // A new processor for each case keeps the last case's layout and switches out of this one.
        auto processor = makePluginProcessor();

        if (c.channels == 1)
        {
            // The layout is settled before prepareToPlay, so the processor is prepared for the
            // channels it will get.
            ASSERT_TRUE (processor->setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
            ASSERT_TRUE (processor->setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::mono()));
        }

        processor->prepareToPlay (48000.0, 512);
        processor->setRepairAmounts (strong.repairAmount, strong.transientRestore, strong.bleedCleanup,
                                     strong.stereoMicroDrift, strong.hfAirSynth, strong.tapeNonLinearity,
                                     strong.roomCoupling);
        processor->isDeltaSolo = true;

        // The third argument differs by case: 519, 44, 263 and 8.
        const auto source = randomSignal (c.channels, c.samples, 7u + (unsigned) c.samples, c.range);
        juce::AudioBuffer<float> repaired;
        repaired.makeCopyOf (source);
        referenceRepairChain (repaired.getArrayOfWritePointers(), c.channels, c.samples, strong);

        juce::AudioBuffer<float> heard;
        heard.makeCopyOf (source);
        process (*processor, heard);
        EXPECT_TRUE (sameBits (expectedDelta (source, repaired), heard));
        // Without this the check above could pass on nothing: a repair that changed no sample
        // would make both sides zero.
        EXPECT_FALSE (isSilent (heard));

        // The switch is still on here. Bypassed output equals the source, and x - x is +0.0f,
        // which isSilent accepts.
        processor->isBypassed = true;
        heard.makeCopyOf (source);
        process (*processor, heard);
        EXPECT_TRUE (isSilent (heard));

        // Off again: the repaired sound, as before.
        processor->isBypassed = false;
        processor->isDeltaSolo = false;
        heard.makeCopyOf (source);
        // This is the third block through the same processor, so matching the reference also shows
        // that the first two left no trace.
        process (*processor, heard);
        EXPECT_TRUE (sameBits (repaired, heard));
    }
}

TEST (DeltaSolo, StandalonePlaysTheLoadedFilesDelta)
{
    TempFolder folder;
    const auto file = folder.file ("other.wav");
    writeWav (file, randomSignal (2, 48000, 12), 48000.0, 24);

    // Three players of the same file in step: repaired, bypassed, and the delta.
    auto repairedPlayer = makeStandaloneProcessor();
    auto bypassedPlayer = makeStandaloneProcessor();
    auto deltaPlayer = makeStandaloneProcessor();
    bypassedPlayer->isBypassed = true;
    deltaPlayer->isDeltaSolo = true;

    for (auto* p : { repairedPlayer.get(), bypassedPlayer.get(), deltaPlayer.get() })
    {
        p->prepareToPlay (48000.0, 480);
        p->loadAudioFile (file);
    }

    // Twenty blocks of 480 use 9600 of the file's 48000 samples, so no player reaches the end.
    for (int block = 0; block < 20; ++block)
    {
        SCOPED_TRACE (block);
        juce::AudioBuffer<float> repaired (2, 480), source (2, 480), heard (2, 480);
        process (*repairedPlayer, repaired);
        process (*bypassedPlayer, source);
        process (*deltaPlayer, heard);

        // Stops at the first mismatch, since players that have fallen out of step would fail each
        // later block too.
        ASSERT_TRUE (sameBits (expectedDelta (source, repaired), heard));
    }

    for (auto* p : { repairedPlayer.get(), bypassedPlayer.get(), deltaPlayer.get() })
        p->releaseResources();
}

TEST (DeltaSolo, IsNeitherSavedNorExported)
{
    TempFolder folder;
    const auto file = folder.file ("vocals.wav");
    writeWav (file, randomSignal (2, 9000, 4), 44100.0, 24);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (file);

    juce::MemoryBlock stateWithout, stateWith;
    processor->getStateInformation (stateWithout);
    ASSERT_TRUE (processor->exportCleanFile (folder.file ("without.wav"), 24, 44100.0).wasOk());

    processor->isDeltaSolo = true;
    processor->getStateInformation (stateWith);
    ASSERT_TRUE (processor->exportCleanFile (folder.file ("with.wav"), 24, 44100.0).wasOk());

    // Equality alone would miss a new field written the same way both times; the fixed size
    // catches it.
    EXPECT_EQ (stateWith.getSize(), 311u);
    EXPECT_TRUE (stateWith == stateWithout);
    EXPECT_TRUE (bytesOf (folder.file ("with.wav")) == bytesOf (folder.file ("without.wav")));

    // A session saved with the switch on opens with it off.
    auto fresh = makePluginProcessor();
    fresh->setStateInformation (stateWith.getData(), (int) stateWith.getSize());
    EXPECT_FALSE (fresh->isDeltaSolo);
}

TEST (DeltaSolo, ABlockLargerThanPreparedIsSilenceRatherThanAnAllocation)
{
    auto processor = makePluginProcessor();
    processor->prepareToPlay (44100.0, 64);
    processor->isDeltaSolo = true;

    // One sample more than the 64 prepared. The input is noise, so the silence has to be written
    // by the processor.
    auto buffer = randomSignal (2, 65, 2);
    process (*processor, buffer);
    EXPECT_TRUE (isSilent (buffer));

    // Not published to the host: no parameter of the processor is the switch.
    for (auto* parameter : processor->getParameters())
        EXPECT_FALSE (parameter->getName (64).containsIgnoreCase ("delta"));
}
