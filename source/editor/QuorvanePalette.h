#pragma once

#include <juce_graphics/juce_graphics.h>

/** The named colours of the editor, the same in both themes. Colours used at one place only are
    written where they are used.
*/
namespace QuorvanePalette
{
    inline const juce::Colour amberAccent   { 0xffffb347 };
    inline const juce::Colour cyanAccent    { 0xff4fe3ff };
    inline const juce::Colour violetAccent  { 0xff8a5cff };
    inline const juce::Colour pinkAccent    { 0xffff4fd8 };
    inline const juce::Colour waveformGreen { 0xff2bdca4 };
    inline const juce::Colour panelDark     { 0xff08060f };
    inline const juce::Colour headerDark    { 0xff150f26 };
    inline const juce::Colour textOnDark    { 0xfff3f0fb };
    inline const juce::Colour mutedOnDark   { 0xffa9a2c0 };
    inline const juce::Colour textOnLight   { 0xff101015 };
    inline const juce::Colour mutedOnLight  { 0xff60606f };

    /** Label and hint text for the given theme. */
    inline juce::Colour mutedText (bool isDarkTheme)  { return isDarkTheme ? mutedOnDark : mutedOnLight; }
}
