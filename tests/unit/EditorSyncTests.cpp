/*
 * Checks that the editor's controls and the processor agree in both directions, with neither
 * disturbing the other. Towards the window, a test changes a state, parameter, program or undo
 * step, calls timerCallback for exactly one tick and compares the controls with what the processor
 * holds. Towards the processor, it works a control as a user would and reads the amounts, the
 * program, the undo list or the gestures a host hears. The preset and engine boxes announce a
 * choice through the message loop, so some tests put a tick between the choice and the pumping.
 */
#include <thread>

#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    using Amounts = std::array<float, 7>;

    // The attribute names of the saved state, in the order of the amounts array, the sliders and
    // the amount parameters. An index means the same amount in all of them.
    const char* const amountIds[] { "repairAmount", "transientRestore", "bleedCleanup", "stereoMicroDrift",
                                    "hfAirSynth", "tapeNonLinearity", "roomCoupling" };

    // Writes a state as the processor saves it. One test compares it byte by byte with the
    // processor's own, so the tag, the names and their order all count. It carries no engine
    // attribute, which the engine test uses as a state from before that choice existed.
    juce::MemoryBlock stateBlob (bool bypassed, const Amounts& amounts)
    {
        juce::XmlElement state ("QUORVANE_STATE");
        state.setAttribute ("isBypassed", bypassed ? 1 : 0);

        for (size_t i = 0; i < amounts.size(); ++i)
            state.setAttribute (amountIds[i], (double) amounts[i]);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        return blob;
    }

    juce::MemoryBlock blobOf (QuorvaneAudioProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    /** What a control can show of an amount: the nearest of its 0.01 steps within 0 to 1. */
    double shownValue (float amount)
    {
        // Limits first, then rounds to hundredths: 3.0 shows as 1.00 and -0.5 as 0.00, 0.333 as
        // 0.33 and 0.125 as 0.13. The float 0.005 lies just below its decimal value, so it shows
        // as 0.00.
        return std::round (juce::jlimit (0.0, 1.0, (double) amount) * 100.0) / 100.0;
    }

    ::testing::AssertionResult controlsShow (QuorvaneAudioProcessorEditor& editor, QuorvaneAudioProcessor& processor)
    {
        const Amounts held = amountsOf (processor);

        for (size_t i = 0; i < held.size(); ++i)
        {
            auto* slider = Access::sliders (editor)[i];

            // The tolerance covers floating-point noise only; it is far smaller than one 0.01
            // step, so a slider one step off fails.
            if (std::abs (slider->getValue() - shownValue (held[i])) > 1.0e-9)
                return ::testing::AssertionFailure() << "slider " << i << " shows " << slider->getValue()
                                                     << " for " << held[i];

            // The text is checked apart from the value, because a slider can hold the right number
            // and still print it with other decimals.
            if (slider->getTextFromValue (slider->getValue()) != juce::String (shownValue (held[i]), 2))
                return ::testing::AssertionFailure() << "slider " << i << " reads " << slider->getTextFromValue (slider->getValue());
        }

        if (Access::bypassToggle (editor).getToggleState() != processor.isBypassed)
            return ::testing::AssertionFailure() << "the bypass toggle shows " << Access::bypassToggle (editor).getToggleState();

        return ::testing::AssertionSuccess();
    }

    struct StateCase
    {
        const char* what;
        bool bypassed;
        Amounts amounts;
    };

    // Chosen so that the control often cannot show the amount exactly. A control that wrote its
    // shown value back would turn 0.333 into 0.33, or 3.0 into 1.0, and the tests would see it.
    const StateCase stateCases[] {
        { "bypass on, phase alignment 0.9", true,  { 0.9f,   0.3f,  0.4f,  0.2f,  0.3f,   0.2f,  0.2f } },
        { "between the steps",              false, { 0.333f, 0.667f, 0.005f, 0.994f, 0.125f, 0.5f, 0.01f } },
        { "beyond the range",               true,  { 3.0f,   -0.5f, 1.5f,  1.0f,  0.0f,   2.0f,  -1.0f } },
        { "a preset's amounts",             false, { 0.9f,   0.4f,  0.6f,  0.1f,  0.15f,  0.65f, 0.1f } },
        { "the defaults",                   false, { 0.5f,   0.3f,  0.4f,  0.2f,  0.3f,   0.2f,  0.2f } },
    };
}

TEST (EditorSync, ShowsEachRestoredStateWithinOneTick)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        auto& processor = *fixture.processor;

        // One window takes the states in turn, so each has to replace whatever the one before it
        // left in the controls.
        for (const auto& c : stateCases)
        {
            SCOPED_TRACE (c.what);
            const auto blob = stateBlob (c.bypassed, c.amounts);
            processor.setStateInformation (blob.getData(), (int) blob.getSize());

            // Called by hand, so exactly one tick passes and the real timer's pace plays no part.
            editor.timerCallback();

            EXPECT_TRUE (controlsShow (editor, processor));
            // Exact, even for amounts beyond the range: the processor keeps 3.0 while the slider
            // stands at 1.0.
            EXPECT_EQ (amountsOf (processor), c.amounts) << "the editor wrote back";
            EXPECT_EQ (blobOf (processor), blob);
        }
    }
}

TEST (EditorSync, OpeningAndClosingTheWindowChangesNoByteOfTheState)
{
    for (const auto& c : stateCases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePluginProcessor();
        const auto blob = stateBlob (c.bypassed, c.amounts);
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        // Read back from the processor rather than taken from the blob, so this test is about the
        // window alone and not about how a state is restored.
        const auto before = blobOf (*processor);

        {
            // Built in a scope of its own, so the window is destroyed at the closing brace while
            // the processor lives on for the last comparison.
            auto editor = std::make_unique<QuorvaneAudioProcessorEditor> (*processor);

            // The window as it opens: every asynchronous update and a few ticks.
            pumpMessages (300);
            EXPECT_TRUE (controlsShow (*editor, *processor));
            EXPECT_EQ (blobOf (*processor), before) << "while open";
        }

        // Lets anything the window left in the message queue run before the state is compared once
        // more.
        pumpMessages (50);
        EXPECT_EQ (blobOf (*processor), before) << "after closing";
    }
}

TEST (EditorSync, HostAutomationAndProgramsMoveTheControlsWithinOneTick)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    auto& box = Access::presetBox (editor);

    EXPECT_EQ (box.getText(), "Default");

    // As a host moves parameters: on its own thread, straight into the parameters.
    std::thread automation ([&processor]
    {
        // Gives the amounts 0.07, 0.14 and so on up to 0.49, so a slider wired to the wrong
        // parameter shows a wrong value.
        for (int i = 0; i < 7; ++i)
            processor.getAmountParameter (i).setValueNotifyingHost (0.07f * (float) (i + 1));

        processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    });
    // Waits for the other thread to finish, so the tick below sees every value and the checks do
    // not race with the writes.
    automation.join();

    editor.timerCallback();
    EXPECT_TRUE (controlsShow (editor, processor));
    EXPECT_TRUE (Access::bypassToggle (editor).getToggleState());
    // The star marks a program whose amounts have been moved since it was chosen; choosing a
    // program below removes it.
    EXPECT_EQ (box.getText(), "Default *");

    for (const auto program : { 4, 0, 6 })
    {
        processor.setCurrentProgram (program);
        editor.timerCallback();
        EXPECT_TRUE (controlsShow (editor, processor));
        EXPECT_EQ (box.getText(), processor.getProgramName (program));
    }

    // The bypass is the processor's alone: a program leaves it as the host set it.
    EXPECT_TRUE (processor.isBypassed);
}

TEST (EditorSync, AppUndoKeysStepThroughTheUsersChanges)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    const auto start = amountsOf (processor);
    // The synchronous notification makes this an undo step before the bypass is clicked, so there
    // are two steps, with the bypass on top.
    Access::sliders (editor)[1]->setValue (0.77, juce::sendNotificationSync);
    click (Access::bypassToggle (editor));
    ASSERT_TRUE (processor.isBypassed);

    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    // commandModifier is Cmd on macOS and Ctrl elsewhere, so the same two keys serve on each
    // platform.
    const juce::KeyPress redoKey ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);

    EXPECT_TRUE (editor.keyPressed (undoKey));
    EXPECT_FALSE (processor.isBypassed);
    EXPECT_FALSE (Access::bypassToggle (editor).getToggleState());
    // The first undo takes back the bypass and leaves the slider's change alone, which shows that
    // the two were not merged.
    EXPECT_EQ (processor.transientRestore, 0.77f);

    EXPECT_TRUE (editor.keyPressed (undoKey));
    EXPECT_EQ (amountsOf (processor), start);
    // No tick has been made since the key press, so the undo itself has to move the slider back to
    // the default 0.3.
    EXPECT_DOUBLE_EQ (Access::sliders (editor)[1]->getValue(), 0.3);

    EXPECT_TRUE (editor.keyPressed (redoKey));
    EXPECT_EQ (processor.transientRestore, 0.77f);
    EXPECT_TRUE (editor.keyPressed (redoKey));
    EXPECT_TRUE (processor.isBypassed);

    // Inside a host the keys are the host's.
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    // Returning false tells JUCE that the key was not used, so it can travel on to the host.
    EXPECT_FALSE (plugin.editor->keyPressed (undoKey));
}

TEST (EditorSync, AWindowClosedInTheMiddleOfADragEndsItsGesture)
{
    /** Counts the gestures the host is inside of. */
    struct OpenGestures final : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        // A begin adds one and an end takes one away, so 0 means balanced, 1 means inside a
        // gesture, and a negative count would mean an end without a begin.
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++open; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override   { --open; }

        int open = 0;
    };

    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE ((int) type);
        EditorFixture fixture (type);
        auto& processor = *fixture.processor;
        OpenGestures host;
        processor.addListener (&host);

        const auto start = amountsOf (processor);
        auto& slider = *Access::sliders (*fixture.editor)[2];
        // The drag handler is called directly as the mouse would cause it, and onDragEnd is left
        // out on purpose: the window has to end the gesture when it closes.
        slider.onDragStart();
        slider.setValue (0.61, juce::sendNotificationSync);
        ASSERT_EQ (host.open, 1);

        // The slider reference dangles from here on, so the checks below use the listener and the
        // processor.
        fixture.editor.reset();
        EXPECT_EQ (host.open, 0) << "the host is left inside the gesture";
        EXPECT_EQ (processor.bleedCleanup, 0.61f);

        if (type == juce::AudioProcessor::wrapperType_Standalone)
        {
            // The drag is one step, and the app's later changes are steps of their own.
            processor.setBypassedByUser (true);
            // The first undo must take back the bypass only, the second the whole drag. Had
            // closing the window left the step open, the bypass would have joined the drag and one
            // undo would have removed both.
            ASSERT_TRUE (processor.getUndoManager().undo());
            EXPECT_FALSE (processor.isBypassed);
            ASSERT_TRUE (processor.getUndoManager().undo());
            EXPECT_EQ (amountsOf (processor), start);
        }

        // The listener is declared after the fixture and destroyed before it, so it must be
        // removed here or the processor would keep a dangling pointer.
        processor.removeListener (&host);
    }
}

TEST (EditorSync, ATickBeforeTheBoxAnnouncesTheUsersChoiceDoesNotPutTheOldProgramBack)
{
    struct Case
    {
        const char* what;
        std::function<void (QuorvaneAudioProcessorEditor&)> choose;
        // Counted from program 2, where each case starts: the next button leads to 3, the previous
        // one to 1, and id 5 in the box stands for program 5.
        int expectedProgram;
    };

    // From "Best for Drums" (2), with one amount moved so the box shows it changed.
    const Case cases[] {
        { "picked in the box", [] (auto& e) { Access::presetBox (e).setSelectedId (5, juce::sendNotificationAsync); }, 5 },
        { "the next button",   [] (auto& e) { Access::nextPresetButton (e).onClick(); }, 3 },
        { "the previous one",  [] (auto& e) { Access::prevPresetButton (e).onClick(); }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
        auto& editor = *fixture.editor;
        auto& processor = *fixture.processor;

        processor.setCurrentProgram (2);
        // Moves one amount away from the program so that the box shows the star. The tick then has
        // a reason to rewrite the box's text, which is where a pending choice could be lost.
        processor.getAmountParameter (0).setValueNotifyingHost (0.123f);
        editor.timerCallback();
        ASSERT_EQ (Access::presetBox (editor).getText(), processor.getProgramName (2) + " *");

        c.choose (editor);
        // At this moment the box holds the new choice while the processor still has program 2. A
        // tick that simply copied the processor would overwrite the choice before it was
        // announced.
        editor.timerCallback();  // a tick already queued when the user chose
        pumpMessages (60);

        EXPECT_EQ (processor.getCurrentProgram(), c.expectedProgram);
        // The new program must arrive whole: the 0.123 set by hand is gone and the star with it.
        EXPECT_FALSE (processor.isCurrentProgramModified());
        EXPECT_EQ (Access::presetBox (editor).getText(), processor.getProgramName (c.expectedProgram));
    }
}

TEST (EditorSync, AppUndoKeysWaitForADragToEnd)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    const auto start = amountsOf (processor);
    Access::sliders (editor)[1]->setValue (0.77, juce::sendNotificationSync);
    auto afterFirst = start;
    // The expected amounts are built by hand, one change at a time, so a failure shows which of
    // the two steps went wrong.
    afterFirst[1] = 0.77f;
    ASSERT_EQ (amountsOf (processor), afterFirst);

    auto& slider = *Access::sliders (editor)[2];
    slider.onDragStart();
    slider.setValue (0.61, juce::sendNotificationSync);
    auto afterDrag = afterFirst;
    afterDrag[2] = 0.61f;

    // Undo would otherwise take back the earlier change to slider 1 or cut the open drag in two.
    // The return value is left unchecked; what counts is that the amounts stay put.
    for (const auto& key : { juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0),
                             juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0) })
    {
        editor.keyPressed (key);
        EXPECT_EQ (amountsOf (processor), afterDrag) << key.getTextDescription() << " in the middle of a drag";
    }

    // Closes the drag's step, after which the undo keys work again: the first takes slider 2 back
    // from 0.61, the second slider 1 from 0.77.
    slider.onDragEnd();

    // Each undo steps back over exactly one change, the drag first.
    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    EXPECT_TRUE (editor.keyPressed (undoKey));
    EXPECT_EQ (amountsOf (processor), afterFirst);
    EXPECT_TRUE (editor.keyPressed (undoKey));
    EXPECT_EQ (amountsOf (processor), start);
}

TEST (EditorSync, EachClickOfThePresetStepButtonsIsAStep)
{
    struct Case { int delta; int clicks; int expectedProgram; };
    // From program 1 the buttons go round 1 to 6 and step over 0. Two clicks back give 6 and then
    // 5, and six clicks forward give 2, 3, 4, 5, 6 and 1 again.
    const Case cases[] { { 1, 2, 3 }, { 1, 3, 4 }, { -1, 2, 5 }, { 1, 6, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.clicks) + " clicks of " + juce::String (c.delta));
        EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
        auto& editor = *fixture.editor;
        auto& processor = *fixture.processor;
        processor.setCurrentProgram (1);
        editor.timerCallback();

        // Clicked faster than the box gets round to announcing each choice.
        auto& button = c.delta > 0 ? Access::nextPresetButton (editor) : Access::prevPresetButton (editor);

        // No message is handled between the clicks, so the processor stays on program 1
        // throughout. Each click must count from the choice still pending in the box, or two
        // clicks would both lead to 2.
        for (int i = 0; i < c.clicks; ++i)
            button.onClick();

        pumpMessages (60);
        EXPECT_EQ (processor.getCurrentProgram(), c.expectedProgram);
        EXPECT_EQ (Access::presetBox (editor).getText(), processor.getProgramName (c.expectedProgram));
    }
}

TEST (EditorSync, TheEngineBoxSwitchesTheEngineAsOneStepAndFollowsTheHost)
{
    /** What the host hears of the engine: its gestures and values. */
    struct EngineEar final : public juce::AudioProcessorListener
    {
        explicit EngineEar (int engineIndex) : index (engineIndex) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float value) override
        {
            // Lets the engine's parameter through and ignores the amounts, which may be announced
            // again along with it.
            if (i == index)
                events.add ("set " + juce::String (value, 0));
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override { if (i == index) events.add ("begin"); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override   { if (i == index) events.add ("end"); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        const int index;
        juce::StringArray events;
    };

    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        const auto standalone = type == juce::AudioProcessor::wrapperType_Standalone;
        SCOPED_TRACE (standalone ? "standalone" : "plug-in");
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        auto& processor = *fixture.processor;
        auto& box = Access::engineBox (editor);
        EngineEar ear (processor.getEngineParameter().getParameterIndex());
        processor.addListener (&ear);

        EXPECT_EQ (box.getText(), "Classic");
        EXPECT_EQ (box.getNumItems(), 2);

        // Chosen as a user picks it: the box tells its choice once the message loop runs.
        box.setSelectedId (2, juce::sendNotificationAsync);
        editor.timerCallback();
        EXPECT_EQ (box.getText(), "Studio") << "a tick before the box's notification keeps the user's choice";
        pumpMessages (50);
        EXPECT_EQ (processor.engine, quorvane::Engine::studio);
        // One gesture for the host (the app's undo step announces the settings again after it).
        ASSERT_GE (ear.events.size(), 3);
        EXPECT_EQ (ear.events.joinIntoString (",", 0, 3), "begin,set 1,end");
        // Searches from the second entry on, past the one begin expected; the next line starts at
        // the fourth, past the one end. Further "set" entries are allowed, a second gesture is
        // not.
        EXPECT_EQ (ear.events.indexOf ("begin", false, 1), -1);
        EXPECT_EQ (ear.events.indexOf ("end", false, 3), -1);

        if (standalone)
        {
            ASSERT_TRUE (processor.getUndoManager().canUndo());
            processor.getUndoManager().undo();
            EXPECT_EQ (processor.engine, quorvane::Engine::classic) << "one undo step";
            // The undo here goes straight to the undo manager and not through the editor, so the
            // box learns of it at the next tick.
            editor.timerCallback();
            EXPECT_EQ (box.getText(), "Classic");
            processor.getUndoManager().redo();
            EXPECT_EQ (processor.engine, quorvane::Engine::studio);
        }

        // A host's change, or a restored state, shows within a tick.
        processor.getEngineParameter().setValueNotifyingHost (0.0f);
        editor.timerCallback();
        EXPECT_EQ (box.getText(), "Classic");

        const auto blob = stateBlob (false, { 0.5f, 0.3f, 0.4f, 0.2f, 0.3f, 0.2f, 0.2f });
        // Starts from Studio, so that falling back to Classic is a visible change. The blob has no
        // engine attribute, and restoring it must not leave the current engine in place.
        processor.engine = quorvane::Engine::studio;
        editor.timerCallback();
        EXPECT_EQ (box.getText(), "Studio");
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        editor.timerCallback();
        EXPECT_EQ (box.getText(), "Classic") << "a state from before the choice is Classic";

        // The listener goes out of scope before the processor does, so it has to be taken off the
        // list first.
        processor.removeListener (&ear);
    }
}
