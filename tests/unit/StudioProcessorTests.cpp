#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "MessagePump.h"
#include "StudioMaterial.h"
#include "TestHelpers.h"
#include "engine/render/FileExport.h"

using namespace quorvane::test;
using quorvane::Engine;
using quorvane::RepairAmounts;

namespace
{
    const RepairAmounts allZero { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const RepairAmounts allOne { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    void setAmounts (QuorvaneAudioProcessor& p, const RepairAmounts& a)
    {
        p.setRepairAmounts (a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                            a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling);
    }

    juce::MemoryBlock stateOf (QuorvaneAudioProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    juce::String xmlOf (const juce::MemoryBlock& blob)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
    }

    void setState (QuorvaneAudioProcessor& p, const juce::String& xml)
    {
        const auto element = juce::parseXML (xml);
        ASSERT_NE (element, nullptr) << xml;
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*element, blob);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    /** Music-like material: partials with a swell, a click now and then, a little noise; each
        channel its own. */
    juce::AudioBuffer<float> material (int numChannels, int numSamples, double rate)
    {
        const PartialsAndClicks recipe { 77, 0.02f, 1.3, { { 196.0, 0.3, 5.0 }, { 4186.0, 0.08 } }, 9000, 40, 0.4, 8.0 };
        return recipe.make (numChannels, numSamples, rate);
    }

    /** A plug-in processor prepared for the rate with the given engine and amounts. */
    std::unique_ptr<QuorvaneAudioProcessor> pluginWith (Engine engine, const RepairAmounts& amounts, double rate,
                                                        int maxBlock = 4096)
    {
        auto p = makePluginProcessor();
        p->engine = engine;
        setAmounts (*p, amounts);
        p->prepareToPlay (rate, maxBlock);
        return p;
    }

    /** Runs the input through processBlock in blocks whose sizes come from the list in turn;
        before each block, whatever the step says is done. */
    juce::AudioBuffer<float> processInBlocks (QuorvaneAudioProcessor& p, const juce::AudioBuffer<float>& input,
                                              const std::vector<int>& blockSizes,
                                              const std::function<void (int)>& beforeBlockAt = nullptr)
    {
        auto output = input;
        juce::MidiBuffer midi;
        size_t next = 0;

        for (int start = 0; start < input.getNumSamples();)
        {
            const auto n = juce::jmin (input.getNumSamples() - start, blockSizes[next++ % blockSizes.size()]);

            if (beforeBlockAt != nullptr)
                beforeBlockAt (start);

            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            p.processBlock (block, midi);
            start += n;
        }

        return output;
    }

    /** The input with latency zeros after it: what brings its last samples out of the engine. */
    juce::AudioBuffer<float> withTail (const juce::AudioBuffer<float>& input, int latency)
    {
        juce::AudioBuffer<float> padded (input.getNumChannels(), input.getNumSamples() + latency);
        padded.clear();

        for (int c = 0; c < input.getNumChannels(); ++c)
            padded.copyFrom (c, 0, input, c, 0, input.getNumSamples());

        return padded;
    }

    /** The samples from the given one on, count of them. */
    juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int start, int count)
    {
        juce::AudioBuffer<float> part (buffer.getNumChannels(), count);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            part.copyFrom (c, 0, buffer, c, start, count);

        return part;
    }

    /** The buffer delayed by the given samples, zeros first, its length kept. */
    juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& buffer, int delay)
    {
        juce::AudioBuffer<float> out (buffer.getNumChannels(), buffer.getNumSamples());
        out.clear();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (buffer.getNumSamples() > delay)
                out.copyFrom (c, delay, buffer, c, 0, buffer.getNumSamples() - delay);

        return out;
    }

    const std::vector<std::vector<int>> partitions { { 1 }, { 64 }, { 511 }, { 4096 }, { 7, 1000, 64, 3, 2048, 511, 4096, 1 } };


    struct LatencyEar final : public juce::AudioProcessorListener
    {
        explicit LatencyEar (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~LatencyEar() override                                         { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
            {
                ++changes;
                onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
            }
        }

        juce::AudioProcessor& processor;
        int changes = 0;
        bool onMessageThread = true;
    };
}

//==============================================================================
TEST (StudioState, ANewInstanceStaysThe311BytesAndStudioRoundTrips)
{
    auto fresh = makePluginProcessor();
    const auto seed = stateOf (*fresh);
    ASSERT_EQ (seed.getSize(), 311u);

    // Chosen and given up again, Classic writes the seed's bytes.
    fresh->setEngineByUser (Engine::studio);
    fresh->setEngineByUser (Engine::classic);
    EXPECT_EQ (stateOf (*fresh), seed);

    auto studio = makePluginProcessor();
    studio->engine = Engine::studio;
    setAmounts (*studio, { 0.83f, 0.61f, 0.17f, 0.97f, 0.44f, 0.9f, 0.12f });
    studio->isBypassed = true;
    const auto blob = stateOf (*studio);
    const auto xml = xmlOf (blob);
    EXPECT_TRUE (xml.endsWith (" engine=\"studio\"/>")) << xml;
    EXPECT_LT (xml.indexOf ("roomCoupling="), xml.indexOf ("engine=")) << "after the seed's attributes";

    auto restored = makePluginProcessor();
    restored->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored->engine, Engine::studio);
    EXPECT_EQ (restored->getEngineParameter().getValue(), 1.0f);
    EXPECT_EQ (stateOf (*restored), blob);
}

TEST (StudioState, OldStatesAndUnknownEnginesLoadAsClassicAndPresetsLeaveTheEngine)
{
    const juce::String amounts = " isBypassed=\"0\" repairAmount=\"0.5\" transientRestore=\"0.3\" bleedCleanup=\"0.4\""
                                 " stereoMicroDrift=\"0.2\" hfAirSynth=\"0.3\" tapeNonLinearity=\"0.2\" roomCoupling=\"0.2\"";

    struct Case { const char* engineAttribute; Engine expected; };
    const Case cases[] {
        { "", Engine::classic },                      // every state written before the choice
        { " engine=\"classic\"", Engine::classic },
        { " engine=\"studio\"", Engine::studio },
        { " engine=\" Studio \"", Engine::studio },
        { " engine=\"turbo\"", Engine::classic },
        { " engine=\"\"", Engine::classic },
    };

    for (const auto& c : cases)
    {
        for (const auto before : { Engine::classic, Engine::studio })
        {
            SCOPED_TRACE (juce::String (c.engineAttribute) + (before == Engine::studio ? " over Studio" : " over Classic"));
            auto p = makePluginProcessor();
            p->engine = before;
            setState (*p, "<QUORVANE_STATE" + amounts + c.engineAttribute + "/>");
            EXPECT_EQ (p->engine, c.expected);
        }
    }

    // Presets hold the seven amounts only: saved from Studio they are Classic's bytes, and
    // loading one or choosing a program keeps the engine.
    TempFolder folder;
    auto classic = makePluginProcessor();
    auto studio = makePluginProcessor();
    studio->engine = Engine::studio;
    classic->savePreset (folder.file ("classic.xml"));
    studio->savePreset (folder.file ("studio.xml"));
    EXPECT_TRUE (bytesOf (folder.file ("classic.xml")) == bytesOf (folder.file ("studio.xml")));

    ASSERT_TRUE (studio->loadPreset (folder.file ("classic.xml")).wasOk());
    studio->setCurrentProgram (3);
    studio->chooseProgramByUser (2);
    EXPECT_EQ (studio->engine, Engine::studio);
}

TEST (StudioState, QuorvaneEngineStudioInTheEnvironmentStartsNewInstancesWithStudio)
{
    // What the validators' Studio runs rely on; unset, a new instance is Classic.
    ASSERT_EQ (setenv ("QUORVANE_ENGINE", "studio", 1), 0);
    auto studio = makePluginProcessor();
    unsetenv ("QUORVANE_ENGINE");
    auto classic = makePluginProcessor();

    EXPECT_EQ (studio->engine, Engine::studio);
    EXPECT_GT (studio->getLatencySamples(), 0) << "told before any rate is set";
    EXPECT_TRUE (xmlOf (stateOf (*studio)).contains ("engine=\"studio\""));
    EXPECT_EQ (classic->engine, Engine::classic);
    EXPECT_EQ (stateOf (*classic).getSize(), 311u);
}

//==============================================================================
TEST (StudioParameter, SwitchingItSwitchesTheEngineAndTheLatencyOnTheMessageThread)
{
    auto p = makePluginProcessor();
    auto& parameter = p->getEngineParameter();
    LatencyEar ear (*p);

    // Before the first prepareToPlay a host may already ask: it is told the latency at the
    // rate it has set, or else at 44.1 kHz.
    parameter.setValueNotifyingHost (1.0f);
    EXPECT_EQ (p->engine, Engine::studio);
    {
        quorvane::studio::StudioEngine usual;
        usual.prepare (44100.0, 2);
        EXPECT_EQ (p->getLatencySamples(), usual.getLatencySamples());
    }

    struct Case { double rate; int limit; };

    for (const auto c : { Case { 44100.0, 2048 }, Case { 48000.0, 2048 }, Case { 96000.0, 4096 }, Case { 22050.0, 1024 } })
    {
        SCOPED_TRACE (c.rate);
        p->prepareToPlay (c.rate, 512);

        quorvane::studio::StudioEngine engine;
        engine.prepare (c.rate, 2);
        EXPECT_EQ (p->getStudioLatencySamples(), engine.getLatencySamples());
        EXPECT_EQ (p->getLatencySamples(), engine.getLatencySamples());
        EXPECT_GT (p->getLatencySamples(), 0);
        EXPECT_LE (p->getLatencySamples(), c.limit);

        parameter.setValueNotifyingHost (0.0f);
        EXPECT_EQ (p->engine, Engine::classic);
        EXPECT_EQ (p->getLatencySamples(), 0);

        parameter.setValueNotifyingHost (1.0f);
        EXPECT_EQ (p->getLatencySamples(), engine.getLatencySamples());
        p->releaseResources();
    }

    // Set from another thread, as an LV2 host sets it from its audio thread: the latency
    // follows once the message thread has run.
    std::thread host ([&] { parameter.setValue (0.0f); });
    host.join();
    EXPECT_EQ (p->engine, Engine::classic);
    pumpMessages (100);
    EXPECT_EQ (p->getLatencySamples(), 0);

    EXPECT_GE (ear.changes, 9);
    EXPECT_TRUE (ear.onMessageThread) << "a host hears of latency changes on its message thread only";

    // A restored state brings its engine's latency with it.
    auto restored = makePluginProcessor();
    restored->prepareToPlay (44100.0, 512);
    p->engine = Engine::studio;
    const auto blob = stateOf (*p);
    restored->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored->getLatencySamples(), restored->getStudioLatencySamples());
}

TEST (StudioParameter, TheLatencyToldIsTheChosenEnginesAtTheRateSetOrPreparedOnAnyThread)
{
    const auto latencyAt = [] (double rate)
    {
        quorvane::studio::StudioEngine engine;
        engine.prepare (rate, 2);
        return engine.getLatencySamples();
    };

    // Switched before any prepareToPlay, at the rate the host has set.
    for (const auto rate : { 22050.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = makePluginProcessor();
        p->setRateAndBufferSizeDetails (rate, 512);
        p->getEngineParameter().setValueNotifyingHost (1.0f);
        EXPECT_EQ (p->getLatencySamples(), latencyAt (rate));
    }

    // A host preparing on a thread of its own, at one rate after another, while the user switches
    // the engine on the message thread: once both are done, the latency told is the one of the
    // engine chosen at the rate prepared last, and it was told on one of those two threads only.
    struct ThreadEar final : public juce::AudioProcessorListener
    {
        explicit ThreadEar (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~ThreadEar() override                                         { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged && ! juce::MessageManager::existsAndIsCurrentThread()
                && std::this_thread::get_id() != preparingThread.load())
                strayReports.fetch_add (1);
        }

        juce::AudioProcessor& processor;
        std::atomic<std::thread::id> preparingThread {};
        std::atomic<int> strayReports { 0 };
    };

    const double rates[] { 44100.0, 96000.0, 22050.0 };

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        auto p = makePluginProcessor();
        auto& parameter = p->getEngineParameter();
        ThreadEar ear (*p);
        std::atomic<bool> preparing { true };

        std::thread host ([&]
        {
            ear.preparingThread = std::this_thread::get_id();

            for (int i = 0; i < 24; ++i)
            {
                p->prepareToPlay (rates[i % 3], 512);
                p->releaseResources();
            }

            p->prepareToPlay (rates[1], 512);
            preparing = false;
        });

        for (int i = round; preparing; ++i)
        {
            parameter.setValueNotifyingHost ((float) (i % 2));
            std::this_thread::yield();
        }

        host.join();
        pumpMessages (20);

        EXPECT_EQ (p->getStudioLatencySamples(), latencyAt (rates[1]));
        EXPECT_EQ (p->getLatencySamples(), p->engine == Engine::studio ? latencyAt (rates[1]) : 0);
        EXPECT_EQ (ear.strayReports.load(), 0);
    }
}

// A host may answer a latency change by preparing the plug-in again, from inside its callback or
// on a thread of its own while the thread that told it waits: the processor holds nothing while
// it tells, so the host's preparing goes on, and the latency told at the end is the one of the
// rate prepared last.
TEST (StudioParameter, AHostThatPreparesAgainFromTheLatencyCallbackIsNotBlocked)
{
    struct PreparingHost final : public juce::AudioProcessorListener
    {
        PreparingHost (QuorvaneAudioProcessor& p, bool onItsOwnThread) : processor (p), ownThread (onItsOwnThread)
        {
            processor.addListener (this);
        }

        ~PreparingHost() override  { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (! details.latencyChanged || ! armed.exchange (false))
                return;

            asked = true;

            if (! ownThread)
            {
                processor.prepareToPlay (96000.0, 512);
                preparedInTime = true;
                return;
            }

            std::promise<void> prepared;
            auto done = prepared.get_future();
            preparer = std::thread ([this, promise = std::move (prepared)] () mutable
            {
                processor.prepareToPlay (96000.0, 512);
                promise.set_value();
            });
            preparedInTime = done.wait_for (std::chrono::seconds (2)) == std::future_status::ready;
        }

        QuorvaneAudioProcessor& processor;
        const bool ownThread;
        std::atomic<bool> armed { true };
        std::thread preparer;
        bool asked = false, preparedInTime = false;
    };

    quorvane::studio::StudioEngine engine;
    engine.prepare (96000.0, 2);

    for (const bool ownThread : { true, false })
    {
        SCOPED_TRACE (ownThread ? "on a thread of its own" : "inside the callback");
        auto p = makePluginProcessor();
        p->prepareToPlay (44100.0, 512);
        PreparingHost host (*p, ownThread);
        p->getEngineParameter().setValueNotifyingHost (1.0f);

        if (host.preparer.joinable())
            host.preparer.join();

        ASSERT_TRUE (host.asked) << "no latency change was told";
        EXPECT_TRUE (host.preparedInTime) << "the host's preparing waited for the callback it was asked from";
        EXPECT_EQ (p->getStudioLatencySamples(), engine.getLatencySamples());
        EXPECT_EQ (p->getLatencySamples(), engine.getLatencySamples());
    }
}

//==============================================================================
TEST (StudioProcessor, AnyBlockPartitionGivesTheBitsTheExportWrites)
{
    TempFolder folder;
    const double rate = 44100.0;
    const auto input = material (2, 40000, rate);
    const auto source = folder.file ("stem.wav");
    writeWav (source, input, rate, 32);

    for (const auto& amounts : { RepairAmounts {}, allZero, allOne })
    {
        SCOPED_TRACE (amounts.repairAmount == 0.0f ? "all at 0" : amounts.repairAmount == 1.0f ? "all at 1" : "initial amounts");

        quorvane::ExportOptions options;
        options.engine = Engine::studio;
        options.amounts = amounts;
        options.bitDepth = 32;
        options.keepSourceRate = true;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto exportedFile = folder.file ("exported.wav");
        ASSERT_TRUE (quorvane::exportFile (formats, source, exportedFile, options).wasOk());
        const auto exported = decode (exportedFile).samples;
        ASSERT_EQ (exported.getNumSamples(), input.getNumSamples());

        if (amounts.repairAmount == 0.0f)
        {
            EXPECT_TRUE (sameBits (input, exported)) << "all at 0 the output is the input";
        }

        for (const auto& partition : partitions)
        {
            SCOPED_TRACE ("first block " + juce::String (partition.front()));
            auto p = pluginWith (Engine::studio, amounts, rate);
            const auto latency = p->getLatencySamples();
            ASSERT_GT (latency, 0);

            const auto live = processInBlocks (*p, withTail (input, latency), partition);
            EXPECT_TRUE (sameBits (exported, slice (live, latency, input.getNumSamples())));
        }
    }
}

namespace
{
    struct TestPlayHead final : juce::AudioPlayHead
    {
        bool playing = false;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            return info;
        }
    };

    /** What the export writes for the audio with Studio and every amount at 1, at the audio's rate. */
    void exportWithStudioAtOne (const juce::AudioBuffer<float>& input, double rate, juce::AudioBuffer<float>& exported)
    {
        TempFolder folder;
        const auto source = folder.file ("stem.wav");
        writeWav (source, input, rate, 32);

        quorvane::ExportOptions options;
        options.engine = Engine::studio;
        options.amounts = allOne;
        options.bitDepth = 32;
        options.keepSourceRate = true;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto exportedFile = folder.file ("exported.wav");
        ASSERT_TRUE (quorvane::exportFile (formats, source, exportedFile, options).wasOk());
        exported = decode (exportedFile).samples;
    }

    /** The audio with a host's pre-roll of silence ahead of it. */
    juce::AudioBuffer<float> withPreRoll (const juce::AudioBuffer<float>& audio, int preRoll)
    {
        juce::AudioBuffer<float> led (audio.getNumChannels(), preRoll + audio.getNumSamples());
        led.clear();

        for (int c = 0; c < audio.getNumChannels(); ++c)
            led.copyFrom (c, preRoll, audio, c, 0, audio.getNumSamples());

        return led;
    }
}

// A host runs a plug-in while its transport is stopped too (live input, monitoring): when the
// transport starts with a pre-roll, the engine starts afresh, so every playback of the file from
// its start is what the export writes, the first and the ones after it.
TEST (StudioProcessor, AHostsTransportStartRestartsTheEngineAsTheExportStarts)
{
    const double rate = 48000.0;
    const auto input = material (2, 30000, rate);
    juce::AudioBuffer<float> exported;
    ASSERT_NO_FATAL_FAILURE (exportWithStudioAtOne (input, rate, exported));

    TestPlayHead head;
    auto p = pluginWith (Engine::studio, allOne, rate);
    p->setPlayHead (&head);
    const auto latency = p->getLatencySamples();
    const auto stoppedAudio = material (2, 5001, rate);
    const int preRoll = 183;

    for (int playback = 1; playback <= 3; ++playback)
    {
        SCOPED_TRACE ("playback " + juce::String (playback));
        head.playing = false;
        processInBlocks (*p, stoppedAudio, { 512 });

        head.playing = true;
        const auto live = processInBlocks (*p, withPreRoll (withTail (input, latency), preRoll), { preRoll, 100, 1024 });
        EXPECT_TRUE (sameBits (exported, slice (live, preRoll + latency, input.getNumSamples())));
    }
}

// The transport starts after the host has run silence through the plug-in while stopped, and
// the sound starts at once or within the first block: nothing but silence is in the engine, so
// it starts afresh there, and every playback is what the export writes.
TEST (StudioProcessor, AStartAfterSilenceRestartsTheEngineWhereverTheSoundStartsInTheBlock)
{
    const double rate = 48000.0;
    const auto input = material (2, 30000, rate);
    juce::AudioBuffer<float> exported;
    ASSERT_NO_FATAL_FAILURE (exportWithStudioAtOne (input, rate, exported));

    for (const int preRoll : { 0, 100 })
    {
        SCOPED_TRACE ("pre-roll " + juce::String (preRoll));
        TestPlayHead head;
        auto p = pluginWith (Engine::studio, allOne, rate);
        p->setPlayHead (&head);
        const auto latency = p->getLatencySamples();
        juce::AudioBuffer<float> stoppedSilence (2, 3 * latency + 77);
        stoppedSilence.clear();

        for (int playback = 1; playback <= 2; ++playback)
        {
            SCOPED_TRACE ("playback " + juce::String (playback));
            head.playing = false;
            processInBlocks (*p, stoppedSilence, { 512 });

            head.playing = true;
            const auto live = processInBlocks (*p, withPreRoll (withTail (input, latency), preRoll), { 1024 });
            EXPECT_TRUE (sameBits (exported, slice (live, preRoll + latency, input.getNumSamples())));
        }
    }
}

// A host that tells of its start only once the audio has begun (Ardour's LV2 two cycles late):
// a restart there would cut into the sound, so nothing restarts and the sound runs on as if no
// start had been told.
TEST (StudioProcessor, AStartToldAfterTheAudioHasBegunCutsNothing)
{
    const double rate = 48000.0;
    const auto stream = material (2, 20000, rate);

    auto untold = pluginWith (Engine::studio, allOne, rate);
    const auto expected = processInBlocks (*untold, stream, { 1024 });

    TestPlayHead head;
    auto told = pluginWith (Engine::studio, allOne, rate);
    told->setPlayHead (&head);
    const auto live = processInBlocks (*told, stream, { 1024 }, [&head] (int start) { head.playing = start >= 2048; });

    EXPECT_TRUE (sameBits (expected, live));
}

TEST (StudioProcessor, BypassKeepsTheLatencyAndPassesTheDelayedInput)
{
    const double rate = 48000.0;
    const auto input = material (2, 30000, rate);

    // Bypassed from the start: the input delayed, bit for bit, at the latency still told.
    for (const auto& partition : partitions)
    {
        auto p = pluginWith (Engine::studio, allOne, rate);
        const auto latency = p->getLatencySamples();
        p->getBypassParameter()->setValueNotifyingHost (1.0f);
        EXPECT_EQ (p->getLatencySamples(), latency);

        EXPECT_TRUE (sameBits (delayed (input, latency), processInBlocks (*p, input, partition)))
            << "first block " << partition.front();
    }

    // Switched while running, at all amounts 0: the repair and the bypass are the same delayed
    // input, so the crossfades between them leave it in place (to within the fade's rounding).
    auto p = pluginWith (Engine::studio, allZero, rate);
    const auto latency = p->getLatencySamples();
    const auto output = processInBlocks (*p, input, { 700 }, [&] (int start)
    {
        p->isBypassed = (start / 5600) % 2 == 1;
    });

    const auto expected = delayed (input, latency);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), expected.getSample (c, i), 1.0e-6f) << "channel " << c << " sample " << i;

    EXPECT_EQ (p->getLatencySamples(), latency);
}

TEST (StudioProcessor, DeltaIsTheRepairMinusTheSourceDelayedByTheLatency)
{
    const double rate = 44100.0;
    const auto input = material (2, 30000, rate);

    for (const auto& amounts : { RepairAmounts {}, allZero, allOne })
    {
        auto repaired = pluginWith (Engine::studio, amounts, rate);
        const auto latency = repaired->getLatencySamples();
        const auto heard = processInBlocks (*repaired, input, { 512 });

        for (const auto& partition : { std::vector<int> { 512 }, std::vector<int> { 100, 3000, 1 } })
        {
            auto solo = pluginWith (Engine::studio, amounts, rate, 512);
            solo->isDeltaSolo = true;
            const auto delta = processInBlocks (*solo, input, partition);
            const auto source = delayed (input, latency);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    const auto expected = heard.getSample (c, i) - source.getSample (c, i);
                    ASSERT_EQ (bitsOf (delta.getSample (c, i)), bitsOf (expected))
                        << "amounts " << amounts.repairAmount << ", channel " << c << " sample " << i;
                }

            if (amounts.repairAmount == 0.0f)
            {
                EXPECT_EQ (delta.getMagnitude (0, delta.getNumSamples()), 0.0f) << "all at 0 nothing is changed";
            }
        }
    }

    // Bypassed there is nothing changed to hear.
    auto bypassed = pluginWith (Engine::studio, allOne, rate);
    bypassed->isDeltaSolo = true;
    bypassed->isBypassed = true;
    const auto silence = processInBlocks (*bypassed, input, { 512 });
    EXPECT_EQ (silence.getMagnitude (0, silence.getNumSamples()), 0.0f);
}

TEST (StudioProcessor, SwitchingEnginesWhileAudioRunsCrossfadesIntoEachEnginesOwnSound)
{
    const double rate = 44100.0;
    const int block = 441;
    const int switchAt = 20 * block, backAt = 60 * block;
    const auto input = material (2, 90 * block, rate);
    const RepairAmounts amounts;

    auto p = pluginWith (Engine::classic, amounts, rate, block);
    const auto output = processInBlocks (*p, input, { block }, [&] (int start)
    {
        if (start == switchAt)
            p->setEngineByUser (Engine::studio);

        if (start == backAt)
            p->setEngineByUser (Engine::classic);
    });

    // What each engine alone gives: Classic for the same blocks, and Studio started afresh where
    // the switch came.
    auto classicOnly = pluginWith (Engine::classic, amounts, rate, block);
    const auto classic = processInBlocks (*classicOnly, input, { block });

    auto studioOnly = pluginWith (Engine::studio, amounts, rate, block);
    const auto latency = studioOnly->getLatencySamples();
    const auto studioFromSwitch = processInBlocks (*studioOnly, slice (input, switchAt, backAt - switchAt), { block });

    const int fade = (int) std::ceil (0.02 * rate) + 2;   // a step or two more, for the sum's rounding
    float loudest = 0.0f;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto got = output.getSample (c, i);
            loudest = juce::jmax (loudest, std::abs (got));

            // Classic until Studio's own sound has come through its latency.
            if (i < switchAt + latency || i >= backAt + fade)
            {
                ASSERT_EQ (bitsOf (got), bitsOf (classic.getSample (c, i))) << "channel " << c << " sample " << i;
            }

            // Then Studio alone, until the switch back.
            if (i >= switchAt + latency + fade && i < backAt)
            {
                ASSERT_EQ (bitsOf (got), bitsOf (studioFromSwitch.getSample (c, i - switchAt))) << "channel " << c << " sample " << i;
            }
        }
    }

    // The fades mix the two, never adding up beyond what either gives.
    EXPECT_LE (loudest, juce::jmax (classic.getMagnitude (0, classic.getNumSamples()),
                                    studioFromSwitch.getMagnitude (0, studioFromSwitch.getNumSamples())) * 1.001f);
    EXPECT_EQ (p->getLatencySamples(), 0);
}

//==============================================================================
namespace
{
    /** A standalone processor playing at the device's rate, block by block, as PlaybackTests' player. */
    struct StudioPlayer
    {
        explicit StudioPlayer (double rate, int maxBlock) : processor (makeStandaloneProcessor())
        {
            processor->engine = Engine::studio;
            processor->prepareToPlay (rate, maxBlock);
        }

        ~StudioPlayer()  { processor->releaseResources(); }

        juce::AudioBuffer<float> play (int numSamples, const std::vector<int>& blockSizes)
        {
            juce::AudioBuffer<float> all (2, numSamples);
            juce::MidiBuffer midi;
            size_t next = 0;

            for (int start = 0; start < numSamples;)
            {
                const auto n = juce::jmin (numSamples - start, blockSizes[next++ % blockSizes.size()]);
                processor->waitForReadAhead (2 * n + 8, 10000);
                juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), 2, start, n);
                block.clear();
                processor->processBlock (block, midi);
                start += n;
            }

            return all;
        }

        std::unique_ptr<QuorvaneAudioProcessor> processor;
    };
}

TEST (StudioProcessor, TheAppPlaysWhatItsExportWritesAndStartsAfreshAtASeekAndANewFile)
{
    TempFolder folder;
    const double rate = 44100.0;
    const auto input = material (2, 30000, rate);
    const auto source = folder.file ("take.wav");
    writeWav (source, input, rate, 32);

    StudioPlayer player (rate, 1024);
    auto& p = *player.processor;
    const auto latency = p.getLatencySamples();
    ASSERT_TRUE (p.loadAudioFile (source).wasOk());

    const auto exportedFile = folder.file ("take_cleaned.wav");
    ASSERT_TRUE (p.exportCleanFile (exportedFile, 32, rate).wasOk());
    const auto exported = decode (exportedFile).samples;

    const auto played = player.play (latency + 20000, { 1024, 300, 77 });
    EXPECT_TRUE (sameBits (slice (exported, 0, 20000), slice (played, latency, 20000)));

    // A seek: after the latency, the file from there as a fresh engine gives it.
    const int seekTo = 12345;
    p.transportSource.setNextReadPosition (seekTo);
    const auto afterSeek = player.play (latency + 8000, { 512 });

    quorvane::studio::StudioEngine fresh;
    fresh.prepare (rate, 2);
    auto fromSeek = slice (input, seekTo, 8000 + latency);
    fresh.process (fromSeek.getArrayOfWritePointers(), 2, fromSeek.getNumSamples(), p.getRepairAmounts(), false);
    // From the seek's first sample on: restarted, the engine gives for its latency only what a
    // fresh one does (a linear-phase filter's first ringing of the file from the seek); not
    // restarted, it would play on what came before the seek.
    EXPECT_TRUE (sameBits (slice (fromSeek, 0, 8000 + latency), slice (afterSeek, 0, 8000 + latency)));

    // A new file starts the engine afresh too: its export again.
    ASSERT_TRUE (p.loadAudioFile (exportedFile).wasOk());
    const auto secondExportFile = folder.file ("again.wav");
    ASSERT_TRUE (p.exportCleanFile (secondExportFile, 32, rate).wasOk());
    const auto playedAgain = player.play (latency + 10000, { 2000 });
    EXPECT_TRUE (sameBits (slice (decode (secondExportFile).samples, 0, 10000), slice (playedAgain, latency, 10000)));
}
