// The X server's resources are reached through JUCE's own X connection, so its X headers are wanted.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/WindowZoom.h"

namespace WindowZoom
{
    juce::String readXResources()
    {
       #if JUCE_LINUX || JUCE_BSD
        // Only an X connection the app already has: looking must never open one.
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

        if (display == nullptr)
            return {};

        auto* x11 = juce::X11Symbols::getInstance();
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        const juce::XWindowSystemUtilities::GetXProperty property (display, x11->xRootWindow (display, 0), XA_RESOURCE_MANAGER,
                                                                  0, 1 << 16, false, XA_STRING);

        if (property.success && property.data != nullptr && property.actualFormat == 8)
            return juce::String::fromUTF8 ((const char*) property.data, (int) property.numItems);
       #endif

        return {};
    }
}
