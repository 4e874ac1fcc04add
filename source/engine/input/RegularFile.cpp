/*
 * Judges what a path names, opens it once and lets any number of streams read through that one
 * descriptor. Both RegularFileHandle::open and readRegularFile open without blocking, then judge
 * the descriptor with fstat, and an empty failure string means success from step to step. Streams
 * share ownership of their handle, so the descriptor closes only when the last owner lets go.
 * Version keys are built from the same stat fields for a path and for an open descriptor, so the
 * two can be compared.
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

    // The separators keep neighbouring numbers apart: inode 12 with size 3 gives "|12|3", inode 1
    // with size 23 gives "|1|23". Nanoseconds are not zero-padded, so the text is an identity to
    // hash, not a decimal time.
    juce::int64 versionKeyOf (const juce::File& file, const struct stat& info)
    {
        juce::String key (file.getFullPathName());
        key << '|' << (juce::int64) info.st_ino << '|' << (juce::int64) info.st_size
            << '|' << (juce::int64) info.st_mtim.tv_sec << '.' << (juce::int64) info.st_mtim.tv_nsec;
        return key.hashCode64();
    }

    /** Reads at its own position with pread, so any number of them share one descriptor. */
    class DescriptorInputStream final : public juce::InputStream
    {
    public:
        // The length is taken from the member, since handleToRead has been moved from by then;
        // handle must therefore stay declared before totalLength.
        DescriptorInputStream (std::shared_ptr<const RegularFileHandle> handleToRead, int descriptorToRead)
            : handle (std::move (handleToRead)), descriptor (descriptorToRead), totalLength (handle->getSize())
        {
        }

        juce::int64 getTotalLength() override    { return totalLength; }
        bool isExhausted() override              { return position >= totalLength; }
        juce::int64 getPosition() override       { return position; }

        // A negative position becomes 0. One past the end is accepted, and the next read there
        // gives 0 bytes.
        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jmax ((juce::int64) 0, newPosition);
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            auto* out = static_cast<char*> (destBuffer);
            int total = 0;

            while (total < maxBytesToRead)
            {
                // pread leaves the descriptor's own offset alone, so streams cannot disturb each
                // other; only position moves.
                const auto n = pread (descriptor, out + total, (size_t) (maxBytesToRead - total), (off_t) position);

                if (n < 0 && errno == EINTR)
                    continue;

                // End of file and an error both end the loop, and the caller sees a short count:
                // 1000 bytes asked with 300 left gives 300, then 0, and returns 300.
                if (n <= 0)
                    break;

                total += (int) n;
                position += n;
            }

            return total;
        }

    private:
        const std::shared_ptr<const RegularFileHandle> handle;
        const int descriptor;
        const juce::int64 totalLength;
        juce::int64 position = 0;
    };
}

//==============================================================================
RegularFileHandle::RegularFileHandle (const juce::File& fileOpened, int openDescriptor, juce::int64 fileSize, juce::int64 key)
    : file (fileOpened), descriptor (openDescriptor), size (fileSize), versionKey (key)
{
}

RegularFileHandle::~RegularFileHandle()
{
    close (descriptor);
}

std::shared_ptr<const RegularFileHandle> RegularFileHandle::open (const juce::File& file, juce::String& failure)
{
    // A look first, so a device is not even opened; what is opened is judged again below, since
    // the path may name something else by then.
    failure = checkRegularFile (file);

    if (failure.isNotEmpty())
        return {};

    // O_NONBLOCK lets the open of a FIFO return at once, O_NOCTTY keeps a terminal from becoming
    // the controlling one, and O_CLOEXEC keeps the descriptor out of programs started later.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        // Saved first, because the stat in checkRegularFile may overwrite errno.
        const auto error = errno;
        const auto notAFile = checkRegularFile (file);
        failure = notAFile.isNotEmpty() ? notAFile
                                        : "The file " + file.getFullPathName() + " cannot be read: " + juce::String (std::strerror (error));
        return {};
    }

    struct stat info {};
    failure = fstat (fd, &info) != 0 ? "The file " + file.getFullPathName() + " cannot be read." : describeNonRegular (file, info.st_mode);

    // Reads of a regular file never block anyway; the readers expect the ordinary kind.
    if (failure.isEmpty() && fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK) != 0)
        failure = "The file " + file.getFullPathName() + " cannot be read: " + juce::String (std::strerror (errno));

    if (failure.isNotEmpty())
    {
        // No handle owns the descriptor yet, so it has to be closed here.
        close (fd);
        return {};
    }

    // From here the handle owns the descriptor. Size and key come from the same fstat, so they
    // describe one state of the file.
    std::shared_ptr<RegularFileHandle> handle (new RegularFileHandle (file, fd, (juce::int64) info.st_size, versionKeyOf (file, info)));

    if (const auto hook = afterOpenForTesting.load(); hook != nullptr)
        hook (file);

    return handle;
}

std::unique_ptr<juce::InputStream> RegularFileHandle::createInputStream() const
{
    // shared_from_this needs an existing shared owner, which the private constructor and open
    // ensure.
    return std::make_unique<DescriptorInputStream> (shared_from_this(), descriptor);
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
    // After a read error, bytes still holds what came before it, so callers must look at the
    // result first.
    bytes.reset();

    // Not opened by path after a look at the path: what is there may change in between, and a
    // FIFO put in its place would block the open. Opened without blocking, and what was opened
    // is checked.
    const auto fd = file.getFullPathName().isEmpty() ? -1 : open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        const auto error = errno;
        const auto notAFile = checkRegularFile (file);
        return juce::Result::fail (notAFile.isNotEmpty() ? notAFile
                                                         : "The file " + file.getFullPathName() + " cannot be read: " + juce::String (std::strerror (error)));
    }

    struct stat info {};
    auto failure = fstat (fd, &info) != 0 ? "The file " + file.getFullPathName() + " cannot be read." : describeNonRegular (file, info.st_mode);

    for (char chunk[8192]; failure.isEmpty() && bytes.getSize() < maxBytes;)
    {
        const auto n = read (fd, chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            failure = "The file " + file.getFullPathName() + " cannot be read: " + juce::String (std::strerror (errno));

        if (n <= 0)
            break;

        // The last chunk is trimmed: with maxBytes 10000, 8192 bytes are kept, then at most 1808.
        // The loop condition keeps the subtraction from wrapping. A caller can detect a larger
        // file by asking for one byte above its limit, as parseSmallXmlFile does.
        bytes.append (chunk, juce::jmin ((size_t) n, maxBytes - bytes.getSize()));
    }

    close (fd);
    return failure.isEmpty() ? juce::Result::ok() : juce::Result::fail (failure);
}

juce::int64 fileVersionKey (const juce::File& file)
{
    struct stat info {};

    // Without a stat the path alone is hashed, so a missing file still has a stable key.
    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return file.getFullPathName().hashCode64();

    return versionKeyOf (file, info);
}

} // namespace quorvane
