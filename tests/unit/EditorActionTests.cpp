/*
 * Drives the editor as a user would, by moving sliders, choosing presets, clicking, dragging on
 * the waveform and dropping files, and checks both what reaches the processor and what the
 * controls show afterwards. Tests that need an editor build an EditorFixture, either through
 * standalone() or with the VST3 wrapper type to show that a feature stays out of hosts, and reach
 * its controls through Access. Amounts travel as arrays of seven in one order, shared by the
 * sliders, the preset rows and amountsOf. Changes that go through JUCE's message queue need the
 * queue pumped before they are checked. The waveform tests share one geometry, a box 730 pixels
 * wide starting at x 25, and Pointer builds the mouse events for the loop range tests.
 */
#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    using Amounts = std::array<float, 7>;

    // Rows of the preset box, by item ID - 1, in the processor's amount order.
    const Amounts presetRows[] {
        { 0.9f,  0.4f,  0.6f,  0.1f,  0.15f, 0.65f, 0.1f  },
        { 0.9f,  0.85f, 0.75f, 0.2f,  0.4f,  0.5f,  0.15f },
        { 0.6f,  0.4f,  0.4f,  0.4f,  0.5f,  0.3f,  0.2f  },
        { 0.85f, 0.65f, 0.5f,  0.25f, 0.45f, 0.45f, 0.25f },
        { 0.75f, 0.55f, 0.2f,  0.65f, 0.8f,  0.35f, 0.4f  },
        { 0.9f,  0.5f,  0.3f,  0.35f, 0.7f,  0.25f, 0.3f  },
    };

    // Same order as the preset rows. No row equals it, so a preset applied while the editor opens
    // would be noticed.
    const Amounts defaults { 0.5f, 0.3f, 0.4f, 0.2f, 0.3f, 0.2f, 0.2f };

    // Reads the controls rather than the processor, so it catches amounts that arrived in the
    // processor but were not shown. The tolerance is half a hundredth: a slider that holds its
    // value to two decimals passes, one that is off by 0.01 does not.
    void expectSlidersShow (QuorvaneAudioProcessorEditor& editor, const Amounts& amounts)
    {
        for (size_t i = 0; i < amounts.size(); ++i)
            EXPECT_NEAR (Access::sliders (editor)[i]->getValue(), amounts[i], 0.005) << "slider " << i;
    }

    // The callback lets a test put the processor in a state that the editor is to find when it
    // opens, such as bypassed or prepared at a given sample rate. Left out, it is an empty
    // std::function.
    EditorFixture standalone (std::function<void (QuorvaneAudioProcessor&)> prepare = {})
    {
        return EditorFixture (juce::AudioProcessor::wrapperType_Standalone, std::move (prepare));
    }
}

// Starts from a known preset and then moves one slider at a time, comparing the whole array after
// each move. A slider wired to the wrong amount, or one that disturbs its neighbours, therefore
// fails at its own index.
TEST (EditorActions, EachSliderWritesItsOwnAmountOnly)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    // Lets messages queued while the editor opened be delivered now, so that none of them lands
    // among the changes made below.
    pumpMessages();

    // The synchronous notification runs the box's listeners before the call returns, so the
    // amounts can be read on the next lines without pumping. Item 4 is row 3.
    Access::presetBox (editor).setSelectedId (4, juce::sendNotificationSync);
    auto expected = presetRows[3];
    ASSERT_EQ (amountsOf (processor), expected);

    for (size_t i = 0; i < 7; ++i)
    {
        // Gives 0.11, 0.18, 0.25 and so on up to 0.53. The values differ from one another and from
        // the preset amounts they replace, so no write can pass unnoticed.
        const auto value = 0.11 + 0.07 * (double) i;
        Access::sliders (editor)[i]->setValue (value, juce::sendNotificationSync);
        // Earlier changes stay in the expected array, so after slider 2 it holds three new values
        // and four from the preset. The value is narrowed to float because the comparison is
        // exact.
        expected[i] = (float) value;

        EXPECT_EQ (amountsOf (processor), expected) << "after slider " << i;
        EXPECT_EQ (Access::presetBox (editor).getText(), "Best for Guitar *") << "marked as changed";
    }

    EXPECT_FALSE (processor.isBypassed);
}

TEST (EditorActions, PresetBoxAppliesEachRowToProcessorAndSliders)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    // Opening shows the program in force, not a preset that was never applied.
    EXPECT_EQ (amountsOf (processor), defaults);
    EXPECT_EQ (Access::presetBox (editor).getText(), "Default");

    // Covers the six rows out of order, so that stepping through the list by one cannot pass for
    // using the chosen ID.
    for (const auto id : { 2, 6, 3, 1, 5, 4 })
    {
        // Unlike the synchronous form, this notification is posted to the message queue. The
        // processor still holds the previous row until the messages are pumped.
        Access::presetBox (editor).setSelectedId (id, juce::sendNotification);
        pumpMessages (30);

        EXPECT_EQ (amountsOf (processor), presetRows[id - 1]) << "preset " << id;
        expectSlidersShow (editor, presetRows[id - 1]);
    }
}

// Walks the list with the two buttons in both directions and over both ends. The selected ID and
// the processor's amounts must agree after each click.
TEST (EditorActions, StepButtonsWrapAroundTheList)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    auto& box = Access::presetBox (editor);

    struct Step { juce::Button& button; int expectedId; };
    // One continuous walk, not independent cases: the IDs go 6, 5, 6, 1, 2 and each step starts
    // where the one before ended. Adding, removing or moving a row changes what the later rows
    // must expect.
    const Step steps[] {
        { Access::prevPresetButton (editor), 6 },  // from "Default" back to the last
        { Access::prevPresetButton (editor), 5 },
        { Access::nextPresetButton (editor), 6 },
        { Access::nextPresetButton (editor), 1 },  // from the last forward to the first
        { Access::nextPresetButton (editor), 2 },
    };

    for (const auto& step : steps)
    {
        click (step.button);
        EXPECT_EQ (box.getSelectedId(), step.expectedId);
        EXPECT_EQ (amountsOf (processor), presetRows[step.expectedId - 1]);
    }
}

TEST (EditorActions, ChoosingAChangedPresetAgainRestoresIt)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    auto& box = Access::presetBox (editor);

    box.setSelectedId (3, juce::sendNotification);
    pumpMessages (30);
    // Moves one of the sliders that are always shown and one from the advanced panel, both far
    // from their preset values: 0.6 becomes 0.01 and 0.3 becomes 0.99.
    Access::sliders (editor)[0]->setValue (0.01, juce::sendNotificationSync);
    Access::sliders (editor)[5]->setValue (0.99, juce::sendNotificationSync);
    EXPECT_EQ (box.getText(), "Best for Full Track *");
    // The star is only in the box's text. The processor still reports program 3, the same number
    // as the item ID, so the changed state does not count as another program.
    EXPECT_EQ (processor.getCurrentProgram(), 3);

    // A JUCE ComboBox stays silent when neither its ID nor its text would change. The star makes
    // the shown text differ from the item's, so choosing the same item again still notifies.
    box.setSelectedId (3, juce::sendNotification);
    pumpMessages (30);

    EXPECT_EQ (amountsOf (processor), presetRows[2]);
    EXPECT_EQ (box.getText(), "Best for Full Track");
    expectSlidersShow (editor, presetRows[2]);

    // With nothing selected, no row applies.
    Access::sliders (editor)[0]->setValue (0.01, juce::sendNotificationSync);
    // No preset row starts with 0.01, so applying any of them by mistake would change this array.
    const auto moved = amountsOf (processor);
    // Silent, so that the direct applyPreset() call is what meets ID 0. Rows are found at ID - 1,
    // which would be -1 here.
    box.setSelectedId (0, juce::dontSendNotification);
    editor.applyPreset();
    EXPECT_EQ (amountsOf (processor), moved);
}

TEST (EditorActions, LoadingAPresetFileShowsItsValuesAndMarksTheProgramChanged)
{
    // TemporaryFile only picks a name and deletes the file when it goes out of scope. The file
    // itself comes from savePreset below, which is why its existence is asserted before use.
    const juce::TemporaryFile presetFile (".xml");
    // Seven different values, none equal to the amount that preset 5 or the defaults hold in the
    // same place. A value lost or two swapped on the way through the file would show.
    const Amounts saved { 0.21f, 0.32f, 0.43f, 0.54f, 0.65f, 0.76f, 0.87f };
    {
        // The writing processor lives only in this block, so what the editors load later can come
        // from nowhere but the file.
        auto source = makeStandaloneProcessor();
        source->setRepairAmounts (saved[0], saved[1], saved[2], saved[3], saved[4], saved[5], saved[6]);
        source->savePreset (presetFile.getFile());
    }
    ASSERT_TRUE (presetFile.getFile().existsAsFile());

    // Loading must leave the bypass state as it was, so the same steps run in both states, each
    // with a new editor and processor.
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "repairing");
        auto fixture = standalone();
        auto& editor = *fixture.editor;
        auto& processor = *fixture.processor;
        auto& box = Access::presetBox (editor);

        box.setSelectedId (5, juce::sendNotification);
        pumpMessages (30);
        editor.setBypassState (bypassed);

        editor.loadPresetFrom (presetFile.getFile());
        pumpMessages (30);

        EXPECT_EQ (amountsOf (processor), saved);
        expectSlidersShow (editor, saved);
        // Program 5 was chosen before loading, and its name stays. The loaded amounts differ from
        // its row, so it is shown as changed.
        EXPECT_EQ (box.getText(), "Best for Synths *");
        EXPECT_EQ (processor.isBypassed, bypassed);

        // A missing file changes nothing.
        editor.loadPresetFrom (presetFile.getFile().getSiblingFile ("no_such_preset.xml"));
        EXPECT_EQ (amountsOf (processor), saved);
    }
}

TEST (EditorActions, SavingAPresetWritesTheCurrentAmounts)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    const juce::TemporaryFile presetFile (".xml");

    // Moves one amount away from its default of 0.4. Were the saved amounts the defaults, a new
    // processor would match them even if nothing had been written or read.
    Access::sliders (editor)[2]->setValue (0.66, juce::sendNotificationSync);
    editor.savePresetTo (presetFile.getFile());

    // Reads the file back with a separate processor, so the check covers the values saved and not
    // the form of the file.
    auto reader = makeStandaloneProcessor();
    reader->loadPreset (presetFile.getFile());
    EXPECT_EQ (amountsOf (*reader), amountsOf (*fixture.processor));

    // A cancelled dialog gives the empty file: nothing is written anywhere.
    editor.savePresetTo (juce::File());
}

// Checks both sides of the rule: the controls that bypass disables, and the ones that must stay
// usable. Opening in either state and toggling twice covers the state set at opening as well as
// both transitions.
TEST (EditorActions, BypassLocksExactlyTheControlsItGoverns)
{
    for (const auto bypassedAtOpening : { false, true })
    {
        SCOPED_TRACE (bypassedAtOpening ? "opened bypassed" : "opened repairing");
        // Sets the flag on the processor directly, without the toggle, so the editor has to take
        // its state from the processor.
        auto fixture = standalone ([bypassedAtOpening] (QuorvaneAudioProcessor& p) { p.isBypassed = bypassedAtOpening; });
        auto& editor = *fixture.editor;
        auto& processor = *fixture.processor;

        // Captures by reference and reads the controls anew on each call, so the same checks serve
        // at opening and after each click.
        const auto expectState = [&] (bool bypassed)
        {
            EXPECT_EQ (processor.isBypassed, bypassed);
            EXPECT_EQ (Access::bypassToggle (editor).getToggleState(), bypassed);

            for (auto* slider : Access::sliders (editor))
                EXPECT_EQ (slider->isEnabled(), ! bypassed);

            // The casts give the braced list a single element type; without them the differing
            // pointer types would leave the loop's range with no type to deduce.
            for (juce::Component* c : { (juce::Component*) &Access::presetBox (editor),
                                        (juce::Component*) &Access::prevPresetButton (editor),
                                        (juce::Component*) &Access::nextPresetButton (editor) })
                EXPECT_EQ (c->isEnabled(), ! bypassed);

            // Enabled whatever the argument says. The bypass toggle belongs here because a locked
            // toggle would leave no way out of bypass by mouse.
            for (juce::Component* c : { (juce::Component*) &Access::savePresetButton (editor),
                                        (juce::Component*) &Access::loadPresetButton (editor),
                                        (juce::Component*) &Access::loadAudioButton (editor),
                                        (juce::Component*) &Access::previewButton (editor),
                                        (juce::Component*) &Access::exportButton (editor),
                                        (juce::Component*) &Access::advancedButton (editor),
                                        (juce::Component*) &Access::themeToggle (editor),
                                        (juce::Component*) &Access::bypassToggle (editor),
                                        (juce::Component*) &Access::logoButton (editor) })
                EXPECT_TRUE (c->isEnabled());
        };

        expectState (bypassedAtOpening);

        // Two clicks return to the opening state, and the amounts must come through unchanged:
        // bypassing may not work by overwriting them.
        const auto amountsBefore = amountsOf (processor);
        click (Access::bypassToggle (editor));
        expectState (! bypassedAtOpening);
        click (Access::bypassToggle (editor));
        expectState (bypassedAtOpening);
        EXPECT_EQ (amountsOf (processor), amountsBefore);
    }
}

TEST (EditorActions, AdvancedPanelOpensAndClosesWithItsButton)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& button = Access::advancedButton (editor);

    // The third click shows that the panel opens again after having been closed. Opening adds 220
    // pixels of height and no width.
    for (const auto open : { true, false, true })
    {
        click (button);
        EXPECT_EQ (Access::showAdvanced (editor), open);
        EXPECT_EQ (editor.getHeight(), open ? 780 : 560);
        EXPECT_EQ (editor.getWidth(), 840);
        EXPECT_EQ (button.getButtonText(), "Advanced Features");

        // Sliders and labels 3 to 6 belong to the panel, 0 to 2 are shown either way. isVisible
        // reads the component's own flag, so the check does not depend on the window being on
        // screen.
        for (size_t i = 3; i < 7; ++i)
        {
            EXPECT_EQ (Access::sliders (editor)[i]->isVisible(), open) << i;
            EXPECT_EQ (Access::labels (editor)[i]->isVisible(), open) << i;
        }

        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE (Access::sliders (editor)[i]->isVisible());
    }
}

// Switches the theme three times and looks for it in the state flags, in the component colours and
// in the drawn pixels. Amounts, panel and bypass must not change along the way.
TEST (EditorActions, ThemeSwitchReachesLabelsTextBoxesKnobsAndIcon)
{
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    const auto before = amountsOf (*fixture.processor);

    // Slider offers no access to its text box, which JUCE adds as a child Label, so it is searched
    // for among the children. Gives null if there is none; the caller asserts on that before using
    // it.
    const auto textBoxOf = [] (juce::Slider& slider) -> juce::Label*
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    };

    struct Expected { bool dark; juce::Colour text, background, outline, label; };
    // The first click leads to the light theme, so the editor opens dark. Light comes round again
    // at the end to show that the colours set for the dark theme are replaced and do not linger.
    const Expected themes[] {
        { false, QuorvanePalette::textOnLight, juce::Colours::white, juce::Colours::black.withAlpha (0.12f), QuorvanePalette::mutedOnLight },
        { true, QuorvanePalette::textOnDark, juce::Colour (0xff07050f), juce::Colours::white.withAlpha (0.12f), QuorvanePalette::mutedOnDark },
        { false, QuorvanePalette::textOnLight, juce::Colours::white, juce::Colours::black.withAlpha (0.12f), QuorvanePalette::mutedOnLight },
    };

    // One switch with the panel open, so hidden and shown sliders are both covered.
    click (Access::advancedButton (editor));

    for (const auto& theme : themes)
    {
        click (Access::themeToggle (editor));
        SCOPED_TRACE (theme.dark ? "dark" : "light");

        // The flag is held in three places, the editor, its look and feel and the toggle that
        // draws the icon, and a switch has to bring them into step.
        EXPECT_EQ (Access::isDarkTheme (editor), theme.dark);
        EXPECT_EQ (Access::lookAndFeel (editor).isDarkTheme, theme.dark);
        EXPECT_EQ (Access::themeToggle (editor).isDarkTheme, theme.dark);

        for (auto* label : Access::labels (editor))
            EXPECT_EQ (label->findColour (juce::Label::textColourId), theme.label) << label->getText();

        for (auto* slider : Access::sliders (editor))
        {
            // Looked up again after each switch and not kept: JUCE's Slider makes a new text box
            // when its look and feel changes, so an old pointer could dangle. For the same reason
            // the shown text is compared with the slider's value below.
            auto* textBox = textBoxOf (*slider);
            ASSERT_NE (textBox, nullptr);
            EXPECT_EQ (textBox->findColour (juce::Label::textColourId), theme.text);
            EXPECT_EQ (textBox->findColour (juce::Label::backgroundColourId), theme.background);
            EXPECT_EQ (textBox->findColour (juce::Label::outlineColourId), theme.outline);
            EXPECT_EQ (textBox->getText(), slider->getTextFromValue (slider->getValue()));
        }

        // The text box as drawn: its middle left pixel shows the theme's background.
        const auto knobImage = render (*Access::sliders (editor)[0]);
        EXPECT_TRUE (pixelNear (knobImage, 47, 124, theme.background));
    }

    EXPECT_EQ (amountsOf (*fixture.processor), before);
    EXPECT_EQ (editor.getHeight(), 780);
    EXPECT_FALSE (fixture.processor->isBypassed);
}

// Works in the waveform box's own geometry: columns 25 to 754 and rows 96 to 205 are inside. A
// column maps to (x - 25) / 730 of the file's length, and a point outside must leave the position
// alone.
TEST (EditorActions, SeekingStaysInsideTheWaveformBox)
{
    const auto file = writeTestWav (4.0, 1);
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& transport = fixture.processor->transportSource;
    fixture.processor->loadAudioFile (file->getFile());
    // Loading starts playback, so the transport is stopped to keep the position still between a
    // seek and its check.
    transport.stop();

    const auto length = transport.getLengthInSeconds();
    ASSERT_NEAR (length, 4.0, 1.0e-6);
    // Marks the cases that must not seek. A negative number cannot be confused with a position in
    // the file.
    const double untouched = -1.0;

    struct Case { int x, y; double expected; };
    // With 4 seconds of audio the middle column, 390, gives 365 / 730 * 4 = 2.0 s, and the last
    // column gives just under 3.995 s. The exact end is not reached, since column 755 is already
    // outside.
    const Case cases[] {
        { 25, 96, 0.0 },                            // top-left corner
        { 390, 150, 365.0 / 730.0 * length },       // the middle
        { 754, 205, 729.0 / 730.0 * length },       // last column and row
        { 755, 150, untouched },                    // right edge is outside
        { 400, 206, untouched },                    // bottom edge is outside
        { 24, 150, untouched },
        { 400, 95, untouched },
    };

    for (const auto& c : cases)
    {
        // Starts each case at 1 second, which is none of the positions expected inside the box. An
        // ignored click and a wrong seek can then be told apart.
        transport.setPosition (1.0);
        // Read back instead of assuming 1.0, because the transport keeps its position in whole
        // samples.
        const auto before = transport.getCurrentPosition();
        editor.seekToMouse ({ c.x, c.y });
        EXPECT_NEAR (transport.getCurrentPosition(), c.expected == untouched ? before : c.expected, 1.0 / 44100.0)
            << c.x << ", " << c.y;
    }

    // A drag runs the same seek: through the mouse callbacks.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Pressed at column 25 and now at 208, with no modifier keys. The seek must follow the current
    // point: 183 / 730 * 4 is about 1.0027 s, some 120 samples from the 1.0 s left by the last
    // case and so well beyond the one-sample tolerance.
    const juce::MouseEvent drag (mouse, { 208.0f, 120.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &editor, &editor,
                                 juce::Time::getCurrentTime(), { 25.0f, 120.0f }, juce::Time::getCurrentTime(), 1, false);
    editor.mouseDrag (drag);
    EXPECT_NEAR (transport.getCurrentPosition(), 183.0 / 730.0 * length, 1.0 / 44100.0);
}

namespace
{
    /** The pointer on the editor as the mouse makes it, through its callbacks. */
    struct Pointer
    {
        QuorvaneAudioProcessorEditor& editor;
        // Where the button went down, handed on in each event. gesture() sets it; a test that
        // calls the mouse callbacks one by one supplies it when it needs to.
        juce::Point<float> downAt;
        bool shift = false;

        // The row is fixed at 150, inside the waveform box, so only the column decides whether an
        // event falls in it. A double-click is made by passing 2 clicks.
        juce::MouseEvent at (int x, int clicks = 1) const
        {
            const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                                                  | (shift ? juce::ModifierKeys::shiftModifier : 0));
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, 150.0f }, mods, 1.0f, 0.0f,
                                     0.0f, 0.0f, 0.0f, &editor, &editor, juce::Time::getCurrentTime(), downAt,
                                     juce::Time::getCurrentTime(), clicks, false);
        }

        /** A press at the first column, moves to the others, and the release at the last. */
        void gesture (const std::vector<int>& columns)
        {
            downAt = { (float) columns.front(), 150.0f };
            editor.mouseDown (at (columns.front()));

            for (size_t i = 1; i < columns.size(); ++i)
                editor.mouseDrag (at (columns[i]));

            editor.mouseUp (at (columns.back()));
        }
    };
}

TEST (EditorActions, AShiftDragOrShiftClickOnTheWaveformSelectsTheLoopRange)
{
    const auto file = writeTestWav (4.0, 1);
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    auto& transport = processor.transportSource;
    processor.loadAudioFile (file->getFile());
    transport.stop();
    const auto length = processor.readerSource->getTotalLength();
    ASSERT_EQ (length, 4 * 44100);

    // The sample under a column of the 730-pixel box at x 25, clipped to the box.
    const auto at = [&] (int x) { return (juce::int64) std::llround (juce::jlimit (0.0, 1.0, (x - 25) / 730.0) * (double) length); };
    // One second at 44.1 kHz, the same point that setPosition (1.0) sets before each case.
    const auto playPosition = (juce::int64) 44100;

    struct Case { const char* what; std::vector<int> columns; juce::int64 start, end; };
    // The first column is the press and the last the release. A drag gives the same range in
    // either direction, lower end first. A click spans from the play position to the click, so
    // column 500 gives 44100 to 114781. A movement of 2 pixels still counts as a click and takes
    // the column of the press, 500, not that of the release, 501.
    const Case cases[] {
        { "a Shift-drag to the right",               { 100, 200, 300 },  at (100), at (300) },
        { "a Shift-drag to the left",                { 300, 250, 100 },  at (100), at (300) },
        { "a Shift-drag out past the box's end",     { 600, 700, 900 },  at (600), length },
        { "a Shift-drag out past the box's start",   { 200, 10 },        0, at (200) },
        { "a Shift-click after the play position",   { 500 },            playPosition, at (500) },
        { "a Shift-click before it",                 { 100 },            at (100), playPosition },
        { "a Shift-click with a tremor of 2 pixels", { 500, 502, 501 },  playPosition, at (500) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A range that none of the cases expects, so a gesture that did nothing would leave it
        // standing and fail.
        processor.setLoopRange ({ 1000, 2000 });
        transport.setPosition (1.0);

        Pointer pointer { editor, {}, true };
        pointer.gesture (c.columns);

        EXPECT_EQ (processor.getLoopRange(), juce::Range<juce::int64> (c.start, c.end)) << "replaces the last";
        EXPECT_NEAR (transport.getCurrentPosition(), 1.0, 1.0e-4) << "a Shift gesture does not seek";
    }

    // While the drag goes on, playback keeps the range in force: it takes the new one, reading
    // the file afresh, once when let go.
    processor.setLoopRange ({ 1000, 2000 });
    Pointer dragging { editor, { 100.0f, 150.0f }, true };
    editor.mouseDown (dragging.at (100));
    editor.mouseDrag (dragging.at (200));
    editor.mouseDrag (dragging.at (300));
    EXPECT_EQ (processor.getLoopRange(), juce::Range<juce::int64> (1000, 2000)) << "mid-drag";
    // The release lies at a column that no drag event reported, so the end has to be taken from
    // the release itself and not from the last drag.
    editor.mouseUp (dragging.at (320));
    EXPECT_EQ (processor.getLoopRange(), juce::Range<juce::int64> (at (100), at (320))) << "where it was let go";

    // Plainly, a click or a drag seeks and keeps the range; a double-click clears it, Escape too.
    Pointer plain { editor, {}, false };
    processor.setLoopRange ({ 1000, 90000 });
    // The release at 420 decides: 395 / 730 * 4 is about 2.16 s, or sample 95449. That is past the
    // range's end at 90000, yet with looping off the click seeks there and is not sent back to the
    // range's start.
    plain.gesture ({ 390, 420 });
    EXPECT_NEAR (transport.getCurrentPosition(), 395.0 / 730.0 * 4.0, 1.0e-4);
    EXPECT_EQ (processor.getLoopRange(), juce::Range<juce::int64> (1000, 90000));

    Pointer shifted { editor, {}, true };
    editor.mouseDoubleClick (shifted.at (400, 2));
    EXPECT_FALSE (processor.getLoopRange().isEmpty()) << "a Shift-double-click is no plain one";
    // With looping on, a seek past the end of a standing range goes to its start. Column 600 is
    // sample 138945, so the expected 3.15 s comes out only if the range no longer counts when the
    // seek is made; otherwise the position would be sample 1000.
    processor.setLooping (true);
    editor.mouseDoubleClick (plain.at (600, 2));
    EXPECT_TRUE (processor.getLoopRange().isEmpty());
    EXPECT_NEAR (transport.getCurrentPosition(), 575.0 / 730.0 * 4.0, 1.0e-4) << "and plays from where it was made";
    processor.setLooping (false);

    processor.setLoopRange ({ 1000, 90000 });
    // The return value tells JUCE whether the key was used. It is true only while there is a range
    // to clear, so a second Escape can go on to other handlers.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (processor.getLoopRange().isEmpty());
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey))) << "with no range, Escape is left to others";

    // Looping round the range, a click past its end starts it again; one before it seeks there.
    processor.setLooping (true);
    processor.setLoopRange ({ 44100, 88200 });
    // Column 600 is sample 138945, beyond the range's end at 88200, and leads to its start. Column
    // 100 below is sample 18123, ahead of the range, and is kept as clicked.
    editor.seekToMouse ({ 600, 150 });
    EXPECT_EQ (transport.getNextReadPosition(), 44100);
    editor.seekToMouse ({ 100, 150 });
    EXPECT_EQ (transport.getNextReadPosition(), at (100));
}

TEST (EditorActions, AClickPastTheLoopRangeStartsItOnItsFirstSampleWhateverTheDeviceRate)
{
    // The transport counts in the device's samples: a file at 44.1 kHz on a 48 kHz device maps
    // each of them to the file's through two truncations, which could land a sample short of
    // the range, outside it.
    struct Case { double deviceRate; juce::int64 start; };
    // At 48 kHz sample 1000 becomes 1088.4, cut to 1088, which maps back to 999.6, cut to 999: one
    // short of the range. Starts 1 and 44113, and 777 at 96 kHz, fall short in the same way. The
    // 44.1 kHz row needs no conversion and serves as the comparison.
    const Case cases[] { { 44100.0, 1000 }, { 48000.0, 1000 }, { 48000.0, 1 }, { 48000.0, 44113 }, { 96000.0, 777 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.deviceRate) + " Hz, from " + juce::String (c.start));
        const auto file = writeTestWav (4.0, 1);
        // The device rate is set through the callback, before the file is loaded, so the transport
        // already knows it when it takes the file.
        auto fixture = standalone ([&] (QuorvaneAudioProcessor& p) { p.prepareToPlay (c.deviceRate, 512); });
        auto& processor = *fixture.processor;
        auto& transport = processor.transportSource;
        ASSERT_TRUE (processor.loadAudioFile (file->getFile()).wasOk());
        processor.pausePlayback();      // no device runs: the transport's own stop would wait for one
        processor.setLooping (true);
        processor.setLoopRange ({ c.start, c.start + 3000 });

        // Column 600 is about sample 138945 of the file. The furthest range ends at 47113, so the
        // click is past the end in each case.
        fixture.editor->seekToMouse ({ 600, 150 });

        // Shown in the device's samples, as the transport converts the file's.
        EXPECT_EQ (transport.getNextReadPosition(), (juce::int64) ((double) c.start * (c.deviceRate / 44100.0)));
        processor.releaseResources();
    }
}

// Takes away one condition at a time: first a standalone with no file, then a loaded file under
// the VST3 wrapper. The Shift-drag used would select a range if both were met.
TEST (EditorActions, TheLoopRangeNeedsTheStandaloneAndALoadedFile)
{
    auto fixture = standalone();
    Pointer empty { *fixture.editor, {}, true };
    empty.gesture ({ 100, 300 });
    EXPECT_TRUE (fixture.processor->getLoopRange().isEmpty());

    const auto file = writeTestWav (1.0, 1);
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    plugin.processor->loadAudioFile (file->getFile());
    plugin.processor->transportSource.stop();
    Pointer inPlugin { *plugin.editor, {}, true };
    inPlugin.gesture ({ 100, 300 });
    EXPECT_TRUE (plugin.processor->getLoopRange().isEmpty());
}

TEST (EditorActions, SeekingNeedsTheStandaloneAndALoadedFile)
{
    auto fixture = standalone();
    auto& transport = fixture.processor->transportSource;
    // Column 390 is the middle of the box, so a seek that got through would leave the transport
    // away from 0.
    fixture.editor->seekToMouse ({ 390, 150 });
    EXPECT_EQ (transport.getCurrentPosition(), 0.0);

    const auto file = writeTestWav (1.0, 1);
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    plugin.processor->loadAudioFile (file->getFile());
    plugin.processor->transportSource.stop();
    plugin.editor->seekToMouse ({ 390, 150 });
    EXPECT_EQ (plugin.processor->transportSource.getCurrentPosition(), 0.0);
}

// Follows the caption through idle, playing and paused. The button toggles playback but the timer
// writes the caption, so after a click the caption is checked only once the timer callback has
// run.
TEST (EditorActions, TimerShowsPlayOrPauseAndPreviewTogglesPlayback)
{
    const auto file = writeTestWav (1.0, 2);
    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    auto& preview = Access::previewButton (editor);

    // Nothing loaded: the button says "Play" and starts nothing.
    editor.timerCallback();
    EXPECT_EQ (preview.getButtonText(), "Play");
    click (preview);
    EXPECT_FALSE (processor.transportSource.isPlaying());

    // Playback starts at once; the editor's own timer shows it.
    processor.loadAudioFile (file->getFile());
    // Waits on the message loop and does not call timerCallback(), which proves that the editor
    // really has a running timer.
    EXPECT_TRUE (pumpUntil ([&] { return preview.getButtonText() == "Pause"; }));

    click (preview);
    EXPECT_FALSE (processor.transportSource.isPlaying());
    editor.timerCallback();
    EXPECT_EQ (preview.getButtonText(), "Play");

    click (preview);
    EXPECT_TRUE (processor.transportSource.isPlaying());
    editor.timerCallback();
    EXPECT_EQ (preview.getButtonText(), "Pause");

    // Inside a host the button is not there and keeps its first caption.
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    plugin.editor->timerCallback();
    EXPECT_EQ (Access::previewButton (*plugin.editor).getButtonText(), "Preview");
}

TEST (EditorActions, FileDropsAreTakenOnlyByTheStandalone)
{
    const auto first = writeTestWav (0.5, 1);
    const auto second = writeTestWav (0.5, 2);
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const juce::StringArray three { first->getFile().getFullPathName(), second->getFile().getFullPathName(),
                                    folder.getFile().getFullPathName() };

    auto fixture = standalone();
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    EXPECT_TRUE (editor.isInterestedInFileDrag (three));
    // Interest does not depend on the names: a path to a missing text file is accepted too. What
    // can be read is settled after the drop.
    EXPECT_TRUE (editor.isInterestedInFileDrag ({ "/not/even/audio.txt" }));

    // The file is read beside the window and takes over once read.
    editor.filesDropped (three, 10, 10);
    EXPECT_TRUE (pumpUntil ([&] { return processor.loadedFile == first->getFile(); }, 20000));
    EXPECT_TRUE (processor.transportSource.isPlaying());

    // An empty drop must neither start a read nor unload the file already in place.
    editor.filesDropped ({}, 0, 0);
    EXPECT_EQ (processor.getFileBeingRead(), juce::File());
    EXPECT_EQ (processor.loadedFile, first->getFile());

    // Of several dropped, what the first is decides what is read: never the file after it.
    const juce::TemporaryFile audioFolder, notes (".txt");
    ASSERT_TRUE (audioFolder.getFile().createDirectory());
    // Written in the order b, a, so that taking the file created first would give the wrong one.
    // The expected a.wav is first by name.
    ASSERT_TRUE (first->getFile().copyFileTo (audioFolder.getFile().getChildFile ("b.wav")));
    ASSERT_TRUE (first->getFile().copyFileTo (audioFolder.getFile().getChildFile ("a.wav")));
    ASSERT_TRUE (notes.getFile().replaceWithText ("no audio"));

    // An empty File as expectedRead means that no read may start.
    struct Case { const char* name; juce::File firstDropped, expectedRead; };
    const Case cases[] {
        { "an empty folder first: nothing is read", folder.getFile(), juce::File() },
        { "a folder of audio first: its first audio file", audioFolder.getFile(), audioFolder.getFile().getChildFile ("a.wav") },
        // Named by the user, so it is tried, and its refusal told as any file's.
        { "a file of no audio kind first: that file", notes.getFile(), notes.getFile() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new editor and processor per case, so a read still going on from the case before
        // cannot be taken for this one's.
        auto dropOn = standalone();
        // A readable audio file always comes second. Skipping an unusable first item to reach it
        // would show up as the wrong file being read.
        dropOn.editor->filesDropped ({ c.firstDropped.getFullPathName(), second->getFile().getFullPathName() }, 0, 0);
        // Checked before any messages are pumped, so the choice of file has to be made within the
        // drop itself, even though the reading goes on afterwards.
        EXPECT_EQ (dropOn.processor->getFileBeingRead(), c.expectedRead);

        if (c.expectedRead.getFileExtension() == ".wav")
        {
            EXPECT_TRUE (pumpUntil ([&] { return dropOn.processor->loadedFile == c.expectedRead; }, 20000));
        }
    }

    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_FALSE (plugin.editor->isInterestedInFileDrag (three));
    plugin.editor->filesDropped (three, 10, 10);
    EXPECT_EQ (plugin.processor->loadedFile, juce::File());
}

TEST (EditorActions, ExportSettingsMapToBitDepthRateAndFormat)
{
    juce::ComboBox bitDepth, sampleRate, format;
    // Items are numbered from 1 in list order, which is what the IDs in the cases refer to. ID 0
    // stands for no selection.
    bitDepth.addItemList ({ "16-bit", "24-bit", "32-bit Float" }, 1);
    sampleRate.addItemList ({ "44.1 kHz", "48 kHz", "Source rate" }, 1);
    format.addItemList ({ "WAV", "FLAC" }, 1);

    // When sourceRate is expected, expectedRate is still 44100, the default: the flag is what asks
    // for the source's rate, and the number is not taken from the source.
    struct Case { int bitDepthId; int sampleRateId; int formatId; int expectedBits; double expectedRate; bool sourceRate; bool flac; };
    const Case cases[] {
        { 1, 1, 1, 16, 44100.0, false, false }, { 2, 1, 1, 24, 44100.0, false, false }, { 3, 1, 1, 32, 44100.0, false, false },
        { 1, 2, 1, 16, 48000.0, false, false }, { 2, 2, 1, 24, 48000.0, false, false }, { 3, 2, 1, 32, 48000.0, false, false },
        { 2, 3, 1, 24, 44100.0, true, false },  // the source's own rate
        { 1, 3, 2, 16, 44100.0, true, true },
        { 3, 2, 2, 24, 48000.0, false, true },  // FLAC holds no float: 24 bits
        { 0, 0, 0, 24, 44100.0, false, false }, // nothing selected
    };

    for (const auto& c : cases)
    {
        bitDepth.setSelectedId (c.bitDepthId, juce::dontSendNotification);
        sampleRate.setSelectedId (c.sampleRateId, juce::dontSendNotification);
        format.setSelectedId (c.formatId, juce::dontSendNotification);
        const auto settings = QuorvaneAudioProcessorEditor::exportSettingsFor (&bitDepth, &sampleRate, &format);
        SCOPED_TRACE (juce::String (c.bitDepthId) + "/" + juce::String (c.sampleRateId) + "/" + juce::String (c.formatId));
        EXPECT_EQ (settings.bitDepth, c.expectedBits);
        EXPECT_EQ (settings.sampleRate, c.expectedRate);
        EXPECT_EQ (settings.keepSourceRate, c.sourceRate);
        EXPECT_EQ (settings.flac, c.flac);
    }

    // Missing boxes keep the defaults.
    const auto missing = QuorvaneAudioProcessorEditor::exportSettingsFor (nullptr, nullptr);
    EXPECT_EQ (missing.bitDepth, 24);
    EXPECT_EQ (missing.sampleRate, 44100.0);
    EXPECT_FALSE (missing.keepSourceRate);
    EXPECT_FALSE (missing.flac);
}

TEST (EditorActions, ExportProposesTheRenderersNameBesideTheSource)
{
    using Editor = QuorvaneAudioProcessorEditor;
    // Only the last extension goes, whatever its case, while the earlier dot and the space stay in
    // the name. The path need not exist, as the proposal is made from the name alone.
    const juce::File source ("/music/stems/Lead Vocals.final.MP3");
    EXPECT_EQ (Editor::proposedExportFile (source, false), juce::File ("/music/stems/Lead Vocals.final_cleaned.wav"));
    EXPECT_EQ (Editor::proposedExportFile (source, true), juce::File ("/music/stems/Lead Vocals.final_cleaned.flac"));
}

TEST (EditorActions, TimesShowMinutesSecondsAndTenths)
{
    // Tenths are cut, not rounded: 9.96 gives 9.9 and 3599.99 stays below the hour. From 3600
    // seconds an hour field appears and the minutes take two digits. Negative times show as zero.
    struct Case { double seconds; const char* text; };
    for (const auto& c : { Case { 0.0, "0:00.0" }, Case { 9.96, "0:09.9" }, Case { 61.25, "1:01.2" },
                           Case { 3599.99, "59:59.9" }, Case { 3600.0, "1:00:00.0" }, Case { 3725.5, "1:02:05.5" },
                           Case { -1.0, "0:00.0" } })
        EXPECT_EQ (QuorvaneAudioProcessorEditor::formatTime (c.seconds), c.text) << c.seconds;
}

TEST (EditorActions, ExportOutsideTheStandaloneDoesNothing)
{
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    plugin.editor->showExportDialog();
    // JUCE counts top-level windows for the whole process, so a window left open by an earlier
    // test would fail here too.
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    EXPECT_EQ (Access::fileChooser (*plugin.editor), nullptr);
}

TEST (EditorActions, TheLoopSwitchLoopsPlaybackAndShowsWhatThePlayerDoes)
{
    auto fixture = standalone();
    auto& loop = Access::loopButton (*fixture.editor);
    EXPECT_TRUE (loop.isVisible());
    EXPECT_FALSE (fixture.processor->isLooping());

    // Its caption fits its narrow place whole.
    auto& lookAndFeel = dynamic_cast<juce::LookAndFeel_V4&> (loop.getLookAndFeel());
    EXPECT_LE (lookAndFeel.getTextButtonFont (loop, loop.getHeight()).getStringWidthFloat ("Loop"), (float) (loop.getWidth() - 4));

    for (const auto on : { true, false })
    {
        click (loop);
        EXPECT_EQ (loop.getToggleState(), on);
        EXPECT_EQ (fixture.processor->isLooping(), on);

        // Lit while on: its face, clear of the caption, is amber, where off it is a grey.
        const auto face = render (loop).getPixelAt (6, 6);
        EXPECT_EQ ((int) face.getRed() - (int) face.getBlue() > 100, on) << face.toDisplayString (true);
    }

    // A new window shows the player as it is; the plug-ins play no file and have no switch.
    fixture.processor->setLooping (true);
    // Shares the fixture's processor, so it must go first. Being declared after the fixture, it is
    // destroyed before it.
    QuorvaneAudioProcessorEditor second (*fixture.processor);
    EXPECT_TRUE (Access::loopButton (second).getToggleState());

    auto plugin = EditorFixture (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_FALSE (Access::loopButton (*plugin.editor).isVisible());
}
