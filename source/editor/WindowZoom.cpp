/*
 * Works out zoom factors from two sources: the desktop's scale settings and a drag on the window's
 * corner. The desktop side reduces environment variables and the X resources to one factor, which
 * forDesktopScale can turn into an offered choice. The corner never resizes anything itself:
 * mouseDown records the start, and each later event computes a zoom from that record and hands it
 * to the zoomTo callback.
 */
#include "editor/WindowZoom.h"
#include "editor/QuorvanePalette.h"

#include <cmath>

namespace WindowZoom
{
    float limited (float zoom) noexcept
    {
        // A NaN would pass through jlimit, since its comparisons are all false. Infinity also
        // gives 100 %, not the maximum.
        return std::isfinite (zoom) ? juce::jlimit (minimum, maximum, zoom) : 1.0f;
    }

    juce::String describe (float zoom)
    {
        return juce::String (juce::roundToInt (zoom * 100.0f)) + " %";
    }

    float forDesktopScale (float desktopScale) noexcept
    {
        if (! std::isfinite (desktopScale) || desktopScale <= 1.0f)
            return 1.0f;

        // Only a strictly nearer choice replaces this one, so a tie keeps the smaller: 1.75 gives
        // 1.5. Anything above 2 gives 2.
        auto nearest = choices[0];

        for (const auto choice : choices)
            if (std::abs (choice - desktopScale) < std::abs (nearest - desktopScale))
                nearest = choice;

        return nearest;
    }

    float xftDpiIn (const juce::String& resources)
    {
        for (const auto& line : juce::StringArray::fromLines (resources))
        {
            const auto trimmed = line.trim();

            // The first matching line decides, even if its value is unusable and a later one is
            // not.
            if (trimmed.startsWith ("Xft.dpi:"))
            {
                const auto dpi = trimmed.fromFirstOccurrenceOf (":", false, false).trim().getFloatValue();
                return std::isfinite (dpi) && dpi > 0.0f ? dpi : 0.0f;
            }
        }

        return 0.0f;
    }

    float desktopScaleBeyondJuce()
    {
        // Unset, non-numeric, zero and negative values all give the fallback; 1 leaves the product
        // below unchanged.
        const auto number = [] (const char* name, float fallback)
        {
            const auto text = juce::SystemStats::getEnvironmentVariable (name, {}).trim();
            const auto value = text.getFloatValue();
            return text.isNotEmpty() && std::isfinite (value) && value > 0.0f ? value : fallback;
        };

        const auto gdk = number ("GDK_SCALE", 1.0f) * number ("GDK_DPI_SCALE", 1.0f);
        const auto dpi = xftDpiIn (readXResources());
        // The larger one counts, not the product: GDK_SCALE 2 with 192 dpi means 2, not 4.
        const auto desktop = juce::jmax (gdk, dpi > 0.0f ? dpi / 96.0f : 1.0f);

        // JUCE already draws everything at its own display scale; only what it leaves is ours to do.
        auto juceScale = 1.0;

        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            juceScale = juce::jmax (1.0, display->scale);

        // May fall below 1: a desktop at 1.5 with JUCE at 2 gives 0.75, which forDesktopScale
        // takes as 1.
        return desktop / (float) juceScale;
    }
}

//==============================================================================
ZoomCorner::ZoomCorner (std::function<float()> currentZoomToUse, std::function<void (float)> zoomToUse,
                        std::function<void()> finishedToUse)
    : currentZoom (std::move (currentZoomToUse)), zoomTo (std::move (zoomToUse)), finished (std::move (finishedToUse))
{
    setMouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor);
    setRepaintsOnMouseActivity (false);
}

void ZoomCorner::paint (juce::Graphics& g)
{
    // Three short diagonals in the lower right, as window corners have them.
    const auto size = (float) juce::jmin (getWidth(), getHeight());
    g.setColour (QuorvanePalette::mutedText (isDarkTheme).withAlpha (0.7f));

    for (int i = 1; i <= 3; ++i)
    {
        const auto inset = size * 0.25f * (float) i;
        g.drawLine ((float) getWidth() - inset, (float) getHeight() - 1.5f, (float) getWidth() - 1.5f, (float) getHeight() - inset, 1.0f);
    }
}

float ZoomCorner::zoomForDrag (juce::Point<float> distance) const noexcept
{
    // Without a parent the recorded bounds are empty; this avoids dividing by zero and keeps the
    // zoom.
    if (windowAtStart.isEmpty())
        return zoomAtStart;

    // Whichever way the pointer went further sets the new size; the other follows.
    const auto across = (windowAtStart.getWidth() + distance.x) / windowAtStart.getWidth();
    const auto down = (windowAtStart.getHeight() + distance.y) / windowAtStart.getHeight();
    // From 800 x 600, a drag by (80, -120) gives 1.1 across and 0.8 down; 0.8 is further from 1
    // and wins. A tie goes to the width.
    const auto ratio = std::abs (across - 1.0f) >= std::abs (down - 1.0f) ? across : down;
    return WindowZoom::limited (zoomAtStart * ratio);
}

void ZoomCorner::mouseDown (const juce::MouseEvent& event)
{
    zoomAtStart = currentZoom();
    screenAtStart = event.getScreenPosition().toFloat();
    windowAtStart = getParentComponent() != nullptr ? getParentComponent()->getScreenBounds().toFloat()
                                                    : juce::Rectangle<float>();
}

void ZoomCorner::mouseDrag (const juce::MouseEvent& event)
{
    // Measured from the start, not the last event, so a drag past a limit and back returns to the
    // same zoom.
    zoomTo (zoomForDrag (event.getScreenPosition().toFloat() - screenAtStart));
}

void ZoomCorner::mouseUp (const juce::MouseEvent& event)
{
    // Where the button was let go, in case the last move never came as a drag.
    zoomTo (zoomForDrag (event.getScreenPosition().toFloat() - screenAtStart));

    // Only this callback may be empty; the other two are called unchecked.
    if (finished != nullptr)
        finished();
}
