// Test helper for the runs in real hosts and in the standalone app.
//
//   quorvane_chain_check signal OUT.wav SECONDS [SEED]
//       writes a 48 kHz stereo 32-bit float WAV of noise whose level changes every few blocks,
//       with stretches quiet enough for the bleed stage; its length is a whole number of
//       512-sample blocks.
//
//   quorvane_chain_check timeline SOURCE.wav RECORDING.wav [BLOCK_SIZE]
//       explains a recording of live output block by block: each block of the recording is
//       silence, the repair chain run over silence, the repair chain run over one block of the
//       source (starting at some sample of it), or one block of the source as it is (bypassed).
//       Consecutive blocks that continue each other are printed as one run:
//           RUN <kind> <first recording sample> <blocks> <first source sample>
//       kind is silence, repaired-silence, repaired, bypassed, fade-out (the block in which
//       playback stopped, faded out by the transport and repaired) or unknown; the source sample
//       is -1 where there is none. Every comparison is exact, bit for bit.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "ReferenceChain.h"

namespace
{
    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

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

    int makeSignal (const juce::File& out, double seconds, unsigned seed)
    {
        constexpr int blockSize = 512;
        const auto numBlocks = juce::jmax (1, (int) (seconds * 48000.0 / blockSize));
        juce::AudioBuffer<float> buffer (2, numBlocks * blockSize);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        const float levels[] = { 0.9f, 0.25f, 0.015f, 0.6f, 0.004f };
        float level = levels[0];

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (i % 1500 == 0)
                level = levels[(size_t) (rng() % std::size (levels))];

            for (int c = 0; c < 2; ++c)
            {
                // Never exactly zero, so no stretch of the file looks like silence.
                const auto value = unit (rng) * level;
                buffer.setSample (c, i, value == 0.0f ? 1.0e-6f : value);
            }
        }

        out.deleteFile();
        auto stream = out.createOutputStream();

        if (stream == nullptr)
            return 1;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));

        if (writer == nullptr)
            return 1;

        stream.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()) ? 0 : 1;
    }

    /** Finds, for each block of a recording, which block of the source explains it. */
    class Explainer
    {
    public:
        Explainer (const juce::AudioBuffer<float>& sourceIn, int blockSizeIn)
            : source (sourceIn), blockSize (blockSizeIn), scratch (source.getNumChannels(), blockSize)
        {
            const quorvane::RepairAmounts defaults;

            // A block's first sample goes through the chain on its own (no previous sample, the
            // sines at index 0), so it alone keys which source sample a block starts from.
            for (int s = 0; s < source.getNumSamples(); ++s)
            {
                float first = source.getSample (0, s);
                float* one[] = { &first };
                quorvane::test::referenceRepairChain (one, 1, 1, defaults);
                repairedStarts[bitsOf (first)].push_back (s);
                bypassedStarts[bitsOf (source.getSample (0, s))].push_back (s);
            }

            scratch.clear();
            quorvane::test::referenceRepairChain (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), blockSize, defaults);
            repairedSilence.makeCopyOf (scratch);
        }

        struct Match { juce::String kind; int sourceStart = -1; };

        Match explain (const juce::AudioBuffer<float>& recording, int start, int preferredSourceStart) const
        {
            if (isSilent (recording, start))
                return { "silence" };

            if (equals (recording, start, repairedSilence))
                return { "repaired-silence" };

            for (const auto repaired : { true, false })
            {
                const auto& index = repaired ? repairedStarts : bypassedStarts;
                const auto found = index.find (bitsOf (recording.getSample (0, start)));

                if (found == index.end())
                    continue;

                auto candidates = found->second;

                // Repeated values in the source make several starts possible: continuity first.
                std::stable_partition (candidates.begin(), candidates.end(), [&] (int s) { return s == preferredSourceStart; });

                for (const auto s : candidates)
                    if (equals (recording, start, expectedBlock (s, repaired)))
                        return { repaired ? "repaired" : "bypassed", s };
            }

            // Stopped while the device was inside a block, the transport fades that block out.
            if (preferredSourceStart >= 0 && equals (recording, start, fadedOutBlock (preferredSourceStart)))
                return { "fade-out", preferredSourceStart };

            return { "unknown" };
        }

    private:
        bool isSilent (const juce::AudioBuffer<float>& recording, int start) const
        {
            for (int c = 0; c < recording.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (recording.getSample (c, start + i) != 0.0f)
                        return false;

            return true;
        }

        bool equals (const juce::AudioBuffer<float>& recording, int start, const juce::AudioBuffer<float>& expected) const
        {
            if (recording.getNumChannels() != expected.getNumChannels())
                return false;

            for (int c = 0; c < expected.getNumChannels(); ++c)
                if (std::memcmp (recording.getReadPointer (c, start), expected.getReadPointer (c), (size_t) blockSize * sizeof (float)) != 0)
                    return false;

            return true;
        }

        /** One block of the source from sample s, silence past its end, as played live. */
        const juce::AudioBuffer<float>& expectedBlock (int s, bool repaired) const
        {
            scratch.clear();

            for (int c = 0; c < source.getNumChannels(); ++c)
                for (int i = 0; i < blockSize && s + i < source.getNumSamples(); ++i)
                    scratch.setSample (c, i, source.getSample (c, s + i));

            if (repaired)
                quorvane::test::referenceRepairChain (scratch.getArrayOfWritePointers(), scratch.getNumChannels(),
                                                      blockSize, quorvane::RepairAmounts());

            return scratch;
        }

        const juce::AudioBuffer<float>& fadedOutBlock (int s) const
        {
            expectedBlock (s, false);
            const auto fadeLength = juce::jmin (256, blockSize);

            for (int c = 0; c < scratch.getNumChannels(); ++c)
                scratch.applyGainRamp (c, 0, fadeLength, 1.0f, 0.0f);

            if (blockSize > fadeLength)
                scratch.clear (fadeLength, blockSize - fadeLength);

            quorvane::test::referenceRepairChain (scratch.getArrayOfWritePointers(), scratch.getNumChannels(),
                                                  blockSize, quorvane::RepairAmounts());
            return scratch;
        }

        const juce::AudioBuffer<float>& source;
        const int blockSize;
        std::map<std::uint32_t, std::vector<int>> repairedStarts, bypassedStarts;
        juce::AudioBuffer<float> repairedSilence;
        mutable juce::AudioBuffer<float> scratch;
    };

    int printTimeline (const juce::File& sourceFile, const juce::File& recordingFile, int blockSize)
    {
        juce::AudioBuffer<float> source, recording;

        if (! readWav (sourceFile, source) || ! readWav (recordingFile, recording))
        {
            std::cerr << "cannot read " << sourceFile.getFullPathName() << " or " << recordingFile.getFullPathName() << "\n";
            return 2;
        }

        if (source.getNumChannels() != recording.getNumChannels())
        {
            std::cerr << "the source has " << source.getNumChannels() << " channels, the recording "
                      << recording.getNumChannels() << "\n";
            return 2;
        }

        const Explainer explainer (source, blockSize);

        // The device's blocks need not start where the recording does: take the phase that
        // explains the most blocks as something other than silence.
        int bestPhase = 0, bestExplained = -1;

        for (int phase = 0; phase < blockSize; ++phase)
        {
            int explained = 0;

            for (int start = phase; start + blockSize <= recording.getNumSamples(); start += blockSize)
            {
                const auto kind = explainer.explain (recording, start, -1).kind;
                explained += (kind == "repaired" || kind == "bypassed" || kind == "repaired-silence") ? 1 : 0;

                // A few blocks are enough to tell the right phase from a wrong one.
                if (start > phase + 64 * blockSize)
                    break;
            }

            if (explained > bestExplained)
            {
                bestExplained = explained;
                bestPhase = phase;
            }

            if (explained > 8)
                break;
        }

        std::cout << "PHASE " << bestPhase << "\n";

        Explainer::Match run;
        int runStart = 0, runBlocks = 0, expectedNext = -1;

        auto flush = [&]
        {
            if (runBlocks > 0)
                std::cout << "RUN " << run.kind << " " << runStart << " " << runBlocks << " " << run.sourceStart << "\n";
        };

        for (int start = bestPhase; start + blockSize <= recording.getNumSamples(); start += blockSize)
        {
            const auto match = explainer.explain (recording, start, expectedNext);
            const bool continues = runBlocks > 0 && match.kind == run.kind
                                   && (match.sourceStart < 0 || match.sourceStart == expectedNext);

            if (! continues)
            {
                flush();
                run = match;
                runStart = start;
                runBlocks = 0;
            }

            ++runBlocks;
            expectedNext = match.sourceStart < 0 ? -1 : match.sourceStart + blockSize;
        }

        flush();
        return 0;
    }
}

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (args.size() >= 3 && args[0] == "signal")
        return makeSignal (cwd.getChildFile (args[1]), args[2].getDoubleValue(),
                           args.size() > 3 ? (unsigned) args[3].getIntValue() : 1u);

    if (args.size() >= 3 && args[0] == "timeline")
        return printTimeline (cwd.getChildFile (args[1]), cwd.getChildFile (args[2]),
                              args.size() > 3 ? args[3].getIntValue() : 512);

    std::cerr << "usage: quorvane_chain_check signal OUT.wav SECONDS [SEED]\n"
                 "       quorvane_chain_check timeline SOURCE.wav RECORDING.wav [BLOCK_SIZE]\n";
    return 2;
}
