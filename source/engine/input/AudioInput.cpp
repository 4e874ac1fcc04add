#include "engine/input/AudioInput.h"
#include "engine/input/CompressedInput.h"
#include "engine/input/FfmpegAudioFormatReader.h"
#include "engine/input/RegularFile.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace quorvane
{

namespace
{
    bool isFormat (const juce::AudioFormatReader& reader, const juce::AudioFormat& format)
    {
        return reader.getFormatName() == format.getFormatName();
    }

    bool storesPlainFrames (const juce::AudioFormatReader& reader)
    {
        return isFormat (reader, juce::WavAudioFormat()) || isFormat (reader, juce::AiffAudioFormat());
    }

    /** Trims a LAME-made MP3 to the source's samples, as FFmpeg's decoder does; empty, or why the
        file is not whole. */
    juce::String applyMp3EncoderGap (OpenedAudioFile& opened, const RegularFileHandle& file, juce::int64 fileBytes)
    {
        const auto gap = readMp3EncoderGap (*file.createInputStream());

        if (! gap.has_value())
            return {};

        if (gap->declaredBytes > gap->availableBytes)
            return "The file is cut short: its header declares " + juce::String (gap->declaredBytes)
                   + " bytes of audio, but only " + juce::String (gap->availableBytes) + " follow.";

        auto& source = *opened.reader;
        const auto length = gap->length >= 0 ? gap->length : source.lengthInSamples - gap->skip;

        if (length <= 0)
            return {};

        // The tag's frame count is a claim like any header's; JUCE keeps it in an int, so a count
        // of 2^31 or more turns negative there and slips past the check of JUCE's own length.
        // No MPEG audio frame codes more than 24 samples per byte (576 in 24 bytes).
        constexpr juce::int64 maxMp3SamplesPerByte = 24;

        if ((gap->skip + length) / maxMp3SamplesPerByte > juce::jmax ((juce::int64) 1, fileBytes))
            return "The file claims " + juce::String (length) + " samples per channel, far more than its "
                   + juce::String (fileBytes) + " bytes can hold.";

        // JUCE's reader counts whole frames from the tag; the source's last samples can lie just
        // past that count, in the decoder's delay.
        source.lengthInSamples = juce::jmax (source.lengthInSamples, gap->skip + length);
        opened.reader = std::make_unique<juce::AudioSubsectionReader> (opened.reader.release(), gap->skip, length, true);
        opened.declaredLength = length;
        return {};
    }

    juce::String checkCompressedStream (const juce::AudioFormatReader& reader, const RegularFileHandle& source, StreamCheck check,
                                        const OpenControl* control)
    {
        const auto in = source.createInputStream();

        if (isFormat (reader, juce::FlacAudioFormat()))
            return checkFlacStream (*in, check == StreamCheck::full, control);

        if (auto failure = checkOggEnd (*in); failure.isNotEmpty())
            return failure;

        if (check == StreamCheck::full && isFormat (reader, juce::OggVorbisAudioFormat()))
            return checkVorbisStream (*in, control);

        return {};
    }

    /** The chunk's type if it is one of these, else nullptr. */
    const char* chunkTypeAmong (const char (&type)[4], std::initializer_list<const char*> names)
    {
        for (const auto* name : names)
            if (std::memcmp (type, name, 4) == 0)
                return name;

        return nullptr;
    }

    juce::String damagedChunk (const char* name, const char* claim)
    {
        return "The file's header is damaged: its \"" + juce::String (name).trimEnd() + "\" chunk claims " + claim;
    }

    /** JUCE's WAV and AIFF readers allocate, zeroed, as many bytes as a metadata chunk claims
        before they read it, and follow a failed allocation with a null pointer; the AIFF reader
        also takes a marker or comment chunk's count on trust, reading up to 65535 entries past its
        end. A chunk that claims more than the file holds is a damaged header: four gigabytes for a
        file of a hundred bytes. */
    juce::String checkMetadataChunks (const RegularFileHandle& source)
    {
        const auto stream = source.createInputStream();
        auto& in = *stream;
        const auto fileBytes = in.getTotalLength();
        char form[4] {}, kind[4] {};
        in.read (form, 4);
        in.skipNextBytes (4);
        in.read (kind, 4);

        const bool isRf64 = std::memcmp (form, "RF64", 4) == 0;
        const bool isWav = (std::memcmp (form, "RIFF", 4) == 0 || isRf64) && std::memcmp (kind, "WAVE", 4) == 0;
        const bool isAiff = std::memcmp (form, "FORM", 4) == 0 && chunkTypeAmong (kind, { "AIFF", "AIFC" }) != nullptr;

        if (! isWav && ! isAiff)
            return {};

        juce::int64 position = 12, rf64DataBytes = -1;

        while (position + 8 <= fileBytes && in.setPosition (position))
        {
            char type[4] {};
            in.read (type, 4);
            const auto declared = isWav ? in.readInt() : in.readIntBigEndian();
            auto length = (juce::int64) (juce::uint32) declared;
            const auto remaining = fileBytes - (position + 8);

            if (isWav)
            {
                if (std::memcmp (type, "ds64", 4) == 0 && length >= 28)
                {
                    in.skipNextBytes (8);
                    rf64DataBytes = in.readInt64();
                }

                if (std::memcmp (type, "data", 4) == 0 && isRf64 && rf64DataBytes >= 0)
                {
                    // JUCE adds the length to the chunk's position, which must not overflow.
                    if (rf64DataBytes > std::numeric_limits<juce::int64>::max() - fileBytes - 16)
                        return damagedChunk ("data", "more bytes than any file can hold.");

                    length = rf64DataBytes;
                }

                if (const auto* name = chunkTypeAmong (type, { "bext", "smpl", "inst", "INST", "cue " }); name != nullptr && length > remaining)
                    return damagedChunk (name, "more bytes than the file holds.");
            }
            else
            {
                if (const auto* name = chunkTypeAmong (type, { "INST", "cate", "MARK", "COMT" }); name != nullptr && length > remaining)
                    return damagedChunk (name, "more bytes than the file holds.");

                // Each marker and each comment takes at least eight bytes.
                if (const auto* name = chunkTypeAmong (type, { "MARK", "COMT" }); name != nullptr && length >= 2
                    && 2 + 8 * (juce::int64) (juce::uint16) in.readShortBigEndian() > length)
                    return damagedChunk (name, "more entries than it holds.");
            }

            // Nothing follows a chunk that runs past the end; an RF64 length may be near 2^63.
            if (length > remaining)
                break;

            position += 8 + length + (length & 1);
        }

        return {};
    }

    juce::String checkClaims (const juce::AudioFormatReader& reader)
    {
        if (reader.numChannels == 0 || reader.numChannels > maxAudioFileChannels)
            return "The file claims " + juce::String (reader.numChannels) + " channels; at most "
                   + juce::String (maxAudioFileChannels) + " can be read.";

        if (! std::isfinite (reader.sampleRate) || reader.sampleRate < minAudioFileRate || reader.sampleRate > maxAudioFileRate)
            return "The file claims a sample rate of " + juce::String (reader.sampleRate) + " Hz; rates from "
                   + juce::String ((int) minAudioFileRate) + " to " + juce::String ((int) maxAudioFileRate)
                   + " Hz can be read.";

        if (reader.lengthInSamples < 0)
            return "The file claims a negative length.";

        // JUCE's WAV and AIFF readers divide by the bytes a frame takes.
        if (storesPlainFrames (reader) && (juce::int64) reader.numChannels * reader.bitsPerSample / 8 == 0)
            return "The file claims " + juce::String (reader.bitsPerSample) + " bits per sample, too few to fill a byte.";

        return {};
    }
}

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file, StreamCheck check, OpenControl* control)
{
    // Opening a FIFO by its path blocks until something writes to it, so the path is opened
    // once, without blocking, and nothing below opens it by name again.
    OpenedAudioFile opened;
    const auto source = RegularFileHandle::open (file, opened.failure);

    if (source == nullptr)
        return opened;

    return openAudioFile (formats, source, check, control);
}

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const std::shared_ptr<const RegularFileHandle>& source,
                               StreamCheck check, OpenControl* control)
{
    OpenedAudioFile opened;
    const auto& file = source->getFile();
    opened.source = source;
    opened.versionKey = source->getVersionKey();
    opened.failure = checkMetadataChunks (*source);

    if (opened.failure.isNotEmpty())
        return opened;

    const auto fileBytes = source->getSize();

    // The formats chosen by the name, as JUCE's own manager chooses them, reading what was opened.
    for (auto* format : formats)
        if (opened.reader == nullptr && format->canHandleFile (file))
            opened.reader.reset (format->createReaderFor (source->createInputStream().release(), true));

    if (opened.reader == nullptr)
    {
        // What JUCE's own readers refuse, FFmpeg's libraries may still read.
        const auto mostSamples = (juce::jmax ((juce::int64) 1, fileBytes) + 1) * maxSamplesPerByte;
        opened.reader = FfmpegAudioFormatReader::open (source, mostSamples, opened.failure, control);

        if (opened.reader == nullptr)
            return opened;
    }

    opened.failure = checkClaims (*opened.reader);

    if (opened.failure.isNotEmpty())
    {
        opened.reader.reset();
        return opened;
    }

    auto& reader = *opened.reader;
    opened.declaredLength = reader.lengthInSamples;

    if (storesPlainFrames (reader))
    {
        // The header is counted as if it were frames too, so a whole file is never cut.
        const auto frameBytes = juce::jmax ((juce::int64) 1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
        reader.lengthInSamples = juce::jmin (reader.lengthInSamples, fileBytes / frameBytes);
    }
    else if (reader.lengthInSamples / maxSamplesPerByte >= juce::jmax ((juce::int64) 1, fileBytes))
    {
        opened.failure = "The file claims " + juce::String (reader.lengthInSamples) + " samples per channel, far more than its "
                         + juce::String (fileBytes) + " bytes can hold.";
        opened.reader.reset();
        return opened;
    }
    else
    {
        opened.failure = checkCompressedStream (reader, *source, check, control);

        if (opened.failure.isEmpty() && isFormat (reader, juce::MP3AudioFormat()))
            opened.failure = applyMp3EncoderGap (opened, *source, fileBytes);

        if (opened.failure.isNotEmpty())
            opened.reader.reset();
    }

    return opened;
}

} // namespace quorvane
