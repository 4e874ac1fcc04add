#include "engine/render/FileExport.h"
#include "engine/input/AudioInput.h"
#include "engine/input/CompressedInput.h"
#include "engine/render/OutputStage.h"
#include "engine/render/PendingFiles.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane
{

namespace
{
    /** Writes to the descriptor the temporary file was made through, as JUCE's file stream
        writes to its own, reasons and all: the file's name is never opened again. */
    class DescriptorOutputStream final : public juce::OutputStream
    {
    public:
        explicit DescriptorOutputStream (int descriptorToOwn)  : descriptor (descriptorToOwn)
        {
            struct stat info {};

            if (descriptor >= 0 && ::fstat (descriptor, &info) == 0)
                identity = { info.st_dev, info.st_ino };
        }

        ~DescriptorOutputStream() override
        {
            close();
        }

        /** Closes the file; false if the system then tells of a write that failed. */
        bool close()
        {
            if (descriptor < 0)
                return status.wasOk();

            // Closed whatever close() says; an interrupted close is no failure of the file.
            if (::close (std::exchange (descriptor, -1)) != 0 && errno != EINTR && status.wasOk())
                status = failure();

            return status.wasOk();
        }

        bool openedOk() const noexcept             { return descriptor >= 0; }
        const juce::Result& getStatus() const noexcept  { return status; }

        /** Whether the name still holds the file written here, and no other put in its place. */
        bool isStillAt (const juce::File& file) const
        {
            struct stat info {};
            return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
                   && std::make_pair (info.st_dev, info.st_ino) == identity;
        }

        void flush() override
        {
            if (descriptor >= 0 && ::fsync (descriptor) != 0)
                status = failure();
        }

        juce::int64 getPosition() override         { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (newPosition == position)
                return true;

            const auto reached = ::lseek (descriptor, (off_t) newPosition, SEEK_SET);

            if (reached < 0)
                return false;

            position = (juce::int64) reached;
            return position == newPosition;
        }

        /** Goes on after a short write, which leaves no reason behind: asking for the rest makes
            the system give one. */
        bool write (const void* data, size_t numBytes) override
        {
            auto* next = static_cast<const char*> (data);

            while (numBytes > 0)
            {
                const auto written = ::write (descriptor, next, numBytes);

                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                {
                    if (written < 0)
                        status = failure();

                    return false;
                }

                position += (juce::int64) written;
                next += written;
                numBytes -= (size_t) written;
            }

            return true;
        }

    private:
        static juce::Result failure()              { return juce::Result::fail (juce::String (std::strerror (errno))); }

        int descriptor = -1;
        std::pair<dev_t, ino_t> identity {};
        juce::int64 position = 0;
        juce::Result status = juce::Result::ok();
    };

    /** Hands the WAV writer a stream it may own and destroy, while the export keeps the file
        stream itself and so learns of every failed write, including those the writer ignores
        (its header, written when it is destroyed). It gathers the writer's small writes into
        large ones. */
    class WatchedOutputStream final : public juce::OutputStream
    {
    public:
        WatchedOutputStream (DescriptorOutputStream& fileStream, bool& failureFlag)
            : target (fileStream), hasFailed (failureFlag)
        {
        }

        ~WatchedOutputStream() override
        {
            flushBuffer();
        }

        void flush() override
        {
            flushBuffer();
            target.flush();
        }

        juce::int64 getPosition() override
        {
            return target.getPosition() + (juce::int64) numBuffered;
        }

        bool setPosition (juce::int64 newPosition) override
        {
            return flushBuffer() && note (target.setPosition (newPosition));
        }

        bool write (const void* data, size_t numBytes) override
        {
            if (numBuffered + numBytes > bufferSize && ! flushBuffer())
                return false;

            if (numBytes >= bufferSize)
                return writeThrough (data, numBytes);

            std::memcpy (buffer + numBuffered, data, numBytes);
            numBuffered += numBytes;
            return true;
        }

    private:
        static constexpr size_t bufferSize = 1 << 20;

        bool flushBuffer()
        {
            const auto numBytes = std::exchange (numBuffered, (size_t) 0);
            return numBytes == 0 || writeThrough (buffer, numBytes);
        }

        bool writeThrough (const void* data, size_t numBytes)
        {
            return note (target.write (data, numBytes));
        }

        bool note (bool ok) noexcept
        {
            hasFailed = hasFailed || ! ok;
            return ok;
        }

        DescriptorOutputStream& target;
        bool& hasFailed;
        juce::HeapBlock<char, true> buffer { bufferSize }; // throws when there is no room, which the export reports
        size_t numBuffered = 0;
    };

    juce::String describeWriteFailure (const juce::Result& status)
    {
        const auto reason = status.getErrorMessage();

        if (reason == juce::String (std::strerror (ENOSPC)))
            return "The disk is full.";

        if (reason == juce::String (std::strerror (EDQUOT)))
            return "The disk quota is used up.";

        if (reason == juce::String (std::strerror (EFBIG)))
            return "The file grew larger than this system allows.";

        if (reason.isNotEmpty())
            return "The file could not be written: " + reason.trimCharactersAtEnd (".") + ".";

        return "The file could not be written.";
    }

    juce::Result fail (const juce::String& sentence)
    {
        return juce::Result::fail (sentence);
    }

    /** The export's temporary file, kept where an interrupted renderer deletes it, and deleted
        before it is let go of there. */
    /** The temporary file, deleted on every way out; the signal handler's hold on its name
        (taken before the file was made) is let go only after that. */
    struct TemporaryOutput
    {
        TemporaryOutput (const juce::File& destination, const juce::File& temporaryName,
                         std::optional<PendingFiles::Entry>& pendingEntry)
            : file (destination, temporaryName), pending (pendingEntry)
        {
        }

        ~TemporaryOutput()
        {
            file.deleteTemporaryFile();
            pending.reset();
        }

        juce::TemporaryFile file;
        std::optional<PendingFiles::Entry>& pending;
    };

    enum class Placed { yes, taken, failed };

    /** Moves the finished file to the destination only if nothing is there, in one step that no
        other program can come between. */
    Placed placeWithoutReplacing (const juce::File& finished, const juce::File& destination)
    {
        const auto from = finished.getFullPathName().toStdString();
        const auto to = destination.getFullPathName().toStdString();

        if (renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return Placed::yes;

        if (errno == EEXIST)
            return Placed::taken;

        // File systems without that kind of rename: a new link fails just as surely when the
        // name is taken.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return Placed::failed;

        if (::link (from.c_str(), to.c_str()) == 0)
        {
            ::unlink (from.c_str());
            return Placed::yes;
        }

        if (errno == EEXIST)
            return Placed::taken;

        // Nor links: the name is claimed first, then the finished file replaces the claim.
        const auto claim = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (claim < 0)
            return errno == EEXIST ? Placed::taken : Placed::failed;

        ::close (claim);

        if (std::rename (from.c_str(), to.c_str()) == 0)
            return Placed::yes;

        ::unlink (to.c_str());
        return Placed::failed;
    }

    /** One level only, as the app's export has always written through a link. */
    juce::File placeFor (const juce::File& requested, bool writeThroughLink)
    {
        return writeThroughLink && requested.isSymbolicLink() ? requested.getLinkedTarget() : requested;
    }

    bool stopAsked (const ExportOptions& options)
    {
        return options.stopRequested != nullptr && options.stopRequested->load (std::memory_order_relaxed);
    }

    juce::String describeHz (double rate)
    {
        return rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate, 3);
    }

    juce::Result renderToFile (juce::AudioFormatManager& formatManager, const juce::File& source,
                               const juce::File& requestedDestination, const ExportOptions& options)
    {
        if (source == juce::File())
            return fail ("No audio file is loaded.");

        // A folder, FIFO or device is refused with what it is, below.
        if (! source.exists())
            return fail ("The source file does not exist.");

        // Checking a compressed file decodes all of it, which a user may not want to wait for.
        OpenControl control;
        control.stopAlsoWhen = options.stopRequested;
        auto opened = openAudioFile (formatManager, source, StreamCheck::full, &control);

        // What the open found wrong is told even when a stop came meanwhile; only a check cut off is a stop.
        if (opened.reader == nullptr)
            return fail (opened.failure == stoppedReading ? juce::String (ExportRenderer::stoppedMessage)
                                                                    : opened.failure.replace ("The file", "The source file"));

        // Playback goes on through the silence such a file reads as; a file written out would hide it.
        if (opened.isCutShort())
            return fail ("The source file is cut short: its header declares " + juce::String (opened.declaredLength)
                         + " samples per channel, but it holds at most " + juce::String (opened.reader->lengthInSamples) + ".");

        if (stopAsked (options))
            return fail (ExportRenderer::stoppedMessage);

        auto reader = std::move (opened.reader);

        if (reader->lengthInSamples > std::numeric_limits<int>::max())
            return fail ("The source file is too long to export: it has more than 2147483647 samples per channel.");

        const auto targetRate = options.keepSourceRate ? reader->sampleRate : options.sampleRate;

        if (! std::isfinite (targetRate) || targetRate < 1.0 || targetRate > (double) std::numeric_limits<juce::uint32>::max())
            return fail ("A sample rate of " + juce::String (targetRate) + " Hz is not supported.");

        juce::WavAudioFormat wavFormat;
        juce::FlacAudioFormat flacFormat;
        const bool flac = options.finishing.format == FinishingOptions::Format::flac;
        juce::AudioFormat& fileFormat = flac ? static_cast<juce::AudioFormat&> (flacFormat) : wavFormat;
        const juce::String formatName (flac ? "FLAC" : "WAV");

        if (! fileFormat.getPossibleBitDepths().contains (options.bitDepth))
            return fail (formatName + " files cannot be written at " + juce::String (options.bitDepth) + " bits; choose "
                         + (flac ? "16 or 24." : "16, 24 or 32."));

        // Known before anything is written, so the destination is never touched for it.
        if (flac && ! FinishingOptions::flacHoldsRate (targetRate))
            return fail ("FLAC files cannot hold a sample rate of " + describeHz (targetRate) + " Hz: above 65535 Hz "
                         "only whole tens of hertz, up to 655350.");

        const auto destination = placeFor (requestedDestination, options.writeThroughLinkAtDestination);

        // A link at a name written itself is replaced, whatever it leads to.
        if (destination.isDirectory() && (options.writeThroughLinkAtDestination || ! destination.isSymbolicLink()))
            return fail ("The destination is a folder.");

        if (! destination.getParentDirectory().isDirectory())
            return fail ("The destination folder does not exist.");

        // The new file takes the old one's place only once it is complete, so a failed export leaves
        // an existing file as it was; the temporary file is deleted on every way out.
        std::optional<PendingFiles::Entry> pending;
        const auto claimed = claimTemporarySibling (destination, &pending);

        if (claimed.file == juce::File())
            return fail ("The file could not be written.");

        // The stream owns the descriptor from here, whatever way out comes next.
        DescriptorOutputStream fileStream (claimed.descriptor);
        TemporaryOutput temporary (destination, claimed.file, pending);

        if (! fileStream.openedOk())
            return fail ("The destination folder cannot be written to.");

        bool streamFailed = false;
        auto watched = std::make_unique<WatchedOutputStream> (fileStream, streamFailed);
        std::unique_ptr<juce::AudioFormatWriter> writer (fileFormat.createWriterFor (watched.get(), targetRate,
                                                                                    reader->numChannels,
                                                                                    options.bitDepth, {}, 0));

        if (writer == nullptr)
            return fail (formatName + " files cannot hold this file's " + juce::String (reader->numChannels) + " channels.");

        watched.release();

        const auto outcome = renderFinished (*reader, *writer, targetRate, options);
        reader.reset();

        // Destroying the writer completes the header, and the watched stream goes with it.
        writer.reset();

        if (outcome == ExportRenderer::Outcome::stopped)
            return fail (ExportRenderer::stoppedMessage);

        if (outcome == ExportRenderer::Outcome::readFailed)
            return fail ("The source file could not be read to its end.");

        const auto status = fileStream.getStatus();

        if (outcome != ExportRenderer::Outcome::written || streamFailed || status.failed())
            return fail (describeWriteFailure (status));

        // What goes into place is what was written, not whatever another program has meanwhile
        // put under the temporary name (a link to one of the user's files, say).
        const auto stillOurs = fileStream.isStillAt (temporary.file.getFile());

        // Some file systems tell of a failed write only when the file is closed.
        if (! fileStream.close())
            return fail (describeWriteFailure (fileStream.getStatus()));

        if (! stillOurs)
            return fail ("The finished file was replaced by another program before it could be moved into place.");

        // A stop asked for after the last piece still comes before the destination is touched.
        if (stopAsked (options))
            return fail (ExportRenderer::stoppedMessage);

        if (! options.replaceExisting)
        {
            const auto placed = placeWithoutReplacing (temporary.file.getFile(), destination);

            if (placed == Placed::taken)
                return fail (destinationExists);

            if (placed == Placed::failed)
                return fail ("The finished file could not be moved into place.");
        }
        else if (! temporary.file.overwriteTargetFileWithTemporary())
        {
            return fail ("The finished file could not be moved into place.");
        }

        return juce::Result::ok();
    }
}

juce::Result exportFile (juce::AudioFormatManager& formatManager, const juce::File& source,
                         const juce::File& destination, const ExportOptions& options)
{
    try
    {
        return renderToFile (formatManager, source, destination, options);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("There is not enough memory to export the file.");
    }
}

} // namespace quorvane
