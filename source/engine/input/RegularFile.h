#pragma once

#include <atomic>
#include <memory>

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

/** A regular file held open for reading.

    Opened without blocking and judged by what was opened, so a FIFO or a device put in the
    path's place, at any moment, is refused at once instead of blocking the open. Everything that
    reads the file then reads through this one descriptor: what was checked is what is read,
    whatever the path names meanwhile.
*/
class RegularFileHandle final : public std::enable_shared_from_this<RegularFileHandle>
{
public:
    /** The open file, or nullptr with failure set to one sentence. */
    static std::shared_ptr<const RegularFileHandle> open (const juce::File& file, juce::String& failure);

    ~RegularFileHandle();

    const juce::File& getFile() const noexcept     { return file; }
    juce::int64 getSize() const noexcept           { return size; }

    /** Changes whenever the file is written anew, as fileVersionKey does, for the file opened. */
    juce::int64 getVersionKey() const noexcept     { return versionKey; }

    /** A stream of its own (its own position) over the file; it keeps the file open. */
    std::unique_ptr<juce::InputStream> createInputStream() const;

    /** Called, when set, once the path was opened and judged, before anything reads it. Lets a
        test change what the path names at exactly that moment. */
    static inline std::atomic<void (*) (const juce::File&)> afterOpenForTesting { nullptr };

private:
    RegularFileHandle (const juce::File&, int descriptor, juce::int64 size, juce::int64 versionKey);

    const juce::File file;
    const int descriptor;
    const juce::int64 size, versionKey;

    JUCE_DECLARE_NON_COPYABLE (RegularFileHandle)
};

/** A key that changes whenever the file is written anew: its path, inode, size and modification
    time to the nanosecond (a file rewritten within the same second keeps JUCE's own time). */
juce::int64 fileVersionKey (const juce::File& file);

} // namespace quorvane
