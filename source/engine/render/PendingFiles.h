#pragma once

#include <atomic>
#include <optional>

#include <juce_core/juce_core.h>

namespace quorvane
{

/** The temporary files that exports are writing right now, kept where a signal handler can
    delete them: when the renderer is interrupted, no half-written file stays behind.

    Adding and removing take no lock and allocate nothing; removeAll() is async-signal-safe and,
    everything it reads being atomic, no data race with them, on whatever thread it runs.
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
        unsigned generation = 0;

        JUCE_DECLARE_NON_COPYABLE (Entry)
    };

    /** Deletes every file kept now; may be called from a signal handler. */
    static void removeAll() noexcept;
};

/** A new, empty file made for an export, and the descriptor it was made through. */
struct ClaimedFile
{
    juce::File file;
    int descriptor = -1;    // the caller's to close; -1 where nothing could be made
};

/** Makes a new, empty file beside the destination, under a hidden name that no other export
    (of this process or any other) holds, and opens it for writing. Exports running side by
    side in one folder must never share a temporary file: one would move the other's
    half-written file into place. The file is written through the descriptor, never reopened by
    its name, which another program could meanwhile have made a link to somewhere else. Where
    nothing can be made there, a free name comes back without a descriptor; where every name
    tried is taken, no name either.

    With keep given, each name tried is kept there for the signal handler from before its file
    is made, and the one handed out stays kept until the caller resets keep (after deleting the
    file): a signal arriving as the file appears still finds it. */
ClaimedFile claimTemporarySibling (const juce::File& destination, std::optional<PendingFiles::Entry>* keep = nullptr);

/** Called, when set, with each temporary file just made: lets a test act as another program
    that swaps the name for something else. */
inline std::atomic<void (*) (const juce::File&)> afterTemporaryClaimedForTesting { nullptr };

} // namespace quorvane
