/*
 * Tells regular files from folders, FIFOs, devices and sockets, and reads a bounded number of
 * bytes from regular ones. One helper words the verdict from a mode, taken from a path or from an
 * open descriptor, and its empty string means a regular file. The reader judges the descriptor,
 * and goes back to the path check only to explain a failed open. The version key uses the path and
 * its metadata and opens nothing.
 */
#include "engine/input/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane
{

namespace
{
    juce::String describeNonRegular (const juce::File& file, mode_t mode)
    {
        if (S_ISREG (mode))
            return {};

        const auto* kind = S_ISDIR (mode)  ? "a folder"
                         : S_ISFIFO (mode) ? "a FIFO"
                         : S_ISCHR (mode) || S_ISBLK (mode) ? "a device"
                         : S_ISSOCK (mode) ? "a socket"
                                           : "no ordinary file";

        return juce::String ("The path ") + file.getFullPathName() + " is " + kind + ", not a file that can be read.";
    }
}

juce::String checkRegularFile (const juce::File& file)
{
    struct stat info {};

    if (file.getFullPathName().isEmpty() || stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "The file " + file.getFullPathName() + " does not exist.";

    return describeNonRegular (file, info.st_mode);
}

juce::Result readRegularFile (const juce::File& file, juce::MemoryBlock& bytes, size_t maxBytes)
{
    bytes.reset();

    // Not opened by path after a look at the path: what is there may change in between, and a
    // FIFO put in its place would block the open. Opened without blocking, and what was opened
    // is checked.
    const auto fd = file.getFullPathName().isEmpty() ? -1 : open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        // Saved first, because the stat inside checkRegularFile may overwrite errno.
        const auto error = errno;
        const auto notAFile = checkRegularFile (file);
        return juce::Result::fail (notAFile.isNotEmpty() ? notAFile
                                                         : "The file " + file.getFullPathName() + " cannot be read: " + juce::String (std::strerror (error)));
    }

    struct stat info {};
    auto failure = fstat (fd, &info) != 0 ? "The file " + file.getFullPathName() + " cannot be read." : describeNonRegular (file, info.st_mode);

    // A failure set above skips the loop, so a non-regular file is not read but its descriptor is
    // still closed.
    for (char chunk[8192]; failure.isEmpty() && bytes.getSize() < maxBytes;)
    {
        const auto n = read (fd, chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            failure = "The file " + file.getFullPathName() + " cannot be read: " + juce::String (std::strerror (errno));

        if (n <= 0)
            break;

        // Cuts the last chunk to the room left: with maxBytes 10000, a first read of 8192 leaves
        // 1808 to keep from the second.
        bytes.append (chunk, juce::jmin ((size_t) n, maxBytes - bytes.getSize()));
    }

    close (fd);
    return failure.isEmpty() ? juce::Result::ok() : juce::Result::fail (failure);
}

juce::int64 fileVersionKey (const juce::File& file)
{
    struct stat info {};
    juce::String key (file.getFullPathName());

    // When stat fails, the key rests on the path alone. The bars keep neighbouring numbers apart:
    // inode 1 with size 23 and inode 12 with size 3 would otherwise both give 123.
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        key << '|' << (juce::int64) info.st_ino << '|' << (juce::int64) info.st_size
            << '|' << (juce::int64) info.st_mtim.tv_sec << '.' << (juce::int64) info.st_mtim.tv_nsec;

    return key.hashCode64();
}

} // namespace quorvane
