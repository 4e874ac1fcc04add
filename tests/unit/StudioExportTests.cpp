/*
 * Checks the files the Studio export writes against references worked out here: the input's own
 * bits, a plain one-call engine run, a bypassed export with the engine left at its default, the
 * place of a lone impulse and a separate loudness measurement. Each test writes a source WAV into
 * its own temporary folder, sends it through exportWith, then compares decoded samples, whole
 * files or meter figures. Output names are reused from case to case, so a result has to be
 * compared before the next export runs.
 */
#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "StudioMaterial.h"
#include "TestHelpers.h"
#include "engine/dsp/studio/StudioEngine.h"
#include "engine/render/FileExport.h"
#include "engine/render/LevelMatch.h"

using namespace quorvane::test;
using quorvane::Engine;
using quorvane::ExportOptions;
using quorvane::RepairAmounts;

namespace
{
    // Besides switching the repair off, this is the setting at which the export has to give back
    // its input to the last bit; several tests rest on that.
    const RepairAmounts allZero { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const RepairAmounts allOne { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    // Defaults to 32 bits, which JUCE's WAV writer stores as float, so decoded samples can be
    // compared with the float input without rounding. It also asks for the source's rate; a test
    // that wants a rate change must clear keepSourceRate again.
    ExportOptions studioOptions (const RepairAmounts& amounts, int bitDepth = 32)
    {
        ExportOptions options;
        options.engine = Engine::studio;
        options.amounts = amounts;
        options.bitDepth = bitDepth;
        options.keepSourceRate = true;
        return options;
    }

    juce::Result exportWith (const juce::File& source, const juce::File& destination, const ExportOptions& options)
    {
        juce::AudioFormatManager formats;
        // A new format manager knows no formats, so without this no reader could be made for the
        // source.
        formats.registerBasicFormats();
        return quorvane::exportFile (formats, source, destination, options);
    }

    /** Partials, a swell and a few clicks, different in each channel. */
    juce::AudioBuffer<float> material (int numChannels, int numSamples, double rate)
    {
        const PartialsAndClicks recipe { 5, 0.02f, 0.9, { { 330.0, 0.4, 7.0 } }, 7000, 30, 0.3, 6.0 };
        return recipe.make (numChannels, numSamples, rate);
    }

    /** What the export must write, made plainly: the Studio engine over the whole file and its
        latency's worth of zeros in one call, its first latency samples dropped, then each channel
        through a fresh Lagrange interpolator when the rate changes, then JUCE's WAV writer. */
    juce::MemoryBlock alignedEngineRendition (const juce::AudioBuffer<float>& input, double fileRate, double targetRate,
                                              int bitDepth, const RepairAmounts& amounts)
    {
        const auto numChannels = input.getNumChannels();
        const auto length = input.getNumSamples();

        quorvane::studio::StudioEngine engine;
        engine.prepare (fileRate, numChannels);
        // Asked for after prepare, once the engine has been given the file's rate and channel
        // count.
        const auto latency = engine.getLatencySamples();

        juce::AudioBuffer<float> run (numChannels, length + latency);
        // The constructor leaves the samples uninitialised. The tail beyond the input must be true
        // zeros, as it pushes the last input samples out through the latency.
        run.clear();

        for (int c = 0; c < numChannels; ++c)
            run.copyFrom (c, 0, input, c, 0, length);

        {
            // Flushing denormals can change the lowest bits of a decaying tail, which matters when
            // the result is compared byte for byte. The extra braces restore the previous mode
            // right after the engine has run.
            const juce::ScopedNoDenormals noDenormals;
            engine.process (run.getArrayOfWritePointers(), numChannels, run.getNumSamples(), amounts, false);
        }

        juce::AudioBuffer<float> aligned (numChannels, length);

        // Output sample i + latency belongs to input sample i. The last sample read is length +
        // latency - 1, exactly the end of the run.
        for (int c = 0; c < numChannels; ++c)
            aligned.copyFrom (c, 0, run, c, latency, length);

        juce::AudioBuffer<float> output;

        // Rates within 1 Hz of each other count as equal, and the samples then go to the writer
        // untouched.
        if (std::abs (fileRate - targetRate) > 1.0)
        {
            // Rounded to the nearest sample: 40000 samples from 48000 to 44100 Hz give 36750, and
            // from 22050 to 44100 Hz give 80000.
            const auto outputLength = (int) std::llround ((targetRate / fileRate) * length);
            output.setSize (numChannels, outputLength);

            for (int c = 0; c < numChannels; ++c)
            {
                // The interpolator remembers its latest input samples, so one shared by the
                // channels would carry the end of one into the start of the next.
                juce::LagrangeInterpolator interpolator;
                // The ratio is input samples per output sample, the inverse of the one used for
                // the length: about 1.088 from 48000 to 44100 Hz. The final 0 means that silence,
                // not a loop of the input, is fed in if the input runs out.
                interpolator.process (fileRate / targetRate, aligned.getReadPointer (c), output.getWritePointer (c),
                                      outputLength, length, 0);
            }
        }
        else
        {
            output.makeCopyOf (aligned);
        }

        juce::MemoryBlock bytes;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), targetRate,
                                                                            (unsigned int) numChannels, bitDepth, {}, 0));
        // An ASSERT would not compile here, as gtest's fatal checks need a function returning
        // void. Hence the separate null check before writing.
        EXPECT_NE (writer, nullptr);

        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples());

        // Destroying the writer completes the WAV header and deletes the stream it owns, which
        // trims the block to the bytes written. The block is complete only after this.
        writer.reset();
        return bytes;
    }

    /** Where the largest magnitude of the channel is. */
    int peakPosition (const juce::AudioBuffer<float>& buffer, int channel)
    {
        int position = 0;

        // The strict comparison keeps the first of equal peaks. A silent or empty channel gives 0,
        // so callers should also check the level found there.
        for (int i = 1; i < buffer.getNumSamples(); ++i)
            if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, position)))
                position = i;

        return position;
    }
}

TEST (StudioExport, AtAllAmountsZeroWritesTheInputBitForBit)
{
    TempFolder folder;

    struct Case { double rate; int channels; int length; int chunkSize; int threads; };
    // No nonzero chunk size divides its length evenly, so an uneven last piece is covered: 50000
    // is 50 times 999 with 50 left over.
    const Case cases[] {
        { 44100.0, 2, 50000, 0, 0 },
        { 48000.0, 2, 50000, 999, 1 },
        { 96000.0, 1, 70000, 4096, 4 },
        { 22050.0, 6, 20000, 77, 2 },
        { 44100.0, 2, 300, 0, 0 },       // shorter than the latency
        { 44100.0, 2, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels, " + juce::String (c.length) + " samples");
        const auto input = material (c.channels, c.length, c.rate);
        const auto source = folder.file ("in.wav");
        writeWav (source, input, c.rate, 32);

        auto options = studioOptions (allZero);
        options.chunkSize = c.chunkSize;
        options.maxThreads = c.threads;
        // Fatal on purpose: after a failed export, decoding could pick up the output of an earlier
        // case.
        ASSERT_TRUE (exportWith (source, folder.file ("out.wav"), options).wasOk());

        const auto written = decode (folder.file ("out.wav"));
        EXPECT_EQ (written.sampleRate, c.rate);
        EXPECT_TRUE (sameBits (input, written.samples));
    }
}

TEST (StudioExport, IsTheEnginesOutputLinedUpWhateverThePiecesThreadsAndRates)
{
    TempFolder folder;

    struct Case { const char* name; double fileRate; double targetRate; int bitDepth; int chunkSize; int threads; RepairAmounts amounts; };
    // The first two rows differ only in chunk size and threads, which the reference never
    // receives, so both ask for the same rendition.
    const Case cases[] {
        { "one piece per default size", 44100.0, 44100.0, 32, 0, 0, {} },
        { "small pieces, one thread", 44100.0, 44100.0, 32, 1000, 1, {} },
        { "odd pieces, chain thread", 44100.0, 44100.0, 24, 77, 4, allOne },
        { "48 kHz to 44.1 kHz", 48000.0, 44100.0, 32, 3000, 2, {} },
        { "22.05 kHz to 44.1 kHz", 22050.0, 44100.0, 16, 0, 1, allOne },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = material (2, 40000, c.fileRate);
        const auto source = folder.file ("in.wav");
        writeWav (source, input, c.fileRate, 32);

        auto options = studioOptions (c.amounts, c.bitDepth);
        options.keepSourceRate = false;
        options.sampleRate = c.targetRate;
        options.chunkSize = c.chunkSize;
        options.maxThreads = c.threads;
        ASSERT_TRUE (exportWith (source, folder.file ("out.wav"), options).wasOk());

        // Compares whole files, so the header, length and sample format must match as well as the
        // audio.
        EXPECT_TRUE (bytesOf (folder.file ("out.wav")) == alignedEngineRendition (input, c.fileRate, c.targetRate, c.bitDepth, c.amounts));
    }
}

TEST (StudioExport, BypassedWritesTheFileAsDecodedLikeClassic)
{
    TempFolder folder;
    const auto source = folder.file ("in.wav");
    writeWav (source, material (2, 30000, 44100.0), 44100.0, 24);

    for (const auto rate : { 44100.0, 48000.0 })
    {
        ExportOptions classic;
        classic.bypassed = true;
        classic.sampleRate = rate;
        // A copy with only the engine and amounts changed, so nothing else in the options can
        // explain a difference. Amounts of 1 make any repair that slips past the bypass show.
        auto studio = classic;
        studio.engine = Engine::studio;
        studio.amounts = allOne;

        ASSERT_TRUE (exportWith (source, folder.file ("classic.wav"), classic).wasOk());
        ASSERT_TRUE (exportWith (source, folder.file ("studio.wav"), studio).wasOk());
        EXPECT_TRUE (bytesOf (folder.file ("classic.wav")) == bytesOf (folder.file ("studio.wav"))) << rate;
    }
}

TEST (StudioExport, AnImpulseComesOutWhereItWentInInTheExportAndTheRenderer)
{
    TempFolder folder;
    const double rate = 44100.0;

    // Impulses near the start, in the middle and within the last latency's worth of samples,
    // each alone in silence in one of the channels.
    struct Case { int position; int channel; };
    const Case cases[] { { 3, 0 }, { 20000, 1 }, { 39500, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("impulse at " + juce::String (c.position));
        juce::AudioBuffer<float> input (2, 40000);
        input.clear();
        input.setSample (c.channel, c.position, 0.5f);
        const auto source = folder.file ("impulse.wav");
        writeWav (source, input, rate, 32);

        for (const auto& amounts : { allZero, RepairAmounts {} })
        {
            ASSERT_TRUE (exportWith (source, folder.file ("exported.wav"), studioOptions (amounts)).wasOk());
            const auto exported = decode (folder.file ("exported.wav")).samples;
            ASSERT_EQ (exported.getNumSamples(), input.getNumSamples());
            EXPECT_EQ (peakPosition (exported, c.channel), c.position);
            // The impulse went in at 0.5, so it must keep more than half its height. This also
            // rules out a peak position of 0 or more found in near silence.
            EXPECT_GT (std::abs (exported.getSample (c.channel, c.position)), 0.25f);

            // An exact comparison works because allZero stores the literal 0.0f; nothing is
            // computed on the way.
            if (amounts.repairAmount == 0.0f)
            {
                EXPECT_TRUE (sameBits (input, exported));
            }
        }

       #ifdef QUORVANE_RENDER_PATH
        // No amounts are passed, so the file to match is the one from the loop's last pass, made
        // with default amounts. Reordering the loop would leave the wrong exported.wav here. The
        // rate and bit depth arguments mirror studioOptions.
        const auto run = runProcess ({ QUORVANE_RENDER_PATH, "--quiet", "--force", "--engine", "studio", "--rate", "source",
                                       "--bit-depth", "32", "-o", folder.file ("rendered.wav").getFullPathName(), source.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto rendered = decode (folder.file ("rendered.wav")).samples;
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
        EXPECT_EQ (peakPosition (rendered, c.channel), c.position);
        EXPECT_TRUE (bytesOf (folder.file ("rendered.wav")) == bytesOf (folder.file ("exported.wav"))) << "the renderer writes the export";
       #endif
    }
}

TEST (StudioLevelMatch, MeasuresTheStudioOutputAsTheExportWritesIt)
{
    TempFolder folder;
    const double rate = 44100.0;
    const auto input = material (2, 44100 * 3, rate);
    const auto source = folder.file ("in.wav");
    writeWav (source, input, rate, 32);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& amounts : { allZero, RepairAmounts {}, allOne })
    {
        SCOPED_TRACE (amounts.repairAmount);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
        ASSERT_NE (reader, nullptr);
        // Stays false throughout, so the measurement is never asked to stop early.
        std::atomic<bool> stop { false };
        quorvane::LoudnessPair pair;
        ASSERT_TRUE (quorvane::measureLoudnessPair (*reader, amounts, stop, pair, Engine::studio));

        // The export's own meter, over the samples it writes.
        quorvane::FinishingOptions::Measurements figures;
        auto options = studioOptions (amounts);
        // The export fills figures through this pointer, so figures must outlive the call and is
        // read only after it succeeds.
        options.finishing.measurements = &figures;
        ASSERT_TRUE (exportWith (source, folder.file ("out.wav"), options).wasOk());

        // The source loudness must agree exactly, while the repaired one is allowed a difference
        // of 1.0e-9.
        EXPECT_EQ (pair.source, figures.inputLoudness);
        EXPECT_NEAR (pair.repaired, figures.outputLoudness, 1.0e-9);

        // All at 0 the aligned output is the input itself, so the figures agree to the last bit.
        if (amounts.repairAmount == 0.0f)
        {
            EXPECT_EQ (pair.repaired, pair.source);
        }
    }
}
