// Test helper for the runs in a DAW.
//
//   quorvane_state_render_check DRY.wav WET.wav NAME=VALUE...
//       runs DRY.wav through the plug-in's processor whose amounts were set through its state
//       blob (the named attributes, the rest at their defaults), block by block, and compares the
//       result with WET.wav bit for bit. A host's block size is not known beforehand, its first
//       cycle may be cut short, and the live chain starts counting samples at every block, so
//       each power-of-two size from 16 to 8192 is tried, up to 2048 with every shorter first
//       block; a match is one partition under which every sample of every channel agrees.
//       Prints MATCH and the partition and exits 0, or NO_MATCH with the closest and exits 1.
//       engine=studio among the assignments chooses the Studio engine, as its state says it.
//       After MATCH it prints LATENCY and what that processor tells its host at 48 kHz.

#include <cstring>
#include <iostream>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/QuorvaneAudioProcessor.h"

namespace
{
    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        return reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    juce::MemoryBlock stateBlob (const juce::StringArray& assignments)
    {
        auto processor = std::make_unique<QuorvaneAudioProcessor>();
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);

        auto state = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());

        for (const auto& assignment : assignments)
        {
            const auto name = assignment.upToFirstOccurrenceOf ("=", false, false);
            const auto value = assignment.fromFirstOccurrenceOf ("=", false, false);

            if (name == "engine")
                state->setAttribute (name, value);
            else
                state->setAttribute (name, value.getDoubleValue());
        }

        blob.reset();
        juce::AudioProcessor::copyXmlToBinary (*state, blob);
        return blob;
    }

    /** What the processor with that state tells its host at 48 kHz. */
    int latencyOf (const juce::MemoryBlock& blob, int numChannels)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
        QuorvaneAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.setPlayConfigDetails (numChannels, numChannels, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        return processor.getLatencySamples();
    }

    /** Processes the dry signal in blocks of the given size, the first of which may be shorter
        (a host's cycles need not start where the export does), and answers how many frames
        agree with the wet signal before the first that does not; all of them when all agree. */
    int agreeingFrames (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet,
                        const juce::MemoryBlock& blob, int blockSize, int firstBlockSize)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
        QuorvaneAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        processor.setPlayConfigDetails (dry.getNumChannels(), dry.getNumChannels(), 48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> block (dry.getNumChannels(), blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < dry.getNumSamples();)
        {
            const auto length = juce::jmin (start == 0 ? firstBlockSize : blockSize, dry.getNumSamples() - start);
            block.setSize (dry.getNumChannels(), length, false, false, true);

            for (int c = 0; c < dry.getNumChannels(); ++c)
                block.copyFrom (c, 0, dry, c, start, length);

            processor.processBlock (block, midi);

            for (int i = 0; i < length; ++i)
                for (int c = 0; c < dry.getNumChannels(); ++c)
                    if (std::memcmp (block.getReadPointer (c, i), wet.getReadPointer (c, start + i), sizeof (float)) != 0)
                        return start + i;

            start += length;
        }

        return dry.getNumSamples();
    }
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: quorvane_state_render_check DRY.wav WET.wav NAME=VALUE...\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioBuffer<float> dry, wet;

    if (! readWav (juce::File (argv[1]), dry) || ! readWav (juce::File (argv[2]), wet)
        || dry.getNumChannels() != wet.getNumChannels() || dry.getNumSamples() != wet.getNumSamples())
    {
        std::cerr << "the two files cannot be read or differ in shape\n";
        return 2;
    }

    juce::StringArray assignments;

    for (int i = 3; i < argc; ++i)
        assignments.add (argv[i]);

    const auto blob = stateBlob (assignments);
    int longest = 0, longestBlockSize = 0, longestFirstBlock = 0;

    for (int blockSize = 16; blockSize <= 8192; blockSize *= 2)
    {
        for (int firstBlock = blockSize; firstBlock >= 1; --firstBlock)
        {
            const auto agreeing = agreeingFrames (dry, wet, blob, blockSize, firstBlock);

            if (agreeing == dry.getNumSamples())
            {
                std::cout << "MATCH " << blockSize << " (first block " << firstBlock << ")\n"
                          << "LATENCY " << latencyOf (blob, dry.getNumChannels()) << "\n";
                return 0;
            }

            if (agreeing > longest)
            {
                longest = agreeing;
                longestBlockSize = blockSize;
                longestFirstBlock = firstBlock;
            }

            // Offsets only matter once whole blocks are tried at all: small sizes stay quick.
            if (blockSize > 2048)
                break;
        }
    }

    std::cout << "NO_MATCH: at best " << longest << " of " << dry.getNumSamples() << " frames agree (block size "
              << longestBlockSize << ", first block " << longestFirstBlock << ")\n";
    return 1;
}
