// The app's three threads at once, as hard as they can go: this thread acts as the message thread
// and does everything the editor and the wrapper do, in random order (the spectrum view's reading
// of what the audio thread hands it among them), while another thread runs processBlock without
// pause and the thumbnail cache's thread reads the files being loaded; then a host prepares on a
// thread of its own while this one switches the engine.
// Built as it is in every tree; the thread-sanitizer tree is where it earns its keep.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include "AudioFixtures.h"
#include "TestHelpers.h"
#include "editor/SpectrumAnalyser.h"

namespace
{
    using quorvane::fixtures::Format;

    struct Fixtures
    {
        juce::Array<juce::File> audioFiles, presets;
        juce::Array<juce::MemoryBlock> blobs;
        juce::File exportDestination;
    };

    bool makeFixtures (const juce::File& folder, Fixtures& out)
    {
        struct AudioSpec { Format format; int channels, frames; double rate; int bits; };
        const AudioSpec specs[] = {
            { Format::wav, 2, 44100, 44100.0, 16 },
            { Format::wav, 1, 24000, 48000.0, 24 },
            { Format::flac, 2, 30000, 22050.0, 16 },
            { Format::aiff, 2, 20000, 96000.0, 24 },
        };

        int index = 0;

        for (const auto& wanted : specs)
        {
            const auto file = folder.getChildFile ("source-" + juce::String (index++) + "."
                                                   + quorvane::fixtures::extensionOf (wanted.format));
            const auto problem = quorvane::fixtures::writeAudioFile (wanted.format, file, wanted.channels, wanted.frames,
                                                                     wanted.rate, wanted.bits, (unsigned) index);
            if (problem.isNotEmpty())
            {
                std::fprintf (stderr, "fixture %s: %s\n", file.getFullPathName().toRawUTF8(), problem.toRawUTF8());
                return false;
            }

            out.audioFiles.add (file);
        }

        // A name no format opens: a failed load must leave playback alone.
        const auto unreadable = folder.getChildFile ("unreadable.wav");
        unreadable.replaceWithText ("not audio at all");
        out.audioFiles.add (unreadable);

        auto source = quorvane::test::makePluginProcessor();

        for (int i = 0; i < 3; ++i)
        {
            source->setRepairAmounts (0.1f * (float) i, 0.9f, 0.2f, 0.5f, 0.3f * (float) i, 1.0f, 0.0f);
            source->isBypassed = i == 1;

            juce::MemoryBlock blob;
            source->getStateInformation (blob);
            out.blobs.add (blob);

            const auto preset = folder.getChildFile ("preset-" + juce::String (i) + ".xml");
            source->savePreset (preset);
            out.presets.add (preset);
        }

        out.exportDestination = folder.getChildFile ("exported.wav");
        return true;
    }

    /** Stands in for the spectrum view's timer: takes what the tap holds and analyses it. */
    void readSpectrum (QuorvaneAudioProcessor& p, SpectrumAnalyser& analyser)
    {
        std::vector<float> source (2048), output (2048);

        if (analyser.getSampleRate() != p.spectrumTap.getSampleRate())
            analyser.prepare (p.spectrumTap.getSampleRate());

        while (const auto count = p.spectrumTap.read (source.data(), output.data(), 2048))
            analyser.push (source.data(), output.data(), count);

        analyser.analyse();
        (void) p.getDetectedCutoff();
    }

    /** Stands in for the editor's paint: draws the waveform and reads the play position. */
    void paintWaveform (QuorvaneAudioProcessor& p, juce::Image& canvas)
    {
        juce::Graphics g (canvas);
        g.fillAll (juce::Colours::black);

        if (p.thumbnail.getNumChannels() > 0)
            p.thumbnail.drawChannels (g, canvas.getBounds(), 0.0, p.thumbnail.getTotalLength(), 1.0f);

        const auto length = p.transportSource.getLengthInSeconds();

        if (length > 0.0)
            g.drawVerticalLine ((int) (p.transportSource.getCurrentPosition() / length * canvas.getWidth()), 0.0f, 64.0f);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("quorvane-concurrency-" + juce::String (juce::Time::getCurrentTime().toMilliseconds()));
    folder.createDirectory();

    Fixtures fixtures;

    if (! makeFixtures (folder, fixtures))
        return 1;

    auto processor = quorvane::test::makeStandaloneProcessor();
    auto& p = *processor;
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> running { true };
    std::atomic<long> blocksProcessed { 0 }, blocksWithSound { 0 }, blocksNotFinite { 0 };

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> input (-1.0f, 1.0f);

        while (running.load())
        {
            // The device's input, which the app must never let through.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, input (rng));

            p.processBlock (buffer, midi);

            bool finite = true, sound = false;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto s = buffer.getSample (c, i);
                    finite = finite && std::isfinite (s);
                    sound = sound || s != 0.0f;
                }

            blocksProcessed.fetch_add (1);
            if (sound) blocksWithSound.fetch_add (1);
            if (! finite) blocksNotFinite.fetch_add (1);
        }
    });

    std::mt19937 rng (2024);
    auto pick = [&rng] (int n) { return std::uniform_int_distribution<int> (0, n - 1) (rng); };
    auto amount = [&rng] { return std::uniform_real_distribution<float> (0.0f, 1.0f) (rng); };

    auto waitForBlocks = [&] (long count)
    {
        const auto target = blocksProcessed.load() + count;
        while (blocksProcessed.load() < target)
            std::this_thread::yield();
    };

    // Start with a file playing, as after a drop onto the editor.
    p.loadAudioFile (fixtures.audioFiles.getFirst());
    waitForBlocks (4);

    juce::Image canvas (juce::Image::RGB, 200, 64, true);
    SpectrumAnalyser spectrum;
    int exportsAttempted = 0, exportsWritten = 0;
    constexpr int operations = 4000;

    for (int op = 0; op < operations; ++op)
    {
        switch (pick (17))
        {
            case 0:  p.setRepairAmounts (amount(), amount(), amount(), amount(), amount(), amount(), amount()); break;
            case 1:  p.isBypassed = ! p.isBypassed; break;
            case 2:  p.tapeNonLinearity = amount(); p.hfAirSynth = amount(); break;
            case 3:  { const auto& blob = fixtures.blobs.getReference (pick (fixtures.blobs.size()));
                       p.setStateInformation (blob.getData(), (int) blob.getSize()); break; }
            case 4:  p.loadPreset (fixtures.presets[pick (fixtures.presets.size())]); break;
            case 5:  p.loadAudioFile (fixtures.audioFiles[pick (fixtures.audioFiles.size())]); break;
            case 6:  if (p.transportSource.getLengthInSeconds() > 0.0) p.transportSource.start(); break;
            case 7:  p.transportSource.stop(); break;
            case 8:  p.transportSource.setPosition (amount() * p.transportSource.getLengthInSeconds()); break;
            case 10: p.setEngineByUser (p.engine == quorvane::Engine::studio ? quorvane::Engine::classic : quorvane::Engine::studio); break;
            case 11: p.isDeltaSolo = ! p.isDeltaSolo; break;
            case 12: p.spectrumTap.setListening (! p.spectrumTap.isListening()); break;
            case 13: readSpectrum (p, spectrum); break;
            case 15: p.setLooping (! p.isLooping()); break;
            case 16:
            {
                // A range anywhere, sometimes outside the file or none, while it plays round.
                const auto length = p.readerSource != nullptr ? p.readerSource->getTotalLength() : (juce::int64) 0;
                const auto start = (juce::int64) (amount() * 1.2f * (float) length);
                p.setLoopRange ({ start, start + (juce::int64) (amount() * 0.5f * (float) length) });
                break;
            }
            case 9:
            {
                // Rarely, since each export decodes the whole file again.
                if (pick (8) == 0 && p.loadedFile.existsAsFile())
                {
                    ++exportsAttempted;

                    if (pick (2) == 0)
                    {
                        if (p.exportCleanFile (fixtures.exportDestination, pick (2) == 0 ? 16 : 24,
                                               pick (2) == 0 ? 44100.0 : 48000.0).wasOk())
                            ++exportsWritten;
                    }
                    else
                    {
                        // A last render as the renderer makes it: its resampler, dither and
                        // meters, in small pieces so the meters' threads take many of them.
                        quorvane::FinishingOptions::Measurements figures;
                        quorvane::ExportOptions options;
                        options.bitDepth = 16;
                        options.sampleRate = pick (2) == 0 ? 44100.0 : 48000.0;
                        options.chunkSize = 1024;
                        options.finishing.resampler = quorvane::FinishingOptions::Resampler::high;
                        options.finishing.dither = quorvane::FinishingOptions::Dither::tpdf;
                        options.finishing.measurements = &figures;
                        options.engine = pick (2) == 0 ? quorvane::Engine::studio : quorvane::Engine::classic;

                        if (p.exportFile (p.loadedFile, fixtures.exportDestination, options).wasOk())
                            ++exportsWritten;
                    }
                }
                break;
            }
            default: paintWaveform (p, canvas); break;
        }

        // Keep the two threads interleaved however the machine schedules them.
        if (op % 16 == 0)
            waitForBlocks (2);
    }

    running = false;
    audioThread.join();

    // A host that prepares again on a thread of its own (a new rate) while the user switches the
    // engine here: both tell the host the latency, and the last word must be the engine chosen at
    // the rate prepared.
    std::atomic<bool> preparing { true };
    std::thread hostThread ([&]
    {
        const double rates[] { 44100.0, 96000.0, 22050.0, 48000.0 };

        for (int i = 0; i < 40; ++i)
        {
            p.releaseResources();
            p.prepareToPlay (rates[i % 4], blockSize);
        }

        preparing = false;
    });

    int engineSwitches = 0;

    for (; preparing.load(); ++engineSwitches)
    {
        p.setEngineByUser (p.engine == quorvane::Engine::studio ? quorvane::Engine::classic : quorvane::Engine::studio);
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    hostThread.join();
    const auto latencyWanted = p.engine == quorvane::Engine::studio ? p.getStudioLatencySamples() : 0;

    if (p.getLatencySamples() != latencyWanted)
    {
        std::fprintf (stderr, "after preparing beside %d engine switches the latency told is %d, not %d\n",
                      engineSwitches, p.getLatencySamples(), latencyWanted);
        return 1;
    }

    processor.reset();
    folder.deleteRecursively();

    std::printf ("%d operations, %ld blocks processed, %ld with sound, %d exports attempted, %d written; "
                 "%d engine switches beside a host preparing\n",
                 operations, blocksProcessed.load(), blocksWithSound.load(), exportsAttempted, exportsWritten, engineSwitches);

    if (blocksNotFinite.load() != 0)
    {
        std::fprintf (stderr, "%ld blocks held samples that are not finite\n", blocksNotFinite.load());
        return 1;
    }

    // Without sound the files were never read on the audio thread, and there was nothing to race.
    if (blocksWithSound.load() == 0)
    {
        std::fprintf (stderr, "the audio thread did not run alongside the operations\n");
        return 1;
    }

    return 0;
}
