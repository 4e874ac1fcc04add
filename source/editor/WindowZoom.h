#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's zoom: the whole editor drawn larger or smaller with its proportions kept, from 75 %
    to 200 %. The editor lays itself out at 100 % and is scaled as one; these are the rules and the
    pieces that choose how much.
*/
namespace WindowZoom
{
    constexpr float minimum = 0.75f, maximum = 2.0f;

    /** What the menu and the plug-in's zoom box offer. */
    inline constexpr float choices[] { 1.0f, 1.25f, 1.5f, 2.0f };

    /** A zoom within the limits; anything that is no number is 100 %. */
    float limited (float zoom) noexcept;

    /** "125 %". */
    juce::String describe (float zoom);

    /** The zoom a first start takes for a desktop that scales everything by the given factor: the
        nearest choice, never below 100 %. */
    float forDesktopScale (float desktopScale) noexcept;

    /** The resources of the X server the app is connected to (its RESOURCE_MANAGER text), read
        through JUCE's own connection; empty without one. It never opens a connection. */
    juce::String readXResources();

    /** The dots per inch an X resource list ("Xft.dpi:\t144\n...") gives; 0 when none. */
    float xftDpiIn (const juce::String& resources);

    /** How much more than JUCE itself does the desktop asks everything to be drawn: GDK_SCALE and
        GDK_DPI_SCALE, and the X server's Xft.dpi against 96, over JUCE's own scale of the main display. */
    float desktopScaleBeyondJuce();
}

/** The corner of the window that zooms it when dragged: the proportions always kept, whatever way
    the pointer goes. It works in screen pixels, so the zoom it sets does not move the ground under
    the drag.
*/
class ZoomCorner final : public juce::Component
{
public:
    /** Told the zoom the drag asks for while dragging, and finished when the button is let go. */
    ZoomCorner (std::function<float()> currentZoom, std::function<void (float)> zoomTo, std::function<void()> finished);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    /** The zoom for a drag by the given screen distance from where it started. */
    float zoomForDrag (juce::Point<float> screenDistance) const noexcept;

    bool isDarkTheme = true;

private:
    std::function<float()> currentZoom;
    std::function<void (float)> zoomTo;
    std::function<void()> finished;

    float zoomAtStart = 1.0f;
    juce::Point<float> screenAtStart;
    juce::Rectangle<float> windowAtStart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZoomCorner)
};
