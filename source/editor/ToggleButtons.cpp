/*
 * Paints two buttons purely from their current state: the theme button from isDarkTheme, the
 * bypass pill from its toggle state. JUCE repaints by itself when the toggle state changes, but
 * isDarkTheme is a plain field, so whoever sets it must also ask for a repaint. The dot and
 * caption are drawn by a free function that takes any component, so other pills can share it.
 */
#include "editor/ToggleButtons.h"
#include "editor/QuorvanePalette.h"

ThemeToggleButton::ThemeToggleButton() : juce::Button ("ThemeToggle") {}

void ThemeToggleButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Hover and press are deliberately not shown: the icon is the only feedback.
    const auto bounds = getLocalBounds().toFloat();
    const auto buttonColour = findColour (juce::TextButton::buttonColourId);

    g.setColour (buttonColour);
    g.fillRoundedRectangle (bounds.reduced (1.0f), 4.0f);

    const auto centre = bounds.reduced (8.0f).getCentre();
    const auto cx = centre.x;
    const auto cy = centre.y;

    g.setColour (QuorvanePalette::amberAccent);

    if (isDarkTheme)
    {
        // A disc with a second disc in the button colour bitten out of its upper right.
        g.fillEllipse (cx - 7.0f, cy - 7.0f, 14.0f, 14.0f);
        // The bite is painted over, not cut out, so it must match the fill behind it. It covers cx
        // - 3.5 to cx + 8.5 and cy - 9 to cy + 3, leaving a crescent at the lower left.
        g.setColour (buttonColour);
        g.fillEllipse (cx - 3.5f, cy - 9.0f, 12.0f, 12.0f);
        return;
    }

    g.fillEllipse (cx - 4.0f, cy - 4.0f, 8.0f, 8.0f);

    for (int i = 0; i < 8; ++i)
    {
        // Rays stand 45 degrees apart; i = 2 gives dx = 0, dy = 1, straight down. Starting at
        // radius 6 leaves a gap of 2 around the disc.
        const auto t = (float) i * juce::MathConstants<float>::pi / 4.0f;
        const auto dx = std::cos (t);
        const auto dy = std::sin (t);
        g.drawLine (cx + 6.0f * dx, cy + 6.0f * dy, cx + 9.5f * dx, cy + 9.5f * dy, 1.8f);
    }
}

//==============================================================================
BypassToggleButton::BypassToggleButton() : juce::Button ("BypassToggle") {}

void BypassToggleButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto switchedOn = getToggleState();
    const auto corner = bounds.getHeight() / 2.0f;

    g.setColour (findColour (juce::TextButton::buttonColourId));
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds, corner, 1.0f);

    // The dot reads the same in both themes: amber while repairing, muted while bypassed.
    const auto dotColour = switchedOn ? QuorvanePalette::mutedOnDark : QuorvanePalette::amberAccent;
    drawPillDotAndCaption (g, *this, dotColour, switchedOn ? "Bypassed" : "Repair on");
}

void drawPillDotAndCaption (juce::Graphics& g, const juce::Component& pill, juce::Colour dotColour,
                            const juce::String& caption)
{
    const auto bounds = pill.getLocalBounds().toFloat();
    const juce::Point<float> dotCentre (bounds.getX() + 14.0f, bounds.getY() + bounds.getHeight() / 2.0f);

    // The faint halo goes first, or it would tint the solid dot.
    g.setColour (dotColour.withAlpha (0.3f));
    g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (dotCentre));
    g.setColour (dotColour);
    g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (dotCentre));

    g.setColour (pill.findColour (juce::ComboBox::textColourId));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    // The caption starts 4 px after the halo's right edge at 21 and ends 4 px before the pill's: a
    // width of 120 leaves 91. Longer text gets an ellipsis.
    g.drawText (caption,
                juce::Rectangle<int> (25, 0, (int) (bounds.getWidth() - 29.0f), (int) bounds.getHeight()),
                juce::Justification::centredLeft, true);
}
