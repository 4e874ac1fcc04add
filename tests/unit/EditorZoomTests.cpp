/*
 * Checks the zoom of the editor window: the layout keeps its own units, 840 wide and 560 or 780
 * high, while a transform on the editor scales it as a whole, so getBounds holds still as
 * getBoundsInParent and the screen bounds grow. setZoom only applies a zoom, whereas chooseZoom
 * makes it the user's choice, which a plug-in keeps in its processor's state and the app hears
 * through onZoomChosen. The helpers list the visible controls, switch the panel and play the
 * mouse, so that the tests can compare places on screen. The wrapper type handed to EditorFixture
 * selects the plug-in's or the app's behaviour.
 */
#include <typeinfo>

#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    /** Every control a user sees, with what to call it. */
    std::vector<std::pair<juce::String, juce::Component*>> controlsOf (QuorvaneAudioProcessorEditor& editor)
    {
        std::vector<std::pair<juce::String, juce::Component*>> controls;

        for (auto* child : editor.getChildren())
        {
            // Which children are visible depends on the panel and the wrapper type, so a list is
            // good only for the state it was taken in.
            if (! child->isVisible())
                continue;

            auto name = child->getName().isNotEmpty() ? child->getName() : child->getComponentID();

            // A button's text serves only where name and ID are both empty, while a label's text
            // replaces even a name it has. The C++ type name is the last resort, so that a failure
            // message can still point at something.
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && name.isEmpty())
                name = button->getButtonText();
            else if (auto* label = dynamic_cast<juce::Label*> (child))
                name = label->getText();

            controls.emplace_back (name.isNotEmpty() ? name : juce::String (typeid (*child).name()), child);
        }

        return controls;
    }

    // Sets the toggle silently and then calls onClick by hand, so the handler runs once per call
    // even when the panel is already in the wanted state. A plain setToggleState with a
    // notification would do nothing without a change.
    void openAdvancedPanel (QuorvaneAudioProcessorEditor& editor, bool open)
    {
        auto& button = Access::advancedButton (editor);
        button.setToggleState (open, juce::dontSendNotification);
        button.onClick();
    }

    juce::Rectangle<float> onScreen (juce::Component& c)  { return c.getScreenBounds().toFloat(); }

    /** A drag of the corner as the pointer makes it: screen positions, through the mouse callbacks. */
    void dragCorner (ZoomCorner& corner, juce::Point<float> by)
    {
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        // The start is read once, in screen coordinates, because the corner itself moves as the
        // window grows under the drag.
        const auto start = corner.getScreenBounds().getCentre().toFloat();

        const auto eventAt = [&] (juce::Point<float> screen)
        {
            // Both points are converted anew for each event: the same screen position has another
            // local position once the previous step has rescaled the window.
            const auto local = corner.getLocalPoint (nullptr, screen);
            const auto down = corner.getLocalPoint (nullptr, start);
            return juce::MouseEvent (mouse, local, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &corner, &corner, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, false);
        };

        corner.mouseDown (eventAt (start));

        // In steps, as a pointer goes: each step sees the window as the last one left it.
        for (int step = 1; step <= 8; ++step)
            corner.mouseDrag (eventAt (start + by * ((float) step / 8.0f)));

        // Released at the point of the eighth step, so the release adds no movement of its own.
        corner.mouseUp (eventAt (start + by));
    }
}

TEST (EditorZoom, At200PercentEveryControlHasTwiceItsBoundsAt100)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        for (const auto open : { false, true })
        {
            SCOPED_TRACE (juce::String (type == juce::AudioProcessor::wrapperType_Standalone ? "app" : "plug-in")
                          + (open ? ", panel open" : ", panel closed"));
            EditorFixture fixture (type);
            auto& editor = *fixture.editor;
            openAdvancedPanel (editor, open);

            std::vector<juce::Rectangle<float>> atOne;
            // The list is taken once and its pointers are used at both zooms, so atOne[i] and
            // controls[i] stay the same control.
            const auto controls = controlsOf (editor);
            // An empty or short list would let the loops below pass without checking much.
            ASSERT_GT (controls.size(), 15u);

            for (const auto& [name, control] : controls)
                atOne.push_back (onScreen (*control));

            const auto windowAtOne = editor.getBoundsInParent();
            editor.setZoom (2.0f);
            EXPECT_EQ (editor.getShownZoom(), 2.0f);

            // The layout itself is untouched: the zoom is the window's transform.
            EXPECT_EQ (editor.getWidth(), 840);
            // The open panel adds 220 to the layout's height, and the zoom adds nothing to it.
            EXPECT_EQ (editor.getHeight(), open ? 780 : 560);
            // With the panel closed the window goes from 840 x 560 to 1680 x 1120, its top left
            // corner staying put.
            EXPECT_EQ (editor.getBoundsInParent(), windowAtOne.withSize (windowAtOne.getWidth() * 2, windowAtOne.getHeight() * 2));

            for (size_t i = 0; i < controls.size(); ++i)
            {
                const auto& before = atOne[i];
                // Doubling the position along with the size is right only with the window at the
                // screen's origin: a control at x = 100 must land at 200, with no window offset
                // that would stay undoubled.
                const juce::Rectangle<float> twice (before.getX() * 2.0f, before.getY() * 2.0f, before.getWidth() * 2.0f, before.getHeight() * 2.0f);
                EXPECT_EQ (onScreen (*controls[i].second), twice) << controls[i].first << " at 100 %: " << before.toString();
            }

            // And back: 100 % is the layout as it was.
            editor.setZoom (1.0f);

            for (size_t i = 0; i < controls.size(); ++i)
                EXPECT_EQ (onScreen (*controls[i].second), atOne[i]) << controls[i].first;

            // An exact identity, not a scale close to 1, so no rounding is left behind by the way
            // there and back.
            EXPECT_TRUE (editor.getTransform().isIdentity());
        }
    }
}

TEST (EditorZoom, DraggingTheCornerKeepsTheProportions)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    auto& editor = *fixture.editor;
    auto& corner = Access::zoomCorner (editor);
    EXPECT_TRUE (corner.isVisible());
    // The corner fills the last 16 units of the layout both ways: 840 - 16 = 824 and 560 - 16 =
    // 544.
    EXPECT_EQ (corner.getBounds(), juce::Rectangle<int> (824, 544, 16, 16));

    struct Drag { const char* what; juce::Point<float> by; bool open; float expectedZoom; };
    // The expected zooms fit the larger growth of the two directions. Right only gives 1 + 210 /
    // 840 = 1.25; down and a little right gives 1 + 280 / 560 = 1.5, as 30 / 840 adds far less.
    // The far drags would pass 2.0 and 0.75 and stop there. With the panel open both directions
    // agree: 420 / 840 and 390 / 780 are each 0.5.
    const Drag drags[] {
        { "right only",            { 210.0f, 0.0f },    false, 1.25f },
        { "down only",             { 0.0f, 140.0f },    false, 1.25f },
        { "down and a little right", { 30.0f, 280.0f }, false, 1.5f },
        { "far out, to the limit", { 2000.0f, 1500.0f }, false, 2.0f },
        { "back in, to the limit", { -3000.0f, -3000.0f }, false, 0.75f },
        { "panel open, diagonal",  { 420.0f, 390.0f },  true, 1.5f },
    };

    for (const auto& d : drags)
    {
        SCOPED_TRACE (d.what);
        openAdvancedPanel (editor, d.open);
        // The editor is shared by all the drags, so each must start from 100 % or it would build
        // on the zoom the last one left.
        editor.chooseZoom (1.0f);
        const auto designHeight = d.open ? 780.0f : 560.0f;

        dragCorner (corner, d.by);

        const auto window = editor.getBoundsInParent().toFloat();
        // A window has whole pixels, and one pixel of 840 is already about 0.0012 of zoom, hence a
        // tolerance instead of equality.
        EXPECT_NEAR (editor.getZoom(), d.expectedZoom, 0.002f);
        EXPECT_NEAR (window.getWidth() / window.getHeight(), 840.0f / designHeight, 0.005f);
        EXPECT_NEAR (window.getWidth(), 840.0f * d.expectedZoom, 1.0f);

        // The end of the drag is the user's choice: a plug-in keeps it in its state.
        EXPECT_NEAR (fixture.processor->getEditorZoom(), d.expectedZoom, 0.002f);
    }
}

TEST (EditorZoom, ASizeAHostGivesIsAnsweredOnceAndThenKept)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_LV2);
    auto& editor = *fixture.editor;
    EXPECT_FALSE (editor.isResizable()) << "the window's size is the editor's";

    editor.setZoom (1.5f);
    int resizes = 0;
    // Counts changes of size only, since a mere move is no answer to the host. It writes to the
    // test's own counter through a reference.
    struct Counter final : juce::ComponentListener
    {
        explicit Counter (int& c) : count (c) {}
        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { count += wasResized ? 1 : 0; }
        int& count;
    } counter (resizes);
    editor.addComponentListener (&counter);

    // A host gives another size: answered with the editor's own, once the host is out of its resize.
    editor.setBounds (editor.getLocalArea (nullptr, juce::Rectangle<int> (0, 0, 1000, 900)));
    // The editor's answer comes through the message loop, so the bounds can be checked only after
    // messages have run.
    pumpMessages (10);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 840, 560));
    EXPECT_EQ (editor.getZoom(), 1.5f);

    // A host that keeps its own (its window does not shrink): the editor takes it, and no
    // endless exchange of sizes follows.
    const auto kept = editor.getLocalArea (nullptr, juce::Rectangle<int> (0, 0, 1000, 900));
    // The same size comes a second time, which tells the editor that the host insists. At zoom 1.5
    // the host's 1000 x 900 is about 667 x 600 in the editor's units.
    editor.setBounds (kept);
    // Cleared after setBounds, so the host's own resize is not counted and whatever follows must
    // come from the editor.
    resizes = 0;
    pumpMessages (50);
    EXPECT_EQ (editor.getBounds(), kept);
    EXPECT_EQ (resizes, 0);
    EXPECT_EQ (editor.getZoom(), 1.5f);
    EXPECT_EQ (Access::advancedButton (editor).getWidth(), kept.getWidth() - 30) << "laid out at that size";

    // The next size of the editor's own (the panel, a zoom) is its own again.
    openAdvancedPanel (editor, true);
    // The insisted size is dropped: both width and height are the layout's again, not only the
    // height the panel changes.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 840, 780));
    // The counter is a local that goes before the fixture does, so the editor must not be left
    // with a pointer to it.
    editor.removeComponentListener (&counter);
}

TEST (EditorZoom, TheHostsScaleMultipliesTheZoom)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    auto& editor = *fixture.editor;

    editor.setScaleFactor (2.0f);
    EXPECT_EQ (editor.getBoundsInParent().getWidth(), 1680);
    EXPECT_EQ (editor.getZoom(), 1.0f) << "the host's scale is no zoom the user chose";

    editor.chooseZoom (1.25f);
    // Both scales multiply: 840 x 2.0 x 1.25 = 2100, and 560 x 2.5 = 1400 below. Only the 1.25
    // reaches the processor.
    EXPECT_EQ (editor.getBoundsInParent().getWidth(), 2100);
    EXPECT_EQ (editor.getBoundsInParent().getHeight(), 1400);
    EXPECT_EQ (fixture.processor->getEditorZoom(), 1.25f);
}

TEST (EditorZoom, APluginKeepsItsZoomInItsStateOnlyWhenItIsNot100Percent)
{
    auto processor = makePluginProcessor();

    const auto stateOf = [] (QuorvaneAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };

    const auto untouched = stateOf (*processor);
    // Pins the size of a state at 100 %, so anything more written into it by default shows up
    // here.
    EXPECT_EQ (untouched.getSize(), 311u);

    {
        // The zoom box of the plug-in's window, as the user picks from it.
        auto editor = std::make_unique<QuorvaneAudioProcessorEditor> (*processor);
        auto& box = Access::zoomBox (*editor);
        EXPECT_TRUE (box.isVisible());
        EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (305, 12, 80, 30));
        EXPECT_EQ (box.getText(), "100 %");
        ASSERT_EQ (box.getNumItems(), 4);
        // getItemText takes an index from 0, while setSelectedId below takes an item's ID: index 2
        // and ID 3 are both the 150 % entry.
        EXPECT_EQ (box.getItemText (2), "150 %");

        // Sent synchronously, so the box's handler has run before the next line reads the zoom.
        box.setSelectedId (3, juce::sendNotificationSync);
        EXPECT_EQ (editor->getZoom(), 1.5f);
        EXPECT_EQ (editor->getBoundsInParent().getWidth(), 1260);
    }

    const auto zoomed = stateOf (*processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (zoomed.getData(), (int) zoomed.getSize());
    ASSERT_NE (xml, nullptr);
    // 1.5 has an exact binary form, so it survives the way through text and can be compared for
    // equality.
    EXPECT_EQ (xml->getDoubleAttribute ("editorZoom"), 1.5);

    // A session reopened: a new instance, the state restored, the window opened at 150 %.
    auto reopened = makePluginProcessor();
    // Restored before the editor is built, because the window takes its opening zoom from the
    // processor.
    reopened->setStateInformation (zoomed.getData(), (int) zoomed.getSize());
    EXPECT_EQ (reopened->getEditorZoom(), 1.5f);
    {
        QuorvaneAudioProcessorEditor editor (*reopened);
        EXPECT_EQ (editor.getZoom(), 1.5f);
        EXPECT_EQ (Access::zoomBox (editor).getText(), "150 %");
        EXPECT_EQ (editor.getBoundsInParent().getWidth(), 1260);

        // Back to 100 %: the state is the untouched one again, byte for byte.
        editor.chooseZoom (1.0f);
    }

    EXPECT_EQ (stateOf (*reopened), untouched);

    // A state without the zoom (any state saved before there was one) opens at 100 %; a zoom
    // no window offers is taken as 100 % too.
    for (const auto* zoomText : { "", "editorZoom=\"7\" ", "editorZoom=\"nan\" " })
    {
        SCOPED_TRACE (zoomText);
        // Starts from 150 %, so the 1.0 expected below has to come from loading the state and
        // cannot be a leftover default.
        reopened->setEditorZoom (1.5f);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (juce::String ("<QUORVANE_STATE isBypassed=\"0\" ") + zoomText + "/>"), block);
        reopened->setStateInformation (block.getData(), (int) block.getSize());
        // Loading does not clamp: a stored 7 becomes 1.0, whereas chooseZoom with 9.0 in the app's
        // test ends at the 2.0 limit.
        EXPECT_EQ (reopened->getEditorZoom(), 1.0f);
    }
}

TEST (EditorZoom, TheAppsWindowHasNoZoomBoxAndTellsTheAppOfEachChoice)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    EXPECT_FALSE (Access::zoomBox (editor).isVisible());

    std::vector<float> told;
    editor.onZoomChosen = [&told] (float zoom) { told.push_back (zoom); };

    editor.setZoom (1.5f);     // the app restoring its setting: nothing to keep
    editor.chooseZoom (1.25f);  // the menu
    editor.chooseZoom (9.0f);   // beyond the limit

    // The restored 1.5 is missing from the list, and the 9.0 is told as the 2.0 really applied, so
    // the app never stores a zoom beyond the limit.
    EXPECT_EQ (told, (std::vector<float> { 1.25f, 2.0f }));
    EXPECT_EQ (fixture.processor->getEditorZoom(), 1.0f) << "the app keeps its zoom out of the state";
}

TEST (EditorZoom, ChoicesAndTheDesktopsScale)
{
    struct Case { float desktop; float zoom; };
    // The expected values fit the nearest of 1.0, 1.25, 1.5 and 2.0: 1.7 is 0.2 from 1.5 but 0.3
    // from 2.0. A desktop below 100 % still gets 1.0, although a zoom may go down to 0.75, and a
    // scale that is not a number gives 1.0.
    for (const auto& c : { Case { 1.0f, 1.0f }, Case { 0.8f, 1.0f }, Case { 1.2f, 1.25f }, Case { 1.5f, 1.5f },
                           Case { 1.7f, 1.5f }, Case { 2.0f, 2.0f }, Case { 3.0f, 2.0f }, Case { std::nanf (""), 1.0f } })
        EXPECT_EQ (WindowZoom::forDesktopScale (c.desktop), c.zoom) << c.desktop;

    // The entry is found among others, whether a tab or a space follows the colon and with or
    // without a closing line break. A missing or non-numeric entry gives 0.
    EXPECT_EQ (WindowZoom::xftDpiIn ("Xcursor.size:\t24\nXft.dpi:\t144\nXft.antialias:\t1\n"), 144.0f);
    EXPECT_EQ (WindowZoom::xftDpiIn ("Xft.dpi: 120.5"), 120.5f);
    EXPECT_EQ (WindowZoom::xftDpiIn ("Xft.antialias:\t1\n"), 0.0f);
    EXPECT_EQ (WindowZoom::xftDpiIn ("Xft.dpi:\tnone\n"), 0.0f);
    EXPECT_EQ (WindowZoom::describe (1.25f), "125 %");
    EXPECT_EQ (WindowZoom::limited (0.1f), 0.75f);
    // Infinity falls back to 100 % and is not cut to the upper limit of 2.0.
    EXPECT_EQ (WindowZoom::limited (std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (EditorZoom, TheLogoComesFromTheImageOfTwiceItsSizeWhenZoomedIn)
{
    const juce::TemporaryFile folder;
    const auto assets = folder.getFile().getChildFile ("Assets");
    ASSERT_TRUE (assets.createDirectory());

    // Two plain colours tell the images apart, so a single pixel shows which one was drawn.
    for (const auto& [name, size, colour] : { std::tuple { "logo.png", 72, juce::Colours::orange },
                                              std::tuple { "logo@2x.png", 144, juce::Colours::blue } })
    {
        juce::Image logo (juce::Image::ARGB, size, size, true);
        juce::Graphics (logo).fillAll (colour);
        // The stream closes at the end of each round, so both files are complete before the editor
        // looks for them.
        juce::FileOutputStream out (assets.getChildFile (name));
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (logo, out));
    }

    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working directory belongs to the whole process, so it points at the test's folder only
    // while the fixture is built and the editor finds its assets, and is put back at once.
    folder.getFile().setAsCurrentWorkingDirectory();
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    previous.setAsCurrentWorkingDirectory();

    auto& editor = *fixture.editor;
    auto& logo = Access::logoButton (editor);

    // 1.25 shows that any of the steps above 100 % used here takes the larger image, and the
    // closing 1.0 that the small one comes back.
    for (const auto zoom : { 1.0f, 2.0f, 1.25f, 1.0f })
    {
        SCOPED_TRACE (zoom);
        editor.setZoom (zoom);
        EXPECT_EQ (logo.getNormalImage().getWidth(), zoom > 1.0f ? 144 : 72);
        EXPECT_EQ (logo.getBounds(), juce::Rectangle<int> (764, 115, 72, 72));

        // Drawn at the zoom, the logo's place shows its own colour, with no blend of both.
        const auto image = editor.createComponentSnapshot (logo.getBounds(), true, zoom);
        // The snapshot is scaled by the zoom, 90 pixels wide at 1.25, so the middle is worked out
        // from the image and not from the 72 units of the layout.
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2), zoom > 1.0f ? juce::Colours::blue : juce::Colours::orange);
    }

    // The folder has to be empty before TemporaryFile can remove it at the end of the test.
    assets.deleteRecursively();
}

TEST (EditorZoom, NoControlOverlapsAnotherAtAnyZoom)
{
    // The zoom scales the whole window as one: every control, the engine switch and Suggest
    // among them, stays clear of every other and of the waveform box at every zoom.
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_LV2 })
    {
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        const auto standalone = type == juce::AudioProcessor::wrapperType_Standalone;
        // Declared outside the branch, so that the audio file stays on disk through all the rounds
        // below.
        std::unique_ptr<juce::TemporaryFile> file;

        if (standalone)
        {
            // Loaded, so that the box's switch shows too.
            file = writeTestWav (0.5, 2);
            fixture.processor->loadAudioFile (file->getFile());
            // The thumbnail fills in the background, so messages are pumped until it is complete.
            ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->thumbnail.isFullyLoaded(); }, 20000));
            fixture.processor->transportSource.stop();
            // Called directly, so the editor catches up with the loaded file now and not at some
            // later tick; the next line confirms it.
            editor.timerCallback();
            ASSERT_TRUE (Access::spectrumViewButton (editor).isVisible());
        }

        for (const auto open : { false, true })
        {
            for (const auto zoom : { 1.0f, 1.5f, 2.0f })
            {
                SCOPED_TRACE (juce::String (standalone ? "app" : "plug-in") + (open ? ", panel open, " : ", panel closed, ")
                              + WindowZoom::describe (zoom));
                openAdvancedPanel (editor, open);
                editor.setZoom (zoom);

                const auto box = Access::waveformArea (editor);
                const auto screen = [&editor] (juce::Rectangle<int> r) { return editor.localAreaToGlobal (r).toFloat(); };

                // The controls in the waveform box belong to it; the spectrum view is the box.
                std::vector<std::pair<juce::String, juce::Rectangle<float>>> taken { { "waveform box", screen (box) } };
                std::vector<std::pair<juce::String, juce::Rectangle<float>>> inBox;

                for (const auto& [name, control] : controlsOf (editor))
                {
                    // Both rectangles are in layout units, so the sorting is the same at each
                    // zoom. Only a control wholly inside the box goes to inBox; one that straddles
                    // its edge lands in taken, where it meets the box's own entry and fails the
                    // test.
                    if (control != &Access::spectrumView (editor))
                        (box.contains (control->getBounds()) ? inBox : taken).emplace_back (name, onScreen (*control));
                }

                EXPECT_EQ (inBox.size(), standalone ? 2u : 0u);

                // The lists are checked apart, because whatever lies in the box would necessarily
                // intersect the box's entry.
                for (const auto* list : { &taken, &inBox })
                {
                    for (size_t i = 0; i < list->size(); ++i)
                    {
                        EXPECT_TRUE (onScreen (editor).contains ((*list)[i].second)) << (*list)[i].first;

                        // Starting at i + 1 compares each pair once and no control with itself.
                        // Controls that merely share an edge do not intersect.
                        for (size_t j = i + 1; j < list->size(); ++j)
                            EXPECT_FALSE ((*list)[i].second.intersects ((*list)[j].second)) << (*list)[i].first << " and " << (*list)[j].first;
                    }
                }
            }
        }
    }
}
