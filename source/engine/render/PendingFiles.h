#pragma once

#include <juce_core/juce_core.h>

namespace quorvane
{

/** The temporary files that exports are writing right now, kept where a signal handler can
    delete them: when the renderer is interrupted, no half-written file stays behind.

    Adding and removing take no lock and allocate nothing; removeAll() is async-signal-safe.
    A path longer than the system's longest, or more files at once than there are places for,
    is not kept (the export still deletes its own file on every ordinary way out). */
class PendingFiles final
{
public:
    /** Keeps the file's path until the returned object is destroyed. */
    class Entry final
    {
    public:
        explicit Entry (const juce::File& file);
        ~Entry();

    private:
        int slot = -1;

        JUCE_DECLARE_NON_COPYABLE (Entry)
    };

    /** Deletes every file kept now; may be called from a signal handler. */
    static void removeAll() noexcept;
};

/** Makes a new, empty file beside the destination, under a hidden name that no other export
    (of this process or any other) holds, and returns it. Exports running side by side in one
    folder must never share a temporary file: one would move the other's half-written file into
    place. Where nothing can be made there, a free name is returned all the same, so that writing
    to it fails and says why; where every name tried is taken, none. */
juce::File claimTemporarySibling (const juce::File& destination);

} // namespace quorvane
