/*
 * Checks the app's level match, which measures how much the repair chain changes a file's loudness
 * and turns down the louder of the two sides. The tests write generated stems to a temporary
 * folder, load them into a standalone processor and poll updateLevelMatch until a figure is in.
 * That figure is held against the command-line renderer's report or a direct call of
 * measureLoudnessPair with the same amounts. Further tests cover the gain applied, changes made
 * during a measurement, files replaced or lost, and which channels count.
 */
#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "ReferenceChain.h"
#include "TestHelpers.h"

using namespace quorvane::test;

namespace
{
    void process (QuorvaneAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** Polls the app's level match as the window's timer does, until its figure is in. */
    bool measured (QuorvaneAudioProcessor& processor, int timeoutMilliseconds = 60000)
    {
        // The limit is generous because whole files are measured; it ends a stuck test rather than
        // setting a speed to be met.
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        for (;;)
        {
            // Has to be called on every pass: it is the call that starts a measurement after a
            // change and takes up a finished one.
            processor.updateLevelMatch();

            // A measurement that ended without a figure answers false at once instead of waiting
            // for the time limit.
            if (! processor.isMeasuringLevels())
                return std::isfinite (processor.getLevelDifference());

            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;

            juce::Thread::sleep (5);
        }
    }

    /** Music-like material: a few partials and some noise, louder in its second half. */
    juce::AudioBuffer<float> material (int numSamples, double sampleRate, float level)
    {
        auto buffer = randomSignal (2, numSamples, 31, 0.1f);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto t = (double) i / sampleRate;
                // The first half plays at half the level, about 6 dB down, so the loudness is not
                // the same throughout the file.
                const auto swell = i < numSamples / 2 ? 0.5f : 1.0f;
                // The upper partial lies at 2200 Hz on the left and 2500 Hz on the right, so the
                // two channels differ and a mix-up between them can be noticed. The partials alone
                // reach at most 0.75 times the level.
                buffer.setSample (c, i, level * swell * (buffer.getSample (c, i)
                                         + 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * t)
                                         + 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * (2200.0 + 300.0 * c) * t)));
            }

        return buffer;
    }

    // The order must follow the parameters of setRepairAmounts. All seven are floats, so two
    // swapped by mistake would still compile.
    void setAmounts (QuorvaneAudioProcessor& p, const quorvane::RepairAmounts& a)
    {
        p.setRepairAmounts (a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                            a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling);
    }
}

#ifdef QUORVANE_RENDER_PATH
TEST (LevelMatch, DifferenceIsTheRenderersReportWithinATenthOfAnLU)
{
    TempFolder folder;

    // Each case: a level that keeps the tape stage gentle or drives it, and the amounts.
    struct Case { const char* name; float level; quorvane::RepairAmounts amounts; const char* preset; };
    // A null preset passes no option, so the renderer runs on its own initial amounts, which must
    // equal a default RepairAmounts. For the same reason the second row's numbers must be those of
    // the renderer's "drums" preset.
    const Case cases[] {
        { "initial amounts, quiet stem", 0.2f, {}, nullptr },
        { "drums preset, hot stem", 0.9f, { 0.9f, 0.85f, 0.75f, 0.2f, 0.4f, 0.5f, 0.15f }, "drums" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The level is part of the name, so each case has a stem of its own, while the report and
        // the output file are written again under the same names.
        const auto source = folder.file (juce::String ("stem-") + juce::String (c.level) + ".wav");
        writeWav (source, material (44100 * 8, 44100.0, c.level), 44100.0, 24);

        juce::StringArray command { QUORVANE_RENDER_PATH, "--quiet", "--report", folder.file ("report.json").getFullPathName(),
                                    "--force", "-o", folder.file ("out.wav").getFullPathName() };

        if (c.preset != nullptr)
            command.addArray ({ "--preset", c.preset });

        command.add (source.getFullPathName());
        const auto run = runProcess (command);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto report = juce::JSON::parse (folder.file ("report.json"));
        const auto& entry = report["files"][0];
        // The figure is output minus input, so a positive one means that the chain made the stem
        // louder.
        const auto input = (double) entry["input_loudness_lufs"];
        const auto output = (double) entry["output_loudness_lufs"];

        auto processor = makeStandaloneProcessor();
        setAmounts (*processor, c.amounts);
        processor->loadAudioFile (source);
        ASSERT_TRUE (measured (*processor));
        EXPECT_NEAR (processor->getLevelDifference(), output - input, 0.1);

        // The two figures themselves, as the measurement makes them.
        auto opened = juce::AudioFormatManager();
        opened.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (opened.createReaderFor (source));
        ASSERT_NE (reader, nullptr);
        // Stays false here, so the measurement runs through the whole file.
        std::atomic<bool> stop { false };
        quorvane::LoudnessPair pair;
        ASSERT_TRUE (quorvane::measureLoudnessPair (*reader, c.amounts, stop, pair));
        EXPECT_NEAR (pair.source, input, 0.1);
        EXPECT_NEAR (pair.repaired, output, 0.1);
    }
}
#endif

// Two processors with the same amounts and file play side by side, and only one has the match
// switched on. The other supplies the sound to which the expected gain is applied by hand.
TEST (LevelMatch, TurnsDownOnlyTheLouderSideByTheDifference)
{
    TempFolder folder;
    const auto source = folder.file ("vocals.wav");
    writeWav (source, material (44100 * 4, 44100.0, 0.9f), 44100.0, 24);

    const quorvane::RepairAmounts hot { 1.0f, 0.85f, 0.75f, 0.2f, 0.8f, 1.0f, 0.15f };

    auto matched = makeStandaloneProcessor();
    auto plain = makeStandaloneProcessor();

    for (auto* p : { matched.get(), plain.get() })
    {
        setAmounts (*p, hot);
        p->prepareToPlay (44100.0, 441);
        p->loadAudioFile (source);
    }

    ASSERT_TRUE (measured (*matched));
    const auto difference = matched->getLevelDifference();
    // With a difference near zero the gain would be almost 1, and matched and plain sound could
    // hardly be told apart.
    ASSERT_GT (std::abs (difference), 0.05) << "the case needs a chain that changes the level";
    matched->isLevelMatched = true;

    // The sign is dropped and then made negative, so the gain only ever lowers: a difference of 3
    // or of -3 both give about 0.71.
    const auto gain = (float) juce::Decibels::decibelsToGain (-std::abs (difference));

    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "repaired");
        matched->isBypassed = bypassed;
        plain->isBypassed = bypassed;

        juce::AudioBuffer<float> heard (2, 441), reference (2, 441);
        // Both processors take one block in each pass, so they stay at the same place and their
        // blocks can be compared.
        process (*matched, heard);
        process (*plain, reference);

        // A positive difference means the repaired side is louder, so it is turned down and the
        // bypassed side left as it is. With -3 the source is the louder one, and the gain falls on
        // the bypassed pass instead.
        const bool turnedDown = bypassed ? difference < 0.0 : difference > 0.0;

        if (turnedDown)
            reference.applyGain (gain);

        // Exact equality holds the processor to one plain multiplication by the same float gain,
        // and to no change at all on the quieter side.
        EXPECT_TRUE (sameBits (reference, heard));
    }

    // The switch, like the figure, is the app's alone: neither the state nor the export holds it.
    juce::MemoryBlock matchedState, plainState;
    matched->getStateInformation (matchedState);
    plain->getStateInformation (plainState);
    EXPECT_TRUE (matchedState == plainState);
    ASSERT_TRUE (matched->exportCleanFile (folder.file ("matched.wav"), 24, 44100.0).wasOk());
    ASSERT_TRUE (plain->exportCleanFile (folder.file ("plain.wav"), 24, 44100.0).wasOk());
    EXPECT_TRUE (bytesOf (folder.file ("matched.wav")) == bytesOf (folder.file ("plain.wav")));

    for (auto* p : { matched.get(), plain.get() })
        p->releaseResources();
}

TEST (LevelMatch, TheLatestChangeWinsAndANewFileStartsAfresh)
{
    TempFolder folder;
    const auto quiet = folder.file ("quiet.wav");
    writeWav (quiet, material (44100 * 6, 44100.0, 0.2f), 44100.0, 24);

    const quorvane::RepairAmounts first {}, last { 1.0f, 0.85f, 0.75f, 0.2f, 0.8f, 1.0f, 0.15f };

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (quiet);

    // Amounts changed while the first measurement runs: only the last amounts' figure is kept.
    processor->updateLevelMatch();
    // The measurement started just above was for the initial amounts. Its result must be dropped
    // and a new one made, without the caller asking for it.
    setAmounts (*processor, last);
    ASSERT_TRUE (measured (*processor));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (quiet));
    std::atomic<bool> stop { false };
    quorvane::LoudnessPair forLast, forFirst;
    ASSERT_TRUE (quorvane::measureLoudnessPair (*reader, last, stop, forLast));
    ASSERT_TRUE (quorvane::measureLoudnessPair (*reader, first, stop, forFirst));
    // The figures for the two sets of amounts must lie clearly apart, or the next check could not
    // tell which of them was kept.
    ASSERT_GT (std::abs (forLast.difference() - forFirst.difference()), 0.01);
    // Same file, same amounts and same measurement, so the tolerance leaves room for rounding
    // only, unlike the 0.1 allowed against the renderer's report.
    EXPECT_NEAR (processor->getLevelDifference(), forLast.difference(), 1e-9);

    // A measurement asked to stop gives nothing.
    stop = true;
    // A pair that was not completed has to say so through isValid, so that a partial figure is not
    // taken for a result.
    quorvane::LoudnessPair stopped;
    EXPECT_FALSE (quorvane::measureLoudnessPair (*reader, last, stop, stopped));
    EXPECT_FALSE (stopped.isValid());

    // A file that refuses to load changes nothing, so the figure of the loaded one stands.
    EXPECT_TRUE (processor->loadAudioFile (folder.file ("missing.wav")).failed());
    processor->updateLevelMatch();
    EXPECT_NEAR (processor->getLevelDifference(), forLast.difference(), 1e-9);

    // A loaded file that can no longer be read leaves no figure behind, and the sound unmatched.
    const auto doomed = folder.file ("doomed.wav");
    writeWav (doomed, material (44100 * 2, 44100.0, 0.3f), 44100.0, 24);
    ASSERT_TRUE (processor->loadAudioFile (doomed).wasOk());
    ASSERT_TRUE (doomed.deleteFile());
    processor->updateLevelMatch();
    const auto end = juce::Time::getMillisecondCounterHiRes() + 10000;
    // Waits by hand instead of through measured, because no figure is expected here. The update
    // after the loop takes up the outcome.
    while (processor->isMeasuringLevels() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (5);
    processor->updateLevelMatch();
    EXPECT_FALSE (processor->isMeasuringLevels());
    // NaN stands for "no figure", which is also why measured tests with isfinite.
    EXPECT_TRUE (std::isnan (processor->getLevelDifference()));
}

TEST (LevelMatch, IsOfTheContentLoadedNotOfTheFilesName)
{
    // The same name holding a quiet take, then a hot one (a stem exported again): with these
    // amounts the tape stage changes the level of the two by different amounts.
    TempFolder folder;
    const quorvane::RepairAmounts hot { 1.0f, 0.85f, 0.75f, 0.2f, 0.8f, 1.0f, 0.15f };
    const auto quietTake = material (44100 * 4, 44100.0, 0.2f), hotTake = material (44100 * 4, 44100.0, 0.9f);

    // Gives the figure to expect for a take, measured directly from a file written in the same
    // format as the stem, so both pass through the same 24-bit rounding.
    const auto differenceOf = [&] (const juce::AudioBuffer<float>& take)
    {
        const auto file = folder.file ("reference.wav");
        writeWav (file, take, 44100.0, 24);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        std::atomic<bool> stop { false };
        quorvane::LoudnessPair pair;
        // The reader is tested first, so a file that could not be opened fails the expectation
        // without being dereferenced. ASSERT cannot be used here, because it returns nothing and
        // this lambda returns a value.
        EXPECT_TRUE (reader != nullptr && quorvane::measureLoudnessPair (*reader, hot, stop, pair));
        return pair.difference();
    };

    const auto quietDifference = differenceOf (quietTake), hotDifference = differenceOf (hotTake);
    ASSERT_GT (std::abs (quietDifference - hotDifference), 0.1) << "the case needs takes the chain treats differently";

    const struct { const char* what; bool rewritten; double expected; } cases[] = {
        { "loaded again as it was", false, quietDifference },
        { "rewritten under its name and loaded again", true, hotDifference },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto stem = folder.file ("stem.wav");
        // Each case starts by writing the quiet take again, which undoes what the case before may
        // have left under that name.
        writeWav (stem, quietTake, 44100.0, 24);

        auto processor = makeStandaloneProcessor();
        setAmounts (*processor, hot);
        ASSERT_TRUE (processor->loadAudioFile (stem).wasOk());
        ASSERT_TRUE (measured (*processor));
        EXPECT_NEAR (processor->getLevelDifference(), quietDifference, 1e-9);

        // Both takes last four seconds in the same format, so name and length are the same and
        // only the content differs.
        if (c.rewritten)
            writeWav (stem, hotTake, 44100.0, 24);

        ASSERT_TRUE (processor->loadAudioFile (stem).wasOk());
        ASSERT_TRUE (measured (*processor));
        // A figure kept by file name would still be the quiet take's here, at least 0.1 away from
        // the hot one.
        EXPECT_NEAR (processor->getLevelDifference(), c.expected, 1e-9);
    }
}

TEST (LevelMatch, MeasuresTheTwoChannelsThatPlay)
{
    // The app plays two channels: a mono file's one on both, the first two of a file with more.
    // The figure must be that of a two-channel file holding just what plays.
    TempFolder folder;
    const quorvane::RepairAmounts hot { 1.0f, 0.85f, 0.75f, 0.6f, 0.8f, 1.0f, 0.15f };
    const auto stereo = material (44100 * 4, 44100.0, 0.6f);

    // Channels past the first two much louder than those, as a 5.1 mix's centre and LFE can be.
    juce::AudioBuffer<float> surround (6, stereo.getNumSamples());
    const auto loud = material (stereo.getNumSamples(), 44100.0, 0.9f);

    // Channels 0 and 1 are the stereo material. Channels 2 to 5 repeat the loud pair in turn
    // through c % 2, so channel 4 takes its left side and channel 5 its right.
    for (int c = 0; c < 6; ++c)
        surround.copyFrom (c, 0, c < 2 ? stereo : loud, c % 2, 0, stereo.getNumSamples());

    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    // Takes the right channel of the stereo material, which then has to be heard on both sides.
    mono.copyFrom (0, 0, stereo, 1, 0, stereo.getNumSamples());

    // leftFrom and rightFrom name the file's channels that play on each side; a mono file gives
    // channel 0 to both.
    const struct { const char* what; const juce::AudioBuffer<float>& file; int leftFrom, rightFrom; } cases[] = {
        { "mono", mono, 0, 0 },
        { "stereo", stereo, 0, 1 },
        { "5.1", surround, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto source = folder.file (juce::String (c.what) + ".wav");
        writeWav (source, c.file, 44100.0, 24);

        // Builds the two-channel file that holds just what plays. Measuring it directly gives the
        // expected figure, so counting a mono file once, or the loud extra channels at all, would
        // show as a difference.
        juce::AudioBuffer<float> heard (2, c.file.getNumSamples());
        heard.copyFrom (0, 0, c.file, c.leftFrom, 0, heard.getNumSamples());
        heard.copyFrom (1, 0, c.file, c.rightFrom, 0, heard.getNumSamples());
        const auto heardFile = folder.file (juce::String (c.what) + "-heard.wav");
        writeWav (heardFile, heard, 44100.0, 24);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (heardFile));
        ASSERT_NE (reader, nullptr);
        std::atomic<bool> stop { false };
        quorvane::LoudnessPair expected;
        ASSERT_TRUE (quorvane::measureLoudnessPair (*reader, hot, stop, expected));

        auto processor = makeStandaloneProcessor();
        setAmounts (*processor, hot);
        ASSERT_TRUE (processor->loadAudioFile (source).wasOk());
        ASSERT_TRUE (measured (*processor));
        // The original file, with its own number of channels, must give the same figure as the
        // two-channel copy, down to rounding.
        EXPECT_NEAR (processor->getLevelDifference(), expected.difference(), 1e-9);
    }
}
