/*
 * Draws one strip that has two looks, chosen by the running flag: a caption over a bar with Cancel
 * at the right, or a lone message. showProgress and showFinished change the state and ask for a
 * repaint, and paint only reads it. The button's click is not handled here, so the panel's owner
 * has to attach the action.
 */
#include "editor/ExportPanel.h"
#include "editor/QuorvanePalette.h"

namespace
{
    constexpr int cancelWidth = 80, gap = 8;
}

ExportPanel::ExportPanel()
{
    addChildComponent (cancelButton);
}

void ExportPanel::resized()
{
    cancelButton.setBounds (getWidth() - cancelWidth - 5, 5, cancelWidth, getHeight() - 10);
}

void ExportPanel::showProgress (const juce::String& fileName, double fraction)
{
    // The cast drops the fraction, so 0.999 shows as 99 and only a full 1.0 shows as 100.
    const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
    const auto newText = "Exporting " + fileName + juce::String::fromUTF8 (" \xe2\x80\x94 ") + juce::String (percent) + " %";

    // Fractions of 0.421 and 0.428 both give 42, so the second call costs no repaint.
    if (running && percent == shownPercent && newText == text)
        return;

    running = true;
    shownPercent = percent;
    text = newText;
    cancelButton.setVisible (true);
    repaint();
}

void ExportPanel::showFinished (const juce::String& message)
{
    running = false;
    // No percentage can equal -1, so the first showProgress of the next export gets past its early
    // return.
    shownPercent = -1;
    text = message;
    cancelButton.setVisible (false);
    repaint();
}

void ExportPanel::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    const auto bounds = getLocalBounds();
    g.setColour (isDarkTheme ? QuorvanePalette::panelDark.withAlpha (0.6f) : juce::Colour (0xfffafafc).withAlpha (0.8f));
    g.fillRect (bounds);
    g.setColour (isDarkTheme ? juce::Colours::white.withAlpha (0.08f) : juce::Colour (0xffc0c0cc));
    g.drawRect (bounds);

    auto content = bounds.reduced (10, 4);

    // Text and bar end 98 pixels from the right edge and the button starts at 85, which leaves 13
    // between them.
    if (running)
        content.removeFromRight (cancelWidth + gap);

    g.setColour (QuorvanePalette::mutedText (isDarkTheme));
    g.setFont (juce::Font (12.0f));

    if (! running)
    {
        g.drawText (text, content, juce::Justification::centredLeft, true);
        return;
    }

    // Taking the caption's part off content leaves the rest for the bar: in a panel 40 high, 18
    // pixels of text, then 14 in which the 8-pixel bar is centred.
    g.drawText (text, content.removeFromTop (content.getHeight() / 2 + 2), juce::Justification::centredLeft, true);

    // The track and fill of the advanced sliders, so progress reads in the same language.
    const auto track = content.withSizeKeepingCentre (content.getWidth(), 8).toFloat();
    g.setColour (isDarkTheme ? juce::Colours::white.withAlpha (0.08f) : juce::Colours::black.withAlpha (0.08f));
    g.fillRoundedRectangle (track, 4.0f);

    if (shownPercent > 0)
    {
        g.setColour (QuorvanePalette::amberAccent);
        g.fillRoundedRectangle (track.withWidth (track.getWidth() * (float) shownPercent / 100.0f), 4.0f);
    }
}
