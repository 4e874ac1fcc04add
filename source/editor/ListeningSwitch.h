#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A pill like the bypass switch, for what changes only what is heard (the delta, the level
    match): a dot and a caption, lit in its own colour while on. Its toggle state is the switch.
*/
class ListeningSwitch final : public juce::Button
{
public:
    ListeningSwitch (const juce::String& name, const juce::String& captionOff, const juce::String& captionOn,
                     juce::Colour litColour);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String getCaption() const    { return getToggleState() ? captionOn : captionOff; }

private:
    const juce::String captionOff, captionOn;
    const juce::Colour lit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListeningSwitch)
};
