/*
 * Renders the editor into images and compares their pixels with colours worked out here from
 * palette entries, gradients and alpha values. A Scene names one state, renderScene brings a fresh
 * fixture into it, and the colour functions give what a row should show there, with translucent
 * surfaces laid over background. Flat surfaces are sampled at single pixels, while text is scanned
 * over an area, since antialiasing may leave any blend of ground and ink. Several later tests lead
 * one editor through positions, loop ranges and themes, so the order of their steps matters. The
 * last test needs no expected colours: it compares two ways of painting the same state.
 */
#include "EditorTestSupport.h"

using namespace quorvane::test;

namespace
{
    /** One way the editor can look: theme, setting and whether the advanced panel is open. */
    struct Scene
    {
        bool dark;
        bool standalone;
        bool open;

        // The gradient and the sheen are stretched over this height, so opening the panel changes
        // the expected colour even of rows far above it.
        int height() const  { return open ? 780 : 560; }

        juce::String describe() const
        {
            return juce::String (dark ? "dark" : "light") + (standalone ? ", standalone" : ", plug-in")
                 + (open ? ", panel open" : ", panel closed");
        }
    };

    juce::Colour lerp (juce::Colour a, juce::Colour b, float t)  { return a.interpolatedWith (b, t); }

    // Rows are taken at their centres, hence y + 0.5. Row 100 of the dark, closed editor has t =
    // 100.5 / 560 = 0.179, and with the sheen ending at 252 its white overlay has alpha 0.1 * (1 -
    // 100.5 / 252) = 0.06. With the panel open the same row has t = 0.129 and an overlay of 0.071.
    juce::Colour background (const Scene& s, int y)
    {
        const auto h = (float) s.height();
        const auto t = ((float) y + 0.5f) / h;

        // The light theme is the plain gradient: it leaves before the sheen is added.
        if (! s.dark)
            return lerp (juce::Colour (0xfff0f0f8), juce::Colour (0xffd8d8e5), t);

        auto colour = lerp (juce::Colour (0xff2c2447), juce::Colour (0xff0d0919), t);
        const auto sheenBottom = 0.45f * h;

        // The overlay fades evenly to nothing at sheenBottom. Below that the factor would turn
        // negative, so those rows keep the bare gradient.
        if ((float) y < sheenBottom)
            colour = over (colour, juce::Colours::white.withAlpha (0.1f * (1.0f - ((float) y + 0.5f) / sheenBottom)));

        return colour;
    }

    // Translucent on dark, so a dark line has to be laid over the surface it runs on; on light the
    // colour is opaque and hides that surface.
    juce::Colour lineColour (const Scene& s)
    {
        return s.dark ? juce::Colours::white.withAlpha (0.08f) : juce::Colour (0xffc0c0cc);
    }

    juce::Colour knobPanel (const Scene& s, int y)
    {
        return over (background (s, y), s.dark ? QuorvanePalette::panelDark.withAlpha (0.6f)
                                               : juce::Colour (0xfffafafc).withAlpha (0.8f));
    }

    // The same two colours as knobPanel but with higher alpha, 0.8 and 0.9 instead of 0.6 and 0.8,
    // so less of the background gradient shows through.
    juce::Colour advancedFrame (const Scene& s, int y)
    {
        return over (background (s, y), s.dark ? QuorvanePalette::panelDark.withAlpha (0.8f)
                                               : juce::Colour (0xfffafafc).withAlpha (0.9f));
    }

    // In the standalone the ground is opaque and the same on each row. In a plug-in 15 percent of
    // the background comes through, so the result depends on y and must be asked for row by row.
    juce::Colour waveformGround (const Scene& s, int y)
    {
        if (s.standalone)
            return s.dark ? QuorvanePalette::panelDark : juce::Colours::white;

        return over (background (s, y), juce::Colour (s.dark ? 0xff100d1c : 0xffd0d0dc).withAlpha (0.85f));
    }

    // The expected function is given the scene but not the coordinates, so each lambda repeats its
    // probe's y. When a probe moves to another row, change both numbers, or it compares against
    // the gradient of the old row.
    struct Probe
    {
        const char* what;
        int x, y;
        std::function<juce::Colour (const Scene&)> expected;
    };

    // Needs a fixture just built, still dark and with its panel closed, because the steps below
    // are changes from that state. Calling it twice on one fixture with a light scene would switch
    // the theme back to dark.
    juce::Image renderScene (const Scene& scene, EditorFixture& fixture)
    {
        auto& editor = *fixture.editor;

        if (! scene.dark)
            editor.switchTheme();

        if (scene.open)
        {
            // What a click on the advanced button does: flip its state, then run its handler.
            auto& advancedButton = EditorTestAccess::advancedButton (editor);
            // With dontSendNotification the button doesn't run onClick by itself, so the call on
            // the next line is the one time the handler runs.
            advancedButton.setToggleState (true, juce::dontSendNotification);
            advancedButton.onClick();
        }

        return render (editor);
    }

    // The fields are dark, standalone, open: { true, false, true } is the dark plug-in with its
    // panel open.
    const Scene allScenes[] {
        { true, true, false }, { false, true, false }, { true, true, true }, { false, true, true },
        { true, false, false }, { false, false, false }, { true, false, true },
    };

    /** Pixels that show the ink colour over the given ground, and how strongly at most. */
    struct InkScan
    {
        // Highest coverage met: 0 for bare ground, close to 1 where a stroke covers a whole pixel.
        float strongest = 0.0f;
        int inked = 0;
        // Pixels that are no blend of ground and ink, which means something else was drawn in the
        // area.
        int offLine = 0;
        juce::String firstOffLine;
    };

    // Sorts each pixel of the area by how far it has gone from its ground towards its ink; a
    // negative coverage marks one that lies off that line by more than the tolerance. Coverages of
    // 0.3, 0.6 and 0.9 give strongest 0.9 and inked 2. Ground and ink are asked for per pixel
    // because either may be a gradient. The area's right and bottom bounds are exclusive.
    InkScan scanInk (const juce::Image& image, juce::Rectangle<int> area,
                     const std::function<juce::Colour (int, int)>& groundAt,
                     const std::function<juce::Colour (int, int)>& inkAt, float tolerance = 3.0f)
    {
        InkScan scan;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                const auto coverage = inkCoverage (pixel, groundAt (x, y), inkAt (x, y), tolerance);

                if (coverage < 0.0f)
                {
                    // The count goes up for each stray pixel, but the old value is 0 just once, so
                    // the message describes the first one and stays short when a whole area is
                    // wrong.
                    if (scan.offLine++ == 0)
                        scan.firstOffLine << "(" << x << ", " << y << ") " << pixel.toDisplayString (true)
                                          << " over " << groundAt (x, y).toDisplayString (true)
                                          << " towards " << inkAt (x, y).toDisplayString (true);
                    continue;
                }

                scan.strongest = juce::jmax (scan.strongest, coverage);
                scan.inked += coverage > 0.5f ? 1 : 0;
            }
        }

        return scan;
    }
}

TEST (EditorPaint, SurfacesInBothThemesSettingsAndPanelStates)
{
    // The points are chosen to pin down edges as well as fills. Rows 50, 55 and 56 show the header
    // bar, its line and bare background again, so the line can't be thicker or lower. Columns 15
    // and 824 are the knob panel's outermost, 25 and 754 the waveform box's. The advanced frame's
    // points expect plain background while the panel is closed, and the waveform box's edge points
    // expect plain ground in a plug-in, where no border is drawn.
    const Probe probes[] {
        { "background under the sheen", 10, 100, [] (const Scene& s) { return background (s, 100); } },
        { "just below the header", 10, 60, [] (const Scene& s) { return background (s, 60); } },
        { "background lower down", 10, 400, [] (const Scene& s) { return background (s, 400); } },
        { "background beside the advanced panel", 5, 550, [] (const Scene& s) { return background (s, 550); } },
        { "header bar", 590, 50, [] (const Scene& s)
            { return over (background (s, 50), s.dark ? QuorvanePalette::headerDark.withAlpha (0.85f)
                                                      : juce::Colours::white.withAlpha (0.6f)); } },
        { "header line", 590, 55, [] (const Scene& s) { return over (background (s, 55), lineColour (s)); } },
        { "below the header line", 590, 56, [] (const Scene& s) { return background (s, 56); } },
        { "knob panel", 20, 300, [] (const Scene& s) { return knobPanel (s, 300); } },
        { "knob panel left edge", 15, 300, [] (const Scene& s) { return over (knobPanel (s, 300), lineColour (s)); } },
        { "knob panel right edge", 824, 300, [] (const Scene& s) { return over (knobPanel (s, 300), lineColour (s)); } },
        { "knob panel bottom edge", 400, 392, [] (const Scene& s) { return over (knobPanel (s, 392), lineColour (s)); } },
        { "advanced frame", 20, 450, [] (const Scene& s)
            { return s.open ? advancedFrame (s, 450) : background (s, 450); } },
        { "advanced frame edge", 15, 450, [] (const Scene& s)
            { return s.open ? over (advancedFrame (s, 450), s.dark ? QuorvanePalette::amberAccent.withAlpha (0.5f)
                                                                   : QuorvanePalette::amberAccent)
                            : background (s, 450); } },
        { "waveform box", 30, 100, [] (const Scene& s) { return waveformGround (s, 100); } },
        { "waveform box left edge", 25, 150, [] (const Scene& s)
            { return s.standalone ? over (waveformGround (s, 150), s.dark ? juce::Colours::white.withAlpha (0.12f)
                                                                          : juce::Colour (0xffc0c0cc))
                                  : waveformGround (s, 150); } },
        { "waveform box right edge", 754, 150, [] (const Scene& s)
            { return s.standalone ? over (waveformGround (s, 150), s.dark ? juce::Colours::white.withAlpha (0.12f)
                                                                          : juce::Colour (0xffc0c0cc))
                                  : waveformGround (s, 150); } },
        { "right of the waveform box", 758, 150, [] (const Scene& s) { return background (s, 150); } },
    };

    for (const auto& scene : allScenes)
    {
        SCOPED_TRACE (scene.describe());
        // One fixture per scene: the wrapper type is fixed when it is built, and renderScene
        // counts on the starting state.
        EditorFixture fixture (scene.standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                : juce::AudioProcessor::wrapperType_VST3);
        const auto image = renderScene (scene, fixture);
        // The expected gradients depend on the height, so with a wrong one the probes would fail
        // for that reason alone. An ASSERT leaves the whole test, and the remaining scenes are not
        // run.
        ASSERT_EQ (image.getHeight(), scene.height());

        for (const auto& probe : probes)
            EXPECT_TRUE (pixelNear (image, probe.x, probe.y, probe.expected (scene))) << probe.what;
    }
}

TEST (EditorPaint, HintAndPluginNoteTexts)
{
    for (const auto& scene : allScenes)
    {
        SCOPED_TRACE (scene.describe());
        EditorFixture fixture (scene.standalone ? juce::AudioProcessor::wrapperType_Standalone
                                                : juce::AudioProcessor::wrapperType_VST3);
        const auto image = renderScene (scene, fixture);
        const auto box = EditorTestAccess::waveformArea (*fixture.editor);

        // The colour of a fully covered pixel. The dark plug-in's text is itself half transparent,
        // so it is mixed with the ground first; full coverage then still measures as 1 and the
        // same limits serve all scenes.
        const auto ink = [&scene] (int, int y) -> juce::Colour
        {
            if (scene.standalone)
                return QuorvanePalette::mutedText (scene.dark);

            return over (waveformGround (scene, y), scene.dark ? QuorvanePalette::mutedOnDark.withAlpha (0.5f)
                                                               : QuorvanePalette::mutedOnLight);
        };

        // Taking 3 pixels off each side keeps the box's border out of the scan, where it would
        // count as off the line.
        const auto scan = scanInk (image, box.reduced (3), [&scene] (int, int y) { return waveformGround (scene, y); }, ink);

        EXPECT_EQ (scan.offLine, 0) << scan.firstOffLine;
        // An empty box would have no stray pixels either, so these two limits are what prove that
        // text is there.
        EXPECT_GT (scan.strongest, 0.85f);
        EXPECT_GT (scan.inked, 100);
    }
}

TEST (EditorPaint, HintTextStaysWithinAFewLinesOfTheCentre)
{
    // Centred text: the inked rows lie around the box's middle and the text runs both sides of its centre.
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    // The fixture is left in its dark starting state, whose standalone box has the opaque
    // panelDark as its ground. The exact comparison below relies on that: the faintest antialiased
    // pixel counts as ink.
    const auto image = render (*fixture.editor);
    const auto box = EditorTestAccess::waveformArea (*fixture.editor);

    auto inked = juce::Rectangle<int>();
    // The 2 pixels left out on each side hold the border, which would otherwise stretch the bounds
    // to the whole box.
    for (int y = box.getY() + 2; y < box.getBottom() - 2; ++y)
        for (int x = box.getX() + 2; x < box.getRight() - 2; ++x)
            if (image.getPixelAt (x, y) != QuorvanePalette::panelDark)
                inked = inked.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : inked.getUnion ({ x, y, 1, 1 });

    // The bounds of no pixels at all have no meaningful centre, so stop here if nothing was drawn.
    ASSERT_FALSE (inked.isEmpty());
    EXPECT_NEAR (inked.getCentreX(), box.getCentreX(), 3);
    EXPECT_NEAR (inked.getCentreY(), box.getCentreY(), 3);
    // Text of any size could be centred; this limit keeps it to a small height as well.
    EXPECT_LE (inked.getHeight(), 16);
}

TEST (EditorPaint, TitleGradientRunsCyanVioletPinkInBothThemes)
{
    for (const auto dark : { true, false })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        const Scene scene { dark, true, false };
        EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
        const auto image = renderScene (scene, fixture);

        // The gradient is horizontal, from x 200 to x 640 with violet halfway at x 420, which is
        // where the two scans below meet.
        juce::ColourGradient gradient (QuorvanePalette::cyanAccent, 200.0f, 68.0f,
                                       QuorvanePalette::pinkAccent, 640.0f, 68.0f, false);
        gradient.addColour (0.5, QuorvanePalette::violetAccent);
        // Turns a column's centre into a position along the 440 pixels: column 420 gives 220.5 /
        // 440 = 0.501. Columns outside the gradient fall below 0 or above 1, where JUCE returns
        // the end colours.
        const auto inkAt = [&gradient] (int x, int) { return gradient.getColourAtPosition (((float) x + 0.5f - 200.0f) / 440.0f); };
        const auto groundAt = [&scene] (int, int y) { return background (scene, y); };

        // Left and right halves of the title: each inked in its own part of the gradient.
        const auto left = scanInk (image, { 25, 62, 395, 28 }, groundAt, inkAt, 4.0f);
        const auto right = scanInk (image, { 420, 62, 395, 28 }, groundAt, inkAt, 4.0f);

        EXPECT_EQ (left.offLine, 0) << left.firstOffLine;
        EXPECT_EQ (right.offLine, 0) << right.firstOffLine;
        EXPECT_GT (left.strongest, 0.9f);
        EXPECT_GT (right.strongest, 0.9f);
        EXPECT_GT (left.inked, 50);
        EXPECT_GT (right.inked, 50);
    }
}

TEST (EditorPaint, ToggleIconsAndDotsInTheEditor)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    const auto amber = QuorvanePalette::amberAccent;
    // Read once, before the theme changes, and used for both images: the button's own colour is
    // expected to stay the same in the light theme.
    const auto themeButtonColour = EditorTestAccess::themeToggle (editor).findColour (juce::TextButton::buttonColourId);

    // Theme button at (720, 12): its icon centre is (736, 27). Bypass dot centre at (619, 27).
    const auto darkImage = render (editor);
    // The two sampled points swap their colours between the themes, which tells the moon from the
    // sun: here the centre is bare and the point to its left is amber, below it is the other way
    // round.
    EXPECT_TRUE (pixelNear (darkImage, 735, 26, themeButtonColour));  // the moon's bite covers the centre
    EXPECT_TRUE (pixelNear (darkImage, 730, 28, amber));
    EXPECT_TRUE (pixelNear (darkImage, 618, 26, amber));              // repairing

    editor.switchTheme();
    editor.setBypassState (true);
    const auto lightImage = render (editor);
    EXPECT_TRUE (pixelNear (lightImage, 735, 26, amber));             // the sun's disc
    EXPECT_TRUE (pixelNear (lightImage, 730, 28, themeButtonColour));
    EXPECT_TRUE (pixelNear (lightImage, 618, 26, QuorvanePalette::mutedOnDark));  // bypassed, same in both themes
}

TEST (EditorPaint, KnobsInTheEditorUseTheirAccents)
{
    // At full amount each coloured arc runs its whole way and so covers the top of the knob, the
    // point sampled below.
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone, [] (QuorvaneAudioProcessor& p)
    {
        p.repairAmount = 1.0f;
        p.transientRestore = 1.0f;
        p.bleedCleanup = 1.0f;
    });

    const auto image = render (*fixture.editor);
    const juce::Colour accents[] { juce::Colour (0xff2595ff), juce::Colour (0xffff4a75), juce::Colour (0xff1dbf81) };

    // Each knob's rotary area is 160 x 113 at (90 + 250 i, 252): arc radius 50.5 about (170 + 250 i, 308.5).
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (pixelNear (image, 169 + 250 * i, 258, accents[i])) << "knob " << i;
}

TEST (EditorPaint, WaveformAndPlayHeadOfALoadedFile)
{
    const auto file = writeTestWav (2.0, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& processor = *fixture.processor;
    processor.loadAudioFile (file->getFile());

    // The summary is built on a background thread.
    ASSERT_TRUE (pumpUntil ([&] { return processor.thumbnail.isFullyLoaded(); }, 20000));
    ASSERT_EQ (processor.thumbnail.getNumChannels(), 2);

    // Loading starts playback. Stopped, the transport stays where setPosition puts it.
    processor.transportSource.stop();
    const auto box = EditorTestAccess::waveformArea (*fixture.editor);

    struct Case { double fraction; int x; };
    // The box covers 730 columns, 25 to 754. Halfway is 25 + 365 = 390, and the end of the file
    // falls on 755, one past the last column.
    for (const auto& c : { Case { 0.0, 25 }, Case { 0.5, 25 + 365 }, Case { 1.0, 755 } })
    {
        processor.transportSource.setPosition (c.fraction * processor.transportSource.getLengthInSeconds());
        fixture.editor->timerCallback();
        const auto image = render (*fixture.editor);

        // The play-head runs over the box's full height, in white on the dark theme.
        EXPECT_TRUE (pixelNear (image, c.x, box.getY(), juce::Colours::white)) << c.fraction;
        EXPECT_TRUE (pixelNear (image, c.x, box.getBottom() - 1, juce::Colours::white)) << c.fraction;

        // A full-scale square wave fills each band: green at the top quarter of each channel.
        const auto inner = box.reduced (2);
        // Each channel has half of the inner height, so 1/8 and 5/8 are the same point in the
        // upper and the lower band. With an inner height of 106 they are rows 13 and 66; the
        // multiplication has to come before the division, as 5 / 8 alone is 0. Column 200 is clear
        // of all three play-head positions.
        EXPECT_TRUE (pixelNear (image, 200, inner.getY() + inner.getHeight() / 8, QuorvanePalette::waveformGreen, 3));
        EXPECT_TRUE (pixelNear (image, 200, inner.getY() + inner.getHeight() * 5 / 8, QuorvanePalette::waveformGreen, 3));
    }
}

TEST (EditorPaint, TheLoopRangeIsAShadedSpanWithItsEdgesInBothThemes)
{
    const auto file = writeTestWav (2.0, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& processor = *fixture.processor;
    processor.loadAudioFile (file->getFile());
    ASSERT_TRUE (pumpUntil ([&] { return processor.thumbnail.isFullyLoaded(); }, 20000));
    processor.transportSource.stop();
    // Three quarters of the way puts the play-head near x 572, away from the columns sampled
    // below.
    processor.transportSource.setPosition (1.5);

    // A quarter to half of the file: columns 182 to 365 of the box at x 25.
    const auto box = EditorTestAccess::waveformArea (*fixture.editor);
    // A quarter of 730 columns is 182.5, cut to 182, and half is 365, so the span runs from x 207
    // up to but not including 390.
    const auto left = box.getX() + 182, right = box.getX() + 365;
    const auto inner = box.reduced (2);
    const auto waveY = inner.getY() + inner.getHeight() / 8;    // where the square wave is drawn
    processor.setLoopRange ({ 22050, 44100 });

    // Dark has to come first: the fixture starts dark, and the light round clicks the theme button
    // of the same editor.
    for (const auto light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");

        if (light)
            click (EditorTestAccess::themeToggle (*fixture.editor));

        fixture.editor->timerCallback();
        auto image = render (*fixture.editor);
        const auto shade = QuorvanePalette::violetAccent.withAlpha (light ? 0.2f : 0.3f);

        EXPECT_TRUE (pixelNear (image, (left + right) / 2, waveY, over (QuorvanePalette::waveformGreen, shade), 4))
            << "the span shades the waveform";
        EXPECT_TRUE (pixelNear (image, left - 20, waveY, QuorvanePalette::waveformGreen, 3)) << "before the span";
        EXPECT_TRUE (pixelNear (image, right + 20, waveY, QuorvanePalette::waveformGreen, 3)) << "after it";

        // As right is exclusive, the closing edge is in columns 388 and 389. Each edge is checked
        // at the top, on the waveform and at the bottom, since it has to cover the full height and
        // hide the wave.
        for (const auto edge : { left, left + 1, right - 2, right - 1 })
            for (const auto y : { box.getY() + 1, waveY, box.getBottom() - 2 })
                EXPECT_TRUE (pixelNear (image, edge, y, QuorvanePalette::violetAccent, 3)) << "edge at " << edge << ", " << y;

        // In a check that must fail, a wide tolerance is the stricter one: even a pixel only
        // roughly violet would be reported.
        EXPECT_FALSE (pixelNear (image, left - 1, waveY, QuorvanePalette::violetAccent, 40)) << "the edges are 2 pixels wide";

        // A Shift-drag shows its span as it goes, before playback takes it.
        const auto shiftedAt = [&] (int x)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, 150.0f },
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier),
                                     1.0f, 0.0f, 0.0f, 0.0f, 0.0f, fixture.editor.get(), fixture.editor.get(),
                                     juce::Time::getCurrentTime(), { 500.0f, 150.0f }, juce::Time::getCurrentTime(), 1, false);
        };
        fixture.editor->mouseDown (shiftedAt (500));
        fixture.editor->mouseDrag (shiftedAt (600));
        // Rendered without a timer tick, so the span has to come from the mouse events alone. The
        // range checked below shows that the processor still has the old one.
        image = render (*fixture.editor);
        EXPECT_TRUE (pixelNear (image, 500, waveY, QuorvanePalette::violetAccent, 3)) << "the dragged span's first edge";
        EXPECT_TRUE (pixelNear (image, 550, waveY, over (QuorvanePalette::waveformGreen, shade), 4)) << "the dragged span";
        EXPECT_EQ (processor.getLoopRange(), juce::Range<juce::int64> (22050, 44100));
        fixture.editor->mouseUp (shiftedAt (600));
        // The middle column sampled below, 298, lies in this range and not in the dragged 500 to
        // 600. Clearing is put to the test only if this range is the one being cleared.
        processor.setLoopRange ({ 22050, 44100 });

        // Cleared, the span goes at the next tick.
        processor.clearLoopRange();
        fixture.editor->timerCallback();
        image = render (*fixture.editor);
        EXPECT_TRUE (pixelNear (image, (left + right) / 2, waveY, QuorvanePalette::waveformGreen, 3));
        // Restored for the light round, which expects the same span from its first image on.
        processor.setLoopRange ({ 22050, 44100 });
    }
}

TEST (EditorPaint, ThePlayHeadPassesUnderTheClock)
{
    const auto file = writeTestWav (2.0, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& processor = *fixture.processor;
    processor.loadAudioFile (file->getFile());
    ASSERT_TRUE (pumpUntil ([&] { return processor.thumbnail.isFullyLoaded(); }, 20000));
    processor.transportSource.stop();

    const auto box = EditorTestAccess::waveformArea (*fixture.editor);
    const auto length = processor.transportSource.getLengthInSeconds();

    for (const auto light : { false, true })
    {
        SCOPED_TRACE (light ? "light" : "dark");

        if (light)
            click (EditorTestAccess::themeToggle (*fixture.editor));

        // A position whose line crosses the clock at the box's lower right.
        const auto x = box.getRight() - 30;
        // Aims at the middle of the column: x is 700 columns into 730, so the fraction is 700.5 /
        // 730 and rounding can't move the line to a neighbour.
        processor.transportSource.setPosition (((double) (x - box.getX()) + 0.5) / (double) box.getWidth() * length);
        fixture.editor->timerCallback();
        const auto image = render (*fixture.editor);
        // The line and the clock's box have opposite shades in both themes, so the two samples
        // below can't be mistaken for each other.
        const auto line = light ? juce::Colours::black : juce::Colours::white;
        const auto clockTop = box.getBottom() - 19;

        EXPECT_TRUE (pixelNear (image, x, box.getY() + 2, line)) << "the line is drawn above the clock";
        EXPECT_TRUE (pixelNear (image, x, clockTop + 1, light ? juce::Colours::white : QuorvanePalette::panelDark))
            << "the clock's box is drawn over the line";
    }
}

TEST (EditorPaint, KeptLayersGiveTheSamePixelsAsPaintingAfresh)
{
    const auto file = writeTestWav (1.0, 2);

    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        fixture.processor->loadAudioFile (file->getFile());

        // While the summary is still being read, two paints in a row could draw different amounts
        // of it and differ for that reason alone.
        ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->thumbnail.isFullyLoaded(); }, 20000));

        // Paints the current state both ways into clear images of the editor's present size, which
        // changes with the panel, and counts unequal pixels. Calling paint directly leaves out the
        // child components. The inner braces end each Graphics before its pixels are read.
        const auto compare = [&] (const char* when)
        {
            SCOPED_TRACE (juce::String (when) + (type == juce::AudioProcessor::wrapperType_Standalone ? ", standalone" : ", plug-in"));

            // The first round comes right after a change and would show a layer that went stale;
            // the second paints with nothing changed in between, when layers can simply be reused.
            for (int repeat = 0; repeat < 2; ++repeat)
            {
                juce::Image kept (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
                juce::Image afresh (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
                {
                    juce::Graphics g (kept);
                    editor.paint (g);
                }
                {
                    juce::Graphics g (afresh);
                    EditorTestAccess::paintAfresh (editor, g);
                }

                int differing = 0;
                for (int y = 0; y < kept.getHeight(); ++y)
                    for (int x = 0; x < kept.getWidth(); ++x)
                        differing += kept.getPixelAt (x, y) != afresh.getPixelAt (x, y) ? 1 : 0;

                EXPECT_EQ (differing, 0) << "paint " << repeat;
            }
        };

        auto& advancedButton = EditorTestAccess::advancedButton (editor);
        // The order is part of the test: each comparison starts with whatever layers the previous
        // state left behind. The last state looks like the first but is reached from a taller
        // editor.
        compare ("at opening");
        editor.switchTheme();
        compare ("light");
        advancedButton.setToggleState (true, juce::dontSendNotification);
        advancedButton.onClick();
        compare ("light, panel open");
        editor.switchTheme();
        compare ("dark, panel open");
        // No tick follows, so paint has to pick up the new position by itself.
        fixture.processor->transportSource.setPosition (0.5);
        compare ("dark, panel open, play-head moved");
        advancedButton.setToggleState (false, juce::dontSendNotification);
        advancedButton.onClick();
        compare ("dark, panel closed again");
    }
}
