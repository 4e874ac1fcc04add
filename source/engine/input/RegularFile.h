#pragma once

#include <juce_core/juce_core.h>

namespace quorvane
{

/** Empty when the file (or what a link leads to) is a regular file, else one sentence saying what
    it is instead.

    Opening a FIFO blocks until something writes to it, and a device may never end, so nothing is
    opened before this says it is an ordinary file. Looking does not open it.
*/
juce::String checkRegularFile (const juce::File& file);

/** Reads up to maxBytes of the file, and fails with one sentence instead when it is no regular
    file, judged on what was opened, not on a look at the path before. A file of more than
    maxBytes gives its first maxBytes. */
juce::Result readRegularFile (const juce::File& file, juce::MemoryBlock& bytes, size_t maxBytes);

/** A key that changes whenever the file is written anew: its path, inode, size and modification
    time to the nanosecond (a file rewritten within the same second keeps JUCE's own time). */
juce::int64 fileVersionKey (const juce::File& file);

} // namespace quorvane
