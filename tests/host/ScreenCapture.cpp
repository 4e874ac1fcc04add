/*
 * Copies a rectangle of the root window over an X connection that is opened and closed within the
 * call. A display that cannot be opened and an image that cannot be fetched both end in an empty
 * vector.
 */
#include "ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvane::host
{

std::vector<std::uint32_t> captureScreen (int x, int y, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return pixels;

    // The root window's contents include its mapped children, the embedded plug-in's among them.
    if (auto* image = XGetImage (display, DefaultRootWindow (display), x, y,
                                 (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) (width * height));

        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const auto value = XGetPixel (image, column, row);
                // Keeps eight bits per channel and drops whatever lies outside the masks: with
                // masks 0xff0000, 0xff00 and 0xff, a pixel value of 0xff123456 becomes 0x123456.
                pixels.push_back ((std::uint32_t) (((value & image->red_mask) >> 16 & 0xff) << 16
                                                 | ((value & image->green_mask) >> 8 & 0xff) << 8
                                                 | (value & image->blue_mask & 0xff)));
            }

        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return pixels;
}

} // namespace quorvane::host
