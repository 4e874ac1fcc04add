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

} // namespace quorvane
