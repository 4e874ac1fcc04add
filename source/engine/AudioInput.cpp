/*
 * Opens an audio file only if what its header claims is plausible for its size. The WAV chunks are
 * scanned from the raw bytes first, then a reader is created and its channel count, rate, length
 * and sample size are checked. Last, the length is cut to what the file can hold or the file is
 * refused. Each refusal leaves a message in failure and no reader.
 */
#include "AudioInput.h"

#include <cmath>

namespace quorvane
{

namespace
{
    bool storesPlainFrames (const juce::AudioFormatReader& reader)
    {
        const auto name = reader.getFormatName();
        return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName();
    }

    /** JUCE's WAV reader allocates, zeroed, as many bytes as a metadata chunk claims before it
        reads it, and follows a failed allocation with a null pointer. A chunk that claims more than
        the file holds is a damaged header: four gigabytes for a file of a hundred bytes. */
    juce::String checkWavChunks (const juce::File& file)
    {
        juce::FileInputStream in (file);

        // An empty string means no objection; a file that cannot be read here is left for
        // openAudioFile to report.
        if (! in.openedOk())
            return {};

        const auto fileBytes = in.getTotalLength();
        const auto first = in.readInt();
        const bool isRf64 = first == (int) juce::ByteOrder::littleEndianInt ("RF64");

        // The comma expression skips the size field and reads the form type, but only once the
        // first tag has matched.
        if ((first != (int) juce::ByteOrder::littleEndianInt ("RIFF") && ! isRf64)
            || (in.skipNextBytes (4), in.readInt() != (int) juce::ByteOrder::littleEndianInt ("WAVE")))
            return {};

        juce::int64 position = 12, rf64DataBytes = -1;

        while (position + 8 <= fileBytes && in.setPosition (position))
        {
            char type[5] = {};
            in.read (type, 4);
            // Going through uint32 keeps lengths of 2 GiB and more positive: 0xffffffff becomes
            // 4294967295, not -1.
            auto length = (juce::int64) (juce::uint32) in.readInt();
            const auto remaining = fileBytes - (position + 8);
            const juce::String name (type);

            if (name == "ds64" && length >= 28)
            {
                in.skipNextBytes (8);
                rf64DataBytes = in.readInt64();
            }

            // An RF64 file keeps its real data length as 64 bits in the ds64 chunk, so that value
            // is used to step over the data.
            if (name == "data" && isRf64 && rf64DataBytes >= 0)
                length = rf64DataBytes;

            // Only these metadata chunks are refused. An overlong data chunk just ends the scan,
            // and openAudioFile shortens the length later. In a 100 byte file, a first chunk at 12
            // has 80 bytes remaining: a claim of 80 passes, 81 fails.
            if ((name == "bext" || name == "smpl" || name == "inst" || name == "INST" || name == "cue ") && length > remaining)
                return "The file's header is damaged: its \"" + name.trimEnd() + "\" chunk claims more bytes than the file holds.";

            if (length < 0)
                break;

            // Chunks are padded to an even size, so one of 5 bytes advances the position by 8 + 5
            // + 1 = 14.
            position += 8 + length + (length & 1);
        }

        return {};
    }

    // Returns the message of the first claim that fails, or an empty string. In the last check
    // mono at 4 bits gives 4 / 8 = 0 and is refused, while stereo gives 1 and passes.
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

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    OpenedAudioFile opened;
    // This has to come before createReaderFor, because the allocation it guards against happens
    // while the reader is being created.
    opened.failure = checkWavChunks (file);

    if (opened.failure.isNotEmpty())
        return opened;

    opened.reader.reset (formats.createReaderFor (file));

    if (opened.reader == nullptr)
    {
        opened.failure = "The file could not be opened as audio.";
        return opened;
    }

    opened.failure = checkClaims (*opened.reader);

    if (opened.failure.isNotEmpty())
    {
        opened.reader.reset();
        return opened;
    }

    auto& reader = *opened.reader;
    // Taken before the length is cut, so a caller can compare the two and tell that a file is
    // truncated.
    opened.declaredLength = reader.lengthInSamples;

    const auto fileBytes = file.getSize();

    if (storesPlainFrames (reader))
    {
        // The header is counted as if it were frames too, so a whole file is never cut.
        const auto frameBytes = juce::jmax ((juce::int64) 1, (juce::int64) reader.numChannels * reader.bitsPerSample / 8);
        // For 16 bit stereo a frame is 4 bytes, so a file of 1000044 bytes allows 250011 frames: a
        // claim of 250000 stays, one of 1000000 is cut.
        reader.lengthInSamples = juce::jmin (reader.lengthInSamples, fileBytes / frameBytes);
    }
    else if (reader.lengthInSamples / maxSamplesPerByte >= juce::jmax ((juce::int64) 1, fileBytes))
    {
        // Other formats have no fixed frame size to cut by, so an implausible length is refused
        // outright.
        opened.failure = "The file claims " + juce::String (reader.lengthInSamples) + " samples per channel, far more than its "
                         + juce::String (fileBytes) + " bytes can hold.";
        opened.reader.reset();
    }

    return opened;
}

} // namespace quorvane
