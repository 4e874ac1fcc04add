/*
 * Finds which samples of an MP3 belong to the source, and tells whether FLAC and Ogg streams are
 * whole. Each stream function moves the stream it is given to its start and leaves it wherever the
 * work ended, so callers should not rely on its position. The checks answer with an empty string
 * when they find nothing wrong, otherwise with a sentence to show. libFLAC and vorbisfile pull
 * their bytes through small callbacks that receive their state as a void pointer; the FLAC ones
 * note what they see in one shared struct, which is judged once the decoder returns. The overloads
 * taking a path open it and forward to the stream versions.
 */
#include "engine/input/CompressedInput.h"
#include "engine/input/AudioInput.h"
#include "engine/input/RegularFile.h"

#include <array>
#include <cstring>

#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

namespace quorvane
{

namespace
{
    constexpr auto damagedAudio = "The file is damaged: its audio could not be decoded to its end.";

    juce::uint32 bigEndian32 (const juce::uint8* bytes) noexcept
    {
        return ((juce::uint32) bytes[0] << 24) | ((juce::uint32) bytes[1] << 16) | ((juce::uint32) bytes[2] << 8) | bytes[3];
    }

    /** Where the MP3 stream starts: past one ID3v2 tag, as JUCE's reader skips it. */
    juce::int64 id3v2End (juce::InputStream& in)
    {
        // Zeroed, but the length test below is what rejects a file shorter than a tag header.
        juce::uint8 header[10] {};

        if (in.read (header, 10) != 10 || std::memcmp (header, "ID3", 3) != 0 || header[3] == 0xff
            || ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
            return 0;

        // The size is stored seven bits to a byte, which is why a set top bit above means this is
        // no tag. It leaves out the ten header bytes: size bytes 0, 0, 2, 1 give 2 * 128 + 1 =
        // 257, so the stream starts at 267.
        return 10 + (juce::int64) (((juce::uint32) header[6] << 21) | ((juce::uint32) header[7] << 14)
                                   | ((juce::uint32) header[8] << 7) | header[9]);
    }

    /** The frame headers' own checksum over the page, with its checksum field as zeros. */
    juce::uint32 oggChecksum (const juce::uint8* data, size_t size) noexcept
    {
        // Built once, on first use; the language makes that initialisation safe across threads.
        // Each entry is the remainder of one leading byte, so the loop below takes a byte per step
        // instead of a bit.
        static const auto table = []
        {
            std::array<juce::uint32, 256> t {};

            for (juce::uint32 i = 0; i < 256; ++i)
            {
                auto r = i << 24;

                for (int bit = 0; bit < 8; ++bit)
                    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;

                t[i] = r;
            }

            return t;
        }();

        // Ogg's CRC starts at zero, runs from the highest bit down and is not inverted at the end,
        // so the usual zip-style CRC-32 would not match it.
        juce::uint32 crc = 0;

        for (size_t i = 0; i < size; ++i)
        {
            // Bytes 22 to 25 hold the checksum itself, which was computed while they were zero.
            const auto byte = (i >= 22 && i < 26) ? (juce::uint8) 0 : data[i];
            crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
        }

        return crc;
    }
}

std::optional<Mp3EncoderGap> readMp3EncoderGap (juce::InputStream& in)
{
    if (! in.setPosition (0))
        return {};

    const auto start = id3v2End (in);

    // The tag rides in the first frame: look for it just after the ID3 tag.
    constexpr int window = 8192;
    // The extra 256 bytes let a frame found at the window's end be parsed without leaving the
    // buffer: header, side info, tag fields and encoder data take at most 4 + 32 + 8 + 4 + 4 + 100
    // + 4 + 24 = 180. They are zeroed because the optional fields are read before the length is
    // tested again.
    juce::HeapBlock<juce::uint8> bytes (window + 256, true);

    if (! in.setPosition (start))
        return {};

    const auto got = in.read (bytes.get(), window + 256);

    for (int at = 0; at + 4 <= juce::jmin (got, window); ++at)
    {
        const auto* frame = bytes.get() + at;

        // A frame starts with eleven set bits; anything else is stepped over a byte at a time.
        if (frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0)
            continue;

        const int version = (frame[1] >> 3) & 3, layer = (frame[1] >> 1) & 3;
        const int bitrateIndex = frame[2] >> 4, rateIndex = (frame[2] >> 2) & 3;

        // Reserved versions and rates, layers other than III, and free or invalid bitrates are
        // taken for chance matches of the sync bits, and the search goes on.
        if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
            continue;

        // The first real frame header decides: either it carries the tag or the file has none.
        const bool mpeg1 = version == 3, mono = (frame[3] >> 6) == 3;
        // The tag sits after the side info, whose size depends on version and channel mode. For an
        // MPEG-1 stereo frame at 0 the tag is at 4 + 32 = 36.
        const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const int samplesPerFrame = mpeg1 ? 1152 : 576;
        int pos = at + 4 + sideInfo;

        if (pos + 8 > got)
            return {};

        const auto* tag = bytes.get() + pos;

        if (std::memcmp (tag, "Xing", 4) != 0 && std::memcmp (tag, "Info", 4) != 0)
            return {};

        const auto flags = bigEndian32 (tag + 4);
        pos += 8;
        // Both fields are unsigned 32-bit counts; held in 64 bits they stay positive, leaving -1
        // to mean that the tag does not state them.
        juce::int64 frames = -1, streamBytes = -1;

        if ((flags & 1) != 0)
        {
            frames = bigEndian32 (bytes.get() + pos);
            pos += 4;
        }

        if ((flags & 2) != 0)
        {
            streamBytes = bigEndian32 (bytes.get() + pos);
            pos += 4;
        }

        // The optional seek table and quality field are only stepped over, but missing either
        // would shift every encoder field that follows.
        pos += ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);

        // LAME's extension: a nine-byte encoder name, then the delay and padding, 12 bits each.
        if (pos + 24 > got)
            return {};

        const auto* lame = bytes.get() + pos;

        if (std::memcmp (lame, "LAME", 4) != 0 && std::memcmp (lame, "Lavf", 4) != 0 && std::memcmp (lame, "Lavc", 4) != 0)
            return {};

        // Bytes 0x24, 0x04, 0x51 give a delay of 0x240 = 576 and a padding of 0x451 = 1105.
        const auto delay = (juce::int64) ((lame[21] << 4) | (lame[22] >> 4));
        const auto padding = (juce::int64) (((lame[22] & 0x0f) << 8) | lame[23]);

        Mp3EncoderGap gap;
        // An MP3 decoder adds 529 samples of delay of its own to the encoder's, so a delay of 576
        // puts the first source sample at 1105.
        gap.skip = delay + 529;

        if (frames >= 0)
        {
            // With 100 MPEG-1 frames, a delay of 576 and a padding of 1105, this is 115200 - 1681
            // = 113519 samples. The decoder's 529 are not subtracted, as they move the audio
            // without shortening it.
            gap.length = frames * samplesPerFrame - delay - padding;

            if (gap.length <= 0)
                return {};
        }

        if (streamBytes > 0)
        {
            gap.declaredBytes = streamBytes;
            // Counted from the tag's own frame, not from the start of the file, so an ID3 tag does
            // not hide missing audio.
            gap.availableBytes = in.getTotalLength() - (start + at);
        }

        return gap;
    }

    return {};
}

//==============================================================================
namespace
{
    // What the decoder's callbacks share with checkFlacStream. It refers to the caller's stream
    // and control, and must outlive the decoder's use of it.
    struct FlacScan
    {
        juce::InputStream& in;
        const OpenControl* control = nullptr;
        FLAC__uint64 declaredSamples = 0, decodedSamples = 0;
        bool hasChecksum = false, damaged = false, stopped = false;
    };

    juce::InputStream& flacInput (void* scan) noexcept   { return static_cast<FlacScan*> (scan)->in; }

    // Asks about a stop before each read, so a long decode ends soon after one is requested. The
    // flag is kept because the decoder reports an abort as an ordinary failure.
    FLAC__StreamDecoderReadStatus readFlac (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* scan)
    {
        if (auto& state = *static_cast<FlacScan*> (scan); state.control != nullptr && state.control->stopAsked())
        {
            state.stopped = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }

        // The stream takes an int, so the request is capped at 1 MiB; the decoder simply asks
        // again for the rest. An empty or failed read both count as the end of the stream.
        const auto got = *bytes > 0 ? flacInput (scan).read (buffer, (int) juce::jmin (*bytes, (size_t) (1 << 20))) : 0;
        *bytes = (size_t) juce::jmax (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    FLAC__StreamDecoderSeekStatus seekFlac (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* scan)
    {
        return flacInput (scan).setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                    : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    FLAC__StreamDecoderTellStatus tellFlac (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* scan)
    {
        *offset = (FLAC__uint64) flacInput (scan).getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    FLAC__StreamDecoderLengthStatus lengthOfFlac (const FLAC__StreamDecoder*, FLAC__uint64* length, void* scan)
    {
        *length = (FLAC__uint64) juce::jmax ((juce::int64) 0, flacInput (scan).getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    FLAC__bool flacEnded (const FLAC__StreamDecoder*, void* scan)
    {
        return flacInput (scan).isExhausted();
    }

    FLAC__StreamDecoderWriteStatus countFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const*, void* scan)
    {
        // The block size is per channel, like the header's total, so the two compare directly. The
        // samples themselves are dropped.
        static_cast<FlacScan*> (scan)->decodedSamples += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void noteStreamInfo (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* scan)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        auto& s = *static_cast<FlacScan*> (scan);
        // A total of zero means the encoder did not state the length.
        s.declaredSamples = metadata->data.stream_info.total_samples;

        for (auto byte : metadata->data.stream_info.md5sum)
            s.hasChecksum = s.hasChecksum || byte != 0;
    }

    void noteDamage (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* scan)
    {
        // libFLAC looks for the next good frame after an error and may still report success, so
        // the damage has to be remembered here.
        static_cast<FlacScan*> (scan)->damaged = true;
    }

    struct FlacDecoderDeleter
    {
        void operator() (FLAC__StreamDecoder* decoder) const noexcept { FLAC__stream_decoder_delete (decoder); }
    };
}

juce::String checkFlacStream (juce::InputStream& in, bool inFull, const OpenControl* control)
{
    std::unique_ptr<FLAC__StreamDecoder, FlacDecoderDeleter> decoder (FLAC__stream_decoder_new());

    if (decoder == nullptr)
        throw std::bad_alloc();

    FlacScan scan { in, control };
    // Has to be set before the decoder is initialised; libFLAC ignores it afterwards.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), inFull);

    if (! in.setPosition (0)
        || FLAC__stream_decoder_init_stream (decoder.get(), readFlac, seekFlac, tellFlac, lengthOfFlac, flacEnded,
                                             countFrame, noteStreamInfo, noteDamage, &scan) != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()))
        return scan.stopped ? juce::String (stoppedReading) : juce::String ("The file could not be opened as audio.");

    const auto cutShort = [&scan]
    {
        return "The file is cut short: its header declares " + juce::String ((juce::int64) scan.declaredSamples)
               + " samples per channel, but its audio ends before that.";
    };

    if (! inFull)
    {
        // A stream of unstated length can only be checked by decoding all of it.
        if (scan.declaredSamples == 0)
            return {};

        // Reaching the last declared sample shows the end is there without decoding everything:
        // for 441000 samples it seeks to 440999.
        const bool reached = FLAC__stream_decoder_seek_absolute (decoder.get(), scan.declaredSamples - 1) != 0;

        // Tested first, since a stop also makes the seek fail and would otherwise be reported as a
        // cut file.
        if (scan.stopped)
            return stoppedReading;

        if (scan.damaged)
            return damagedAudio;

        return reached ? juce::String() : cutShort();
    }

    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream (decoder.get()) != 0;

    if (scan.stopped)
        return stoppedReading;

    if (! decoded || scan.damaged)
        return damagedAudio;

    if (scan.declaredSamples != 0 && scan.decodedSamples < scan.declaredSamples)
        return cutShort();

    // More audio than declared means header and frames disagree, which is not a matter of missing
    // data.
    if (scan.declaredSamples != 0 && scan.decodedSamples > scan.declaredSamples)
        return damagedAudio;

    // Finishing compares the audio's MD5 with the header's, where the header holds one.
    if (! FLAC__stream_decoder_finish (decoder.get()) && scan.hasChecksum)
        return "The file is damaged: its audio does not match the checksum stored in it.";

    return {};
}

//==============================================================================
juce::String checkOggEnd (juce::InputStream& in)
{
    char magic[4] {};

    // Called for compressed files that are not FLAC, so one that is not Ogg passes here
    // unexamined.
    if (! in.setPosition (0) || in.read (magic, 4) != 4 || std::memcmp (magic, "OggS", 4) != 0)
        return {};

    // The largest page: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
    constexpr juce::int64 largestPage = 27 + 255 + 255 * 255;
    const auto fileBytes = in.getTotalLength();
    // If the file ends with a whole page, that page's start must lie within these last 65307
    // bytes, however long the file is.
    const auto tailStart = juce::jmax ((juce::int64) 0, fileBytes - largestPage);
    const auto tailBytes = (size_t) (fileBytes - tailStart);

    juce::HeapBlock<juce::uint8> tail (tailBytes);

    if (! in.setPosition (tailStart) || in.read (tail.get(), (int) tailBytes) != (int) tailBytes)
        return "The file could not be opened as audio.";

    // The last page whose checksum holds is where the stream ends; a cut one fails its checksum.
    for (auto at = (juce::int64) tailBytes - 27; at >= 0; --at)
    {
        const auto* page = tail.get() + at;

        // The letters can also occur inside audio data; the size and checksum tests below sort
        // those out.
        if (std::memcmp (page, "OggS", 4) != 0 || page[4] != 0)
            continue;

        const auto segments = (size_t) page[26];

        // The lacing table must lie inside the buffer before its values can be added up.
        if ((size_t) at + 27 + segments > tailBytes)
            continue;

        size_t bodyBytes = 0;

        for (size_t i = 0; i < segments; ++i)
            bodyBytes += page[27 + i];

        // Lacing values of 255, 255 and 10 make a body of 520 bytes and a page of 27 + 3 + 520 =
        // 550.
        const auto pageBytes = 27 + segments + bodyBytes;

        if ((size_t) at + pageBytes > tailBytes
            || oggChecksum (page, pageBytes) != ((juce::uint32) page[22] | ((juce::uint32) page[23] << 8) | ((juce::uint32) page[24] << 16) | ((juce::uint32) page[25] << 24)))
            continue;

        // Bit 0x04 marks the last page of a logical stream. Without it, the file was cut neatly
        // between two pages.
        if ((page[5] & 0x04) == 0)
            return "The file is cut short: its stream ends without its final page.";

        return {};
    }

    return "The file is cut short: its stream ends without its final page.";
}

namespace
{
    // Follows fread: the result counts whole items, not bytes, and a failed read gives zero.
    size_t readVorbis (void* destination, size_t size, size_t count, void* source)
    {
        const auto wanted = size * count;

        if (size == 0 || wanted == 0)
            return 0;

        const auto got = static_cast<juce::InputStream*> (source)->read (destination, (int) juce::jmin (wanted, (size_t) (1 << 20)));
        return got > 0 ? (size_t) got / size : 0;
    }

    int seekVorbis (void* source, ogg_int64_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (source);
        const auto base = whence == SEEK_CUR ? in.getPosition() : whence == SEEK_END ? in.getTotalLength() : 0;
        return in.setPosition (base + offset) ? 0 : -1;
    }

    long tellVorbis (void* source)
    {
        return (long) static_cast<juce::InputStream*> (source)->getPosition();
    }
}

juce::String checkVorbisStream (juce::InputStream& in, const OpenControl* control)
{
    OggVorbis_File vorbis;
    // With no close function, ov_clear leaves the stream open, and it remains the caller's.
    const ov_callbacks callbacks { readVorbis, seekVorbis, nullptr, tellVorbis };

    if (! in.setPosition (0) || ov_open_callbacks (&in, &vorbis, nullptr, 0, callbacks) != 0)
        return "The file could not be opened as audio.";

    juce::String failure;

    for (;;)
    {
        if (control != nullptr && control->stopAsked())
        {
            failure = stoppedReading;
            break;
        }

        float** channels = nullptr;
        int section = 0;
        const auto got = ov_read_float (&vorbis, &channels, 4096, &section);

        if (got == 0)
            break;

        // Negative results include gaps in the data that vorbisfile could decode past; here any of
        // them fails the file.
        if (got < 0)
        {
            failure = damagedAudio;
            break;
        }
    }

    // Both early exits break out of the loop instead of returning, so the decoder's memory is
    // released on every path after a successful open.
    ov_clear (&vorbis);
    return failure;
}

//==============================================================================
std::optional<Mp3EncoderGap> readMp3EncoderGap (const juce::File& file)
{
    juce::String failure;
    const auto source = RegularFileHandle::open (file, failure);
    // A file that cannot be opened gives the same empty result as one without a tag; the reason is
    // dropped.
    return source != nullptr ? readMp3EncoderGap (*source->createInputStream()) : std::nullopt;
}

juce::String checkFlacStream (const juce::File& file, bool inFull)
{
    juce::String failure;
    const auto source = RegularFileHandle::open (file, failure);
    // No control is passed, so this check cannot be stopped early.
    return source != nullptr ? checkFlacStream (*source->createInputStream(), inFull) : failure;
}

} // namespace quorvane
