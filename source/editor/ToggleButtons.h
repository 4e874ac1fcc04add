#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The theme switch of the top row: a moon while the theme is dark, a sun while it is light.
    The editor decides what a click does; the button only shows the theme it is told.
*/
class ThemeToggleButton final : public juce::Button
{
public:
    ThemeToggleButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool isDarkTheme = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeToggleButton)
};

/** What every pill switch draws over its pill: a status dot at the left and its caption beside it. */
void drawPillDotAndCaption (juce::Graphics& g, const juce::Component& pill, juce::Colour dotColour,
                            const juce::String& caption);

/** A pill with a status dot and a caption; its toggle state is the bypass flag (on = bypassed). */
class BypassToggleButton final : public juce::Button
{
public:
    BypassToggleButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassToggleButton)
};
