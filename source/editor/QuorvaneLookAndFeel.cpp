/*
 * Paints knobs and horizontal sliders in one of two palettes, and holds the text colours that
 * sliders and labels look up. The drawing methods read isDarkTheme at each paint, while the
 * colours written by applyThemeColours stay as they were until it runs again, so a change of the
 * flag needs that call too. drawRotarySlider works out the body circle and hands it to
 * drawKnobShadow, which keeps blurred masks in shadowMasks from one paint to the next.
 */
#include "editor/QuorvaneLookAndFeel.h"
#include "editor/QuorvanePalette.h"

namespace
{
    juce::Colour themedInk (bool isDarkTheme, float alpha)
    {
        return (isDarkTheme ? juce::Colours::white : juce::Colours::black).withAlpha (alpha);
    }

    // The "accent" property holds ARGB bits as a signed int, so an opaque colour is negative:
    // 0xffffb347 is stored as -19641. The cast back through uint32 restores the same bits. A
    // slider without the property gets amber.
    juce::Colour accentOf (const juce::Slider& slider)
    {
        const auto fallback = (int) QuorvanePalette::amberAccent.getARGB();
        return juce::Colour ((juce::uint32) (int) slider.getProperties().getWithDefault ("accent", fallback));
    }
}

QuorvaneLookAndFeel::QuorvaneLookAndFeel()
{
    // The member initialiser has already set isDarkTheme to true, so the dark colours are written
    // first.
    applyThemeColours();
}

void QuorvaneLookAndFeel::applyThemeColours()
{
    setColour (juce::Slider::textBoxTextColourId,
               isDarkTheme ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight);
    setColour (juce::Slider::textBoxBackgroundColourId,
               juce::Colour (isDarkTheme ? 0xff07050f : 0xffffffff));
    setColour (juce::Slider::textBoxOutlineColourId, themedInk (isDarkTheme, 0.12f));
    setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));
}

void QuorvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float proportion, float startAngle, float endAngle,
                                            juce::Slider& slider)
{
    const auto accent = accentOf (slider);

    // Six pixels stay free on each side because the widest stroke, the 11 pixel glow, reaches 5.5
    // beyond the radius. An 80 by 80 knob gives w = 68, r = 34 and k = 23.8, the radius of the
    // body. The clamp keeps the radius from going negative in a tiny component.
    const auto w = (float) juce::jmax (0, width - 12);
    const auto h = (float) juce::jmax (0, height - 12);
    const auto cx = (float) x + 6.0f + w / 2.0f;
    const auto cy = (float) y + 6.0f + h / 2.0f;
    const auto r = juce::jmin (w, h) / 2.0f;
    const auto k = 0.7f * r;
    const auto angle = startAngle + proportion * (endAngle - startAngle);

    const juce::PathStrokeType arcStroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (themedInk (isDarkTheme, 0.1f));
    g.strokePath (track, arcStroke);

    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, r, r, 0.0f, startAngle, angle, true);
    // The wide translucent stroke goes down first, so that the solid arc lies on top and only its
    // rim shows as a glow.
    g.setColour (accent.withAlpha (0.25f));
    g.strokePath (valueArc, juce::PathStrokeType (11.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (accent);
    g.strokePath (valueArc, arcStroke);

    const juce::Rectangle<float> body (cx - k, cy - k, 2.0f * k, 2.0f * k);

    drawKnobShadow (g, body);

    // The gradient is radial: its centre sits up and to the left, and its radius is the distance
    // between the two points, about 1.76 k. The far edge of the body is about 1.68 k from that
    // centre, so the whole circle lies inside the gradient.
    juce::ColourGradient bodyGradient (juce::Colour (isDarkTheme ? 0xffe7defa : 0xffffffff),
                                       cx - 0.4f * k, cy - 0.55f * k,
                                       juce::Colour (isDarkTheme ? 0xff120c24 : 0xffd0d0dc),
                                       cx + 0.6f * k, cy + 0.9f * k, true);
    bodyGradient.addColour (0.3, juce::Colour (isDarkTheme ? 0xff8d7fb8 : 0xffe0e0ec));
    bodyGradient.addColour (0.62, juce::Colour (isDarkTheme ? 0xff2a2145 : 0xffa0a0b0));
    g.setGradientFill (bodyGradient);
    g.fillEllipse (body);

    g.setColour (themedInk (isDarkTheme, 0.18f));
    g.drawEllipse (body, 1.2f);

    // The highlight is centred on cx, as 0.72 is half of 1.44. It ends at cy - 0.1 k (-0.95 +
    // 0.85), just where its gradient becomes transparent, so no lower edge shows.
    const auto highlightX = cx - 0.72f * k;
    const auto highlightTop = cy - 0.95f * k;
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (isDarkTheme ? 0.55f : 0.8f),
                                             highlightX, highlightTop,
                                             juce::Colours::white.withAlpha (0.0f),
                                             highlightX, cy - 0.1f * k, false));
    g.fillEllipse (highlightX, highlightTop, 1.44f * k, 0.85f * k);

    juce::Path pointer;
    // The pointer is built upright around the origin, since JUCE measures these angles clockwise
    // from twelve o'clock, as the arcs do. It must be rotated before it is moved to the centre;
    // the other order would swing it around the component's corner.
    pointer.addRoundedRectangle (-2.0f, 5.0f - k, 4.0f, 0.42f * k, 2.0f);
    const auto pointerTransform = juce::AffineTransform::rotation (angle).translated (cx, cy);
    g.setColour (accent.withAlpha (0.35f));
    g.strokePath (pointer, juce::PathStrokeType (7.0f), pointerTransform);
    g.setColour (accent);
    g.fillPath (pointer, pointerTransform);
}

void QuorvaneLookAndFeel::drawKnobShadow (juce::Graphics& g, juce::Rectangle<float> body)
{
    const juce::DropShadow shadow (juce::Colours::black.withAlpha (isDarkTheme ? 0.7f : 0.2f), 14, { 0, 8 });

    juce::Path path;
    path.addEllipse (body);

    // The region DropShadow blurs: the whole shadow, unless the clip cuts it down.
    const auto whole = (path.getBounds().getSmallestIntegerContainer() + shadow.offset).expanded (shadow.radius + 1);
    const auto area = whole.getIntersection (g.getClipBounds().expanded (shadow.radius + 1));

    // A clipped region depends on what is being repainted, so it is drawn directly and not kept.
    // Below this point area equals whole, and the stored masks are complete ones.
    if (area != whole)
    {
        shadow.drawForPath (g, path);
        return;
    }

    if (area.getWidth() <= 2 || area.getHeight() <= 2)
        return;

    // The body is in the component's own coordinates, so knobs of equal size and layout share one
    // mask. The theme is not part of the key because a mask holds coverage only, without colour.
    auto cached = std::find_if (shadowMasks.begin(), shadowMasks.end(),
                                [&] (const ShadowMask& m) { return m.body == body && m.area == area; });

    if (cached == shadowMasks.end())
    {
        // DropShadow itself renders the mask: white at full strength into an image that is
        // exactly the shadow's region leaves the blurred coverage as it is.
        juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
        {
            juce::Graphics maskGraphics (mask);
            // Moves the region's top left corner to the mask's pixel (0, 0). For the 80 by 80 knob
            // the region is 78 by 78 at (1, 9), so the origin becomes (-1, -9).
            maskGraphics.setOrigin (-area.getPosition());
            juce::DropShadow (juce::Colours::white, shadow.radius, shadow.offset).drawForPath (maskGraphics, path);
        }

        // A few sizes at most are ever on screen; keep the newest.
        if (shadowMasks.size() >= 8)
            shadowMasks.erase (shadowMasks.begin());

        shadowMasks.push_back ({ body, area, std::move (mask) });
        // Looked up afresh because erase and push_back invalidate the earlier iterator.
        cached = std::prev (shadowMasks.end());
    }

    // The mask is drawn as an alpha channel filled with the current colour, so the theme's shadow
    // strength is applied here.
    g.setColour (shadow.colour);
    g.drawImageAt (cached->mask, area.getX(), area.getY(), true);
}

void QuorvaneLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPos, float minSliderPos, float maxSliderPos,
                                            juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos,
                                                maxSliderPos, style, slider);
        return;
    }

    const auto left = (float) x;
    // Centres the 8 pixel track in the height. The thumb starts 6 pixels above it and is 20 high,
    // so both share one centre line: at height 30 the track begins at y + 11 and the thumb spans y
    // + 5 to y + 25.
    const auto trackTop = (float) y + (float) (height - 8) / 2.0f;

    g.setColour (themedInk (isDarkTheme, 0.08f));
    g.fillRoundedRectangle (left, trackTop, (float) width, 8.0f, 4.0f);

    const auto filled = sliderPos - left;

    // With nothing filled, the halo would still be 4 pixels wide, because it extends 2 pixels past
    // each end.
    if (filled > 0.0f)
    {
        g.setColour (QuorvanePalette::amberAccent.withAlpha (0.3f));
        g.fillRoundedRectangle (left - 2.0f, trackTop - 2.0f, filled + 4.0f, 12.0f, 6.0f);
        g.setColour (QuorvanePalette::amberAccent);
        g.fillRoundedRectangle (left, trackTop, filled, 8.0f, 4.0f);
    }

    const juce::Rectangle<float> thumb (sliderPos - 7.0f, trackTop - 6.0f, 14.0f, 20.0f);
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.fillRoundedRectangle (thumb.translated (0.0f, 2.0f), 3.0f);
    g.setColour (juce::Colour (isDarkTheme ? 0xffe7defa : 0xffffffff));
    g.fillRoundedRectangle (thumb, 3.0f);
    g.setColour (QuorvanePalette::amberAccent);
    g.drawRoundedRectangle (thumb, 3.0f, 1.2f);
}
