/*
 * Pins the editor's layout to exact pixel rectangles and checks how its controls are set up when
 * it opens. Two tables, one for components in every setting and one for the standalone app's
 * buttons, drive both the rectangle test and the later test that newer controls overlap nothing.
 * Each test builds its own editor through a fixture and reaches private parts through the access
 * helper. The advanced panel is opened and closed by setting its button's state and then calling
 * its click handler. The logo tests also switch the process's working folder while the editor is
 * built, and put it back straight after.
 */
#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    // One row of the layout table. The component is given as a function of the editor, not as a
    // reference, because the table outlives the editors and is used on a new one in each test.
    struct Placed
    {
        const char* what;
        std::function<juce::Component& (QuorvaneAudioProcessorEditor&)> component;
        juce::Rectangle<int> bounds;
    };

    // Built once, on the first call, and shared by the tests. Rectangles are x, y, width, height
    // in the editor's own coordinates. Indices 0 to 2 of the sliders and labels are the three
    // knobs, set 250 pixels apart (90, 340, 590), and 3 to 6 are the advanced panel's sliders in
    // two columns at 35 and 435.
    const std::vector<Placed>& everyPlacedComponent()
    {
        static const std::vector<Placed> placed {
            { "<",                [] (auto& e) -> juce::Component& { return Access::prevPresetButton (e); }, { 12, 12, 22, 30 } },
            { "preset box",       [] (auto& e) -> juce::Component& { return Access::presetBox (e); },        { 35, 12, 150, 30 } },
            { ">",                [] (auto& e) -> juce::Component& { return Access::nextPresetButton (e); }, { 186, 12, 22, 30 } },
            { "Save",             [] (auto& e) -> juce::Component& { return Access::savePresetButton (e); }, { 213, 12, 42, 30 } },
            { "Load",             [] (auto& e) -> juce::Component& { return Access::loadPresetButton (e); }, { 257, 12, 42, 30 } },
            { "bypass",           [] (auto& e) -> juce::Component& { return Access::bypassToggle (e); },     { 605, 12, 105, 30 } },
            { "theme",            [] (auto& e) -> juce::Component& { return Access::themeToggle (e); },      { 720, 12, 32, 30 } },
            { "logo",             [] (auto& e) -> juce::Component& { return Access::logoButton (e); },       { 764, 115, 72, 72 } },
            { "advanced button",  [] (auto& e) -> juce::Component& { return Access::advancedButton (e); },   { 15, 402, 810, 28 } },
            { "phase label",      [] (auto& e) -> juce::Component& { return *Access::labels (e)[0]; },       { 90, 232, 160, 18 } },
            { "transient label",  [] (auto& e) -> juce::Component& { return *Access::labels (e)[1]; },       { 340, 232, 160, 18 } },
            { "bleed label",      [] (auto& e) -> juce::Component& { return *Access::labels (e)[2]; },       { 590, 232, 160, 18 } },
            { "phase knob",       [] (auto& e) -> juce::Component& { return *Access::sliders (e)[0]; },      { 90, 252, 160, 135 } },
            { "transient knob",   [] (auto& e) -> juce::Component& { return *Access::sliders (e)[1]; },      { 340, 252, 160, 135 } },
            { "bleed knob",       [] (auto& e) -> juce::Component& { return *Access::sliders (e)[2]; },      { 590, 252, 160, 135 } },
            { "drift label",      [] (auto& e) -> juce::Component& { return *Access::labels (e)[3]; },       { 35, 480, 150, 16 } },
            { "drift slider",     [] (auto& e) -> juce::Component& { return *Access::sliders (e)[3]; },      { 35, 498, 350, 24 } },
            { "air label",        [] (auto& e) -> juce::Component& { return *Access::labels (e)[4]; },       { 435, 480, 150, 16 } },
            { "air slider",       [] (auto& e) -> juce::Component& { return *Access::sliders (e)[4]; },      { 435, 498, 350, 24 } },
            { "tape label",       [] (auto& e) -> juce::Component& { return *Access::labels (e)[5]; },       { 35, 565, 150, 16 } },
            { "tape slider",      [] (auto& e) -> juce::Component& { return *Access::sliders (e)[5]; },      { 35, 583, 350, 24 } },
            { "room label",       [] (auto& e) -> juce::Component& { return *Access::labels (e)[6]; },       { 435, 565, 150, 16 } },
            { "room slider",      [] (auto& e) -> juce::Component& { return *Access::sliders (e)[6]; },      { 435, 583, 350, 24 } },
        };
        return placed;
    }

    // A row for a button that only the standalone app shows. In a plug-in it still exists, so the
    // accessor works there too, but it has no parent and its bounds aren't checked.
    struct StandaloneOnly
    {
        const char* text;
        std::function<juce::TextButton& (QuorvaneAudioProcessorEditor&)> button;
        juce::Rectangle<int> bounds;
    };

    // These fill the gap in the top row between Load, which ends at 257 + 42 = 299, and bypass,
    // which starts at 605. The last of them ends at 496 + 65 = 561.
    const StandaloneOnly standaloneButtons[] {
        { "Load Audio / Stem", [] (auto& e) -> juce::TextButton& { return Access::loadAudioButton (e); }, { 305, 12, 120, 30 } },
        { "Preview",           [] (auto& e) -> juce::TextButton& { return Access::previewButton (e); },   { 428, 12, 65, 30 } },
        { "Export",            [] (auto& e) -> juce::TextButton& { return Access::exportButton (e); },    { 496, 12, 65, 30 } },
    };
}

TEST (EditorLayout, RectanglesInBothSettingsAndBothPanelStates)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3,
                             juce::AudioProcessor::wrapperType_LV2 })
    {
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        const auto standalone = type == juce::AudioProcessor::wrapperType_Standalone;

        // Closed comes twice, so the last pass shows that closing the panel brings back every
        // rectangle and the height, not just that a new editor starts out right.
        for (const auto open : { false, true, false })
        {
            SCOPED_TRACE (juce::String (standalone ? "standalone" : "plug-in") + (open ? ", open" : ", closed"));

            auto& advancedButton = Access::advancedButton (editor);
            // The state is set silently and the handler then called by hand, so it runs once, at
            // once, with no message loop. The order matters, because the height checked below must
            // follow the new state.
            advancedButton.setToggleState (open, juce::dontSendNotification);
            advancedButton.onClick();

            EXPECT_EQ (editor.getWidth(), 840);
            // Opening adds 220 pixels at the bottom and leaves the width alone.
            EXPECT_EQ (editor.getHeight(), open ? 780 : 560);
            EXPECT_EQ (Access::waveformArea (editor), juce::Rectangle<int> (25, 96, 730, 110));

            for (const auto& p : everyPlacedComponent())
            {
                auto& component = p.component (editor);
                // Bounds are checked whether or not the component is visible: the advanced sliders
                // keep their places while the panel is closed, and a layout that skipped hidden
                // components would fail here.
                EXPECT_EQ (component.getBounds(), p.bounds) << p.what;
                EXPECT_EQ (component.getParentComponent(), &editor) << p.what;
            }

            for (const auto& b : standaloneButtons)
            {
                auto& button = b.button (editor);

                if (standalone)
                {
                    EXPECT_EQ (button.getBounds(), b.bounds) << b.text;
                    EXPECT_TRUE (button.isVisible()) << b.text;
                    EXPECT_EQ (button.getParentComponent(), &editor) << b.text;
                }
                else
                {
                    EXPECT_FALSE (button.isVisible()) << b.text;
                    // Hiding the button isn't enough in a plug-in: it must not be a child of the
                    // editor at all.
                    EXPECT_EQ (button.getParentComponent(), nullptr) << b.text;
                }
            }
        }
    }
}

TEST (EditorLayout, ControlsAreConfiguredAsTheyAppear)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;

    // In the order of the slider and label indices, so entry i names slider i. The three accents
    // below belong to the knobs alone.
    const char* const labelTexts[] { "PHASE ALIGNMENT", "TRANSIENT RESTORE", "BLEED CLEANUP",
                                     "STEREO DRIFT", "HF AIR SYNTH", "TAPE SATURATION", "ROOM COUPLING" };
    const juce::uint32 accents[] { 0xff2595ff, 0xffff4a75, 0xff1dbf81 };

    for (size_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (labelTexts[i]);
        const auto isKnob = i < 3;
        auto& slider = *Access::sliders (editor)[i];
        auto& label = *Access::labels (editor)[i];

        EXPECT_EQ (label.getText(), labelTexts[i]);
        EXPECT_TRUE (label.getName().isEmpty());
        EXPECT_EQ (label.getJustificationType(), isKnob ? juce::Justification::centred : juce::Justification::left);
        EXPECT_EQ (label.getFont().getHeight(), isKnob ? 11.0f : 10.0f);
        EXPECT_TRUE (label.getFont().isBold());
        EXPECT_EQ (label.findColour (juce::Label::textColourId), QuorvanePalette::mutedOnDark);

        EXPECT_EQ (slider.getSliderStyle(), isKnob ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::LinearHorizontal);
        EXPECT_EQ (slider.getTextBoxPosition(), isKnob ? juce::Slider::TextBoxBelow : juce::Slider::TextBoxRight);
        EXPECT_EQ (slider.getTextBoxWidth(), isKnob ? 70 : 45);
        EXPECT_EQ (slider.getTextBoxHeight(), isKnob ? 22 : 18);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.getMinimum(), 0.0);
        EXPECT_EQ (slider.getMaximum(), 1.0);
        // The step of 0.01 goes with the two decimals shown, so the text box never hides part of a
        // slider's value.
        EXPECT_EQ (slider.getInterval(), 0.01);
        EXPECT_EQ (slider.getNumDecimalPlacesToDisplay(), 2);
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_EQ (slider.getDoubleClickReturnValue(), 0.0);
        EXPECT_EQ (&slider.getLookAndFeel(), &Access::lookAndFeel (editor));
        // A new editor has its advanced panel closed, so only the three knobs and their labels can
        // be seen.
        EXPECT_EQ (slider.isVisible(), isKnob);
        EXPECT_EQ (label.isVisible(), isKnob);

        if (isKnob)
        {
            const auto rotary = slider.getRotaryParameters();
            // The angles are 1.25 pi and 2.75 pi, a sweep of 1.5 pi or 270 degrees, which leaves
            // the gap at the bottom of the knob.
            EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269907f);
            EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.6393795f);
            EXPECT_TRUE (rotary.stopAtEnd);
            // The property holds the colour as a signed int, and an opaque colour such as
            // 0xff2595ff is negative there. Casting through int and back to unsigned restores the
            // same 32 bits for the comparison.
            EXPECT_EQ ((juce::uint32) (int) slider.getProperties()["accent"], accents[i]);
        }
        else
        {
            EXPECT_FALSE (slider.getProperties().contains ("accent"));
        }
    }

    // The look-and-feel is for the sliders only.
    EXPECT_NE (&Access::presetBox (editor).getLookAndFeel(), &Access::lookAndFeel (editor));
    // The editor and one label stand for the rest here. A look-and-feel set on the editor would be
    // inherited by its children, so the third check guards against that way of setting it.
    EXPECT_NE (&Access::labels (editor)[0]->getLookAndFeel(), &Access::lookAndFeel (editor));
    EXPECT_NE (&editor.getLookAndFeel(), &Access::lookAndFeel (editor));

    auto& presetBox = Access::presetBox (editor);
    const char* const presetNames[] { "Best for Bass", "Best for Drums", "Best for Full Track",
                                      "Best for Guitar", "Best for Synths", "Best for Vocals" };
    // Default and six built-in presets make seven. The list may be longer, because presets saved
    // by the user on this machine follow them.
    ASSERT_GE (presetBox.getNumItems(), 7);
    EXPECT_EQ (presetBox.getItemText (0), "Default");

    for (int i = 0; i < 6; ++i)
    {
        // Default holds index 0 under an id of its own, so for the six after it the index and the
        // id agree: "Best for Bass" is item 1 with id 1.
        EXPECT_EQ (presetBox.getItemId (i + 1), i + 1);
        EXPECT_EQ (presetBox.getItemText (i + 1), presetNames[i]);
    }

    // Anything further is a preset of the user's own.
    for (int i = 7; i < presetBox.getNumItems(); ++i)
        EXPECT_GE (presetBox.getItemId (i), QuorvaneAudioProcessorEditor::firstUserPresetItemId);

    // The program in force, "Default", is shown by its item.
    EXPECT_EQ (presetBox.getSelectedId(), QuorvaneAudioProcessorEditor::defaultPresetItemId);
    EXPECT_EQ (presetBox.getText(), "Default");
    EXPECT_EQ (Access::themeToggle (editor).getName(), "ThemeToggle");
    EXPECT_EQ (Access::bypassToggle (editor).getName(), "BypassToggle");
    EXPECT_TRUE (Access::bypassToggle (editor).getClickingTogglesState());
    EXPECT_TRUE (Access::advancedButton (editor).getClickingTogglesState());
    EXPECT_EQ (Access::advancedButton (editor).getButtonText(), "Advanced Features");
    EXPECT_EQ (Access::previewButton (editor).getButtonText(), "Preview");
    EXPECT_TRUE (editor.isTimerRunning());
    // In milliseconds, so about thirty ticks a second.
    EXPECT_EQ (editor.getTimerInterval(), 33);
}

TEST (EditorLayout, ValuesShownAtOpeningAreTheProcessorsNotThePresets)
{
    // 0.123 shows as 0.12, and opening the window writes nothing back: the processor keeps
    // every amount until the user moves it.
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone, [] (QuorvaneAudioProcessor& p)
    {
        // No two neighbouring amounts are alike and 0.123 comes twice, in places 0 and 3, so
        // values handed to the wrong slider would mostly show.
        p.setRepairAmounts (0.123f, 0.456f, 0.789f, 0.123f, 0.0f, 0.987f, 0.555f);
    });

    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;
    // The amounts rounded to the sliders' step of 0.01: 0.456 shows as 0.46 and 0.987 as 0.99.
    const double shown[] { 0.12, 0.46, 0.79, 0.12, 0.0, 0.99, 0.56 };

    for (size_t i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ (Access::sliders (editor)[i]->getValue(), shown[i]) << i;

    EXPECT_EQ (Access::sliders (editor)[0]->getTextFromValue (Access::sliders (editor)[0]->getValue()), "0.12");
    // Compared as exact floats, so a slider that wrote its rounded 0.12 back over 0.123 would be
    // caught.
    EXPECT_EQ (amountsOf (processor), (std::array<float, 7> { 0.123f, 0.456f, 0.789f, 0.123f, 0.0f, 0.987f, 0.555f }));

    // Long enough for about four ticks of the 33 ms timer, so the second comparison also covers
    // anything the timer might write back.
    pumpMessages (150);

    EXPECT_EQ (amountsOf (processor), (std::array<float, 7> { 0.123f, 0.456f, 0.789f, 0.123f, 0.0f, 0.987f, 0.555f }));
    // The star marks that the amounts no longer match the preset named.
    EXPECT_EQ (Access::presetBox (editor).getText(), "Default *");
}

TEST (EditorLayout, LogoKeepsItsOwnSizeUntilTheNextLayout)
{
    // A logo in the working folder's Assets is found and sizes the button until a layout pass.
    const juce::TemporaryFile folder;
    // The temporary file is only a unique name so far. Creating Assets creates the folder above it
    // as well.
    const auto assets = folder.getFile().getChildFile ("Assets");
    ASSERT_TRUE (assets.createDirectory());
    {
        // Neither side is 72, so the logo's own size can't be taken for the size a layout pass
        // gives the button.
        juce::Image logo (juce::Image::ARGB, 96, 80, true);
        juce::Graphics (logo).fillAll (juce::Colours::orange);
        // The stream lives in an inner block so that it is flushed and closed before the editor
        // looks for the picture.
        juce::FileOutputStream out (assets.getChildFile ("logo.png"));
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (logo, out));
    }

    // The working folder belongs to the whole process, so it is changed only while the fixture is
    // built, which is when the logo is looked for, and put back before any check can end the test.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.getFile().setAsCurrentWorkingDirectory();
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    previous.setAsCurrentWorkingDirectory();

    auto& editor = *fixture.editor;
    auto& logoButton = Access::logoButton (editor);
    EXPECT_TRUE (Access::logoImage (editor).isValid());
    // Same corner as in the layout table, but with the picture's own 96 by 80.
    EXPECT_EQ (logoButton.getBounds(), juce::Rectangle<int> (764, 115, 96, 80));

    for (const auto open : { true, false })
    {
        auto& advancedButton = Access::advancedButton (editor);
        advancedButton.setToggleState (open, juce::dontSendNotification);
        // Either direction of the panel button leads to a layout pass, and the first one already
        // brings the button to 72 by 72. Closing again must keep it there.
        advancedButton.onClick();
        EXPECT_EQ (logoButton.getBounds(), juce::Rectangle<int> (764, 115, 72, 72));
    }

    EXPECT_EQ (editor.getBounds().getHeight(), 560);
    // The temporary file's own clean-up deletes without recursion and would fail on a folder that
    // still holds something, so Assets has to go first.
    assets.deleteRecursively();
}

TEST (EditorLayout, NoLogoLeavesAnEmptyButtonThatStillTakesClicks)
{
    const juce::TemporaryFile folder;
    // Left empty on purpose, so the working folder has no Assets to offer either.
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.getFile().setAsCurrentWorkingDirectory();
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    previous.setAsCurrentWorkingDirectory();

    auto& logoButton = Access::logoButton (*fixture.editor);

    // Neither the test executable's folder nor its parent holds Assets (only the app's has one).
    ASSERT_FALSE (Access::logoImage (*fixture.editor).isValid());
    // With no picture to take a size from, the button has the size of the layout table from the
    // start.
    EXPECT_EQ (logoButton.getBounds(), juce::Rectangle<int> (764, 115, 72, 72));
    // getComponentAt finds nothing in a component that isn't visible, so the editor must be shown
    // before the two lookups.
    fixture.editor->setVisible (true);
    EXPECT_EQ (fixture.editor->getComponentAt (765, 116), &logoButton);
    // The button covers x from 764 to 835 and y from 115 to 186, so this is its last pixel, and
    // the lookup before it is one pixel in from the opposite corner. An empty button must take
    // clicks over its whole area.
    EXPECT_EQ (fixture.editor->getComponentAt (835, 186), &logoButton);
}

TEST (EditorLayout, NewControlsTakeOnlySpaceTheSeedLayoutLeavesFree)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        const auto standalone = type == juce::AudioProcessor::wrapperType_Standalone;

        // Holds references into this one editor, so the list is built anew for each setting.
        // inPlugin says whether the control is shown in a plug-in too; all of them are shown in
        // the standalone app.
        struct Added { const char* what; juce::Component& component; bool inPlugin; };
        const Added added[] {
            { "delta switch", Access::deltaToggle (editor), true },
            { "match level switch", Access::levelMatchToggle (editor), false },
            { "level figure", Access::levelLabel (editor), false },
            { "export line", Access::exportPanel (editor), false },
            { "engine label", Access::engineLabel (editor), true },
            { "engine box", Access::engineBox (editor), true },
            { "loop switch", Access::loopButton (editor), false },
            { "suggest button", Access::suggestPanel (editor).suggestButton, true },
        };

        for (const auto open : { false, true })
        {
            SCOPED_TRACE (juce::String (standalone ? "standalone" : "plug-in") + (open ? ", open" : ", closed"));
            auto& advancedButton = Access::advancedButton (editor);
            advancedButton.setToggleState (open, juce::dontSendNotification);
            advancedButton.onClick();

            // Everything the seed draws: its components, the waveform box and the two panels.
            std::vector<juce::Rectangle<int>> taken { Access::waveformArea (editor), { 15, 218, 810, 175 } };

            // The open panel covers y from 440 to 660. While it is closed that space counts as
            // free.
            if (open)
                taken.push_back ({ 15, 440, 810, 220 });

            for (const auto& p : everyPlacedComponent())
                if (p.component (editor).isVisible())
                    taken.push_back (p.component (editor).getBounds());

            for (const auto& b : standaloneButtons)
                if (standalone)
                    taken.push_back (b.bounds);

            for (const auto& a : added)
            {
                const bool present = standalone || a.inPlugin;
                // Checked before the skip below, so a control that wrongly appears in a plug-in
                // fails instead of being passed over.
                EXPECT_EQ (a.component.isVisible(), present) << a.what;

                if (! present)
                    continue;

                EXPECT_EQ (a.component.getParentComponent(), &editor) << a.what;
                EXPECT_TRUE (editor.getLocalBounds().contains (a.component.getBounds())) << a.what;

                for (const auto& r : taken)
                    EXPECT_FALSE (r.intersects (a.component.getBounds())) << a.what << " overlaps " << r.toString();
            }

            for (const auto& a : added)
            {
                for (const auto& b : added)
                {
                    // Compared by address so that a control isn't tested against itself. Those not
                    // shown in this setting are left out, as their bounds claim no space.
                    if (&a != &b && a.component.isVisible() && b.component.isVisible())
                    {
                        EXPECT_FALSE (a.component.getBounds().intersects (b.component.getBounds())) << a.what << " and " << b.what;
                    }
                }
            }
        }
    }
}
