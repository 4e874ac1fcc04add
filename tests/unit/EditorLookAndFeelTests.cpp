/*
 * Draws the look-and-feel and the two toggle buttons into off-screen images and checks pixels of
 * the result. Most expected colours are worked out here from the geometry and from blending over a
 * known ground, and compared with a small tolerance because edges are smoothed. Where the result
 * should equal JUCE's own drawing, as for vertical sliders and the knob shadow, both are drawn and
 * compared pixel by pixel without tolerance.
 */
#include "EditorTestSupport.h"

using namespace quorvane::test;

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // Clockwise from the top in radians: 225 degrees is the lower left, and 495 degrees, a full
    // turn plus 135, the lower right.
    constexpr float startAngle = 1.25f * pi;
    constexpr float endAngle = 2.75f * pi;
    // Opaque, so the expected colour of a translucent layer can be calculated by blending it over
    // this one.
    const juce::Colour ground { 0xff181818 };
    const juce::Colour knobAccent { 0xffff4a75 };

    // Recalculates the knob's body colour at a point, with k as the body radius. The gradient is
    // radial, so only the distance from its bright point counts. For centre (100, 100) and k =
    // 65.8 that point is (73.68, 63.81) and the gradient's radius about 115.9. The knob's centre
    // lies 44.7 away from it, at proportion 0.39, between the stops at 0.3 and 0.62.
    juce::Colour knobBodyAt (bool dark, juce::Point<float> centre, float k, juce::Point<float> p)
    {
        juce::ColourGradient body (juce::Colour (dark ? 0xffe7defa : 0xffffffff), centre.x - 0.4f * k, centre.y - 0.55f * k,
                                   juce::Colour (dark ? 0xff120c24 : 0xffd0d0dc), centre.x + 0.6f * k, centre.y + 0.9f * k, true);
        body.addColour (0.3, juce::Colour (dark ? 0xff8d7fb8 : 0xffe0e0ec));
        body.addColour (0.62, juce::Colour (dark ? 0xff2a2145 : 0xffa0a0b0));

        const auto distance = body.point1.getDistanceFrom (p);
        // The gradient takes a proportion of its radius, not pixels, hence the division by the
        // distance between its two end points.
        return body.getColourAtPosition (distance / body.point1.getDistanceFrom (body.point2));
    }

    /** A knob drawn by the look-and-feel into a 200 x 200 square: centre (100, 100), arc radius 94. */
    juce::Image drawKnob (bool dark, float proportion, std::optional<juce::Colour> accent, int size = 200)
    {
        QuorvaneLookAndFeel lookAndFeel;
        lookAndFeel.isDarkTheme = dark;

        juce::Slider slider;
        // The property is left out altogether when no accent is given, which is how the fall back
        // to amber gets tested. It is stored as an int, as the editor's knobs hold it.
        if (accent.has_value())
            slider.getProperties().set ("accent", (int) accent->getARGB());

        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        g.fillAll (ground);
        lookAndFeel.drawRotarySlider (g, 0, 0, size, size, proportion, startAngle, endAngle, slider);
        return image;
    }

    // Turns a clockwise angle from the top into the pixel containing that point; y is subtracted
    // because it grows downwards. The centre is fixed at 100, so this fits only the 200 x 200
    // image. At distance 46.98 the start angle gives (66, 133) and the end angle (133, 133).
    juce::Point<int> pixelAtAngle (float angle, float distance)
    {
        return { (int) std::floor (100.0f + distance * std::sin (angle)),
                 (int) std::floor (100.0f - distance * std::cos (angle)) };
    }
}

TEST (EditorLookAndFeel, KnobAccentArcPointerAndBody)
{
    // The body's radius is 0.7 of the arc's, 65.8. The arc's 94 comes from the 200 pixel square
    // less a margin of 6 on each side: (200 - 12) / 2.
    const float k = 0.7f * 94.0f;
    // About 46.98 from the centre, well inside the body, so the other end of the range shows body
    // colour when the pointer is not there.
    const float pointerMiddle = k - 5.0f - 0.21f * k;
    const juce::Point<float> centre (100.0f, 100.0f);

    // Only the proportions 0 and 1 are used, because the tests below take the pointer's angle
    // straight from the two ends of the range. No accent stands for amber.
    struct Case { bool dark; float proportion; std::optional<juce::Colour> accent; };
    const Case cases[] {
        { true,  0.0f, std::nullopt },
        { true,  1.0f, std::nullopt },
        { true,  0.0f, knobAccent },
        { true,  1.0f, knobAccent },
        { false, 0.0f, knobAccent },
        { false, 1.0f, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dark ? "dark" : "light") + " at " + juce::String (c.proportion)
                      + (c.accent ? " with accent" : " in amber"));

        const auto image = drawKnob (c.dark, c.proportion, c.accent);
        const auto accent = c.accent.value_or (QuorvanePalette::amberAccent);

        // The pointer lies along the value angle, and not along the other end of the arc.
        const auto pointerAngle = c.proportion == 0.0f ? startAngle : endAngle;
        const auto otherAngle = c.proportion == 0.0f ? endAngle : startAngle;
        const auto tip = pixelAtAngle (pointerAngle, pointerMiddle);
        EXPECT_TRUE (pixelNear (image, tip.x, tip.y, accent));

        const auto notTip = pixelAtAngle (otherAngle, pointerMiddle);
        // The half pixel moves from the pixel's corner to its centre, where the gradient is
        // evaluated.
        EXPECT_TRUE (pixelNear (image, notTip.x, notTip.y,
                                knobBodyAt (c.dark, centre, k, notTip.toFloat() + juce::Point<float> (0.5f, 0.5f)), 3));

        // Body at the centre, below the highlight.
        EXPECT_TRUE (pixelNear (image, 99, 99, knobBodyAt (c.dark, centre, k, { 99.5f, 99.5f }), 3));

        // Highlight over the body, fading downwards.
        const auto highlightAlpha = (c.dark ? 0.55f : 0.8f) * (1.0f - (47.5f - (100.0f - 0.95f * k)) / (0.85f * k));
        // At this pixel the highlight has faded a little: it starts at y 37.49 and is 55.93 high,
        // so y 47.5 is 0.179 of the way down. That leaves an alpha of 0.55 x 0.821 = 0.45 when
        // dark and 0.66 when light.
        EXPECT_TRUE (pixelNear (image, 99, 47, over (knobBodyAt (c.dark, centre, k, { 99.5f, 47.5f }),
                                                      juce::Colours::white.withAlpha (highlightAlpha)), 3));

        // Top of the track: covered by the value arc only at the end of the range.
        const auto trackColour = over (ground, (c.dark ? juce::Colours::white : juce::Colours::black).withAlpha (0.1f));
        // The top is angle 2 pi, half-way through the range, so the value arc misses it at 0 and
        // covers it at 1. Row 5 lies within the stroke, whose middle runs at y = 100 - 94 = 6.
        EXPECT_TRUE (pixelNear (image, 99, 5, c.proportion == 1.0f ? accent : trackColour));
    }
}

TEST (EditorLookAndFeel, KnobInATinyAreaCollapsesToItsCentre)
{
    // With 12 pixels or less there is no radius: no track, shadow or body, only what the
    // pointer's stroke leaves of a rectangle with no height, right at the centre.
    QuorvaneLookAndFeel lookAndFeel;
    juce::Slider slider;

    // Each size has at least one side of 12 or less. The margins use that side up, and one such
    // side is enough to leave no radius.
    for (const auto& size : { juce::Point<int> (12, 80), juce::Point<int> (80, 12), juce::Point<int> (5, 5) })
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        {
            juce::Graphics g (image);
            g.fillAll (ground);
            lookAndFeel.drawRotarySlider (g, 10, 10, size.x, size.y, 0.5f, startAngle, endAngle, slider);
        }

        // The margin of 6 is added to the area's origin of 10, and a side below 12 counts as
        // empty, not negative. For 12 x 80 the centre is (16, 50), for 80 x 12 it is (50, 16), and
        // for 5 x 5 it is (16, 16).
        const juce::Point<float> centre (10.0f + 6.0f + (float) juce::jmax (0, size.x - 12) / 2.0f,
                                         10.0f + 6.0f + (float) juce::jmax (0, size.y - 12) / 2.0f);
        int changed = 0, farAway = 0;

        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (image.getPixelAt (x, y) != ground)
                {
                    ++changed;
                    farAway += centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) > 9.0f ? 1 : 0;
                }

        // An upper limit only: a few pixels from the stroke are accepted, and they must all lie
        // within 9 pixels of the centre.
        EXPECT_LT (changed, 60) << size.x << " x " << size.y;
        EXPECT_EQ (farAway, 0) << size.x << " x " << size.y;
    }
}

TEST (EditorLookAndFeel, LinearSliderFillGlowTrackAndThumb)
{
    for (const auto dark : { true, false })
    {
        SCOPED_TRACE (dark ? "dark" : "light");

        QuorvaneLookAndFeel lookAndFeel;
        lookAndFeel.isDarkTheme = dark;
        juce::Slider slider;

        // Track 300 wide from x 10, 24 high: the track runs over rows 8 to 15.
        const auto drawAt = [&] (float position)
        {
            juce::Image image (juce::Image::ARGB, 330, 24, true);
            juce::Graphics g (image);
            g.fillAll (ground);
            // The position and the two ends after it are x coordinates, not slider values: 10 is
            // the minimum and 310 the maximum.
            lookAndFeel.drawLinearSlider (g, 10, 0, 300, 24, position, 10.0f, 310.0f, juce::Slider::LinearHorizontal, slider);
            return image;
        };

        const auto amber = QuorvanePalette::amberAccent;
        const auto track = over (ground, (dark ? juce::Colours::white : juce::Colours::black).withAlpha (0.08f));
        const auto thumb = juce::Colour (dark ? 0xffe7defa : 0xffffffff);

        // Half-way along, so x 100 lies in the filled part, x 250 in the rest, and the thumb sits
        // between them. Row 12 runs through the track; row 6 is just above it.
        const auto middle = drawAt (160.0f);
        EXPECT_TRUE (pixelNear (middle, 100, 12, amber));                              // filled part
        EXPECT_TRUE (pixelNear (middle, 100, 6, over (ground, amber.withAlpha (0.3f)))); // glow above it
        EXPECT_TRUE (pixelNear (middle, 250, 12, track));                              // rest of the track
        // The same row as the glow, but on the unfilled side: the glow must belong to the fill and
        // not to the whole track.
        EXPECT_TRUE (pixelNear (middle, 250, 6, ground));
        EXPECT_TRUE (pixelNear (middle, 160, 12, thumb));                              // thumb centred on the position
        EXPECT_TRUE (pixelNear (middle, 160, 23, over (ground, juce::Colours::black.withAlpha (0.4f)))); // its shadow
        // The outline is thin and smoothed, so the pixel is a mix of ground and amber. The test
        // asks how much amber it holds instead of expecting the plain colour.
        EXPECT_GT (inkCoverage (middle.getPixelAt (160, 1), ground, amber), 0.4f);    // thumb outline, top edge

        // At the minimum nothing is filled and nothing glows; the thumb is still there.
        const auto minimum = drawAt (10.0f);
        // Far enough right of the thumb at 10 that neither its outline nor its shadow reaches the
        // pixel.
        EXPECT_TRUE (pixelNear (minimum, 40, 12, track));
        EXPECT_TRUE (pixelNear (minimum, 40, 6, ground));
        EXPECT_TRUE (pixelNear (minimum, 10, 12, thumb));
    }
}

TEST (EditorLookAndFeel, OtherLinearStylesLookLikeTheFrameworkDefault)
{
    QuorvaneLookAndFeel ours;
    juce::LookAndFeel_V4 framework;
    juce::Slider slider;
    slider.setSliderStyle (juce::Slider::LinearVertical);

    // Takes the base class so that the same virtual call goes to either look-and-feel, with the
    // same slider and geometry.
    const auto draw = [&] (juce::LookAndFeel& lookAndFeel)
    {
        juce::Image image (juce::Image::ARGB, 40, 200, true);
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 5, 5, 30, 190, 80.0f, 190.0f, 5.0f, juce::Slider::LinearVertical, slider);
        return image;
    };

    const auto a = draw (ours);
    const auto b = draw (framework);

    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << ", " << y;
}

TEST (EditorLookAndFeel, ThemeColoursOfTheTextBoxes)
{
    QuorvaneLookAndFeel lookAndFeel;

    struct Expected { juce::Colour text, background, outline, label; };
    const Expected dark  { QuorvanePalette::textOnDark, juce::Colour (0xff07050f), juce::Colours::white.withAlpha (0.12f), QuorvanePalette::mutedOnDark };
    const Expected light { QuorvanePalette::textOnLight, juce::Colours::white, juce::Colours::black.withAlpha (0.12f), QuorvanePalette::mutedOnLight };

    // Dark comes a second time to show that switching back overwrites each of the colours set for
    // light.
    for (const auto isDark : { true, false, true })
    {
        lookAndFeel.isDarkTheme = isDark;
        // These colours are stored under ids and looked up later, so they are written again after
        // each change of the flag. The drawing tests above set the flag alone.
        lookAndFeel.applyThemeColours();
        const auto& e = isDark ? dark : light;

        EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxTextColourId), e.text);
        EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxBackgroundColourId), e.background);
        EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId), e.outline);
        EXPECT_EQ (lookAndFeel.findColour (juce::Label::textColourId), e.label);
    }
}

//==============================================================================
TEST (EditorToggleButtons, MoonWhileDarkSunWhileLight)
{
    // A new button counts as dark, so the moon is rendered first without touching the flag.
    ThemeToggleButton button;
    button.setSize (32, 30);  // icon centre (16, 15)
    const auto buttonColour = button.findColour (juce::TextButton::buttonColourId);
    const auto amber = QuorvanePalette::amberAccent;

    const auto moon = render (button);
    EXPECT_TRUE (pixelNear (moon, 12, 17, amber));          // lower left of the disc
    EXPECT_TRUE (pixelNear (moon, 10, 16, amber));
    EXPECT_TRUE (pixelNear (moon, 18, 12, buttonColour));   // the bite at the upper right
    EXPECT_TRUE (pixelNear (moon, 15, 14, buttonColour));   // the centre lies in the bite
    EXPECT_TRUE (pixelNear (moon, 2, 15, buttonColour));    // ground of the button
    EXPECT_TRUE (pixelNear (moon, 16, 22, buttonColour));   // no rays

    // The plain flag is enough here because the next render paints the button afresh from it.
    button.isDarkTheme = false;
    const auto sun = render (button);
    EXPECT_TRUE (pixelNear (sun, 15, 14, amber));           // the disc
    EXPECT_TRUE (pixelNear (sun, 21, 17, buttonColour));    // between disc and rays
    // The rays are thin and smoothed at the edges, so they are tested for a share of amber, not
    // for the exact colour.
    EXPECT_GT (inkCoverage (sun.getPixelAt (16, 22), buttonColour, amber), 0.8f);  // ray pointing down
    EXPECT_GT (inkCoverage (sun.getPixelAt (23, 14), buttonColour, amber), 0.8f);  // ray pointing right
    EXPECT_TRUE (pixelNear (sun, 10, 16, buttonColour));    // no disc where the moon was
}

TEST (EditorToggleButtons, BypassDotFollowsTheToggleStateOnly)
{
    BypassToggleButton button;
    button.setSize (105, 30);  // dot centre (14, 15)
    const auto pill = button.findColour (juce::TextButton::buttonColourId);

    const auto off = render (button);
    // Right beside the dot's centre. Amber stands for the repair being heard, the muted colour
    // below for bypass switched on.
    EXPECT_TRUE (pixelNear (off, 13, 14, QuorvanePalette::amberAccent));
    EXPECT_TRUE (pixelNear (off, 14, 9, over (pill, QuorvanePalette::amberAccent.withAlpha (0.3f))));  // halo ring
    EXPECT_TRUE (pixelNear (off, 60, 3, pill));

    // Without a notification no click handler can run, so a change in the picture can come only
    // from painting by the toggle state.
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = render (button);
    EXPECT_TRUE (pixelNear (on, 13, 14, QuorvanePalette::mutedOnDark));
    EXPECT_TRUE (pixelNear (on, 14, 9, over (pill, QuorvanePalette::mutedOnDark.withAlpha (0.3f))));

    // The caption changes with the state: some pixels of the text area differ.
    int differing = 0;
    // Counts columns 25 to 100, to the right of the dot and its halo, so their change of colour is
    // not mistaken for a new caption.
    for (int y = 0; y < 30; ++y)
        for (int x = 25; x < 101; ++x)
            if (on.getPixelAt (x, y) != off.getPixelAt (x, y))
                ++differing;

    EXPECT_GT (differing, 20);
}

TEST (EditorLookAndFeel, KeptKnobShadowIsTheFrameworksDropShadow)
{
    struct Case { juce::Rectangle<float> body; juce::Rectangle<int> clip; };
    // The order matters: the third row repeats the second so that it can be drawn from the kept
    // shadow, and the rows after it change size, clip and place to show that a kept shadow is not
    // used where it does not fit.
    const Case cases[] {
        { { 60.0f, 50.0f, 70.0f, 70.0f }, { 0, 0, 200, 200 } },
        { { 64.65f, 21.15f, 70.7f, 70.7f }, { 0, 0, 200, 200 } },   // a knob's own fractional geometry
        { { 64.65f, 21.15f, 70.7f, 70.7f }, { 0, 0, 200, 200 } },   // again, from what was kept
        { { 10.5f, 10.25f, 30.0f, 30.0f }, { 0, 0, 200, 200 } },
        { { 60.0f, 50.0f, 70.0f, 70.0f }, { 80, 90, 40, 30 } },     // a partial repaint cuts the shadow
        { { 150.0f, 150.0f, 70.0f, 70.0f }, { 0, 0, 200, 200 } },   // running off the image
        { { 60.0f, 50.0f, 0.0f, 0.0f }, { 0, 0, 200, 200 } },
    };

    // One instance for all cases and both themes, so that what it keeps survives from one drawing
    // to the next. A shadow kept from dark, at alpha 0.7, would show up against the 0.2 expected
    // for light.
    QuorvaneLookAndFeel lookAndFeel;

    for (const auto dark : { true, false })
    {
        lookAndFeel.isDarkTheme = dark;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.body.toString() + " clipped to " + c.clip.toString() + (dark ? ", dark" : ", light"));

            const auto draw = [&] (auto&& drawShadow)
            {
                juce::Image image (juce::Image::ARGB, 200, 200, true);
                juce::Graphics g (image);
                g.fillAll (juce::Colour (0xff5a6b7c));
                // The clip is narrowed after the ground is filled, so pixels outside it keep the
                // ground colour and a shadow drawn there would be counted.
                g.reduceClipRegion (c.clip);
                drawShadow (g);
                return image;
            };

            const auto ours = draw ([&] (juce::Graphics& g) { lookAndFeel.drawKnobShadow (g, c.body); });
            const auto framework = draw ([&] (juce::Graphics& g)
            {
                juce::Path path;
                path.addEllipse (c.body);
                // The reference is the plain JUCE shadow of the same ellipse: black, blurred by 14
                // and moved down by 8. The ellipse itself is not filled, so only the shadow is
                // compared.
                juce::DropShadow (juce::Colours::black.withAlpha (dark ? 0.7f : 0.2f), 14, { 0, 8 }).drawForPath (g, path);
            });

            int differing = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 200; ++x)
                    differing += ours.getPixelAt (x, y) != framework.getPixelAt (x, y) ? 1 : 0;

            // No tolerance: the kept shadow must match in each of the 40000 pixels. For the body
            // of zero size this means that both sides leave the same picture.
            EXPECT_EQ (differing, 0);
        }
    }
}
