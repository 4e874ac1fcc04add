#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::host
{

/** What the X server shows in a rectangle of the screen, as 0xRRGGBB values row by row, or an
    empty vector when the display cannot be read. Reads the screen itself, so it sees what a
    plug-in draws into its own embedded window, which no snapshot of the host's components holds.
    Kept apart from JUCE's headers, which Xlib's macros would clash with. */
std::vector<std::uint32_t> captureScreen (int x, int y, int width, int height);

} // namespace quorvane::host
