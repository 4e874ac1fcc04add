// Suggest in the window: the app's analysis of the loaded file and the plug-in's listening, the
// panel that proposes, Apply as one change (one undo step in the app, a gesture per parameter in
// a host) and Cancel changing nothing; the batch's "Suggest for each file".

#include "EditorTestSupport.h"
#include "AudioFiles.h"
#include "SuggestFixtures.h"

using namespace quorvane::test;
using Access = EditorTestAccess;
using Phase = SuggestPanel::Phase;

namespace
{
    // fromUTF8 is needed because the em dash is outside ASCII, which a plain char literal passed
    // to juce::String must not contain. The batch test uses this as the separator after "Written".
    const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

    bool sameAmounts (const std::array<float, 7>& a, const std::array<float, 7>& b)
    {
        // Compares the 28 bytes rather than the values, so a change in the last bit counts as a
        // change, and 0.0 differs from -0.0. That is stricter than the tolerance a knob or a
        // display would need.
        return std::memcmp (a.data(), b.data(), sizeof (float) * 7) == 0;
    }

    // Runs the message loop until the panel stops working, and gives up at the limit. A failed
    // analysis settles too, so callers check the phase afterwards.
    bool settles (SuggestPanel& panel)
    {
        return pumpUntil ([&panel] { return ! panel.isRunning(); }, 20000);
    }

    /** What a host hears of a processor: every value and gesture, by parameter index. */
    struct HostEar final : public juce::AudioProcessorListener
    {
        // Registers itself for its own lifetime and keeps a reference, so it has to be destroyed
        // before the processor. Declaring it after the fixture gives that order.
        explicit HostEar (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~HostEar() override                                          { processor.removeListener (this); }

        // The value is dropped on purpose: the listener records which parameter moved and in what
        // order, and the amounts are compared separately.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override  { events.add ("set " + juce::String (index)); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { events.add ("end " + juce::String (index)); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        juce::AudioProcessor& processor;
        juce::StringArray events;
    };
}

// Runs the same analysis three times, each in a fresh window, and differs only in how the user
// answers. The two cancelling passes leave the loop early with continue, so the code after the
// last one belongs to Apply alone.
TEST (EditorSuggest, ApplyIsOneUndoStepAndCancelChangesNothing)
{
    TempFolder folder;
    const auto file = folder.file ("Lead Vocals.wav");
    writeWav (file, suggest::topCut (4.0, 44100.0, 14000.0), 44100.0, 24);

    enum class Answer { apply, cancel, cancelWhileRunning };

    for (const auto answer : { Answer::apply, Answer::cancel, Answer::cancelWhileRunning })
    {
        SCOPED_TRACE (answer == Answer::apply ? "Apply" : answer == Answer::cancel ? "Cancel" : "Cancel while it runs");
        EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
        auto& p = *fixture.processor;
        auto& editor = *fixture.editor;
        auto& panel = Access::suggestPanel (editor);
        ASSERT_TRUE (p.loadAudioFile (file).wasOk());
        p.pausePlayback();

        // The user's own settings first, one of them an undo step already.
        Access::sliders (editor)[2]->setValue (0.77, juce::sendNotificationSync);
        // Taken after the knob has moved, so it holds 0.77 for the bleed cleanup instead of the
        // default. An undo that went back to the defaults would therefore not match it.
        const auto before = amountsOf (p);
        // The knob's change is already counted here. The later checks are relative to this number:
        // unchanged for Cancel, one more for Apply.
        const auto undoSteps = p.getUndoManager().getUndoDescriptions().size();
        ASSERT_EQ (p.engine.load(), quorvane::Engine::classic);

        if (answer == Answer::cancelWhileRunning)
        {
            // The same handler starts and stops: the first call begins the analysis, and the
            // second, made while it runs, cancels it.
            panel.suggestClicked();
            ASSERT_TRUE (panel.isRunning());
            EXPECT_TRUE (panel.suggestButton.isShowingProgress());
            EXPECT_EQ (panel.suggestButton.getCaption (true), "Cancel");

            panel.suggestClicked();
            EXPECT_EQ (panel.getPhase(), Phase::idle);
            // Gives a late result time to arrive through the message loop. Checking only right
            // after the cancel would miss a panel that opened a moment later.
            pumpMessages (300);

            // The analysis stopped comes to nothing: no panel, no change.
            EXPECT_EQ (panel.getPhase(), Phase::idle);
            EXPECT_FALSE (panel.isVisible());
            EXPECT_FALSE (panel.suggestButton.isShowingProgress());
            EXPECT_TRUE (sameAmounts (amountsOf (p), before));
            EXPECT_EQ (p.getUndoManager().getUndoDescriptions().size(), undoSteps);
            continue;
        }

        click (panel.suggestButton);
        ASSERT_TRUE (settles (panel));
        ASSERT_EQ (panel.getPhase(), Phase::proposing) << panel.getLines().joinIntoString ("; ");
        ASSERT_TRUE (panel.getFindings().has_value());
        const auto& findings = *panel.getFindings();

        // What was found, and the proposal beside today's settings, over the waveform box.
        EXPECT_TRUE (panel.isVisible());
        EXPECT_EQ (panel.getTitle(), "Analysed Lead Vocals.wav");
        EXPECT_EQ (panel.getLines(), findings.describe());
        EXPECT_TRUE (panel.getLines()[0].startsWith ("Top end cut at ")) << panel.getLines()[0];
        // The measured cutoff may lie between 13700 and 14300 Hz for a file cut at 14000 Hz.
        EXPECT_NEAR (findings.cutoff.value, 14000.0, 300.0);
        EXPECT_EQ (panel.describeRow (0), juce::String::fromUTF8 ("ENGINE: Classic \xe2\x86\x92 Studio"));
        // Row 0 is the engine, so an amount sits one row below its index: bleed cleanup is amount
        // 2 and row 3, HF air synth is amount 4 and row 5. The left figure is the current setting,
        // here the 0.77 set above.
        EXPECT_EQ (panel.describeRow (3), "BLEED CLEANUP: 0.77" + juce::String::fromUTF8 (" \xe2\x86\x92 ")
                                              + juce::String (findings.proposal.bleedCleanup, 2));
        EXPECT_EQ (panel.describeRow (5), "HF AIR SYNTH: 0.30" + juce::String::fromUTF8 (" \xe2\x86\x92 ")
                                              + juce::String (findings.proposal.hfAirSynth, 2));
        EXPECT_GT (findings.proposal.hfAirSynth, 0.5f);
        // Component::getComponentAt finds nothing in an invisible component, so the editor has to
        // be made visible before the hit test below.
        editor.setVisible (true);
        const auto centre = Access::waveformArea (editor).getCentre();
        // The hit may land on the panel itself or on one of its children, and both mean that it
        // covers the waveform at that point.
        EXPECT_TRUE (panel.isParentOf (editor.getComponentAt (centre)) || editor.getComponentAt (centre) == &panel)
            << "the panel lies over the waveform box";

        // Nothing changed while it was shown.
        EXPECT_TRUE (sameAmounts (amountsOf (p), before));
        EXPECT_EQ (p.getUndoManager().getUndoDescriptions().size(), undoSteps);

        if (answer == Answer::cancel)
        {
            click (panel.cancelButton);
            EXPECT_FALSE (panel.isVisible());
            EXPECT_EQ (panel.getPhase(), Phase::idle);
            EXPECT_EQ (p.engine.load(), quorvane::Engine::classic);
            EXPECT_TRUE (sameAmounts (amountsOf (p), before));
            EXPECT_EQ (p.getUndoManager().getUndoDescriptions().size(), undoSteps);
            continue;
        }

        // Copied before the click, because findings refers into the panel and need not survive the
        // panel's closing.
        const auto proposal = suggest::inOrder (findings.proposal);
        click (panel.applyButton);
        EXPECT_FALSE (panel.isVisible());

        // The Studio engine and the seven amounts, shown at once, as one step of the undo list.
        EXPECT_EQ (p.engine.load(), quorvane::Engine::studio);
        EXPECT_TRUE (sameAmounts (amountsOf (p), proposal));
        // Id 2 is Studio in the engine box. The controls are read without a timer tick in between,
        // so Apply has to refresh them itself.
        EXPECT_EQ (Access::engineBox (editor).getSelectedId(), 2);
        // A slider holds a double, so it is cast back to the processor's float. The comparison is
        // exact, which requires the proposed amount to be a value the slider can hold.
        EXPECT_EQ ((float) Access::sliders (editor)[4]->getValue(), proposal[4]);
        // Engine and seven amounts are eight changes, yet the list may grow by one entry only.
        EXPECT_EQ (p.getUndoManager().getUndoDescriptions().size(), undoSteps + 1);

        editor.undoLastChange();
        EXPECT_EQ (p.engine.load(), quorvane::Engine::classic);
        EXPECT_TRUE (sameAmounts (amountsOf (p), before));
        EXPECT_EQ ((float) Access::sliders (editor)[4]->getValue(), before[4]);

        editor.redoLastChange();
        EXPECT_EQ (p.engine.load(), quorvane::Engine::studio);
        EXPECT_TRUE (sameAmounts (amountsOf (p), proposal));

        // The step before it is still the knob's.
        editor.undoLastChange();
        // The first undo takes back the redone Apply, the second the knob's move from 0.4 to 0.77,
        // which brings back the default 0.4. Had Apply merged with the knob's step, the first undo
        // would already have reached it.
        editor.undoLastChange();
        EXPECT_FLOAT_EQ (p.bleedCleanup.load(), 0.4f);
    }
}

TEST (EditorSuggest, NothingLoadedOrAFileGoneIsToldAndChangesNothing)
{
    TempFolder folder;
    const auto file = folder.file ("Gone.wav");
    writeWav (file, suggest::clean (1.0, 44100.0), 44100.0, 16);

    // One pass has no file at all, the other has one that vanishes between loading and analysing.
    // Both must end in the failed phase, and the title tells them apart.
    for (const bool loaded : { false, true })
    {
        SCOPED_TRACE (loaded ? "loaded, then deleted" : "nothing loaded");
        EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
        auto& p = *fixture.processor;
        auto& panel = Access::suggestPanel (*fixture.editor);

        if (loaded)
        {
            ASSERT_TRUE (p.loadAudioFile (file).wasOk());
            // The assertion also shows that the file can be deleted while it is loaded. The file
            // is shared by the passes, so a further loaded pass would have to write it again.
            ASSERT_TRUE (file.deleteFile());
        }

        const auto before = amountsOf (p);
        click (panel.suggestButton);
        ASSERT_TRUE (settles (panel));

        EXPECT_EQ (panel.getPhase(), Phase::failed);
        EXPECT_TRUE (panel.isVisible());
        EXPECT_EQ (panel.getTitle(), loaded ? juce::String ("Not analysed: Gone.wav") : juce::String ("Nothing to analyse"));
        ASSERT_EQ (panel.getLines().size(), 1);
        EXPECT_TRUE (panel.getLines()[0].isNotEmpty());
        // With no proposal there is nothing to apply, so Apply is hidden and the remaining button
        // reads "Close" instead of offering a cancel.
        EXPECT_FALSE (panel.applyButton.isVisible());
        EXPECT_EQ (panel.cancelButton.getButtonText(), "Close");

        click (panel.cancelButton);
        EXPECT_FALSE (panel.isVisible());
        EXPECT_TRUE (sameAmounts (amountsOf (p), before));
        EXPECT_EQ (p.engine.load(), quorvane::Engine::classic);
        // Nothing was changed by hand in this window, so the undo list must be entirely empty, not
        // merely as long as before.
        EXPECT_FALSE (p.getUndoManager().canUndo());
    }
}

TEST (PluginSuggest, ListensToWhatPlaysFindsItsCutoffAndAppliesAGesturePerParameter)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    auto& p = *fixture.processor;
    auto& panel = Access::suggestPanel (*fixture.editor);
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    // A processor must be prepared before it processes blocks. It is done before the click because
    // preparing again ends a listening, as the next test shows.
    p.prepareToPlay (rate, blockSize);

    // A second instance that never listens: what plays must be the same with the listening on.
    auto deaf = makePluginProcessor();
    // Prepared with the same rate and block size, since the outputs are compared bit by bit.
    deaf->prepareToPlay (rate, blockSize);

    click (panel.suggestButton);
    ASSERT_TRUE (panel.isRunning());
    ASSERT_TRUE (p.getListening().isListening());
    EXPECT_EQ (panel.suggestButton.getCaption(), "Play something");

    // A cut top end, played over and over as a host plays it, some ten times faster than real
    // time: the listening's queue holds half a second, and what does not fit is not heard.
    const auto music = suggest::topCut (4.0, rate, 12000.0, 7);
    // Whole blocks only: 4 s at 44100 Hz is 176400 samples, which makes 344 blocks of 512 and
    // leaves out the last 272 samples. The block index wraps at this count, so no copy reads past
    // the end.
    const auto blocksInMusic = music.getNumSamples() / blockSize;
    juce::MidiBuffer midi;
    bool sameOutput = true, progressShown = false;
    int played = 0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;

    // Ends when the panel has heard enough, or at the deadline, so a listening that makes no
    // progress cannot hang the test. played counts the samples sent, not those heard.
    for (int block = 0; panel.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline; ++block, played += blockSize)
    {
        const auto start = (block % blocksInMusic) * blockSize;
        // processBlock writes its output over its input, so each processor gets its own fresh copy
        // of the block.
        juce::AudioBuffer<float> heard (2, blockSize), notHeard (2, blockSize);

        for (int c = 0; c < 2; ++c)
        {
            heard.copyFrom (c, 0, music, c, start, blockSize);
            notHeard.copyFrom (c, 0, music, c, start, blockSize);
        }

        p.processBlock (heard, midi);
        deaf->processBlock (notHeard, midi);
        // Once one block differs the flag stays false. Both processors have already run by then,
        // so the short circuit skips a comparison, not a block.
        sameOutput = sameOutput && sameBits (notHeard, heard);

        // Lets the message loop run after every eighth block, that is after 4096 samples or about
        // 93 ms of audio, well below the half second the queue holds. The caption can only change
        // while messages are handled.
        if (block % 8 == 7)
        {
            pumpMessages (5);
            progressShown = progressShown || panel.suggestButton.getCaption().startsWith ("Listening ");
        }
    }

    ASSERT_TRUE (settles (panel));
    EXPECT_TRUE (sameOutput) << "the listening changed what plays";
    EXPECT_TRUE (progressShown) << "the button never showed how far the listening had come";
    // A lower bound: ten seconds at 44100 Hz are 441000 samples, and blocks that did not fit the
    // queue push the number sent higher.
    EXPECT_GE (played, (int) (SuggestPanel::secondsToListen * rate)) << "proposed before ten seconds had played";

    ASSERT_EQ (panel.getPhase(), Phase::proposing);
    ASSERT_TRUE (panel.getFindings().has_value());
    const auto findings = *panel.getFindings();
    EXPECT_TRUE (findings.cutoff.found);
    EXPECT_NEAR (findings.cutoff.value, 12000.0, 300.0);
    EXPECT_EQ (panel.getTitle(), "Heard 10 s of what plays");
    EXPECT_GT (findings.proposal.hfAirSynth, 0.5f);

    // Attached just before Apply, so the list holds what Apply does and nothing from the
    // listening.
    HostEar ear (p);
    click (panel.applyButton);

    // Each parameter its own gesture, the engine first: what a host records and can undo.
    const auto engineIndex = juce::String (p.getEngineParameter().getParameterIndex());
    juce::StringArray expected { "begin " + engineIndex, "set " + engineIndex, "end " + engineIndex };

    // Extends the expected list in the order of the amounts. With seven amounts it has 24 entries,
    // and comparing whole lists also rejects an extra, nested or reordered event.
    for (int i = 0; i < QuorvaneAudioProcessor::numAmounts; ++i)
    {
        const auto index = juce::String (p.getAmountParameter (i).getParameterIndex());
        expected.addArray ({ "begin " + index, "set " + index, "end " + index });
    }

    EXPECT_EQ (ear.events, expected);
    EXPECT_EQ (p.engine.load(), quorvane::Engine::studio);
    EXPECT_TRUE (sameAmounts (amountsOf (p), suggest::inOrder (findings.proposal)));
    EXPECT_FALSE (p.getUndoManager().canUndo()) << "a plug-in leaves undo to its host";
}

TEST (PluginSuggest, ClosingTheWindowOrPreparingAnewStopsTheListening)
{
    auto fixture = std::make_unique<EditorFixture> (juce::AudioProcessor::wrapperType_LV2);
    auto& p = *fixture->processor;
    p.prepareToPlay (48000.0, 256);
    auto& panel = Access::suggestPanel (*fixture->editor);

    // A host that prepares the plug-in again ends the listening; the button goes back.
    click (panel.suggestButton);
    ASSERT_TRUE (p.getListening().isListening());
    p.prepareToPlay (44100.0, 256);
    // The result is not checked here because the phase below shows it: a panel that had not
    // noticed would still be running. It learns of the end through the message loop.
    pumpUntil ([&panel] { return ! panel.isRunning(); }, 2000);
    EXPECT_EQ (panel.getPhase(), Phase::idle);
    EXPECT_FALSE (panel.suggestButton.isShowingProgress());

    // A window closed while it listens stops it.
    click (panel.suggestButton);
    ASSERT_TRUE (p.getListening().isListening());
    // Only the window goes; the processor lives on in the fixture. The panel reference dangles
    // from here, so the check asks the processor.
    fixture->editor.reset();
    EXPECT_FALSE (p.getListening().isListening());
}

TEST (EditorSuggest, TheBatchSuggestsForEachFileAndRendersEachWithItsOwnProposal)
{
    TempFolder sources, destination, byHand;
    // The leading letters fix the order of the list, on which the row numbers below depend: clean
    // is row 0, delayed row 1, cut row 2.
    writeWav (sources.file ("a clean.wav"), suggest::clean (3.0, 44100.0), 44100.0, 24);
    writeWav (sources.file ("b delayed.wav"), suggest::delayedChannel (3.0, 44100.0, 9), 44100.0, 24);
    writeWav (sources.file ("c top cut.wav"), suggest::topCut (3.0, 44100.0, 13000.0), 44100.0, 24);

    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    editor.filesDropped ({ sources.getFolder().getFullPathName() }, 10, 10);
    auto* panel = editor.getBatchPanel();
    ASSERT_NE (panel, nullptr);
    ASSERT_EQ (panel->getFiles().size(), 3);

    EXPECT_FALSE (panel->suggestToggle.getToggleState()) << "off unless asked for";
    panel->suggestToggle.setToggleState (true, juce::sendNotificationSync);
    panel->setDestinationFolder (destination.getFolder());
    panel->startButton.onClick();
    // The click handler was called directly, so this sees the toggle before any message has been
    // handled.
    EXPECT_FALSE (panel->suggestToggle.isEnabled()) << "fixed while the batch runs";
    // The batch can be finished before the panel has written its summary, so both are awaited.
    ASSERT_TRUE (pumpUntil ([panel] { return panel->getBatch() != nullptr && panel->getBatch()->isFinished()
                                              && panel->getSummary().isNotEmpty(); }, 60000));
    EXPECT_EQ (panel->getSummary(), "Wrote 3 of 3 files.");

    std::vector<std::array<float, 7>> proposals;

    for (int row = 0; row < 3; ++row)
    {
        const auto source = panel->getFiles()[row];
        SCOPED_TRACE (source.getFileName());
        const auto status = panel->getBatch()->getStatus ((size_t) row);
        ASSERT_TRUE (status.findings.has_value());
        const auto& findings = *status.findings;

        // Rendered with its own proposal, and the list says what was found and what it got.
        EXPECT_TRUE (sameAmounts (suggest::inOrder (status.amounts), suggest::inOrder (findings.proposal)));
        proposals.push_back (suggest::inOrder (status.amounts));

        const auto description = panel->describeRow (row);

        // Each damaged file is expected to get one amount that counts: the phase alignment for the
        // 9 sample delay, the HF air synth for the cut top end. The clean file's row names no
        // amount.
        if (row == 0)
        {
            EXPECT_EQ (description, "Written" + dash + "Nothing to repair, every amount at 0");
        }
        else
        {
            const auto amount = row == 1 ? "PHASE ALIGNMENT " + juce::String (findings.proposal.repairAmount, 2)
                                         : "HF AIR SYNTH " + juce::String (findings.proposal.hfAirSynth, 2);
            EXPECT_EQ (description, "Written" + dash + findings.describe().joinIntoString ("; ") + "; " + amount);
            EXPECT_TRUE (description.contains (row == 1 ? "Channels 9.0 samples apart" : "Top end cut at ")) << description;
        }

        // The same bytes as the app's export with the Studio engine and those amounts set by hand.
        auto hand = makeStandaloneProcessor();
        const auto& a = findings.proposal;
        hand->setEngineByUser (quorvane::Engine::studio);
        hand->setRepairAmounts (a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                                a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling);
        ASSERT_TRUE (hand->loadAudioFile (source).wasOk());
        const auto handFile = byHand.file (source.getFileName());
        ASSERT_TRUE (hand->exportCleanFile (handFile, 24, 44100.0).wasOk());

        const auto written = bytesOf (panel->outputFor (source));
        // A plain WAV header takes 44 bytes, so a longer file contains audio. Without this, two
        // missing or empty files would compare as equal.
        EXPECT_GT (written.getSize(), 44u);
        EXPECT_TRUE (written == bytesOf (handFile)) << "the batch did not render the file with its proposal";
    }

    EXPECT_FALSE (sameAmounts (proposals[1], proposals[2])) << "each file its own proposal";
}
