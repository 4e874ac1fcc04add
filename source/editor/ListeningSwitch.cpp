#include "editor/ListeningSwitch.h"
#include "editor/QuorvanePalette.h"
#include "editor/ToggleButtons.h"

ListeningSwitch::ListeningSwitch (const juce::String& name, const juce::String& off, const juce::String& on,
                                  juce::Colour litColour)
    : juce::Button (name), captionOff (off), captionOn (on), lit (litColour)
{
    setClickingTogglesState (true);
}

void ListeningSwitch::paintButton (juce::Graphics& g, bool, bool)
{
    // Drawn as the bypass switch is, so the row of switches reads as one family; while on, the
    // pill itself takes the colour too, since what plays is then not the repaired sound.
    const auto bounds = getLocalBounds().toFloat();
    const auto switchedOn = getToggleState();
    const auto corner = bounds.getHeight() / 2.0f;

    g.setColour (findColour (juce::TextButton::buttonColourId));
    g.fillRoundedRectangle (bounds, corner);

    if (switchedOn)
    {
        g.setColour (lit.withAlpha (0.22f));
        g.fillRoundedRectangle (bounds, corner);
    }

    g.setColour (switchedOn ? lit : findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), corner, switchedOn ? 1.5f : 1.0f);

    const auto dotColour = switchedOn ? lit : QuorvanePalette::mutedOnDark;
    drawPillDotAndCaption (g, *this, dotColour, getCaption());
}
