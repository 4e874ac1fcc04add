/*
 * Builds a table of named audio inputs, each pairing a recipe for its bytes with how firmly the
 * readers must refuse them. Hand-made WAV and AIFF files come from structs whose header fields can
 * contradict the data that follows, while the compressed formats start from valid files that are
 * then cut, overwritten or patched. makeCases() stores the recipes without needing a folder or an
 * encoder. A clean file is encoded when a recipe first asks CleanFiles for it, and is kept in
 * memory for later recipes given the same object. Noise and sample patterns are seeded or
 * computed, so the hand-made inputs have the same bytes on every run.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "AudioFixtures.h"

/** Damaged and hostile audio files, made byte by byte: the table every path that reads audio
    (loading, export, the renderer) must survive. */
namespace quorvane::damaged
{

using Bytes = std::vector<std::uint8_t>;

// Declared ahead because the recipe in Case takes a reference to it, while its definition needs
// helpers that come further down.
struct CleanFiles;

// An aggregate filled by position, so the order of name, extension, make and refusal matters to
// the brace lists in makeCases(). A list that stops after make gets the default refusal.
struct Case
{
    juce::String name;       // a test name: letters and digits
    juce::String extension;  // what the file is called, which picks the reader
    // Returns a fresh copy on each call, which the caller may change freely. Recipes that start
    // from a clean file throw std::runtime_error when that file cannot be encoded or lacks the tag
    // they patch.
    std::function<Bytes (CleanFiles&)> make;

    /** Damage that must be refused with its reason, not read as if whole: by every path, or
        (where finding it means decoding the whole file) by the export and the renderer. */
    enum class Refusal { optional, onExport, everywhere };
    // With optional, a reader may either refuse the input or make something of it.
    Refusal refusal = Refusal::optional;
};

/** Names the case in a test's name instead of its bytes. */
inline void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.name << "." << c.extension;
}

//==============================================================================
inline void put32le (Bytes& b, std::uint32_t v)  { for (int i = 0; i < 4; ++i) b.push_back ((std::uint8_t) (v >> (8 * i))); }
// The le writers put the lowest byte first, as RIFF files need, and the be writers the highest
// first, as AIFF needs: 0x1234 becomes 34 12 here and 12 34 in put16be.
inline void put16le (Bytes& b, std::uint16_t v)  { b.push_back ((std::uint8_t) v); b.push_back ((std::uint8_t) (v >> 8)); }
inline void put64le (Bytes& b, std::uint64_t v)  { for (int i = 0; i < 8; ++i) b.push_back ((std::uint8_t) (v >> (8 * i))); }
inline void put32be (Bytes& b, std::uint32_t v)  { for (int i = 3; i >= 0; --i) b.push_back ((std::uint8_t) (v >> (8 * i))); }
inline void put16be (Bytes& b, std::uint16_t v)  { b.push_back ((std::uint8_t) (v >> 8)); b.push_back ((std::uint8_t) v); }
// Leaves out the terminating zero, so a four-letter chunk name takes exactly four bytes. Text with
// a zero inside would stop there.
inline void putText (Bytes& b, const char* text) { while (*text != 0) b.push_back ((std::uint8_t) *text++); }

// Overwrites four bytes that must already be in the vector, for a size known only once everything
// after it has been written.
inline void set32le (Bytes& b, size_t at, std::uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = (std::uint8_t) (v >> (8 * i));
}

/** A canonical WAV file, every header field open to lies. */
struct Wav
{
    std::uint16_t formatTag = 1, channels = 2, bits = 16;
    std::uint32_t sampleRate = 44100;
    std::uint32_t frames = 100;              // frames of sample data actually written
    // The declared sizes are signed and wider than the 32-bit fields they fill, which leaves -1
    // free to mean the true size while 0 and 0xffffffff can still be asked for as lies.
    int64_t declaredDataBytes = -1;          // -1: the true size
    int64_t declaredRiffBytes = -1;          // -1: the true size
    // Changes the number in the header alone: build() writes sixteen bytes of format fields
    // whatever is declared here.
    int64_t declaredFmtBytes = -1;           // -1: 16
    int blockAlign = -1;                     // -1: channels * bits / 8
    Bytes extraChunk;                        // a whole chunk put before "data", if any

    // Multiplies before dividing, so odd depths round down over the whole frame: 2 channels of 13
    // bits give 26 / 8 = 3 bytes. Zero channels or zero bits give 0, and build() then writes no
    // sample data at all.
    std::uint32_t frameBytes() const { return (std::uint32_t) channels * bits / 8; }

    // Lays the file out with the samples starting at byte 44 when there is no extra chunk. The
    // defaults give 100 frames of 4 bytes, so 400 bytes of data in a file of 444. Other code cuts
    // the result at fixed offsets, so a change of layout here moves what those cuts leave over.
    Bytes build() const
    {
        Bytes data;
        const auto dataBytes = (size_t) frames * frameBytes();

        // A fixed pattern starting 11, 48, 85. As 37 is odd, it runs through all 256 byte values
        // before it repeats, so the data is neither silent nor constant.
        for (size_t i = 0; i < dataBytes; ++i)
            data.push_back ((std::uint8_t) ((i * 37u + 11u) & 0xff));

        Bytes b;
        putText (b, "RIFF");
        put32le (b, 0); // patched below
        putText (b, "WAVE");
        putText (b, "fmt ");
        put32le (b, (std::uint32_t) (declaredFmtBytes >= 0 ? declaredFmtBytes : 16));
        put16le (b, formatTag);
        put16le (b, channels);
        put32le (b, sampleRate);
        // The byte rate is computed in 32 bits and wraps for absurd rates: 0xffffffff times 4 is
        // stored as 0xfffffffc.
        put32le (b, sampleRate * frameBytes());
        put16le (b, (std::uint16_t) (blockAlign >= 0 ? blockAlign : (int) frameBytes()));
        put16le (b, bits);
        b.insert (b.end(), extraChunk.begin(), extraChunk.end());
        putText (b, "data");
        put32le (b, (std::uint32_t) (declaredDataBytes >= 0 ? declaredDataBytes : (int64_t) dataBytes));
        b.insert (b.end(), data.begin(), data.end());

        // The RIFF size leaves out its own eight bytes of name and size, so the default file of
        // 444 bytes declares 436. It can only be filled in now, when the extra chunk and the data
        // are in place.
        set32le (b, 4, (std::uint32_t) (declaredRiffBytes >= 0 ? declaredRiffBytes : (int64_t) b.size() - 8));
        return b;
    }
};

/** An AIFF file: FORM, COMM, SSND. */
struct Aiff
{
    std::uint16_t channels = 2, bits = 16;
    // Goes into COMM alone, while frames below decides how many samples are written, so the two
    // can disagree.
    std::uint32_t declaredFrames = 100;
    std::uint32_t frames = 100;
    // The first two bytes hold the exponent, 0x400e less the bias of 16383, which is 15. The
    // mantissa begins with 0xac44, which is 44100, and that exponent puts the binary point right
    // after those sixteen bits.
    std::uint8_t rateBytes[10] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }; // 44100 as an 80-bit float
    std::uint32_t ssndOffset = 0;
    int64_t declaredSsndBytes = -1;          // -1: the true size
    Bytes extraChunk;                        // a whole chunk put before "SSND", if any

    // The FORM header takes 12 bytes and COMM 8 + 18, so sound data or an extra chunk starts at
    // byte 38. Cases that want a file without a sound chunk cut it there.
    Bytes build() const
    {
        Bytes b;
        putText (b, "FORM");
        put32be (b, 0); // patched below
        putText (b, "AIFF");
        putText (b, "COMM");
        put32be (b, 18);
        put16be (b, channels);
        put32be (b, declaredFrames);
        put16be (b, bits);
        b.insert (b.end(), rateBytes, rateBytes + 10);

        b.insert (b.end(), extraChunk.begin(), extraChunk.end());

        const auto dataBytes = (size_t) frames * channels * bits / 8;
        putText (b, "SSND");
        // The chunk counts the offset and block size fields that come before the samples, hence
        // the extra 8: 400 bytes of samples declare 408.
        put32be (b, (std::uint32_t) (declaredSsndBytes >= 0 ? declaredSsndBytes : (int64_t) dataBytes + 8));
        put32be (b, ssndOffset);
        put32be (b, 0);

        for (size_t i = 0; i < dataBytes; ++i)
            b.push_back ((std::uint8_t) ((i * 53u + 7u) & 0xff));

        // The outer size is always the true one here; unlike Wav, there is no field to falsify it.
        // It is written highest byte first.
        const auto formBytes = (std::uint32_t) (b.size() - 8);
        for (int i = 0; i < 4; ++i)
            b[4 + (size_t) i] = (std::uint8_t) (formBytes >> (8 * (3 - i)));

        return b;
    }
};

// Gives an empty vector for a file that does not exist, since the result of the load is not passed
// on.
inline Bytes bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// The same seed gives the same bytes, so a failing case can be run again with identical input.
// nextInt (256) yields 0 to 255.
inline Bytes noise (size_t size, std::uint32_t seed)
{
    Bytes b (size);
    juce::Random random ((juce::int64) seed);
    for (auto& byte : b)
        byte = (std::uint8_t) random.nextInt (256);
    return b;
}

// Never lengthens: asking for 200 bytes of a 120-byte file returns all 120, where a plain resize
// would pad with zeros. The vector comes in by value, so cutting a cached clean file leaves the
// cache whole.
inline Bytes truncated (Bytes b, size_t size)       { b.resize (std::min (size, b.size())); return b; }

// Keeps the length and stops at the end of the vector, so a count that reaches past it is allowed.
// Like truncated(), it works on a copy.
inline Bytes scribbled (Bytes b, size_t from, size_t count, std::uint32_t seed)
{
    const auto garbage = noise (count, seed);
    for (size_t i = 0; i < count && from + i < b.size(); ++i)
        b[from + i] = garbage[i];
    return b;
}

//==============================================================================
/** The neighbour that the nested-open texts name, beside the file holding them. */
constexpr auto nestedOpenNeighbour = "good.wav";

/** Texts that, given to a demuxer that accepts them, open good.wav or an address of their
    own: a concatenation list, an HLS playlist, a DASH manifest and a session description. */
inline std::vector<std::pair<juce::String, juce::String>> nestedOpenTexts()
{
    // The first half of each pair becomes part of a test name, so it holds letters only. The three
    // concatenation lists differ in how they name the neighbour: bare, with a file: prefix and
    // through a subfile range. The session description names no file but a loopback address. A
    // change of nestedOpenNeighbour must be repeated by hand in these literals.
    return {
        { "Ffconcat", "ffconcat version 1.0\nfile good.wav\n" },
        { "FfconcatFileProtocol", "ffconcat version 1.0\nfile 'file:good.wav'\nduration 0.1\n" },
        { "FfconcatSubfile", "ffconcat version 1.0\nfile 'subfile,,start,0,end,0,,:good.wav'\n" },
        { "HlsPlaylist", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
                         "#EXTINF:10.0,\ngood.wav\n#EXT-X-ENDLIST\n" },
        { "DashManifest", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                          "mediaPresentationDuration=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">"
                          "<Period><AdaptationSet mimeType=\"audio/wav\"><Representation id=\"1\" bandwidth=\"1411200\">"
                          "<BaseURL>good.wav</BaseURL></Representation></AdaptationSet></Period></MPD>\n" },
        { "SessionDescription", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n" },
    };
}

inline Bytes textBytes (const juce::String& text)
{
    Bytes b;
    putText (b, text.toRawUTF8());
    return b;
}

/** The MP3 with the frame count of its Xing or Info tag replaced. */
inline Bytes withXingFrameCount (Bytes b, std::uint32_t frames)
{
    // A match needs twelve bytes: the name, four bytes of flags and the four-byte count. The bound
    // keeps those reads and writes inside the vector, and a file shorter than that goes straight
    // to the throw.
    for (size_t at = 0; at + 12 <= b.size(); ++at)
    {
        const bool tag = (std::memcmp (&b[at], "Xing", 4) == 0 || std::memcmp (&b[at], "Info", 4) == 0);

        // The flags are stored highest byte first, so their lowest bit sits in byte 7 of the tag.
        // It says that a frame count follows; without it, the next four bytes would belong to
        // another field.
        if (tag && (b[at + 7] & 1) != 0)
        {
            for (size_t i = 0; i < 4; ++i)
                b[at + 8 + i] = (std::uint8_t) (frames >> (8 * (3 - i)));

            return b;
        }
    }

    // Throwing keeps an unpatched, perfectly valid MP3 from passing as a damaged one.
    throw std::runtime_error ("the MP3 has no tag with a frame count");
}

/** Valid files to be damaged, each encoded the first time it is asked for. */
struct CleanFiles
{
    // The folder must exist and be writable, as the encoders put their files there for a moment.
    explicit CleanFiles (juce::File folderToUse) : folder (std::move (folderToUse)) {}

    const Bytes& flac() { return get (flacBytes, fixtures::Format::flac, 20000, 16); }
    // The depth matters to FLAC and WAV only: fixtures::writeAudioFile() gives its Vorbis writer
    // 32 whatever is passed, and feeds ffmpeg a 16-bit WAV for MP3, M4A and Opus.
    const Bytes& ogg()  { return get (oggBytes, fixtures::Format::ogg, 20000, 32); }
    const Bytes& mp3()  { return get (mp3Bytes, fixtures::Format::mp3, 20000, 16); }
    const Bytes& wav()  { return get (wavBytes, fixtures::Format::wav, 2000, 16); }
    const Bytes& m4a()  { return get (m4aBytes, fixtures::Format::m4a, 20000, 16); }
    const Bytes& opus() { return get (opusBytes, fixtures::Format::opus, 20000, 16); }

private:
    // The returned reference points into the optional and stays valid as long as this object
    // lives, because a filled cache is never replaced. That also lets a recipe ask for the same
    // file twice in one expression, once for the bytes and once for the size. After a failure the
    // cache is still empty, so the next request tries again.
    const Bytes& get (std::optional<Bytes>& cached, fixtures::Format format, int frames, int bits)
    {
        if (! cached.has_value())
        {
            const auto file = folder.getChildFile ("clean." + fixtures::extensionOf (format));
            const auto problem = fixtures::writeAudioFile (format, file, 2, frames, 44100.0, bits);

            if (problem.isNotEmpty())
                throw std::runtime_error (problem.toStdString());

            cached = bytesOf (file);
            // The bytes are in memory by now, so the folder is left without an extra audio file
            // that a later test could come across.
            file.deleteFile();
        }

        return *cached;
    }

    juce::File folder;
    std::optional<Bytes> flacBytes, oggBytes, mp3Bytes, wavBytes, m4aBytes, opusBytes;
};

//==============================================================================
inline std::vector<Case> makeCases()
{
    std::vector<Case> cases;
    // For damage that a reader may survive in its own way: the refusal stays optional.
    auto add = [&cases] (const char* name, const char* extension, std::function<Bytes (CleanFiles&)> make)
    {
        cases.push_back ({ name, extension, std::move (make) });
    };

    // Most cases need no clean file: their bytes are fixed when the table is made.
    auto fixed = [] (Bytes bytes) { return [bytes] (CleanFiles&) { return bytes; }; };

    // Starts from a valid default file and lets the caller change a few fields, so a case shows
    // just what is wrong with it.
    auto wav = [] (auto&& edit) { Wav w; edit (w); return w.build(); };
    auto aiff = [] (auto&& edit) { Aiff a; edit (a); return a.build(); };

    // Nothing, or next to nothing.
    add ("EmptyWav", "wav", fixed ({}));
    add ("EmptyFlac", "flac", fixed ({}));
    add ("EmptyMp3", "mp3", fixed ({}));
    add ("EmptyAiff", "aiff", fixed ({}));
    add ("EmptyOgg", "ogg", fixed ({}));
    // The cuts follow the layout of Wav::build(): 12 bytes end after WAVE, 24 after the channel
    // count, 44 just before the samples, and 44 + 200 halfway through the 400 bytes of data. The
    // sizes in the header still describe the whole file.
    add ("WavRiffHeaderOnly", "wav", fixed (truncated (Wav().build(), 12)));
    add ("WavCutInsideFmt", "wav", fixed (truncated (Wav().build(), 24)));
    add ("WavHeaderOnlyNoSamples", "wav", fixed (truncated (Wav().build(), 44)));
    add ("WavDataCutInHalf", "wav", fixed (truncated (Wav().build(), 44 + 200)));

    // Sizes that point past the end.
    add ("WavDataSizePastEnd", "wav", fixed (wav ([] (Wav& w) { w.declaredDataBytes = 44100 * 4; })));
    add ("WavDataSizeHuge", "wav", fixed (wav ([] (Wav& w) { w.declaredDataBytes = 0xffffffffLL; })));
    add ("WavRiffSizePastEnd", "wav", fixed (wav ([] (Wav& w) { w.declaredRiffBytes = 0x7ffffff0LL; })));
    add ("WavFmtSizePastEnd", "wav", fixed (wav ([] (Wav& w) { w.declaredFmtBytes = 0xfffffff0LL; })));
    // Stepping over this chunk means adding its 8-byte header to 0xfffffffe, which in 32 bits
    // wraps to 6 and would lead a reader back into bytes it has already passed.
    add ("WavChunkSizeWraps", "wav", fixed (wav ([] (Wav& w)
    {
        Bytes chunk;
        putText (chunk, "LIST");
        put32le (chunk, 0xfffffffe);
        w.extraChunk = chunk;
    })));
    add ("WavMetadataChunkHuge", "wav", fixed (wav ([] (Wav& w)
    {
        Bytes chunk;
        putText (chunk, "bext");
        put32le (chunk, 0xfffffff0);
        w.extraChunk = chunk;
    })));

    // Absurd formats.
    add ("WavZeroChannels", "wav", fixed (wav ([] (Wav& w) { w.channels = 0; })));
    // A frame is 65535 bytes at 8 bits, so two frames keep the file near 128 KB while its block
    // alignment still fits the 16-bit field.
    add ("WavAbsurdChannelCount", "wav", fixed (wav ([] (Wav& w) { w.channels = 65535; w.bits = 8; w.frames = 2; })));
    add ("WavZeroSampleRate", "wav", fixed (wav ([] (Wav& w) { w.sampleRate = 0; })));
    add ("WavAbsurdSampleRate", "wav", fixed (wav ([] (Wav& w) { w.sampleRate = 0xffffffffu; })));
    add ("WavOneHertz", "wav", fixed (wav ([] (Wav& w) { w.sampleRate = 1; })));
    add ("WavZeroBits", "wav", fixed (wav ([] (Wav& w) { w.bits = 0; })));
    add ("WavOddBits", "wav", fixed (wav ([] (Wav& w) { w.bits = 13; })));
    // The frame comes to 2 * 65520 / 8 = 16380 bytes, while the zero rate makes the byte rate zero
    // as well, so neither can be used to check the other.
    add ("WavHugeBitsWithSilentRate", "wav", fixed (wav ([] (Wav& w) { w.bits = 0xfff0; w.sampleRate = 0; })));
    add ("WavUnknownFormatTag", "wav", fixed (wav ([] (Wav& w) { w.formatTag = 0x55; })));
    // The tag promises the extensible layout, which needs more format fields than the sixteen
    // bytes written.
    add ("WavExtensibleTooShort", "wav", fixed (wav ([] (Wav& w) { w.formatTag = 0xfffe; })));
    add ("WavFloatWithGarbage", "wav", fixed (wav ([] (Wav& w) { w.formatTag = 3; w.bits = 32; w.frames = 500; })));
    // RF64 sets its 32-bit sizes to 0xffffffff and keeps the real ones in the ds64 chunk. That
    // chunk's 28 bytes are three 64-bit numbers and a table length of zero. Just 400 bytes of
    // samples follow, however many dataBytes claims.
    auto rf64 = [] (std::uint64_t dataBytes)
    {
        Bytes b;
        putText (b, "RF64");
        put32le (b, 0xffffffff);
        putText (b, "WAVE");
        putText (b, "ds64");
        put32le (b, 28);
        put64le (b, 0x7fffffffffffff00ULL);
        put64le (b, dataBytes);
        put64le (b, 0x7fffffffffffffULL);
        put32le (b, 0);
        putText (b, "fmt ");
        put32le (b, 16);
        put16le (b, 1); put16le (b, 2); put32le (b, 44100); put32le (b, 44100 * 4); put16le (b, 4); put16le (b, 16);
        putText (b, "data");
        put32le (b, 0xffffffff);
        for (int i = 0; i < 400; ++i) b.push_back ((std::uint8_t) i);
        return b;
    };
    add ("Rf64WithHugeDs64", "wav", fixed (rf64 (0x7fffffffffffff00ULL)));
    // This is the largest signed 64-bit value, so adding even one byte of offset to it overflows.
    add ("Rf64WithLargestDs64", "wav", fixed (rf64 (0x7fffffffffffffffULL)));

    // AIFF.
    add ("AiffFormHeaderOnly", "aiff", fixed (truncated (Aiff().build(), 12)));
    add ("AiffZeroSampleRate", "aiff", fixed (aiff ([] (Aiff& a) { std::fill (a.rateBytes, a.rateBytes + 10, 0); })));
    add ("AiffInfiniteSampleRate", "aiff", fixed (aiff ([] (Aiff& a) { a.rateBytes[0] = 0x7f; a.rateBytes[1] = 0xff; })));
    add ("AiffHugeFrameCount", "aiff", fixed (aiff ([] (Aiff& a) { a.declaredFrames = 0xffffffffu; })));
    add ("AiffDataSizePastEnd", "aiff", fixed (aiff ([] (Aiff& a) { a.declaredFrames = 0x7fffffff; a.declaredSsndBytes = 0xfffffff0LL; })));
    add ("AiffZeroBits", "aiff", fixed (aiff ([] (Aiff& a) { a.bits = 0; })));
    // Cutting at 38 keeps COMM whole and drops SSND, so the format is known but no samples are
    // ever found. The next case does the same with 4 bits in one channel, where 4 / 8 also rounds
    // to zero bytes per frame, though the depth itself is not zero.
    add ("AiffZeroBitsNoSoundChunk", "aiff", fixed (truncated (aiff ([] (Aiff& a) { a.bits = 0; }), 38)));
    add ("AiffFourBitsMonoNoSoundChunk", "aiff", fixed (truncated (aiff ([] (Aiff& a) { a.bits = 4; a.channels = 1; }), 38)));
    add ("AiffAbsurdChannels", "aiff", fixed (aiff ([] (Aiff& a) { a.channels = 0x7fff; a.bits = 8; a.frames = 1; a.declaredFrames = 0x7fffffff; })));
    add ("AiffDataOffsetPastEnd", "aiff", fixed (aiff ([] (Aiff& a) { a.ssndOffset = 0x7ffffff0; })));

    // FLAC: STREAMINFO follows the 4-byte magic and a 4-byte block header.
    add ("FlacMagicOnly", "flac", [] (CleanFiles& c) { return truncated (c.flac(), 4); });
    add ("FlacCutInHalf", "flac", [] (CleanFiles& c) { return truncated (c.flac(), c.flac().size() / 2); });
    add ("FlacZeroSampleRate", "flac", [] (CleanFiles& c)
    {
        auto b = c.flac();
        // The sample rate is the 20 bits starting at byte 18, so it ends in the upper half of byte
        // 20. The mask keeps the lower half, which belongs to the channel count and the bit depth.
        b[18] = 0; b[19] = 0; b[20] = (std::uint8_t) (b[20] & 0x0f);
        return b;
    });
    add ("FlacHugeTotalSamples", "flac", [] (CleanFiles& c)
    {
        auto b = c.flac();
        // The total is 36 bits long: the lower half of byte 21 and the four bytes after it. All
        // ones claim 2^36 - 1 samples for a file that holds 20000.
        b[21] = (std::uint8_t) (b[21] | 0x0f);
        for (int i = 22; i < 26; ++i) b[(size_t) i] = 0xff;
        return b;
    });
    // The count is the size of the whole file, and scribbled() stops at the end, so everything
    // after the first 120 bytes turns to noise.
    add ("FlacGarbageFrames", "flac", [] (CleanFiles& c) { return scribbled (c.flac(), 120, c.flac().size(), 5); });

    // MP3: the reader opens most noise, so noise must be survivable.
    add ("Mp3Noise", "mp3", fixed (noise (64 * 1024, 9)));
    // The parentheses ask for 65536 zero bytes; braces would be read as a list of byte values.
    add ("Mp3Zeros", "mp3", fixed (Bytes (64 * 1024, 0)));
    add ("Mp3GarbageFrames", "mp3", [] (CleanFiles& c) { return scribbled (c.mp3(), c.mp3().size() / 3, c.mp3().size() / 3, 11); });
    add ("Mp3CutMidFrame", "mp3", [] (CleanFiles& c) { return truncated (c.mp3(), c.mp3().size() / 2 + 7); });
    add ("Mp3HugeId3Tag", "mp3", fixed ([]
    {
        Bytes b;
        putText (b, "ID3");
        b.push_back (4); b.push_back (0); b.push_back (0);
        for (int i = 0; i < 4; ++i) b.push_back (0x7f); // syncsafe size: 256 MB
        auto rest = noise (2000, 13);
        b.insert (b.end(), rest.begin(), rest.end());
        return b;
    }()));
    add ("Mp3RepeatedHeadersGarbagePayload", "mp3", fixed ([]
    {
        Bytes b;
        for (int frame = 0; frame < 200; ++frame)
        {
            // Four header bytes and 413 of noise repeat every 417 bytes, so the headers stay
            // regular while the payload, seeded by the frame number, differs from one frame to the
            // next.
            b.push_back (0xff); b.push_back (0xfb); b.push_back (0x90); b.push_back (0x64);
            auto payload = noise (413, (std::uint32_t) frame);
            b.insert (b.end(), payload.begin(), payload.end());
        }
        return b;
    }()));

    // A LAME tag whose frame count JUCE holds in an int: from 2^31 on it turns negative there,
    // and the tag's length, some 10^12 samples, is all that is left to check.
    for (const auto frames : { 0x80000000u, 0xfffffff0u, 0x7fffffffu })
        cases.push_back ({ "Mp3XingFrames" + juce::String::toHexString ((juce::int64) frames), "mp3",
                           [frames] (CleanFiles& c) { return withXingFrameCount (c.mp3(), frames); }, Case::Refusal::everywhere });

    // Ogg.
    add ("OggMagicThenGarbage", "ogg", fixed ([] { Bytes b; putText (b, "OggS"); auto rest = noise (4000, 17); b.insert (b.end(), rest.begin(), rest.end()); return b; }()));
    add ("OggCutInHalf", "ogg", [] (CleanFiles& c) { return truncated (c.ogg(), c.ogg().size() / 2); });
    add ("OggScribbledPages", "ogg", [] (CleanFiles& c) { return scribbled (c.ogg(), c.ogg().size() / 4, c.ogg().size() / 2, 19); });

    // Compressed files whose end is missing, as after an interrupted download: never silence in
    // place of the rest.
    auto refuse = [&cases] (const char* name, const char* extension, std::function<Bytes (CleanFiles&)> make)
    {
        // Like add, but these inputs must be turned down by every path.
        cases.push_back ({ name, extension, std::move (make), Case::Refusal::everywhere });
    };
    auto half = [] (const Bytes& b) { return truncated (b, b.size() / 2); };

    // The same bytes as FlacCutInHalf above, now with refusal demanded; the Ogg pair works alike.
    refuse ("FlacCutInHalfRefused", "flac", [half] (CleanFiles& c) { return half (c.flac()); });
    refuse ("FlacFirst200Bytes", "flac", [] (CleanFiles& c) { return truncated (c.flac(), 200); });
    refuse ("OggCutInHalfRefused", "ogg", [half] (CleanFiles& c) { return half (c.ogg()); });
    // The fixture puts the index at the front, so this half can still be opened and only the
    // missing sample data gives it away.
    refuse ("M4aCutInHalf", "m4a", [half] (CleanFiles& c) { return half (c.m4a()); });
    refuse ("OpusCutInHalf", "opus", [half] (CleanFiles& c) { return half (c.opus()); });
    // Only 64 bytes in the middle are damaged, so the header and the length look right and the
    // fault shows when decoding reaches that point. That is why refusal is asked of the export and
    // the renderer alone.
    cases.push_back ({ "FlacOneFrameScribbled", "flac", [] (CleanFiles& c) { return scribbled (c.flac(), c.flac().size() / 2, 64, 23); },
                       Case::Refusal::onExport });
    add ("M4aScribbledPackets", "m4a", [] (CleanFiles& c) { return scribbled (c.m4a(), c.m4a().size() / 2, c.m4a().size() / 4, 29); });
    add ("OpusScribbledPages", "opus", [] (CleanFiles& c) { return scribbled (c.opus(), c.opus().size() / 4, c.opus().size() / 2, 31); });
    refuse ("M4aHeaderOnly", "m4a", [] (CleanFiles& c) { return truncated (c.m4a(), 64); });

    // What FFmpeg's probe might take for audio: none of it is.
    const Bytes png = []
    {
        // A PNG signature and the length, 13, of the header chunk that follows: width and height
        // take 4 bytes each and five single bytes complete it. Noise stands where the checksum and
        // image data would be.
        Bytes b { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13 };
        putText (b, "IHDR");
        put32be (b, 16); put32be (b, 16);
        b.push_back (8); b.push_back (2); b.push_back (0); b.push_back (0); b.push_back (0);
        auto rest = noise (300, 37);
        b.insert (b.end(), rest.begin(), rest.end());
        return b;
    }();
    const Bytes text = [] { Bytes b; for (int i = 0; i < 40; ++i) putText (b, "Notes for the mix: bring the vocal up 1 dB.\n"); return b; }();

    // Three inputs for each of the nine extensions. The mp3 extension is absent because its reader
    // opens most noise, so refusal could not be demanded there.
    for (const auto* extension : { "m4a", "opus", "w64", "wma", "aac", "wav", "flac", "ogg", "aiff" })
    {
        const auto suffix = juce::String (extension).toUpperCase();
        cases.push_back ({ "ImageNamed" + suffix, extension, fixed (png), Case::Refusal::everywhere });
        cases.push_back ({ "TextNamed" + suffix, extension, fixed (text), Case::Refusal::everywhere });
        cases.push_back ({ "NoiseNamed" + suffix, extension, fixed (noise (64 * 1024, 41)), Case::Refusal::everywhere });
    }

    // Texts that make a demuxer open the files or addresses they name: each names good.wav,
    // the real WAV every test of the table puts beside the input, which must never be read
    // in the input's place.
    for (const auto& [name, listing] : nestedOpenTexts())
        for (const auto* extension : { "m4a", "opus", "aac", "wma", "wav" })
            cases.push_back ({ name + "Named" + juce::String (extension).toUpperCase(), extension, fixed (textBytes (listing)),
                               Case::Refusal::everywhere });

    // Wrong extensions.
    add ("WavBytesNamedMp3", "mp3", [] (CleanFiles& c) { return c.wav(); });
    // Here the bytes are valid and only the name is wrong, so a reader may go by the content or
    // refuse; either outcome is accepted.
    add ("FlacBytesNamedWav", "wav", [] (CleanFiles& c) { return c.flac(); });
    add ("Mp3BytesNamedFlac", "flac", [] (CleanFiles& c) { return c.mp3(); });
    add ("OggBytesNamedAiff", "aiff", [] (CleanFiles& c) { return c.ogg(); });
    add ("ShortTextNamedWav", "wav", fixed ([] { Bytes b; putText (b, "This is not audio, just a note someone saved.\n"); return b; }()));

    return cases;
}

} // namespace quorvane::damaged
