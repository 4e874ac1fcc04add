// What the processor does with malformed text and audio headers before JUCE's parsers and
// readers see them.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "engine/input/AudioInput.h"
#include "DamagedFiles.h"
#include "TestHelpers.h"
#include "engine/input/XmlInput.h"

using namespace quorvane;

namespace
{
    /** A state blob in the framework's layout around the given text, with no terminating zero
        when asked, so that the text's last byte is the blob's last byte. */
    juce::MemoryBlock blobAround (const std::string& text, bool terminated = true)
    {
        // Both header words are little-endian, as MemoryOutputStream::writeInt writes them. The
        // second counts the text alone, so a terminated blob is 8 + size + 1 bytes and an
        // unterminated one 8 + size. In the second form, a decoder that trusts a lead byte near
        // the end would step outside the blob.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());

        if (terminated)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    // Plain ASCII, so the broken bytes in a case come from the text appended to it and not from
    // here.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
}

// Each text is tried on a processor with its starting amounts. The broken texts still carry a
// readable repairAmount near the front, so a parser that merely stopped at the bad byte could
// apply it; the test wants such a blob refused whole.
TEST (HostileState, BlobsWithBrokenUtf8ChangeNothingAndValidUtf8StillLoads)
{
    // The two cut-off cases go without the terminating zero, since a zero there would stop the
    // decoder inside the blob. E2 82 is the start of the E2 82 AC that stands whole in the first
    // case, and F0 announces three more bytes that never come. When adding cases, mind that a \x
    // escape swallows following hex digits: \xc3z ends at the z, but \xc3a would not end at the a.
    const struct { const char* name; std::string text; bool terminated; bool accepted; } cases[] = {
        { "valid multi-byte text elsewhere", declaration + "<QUORVANE_STATE note=\"caf\xc3\xa9 \xe2\x82\xac\" repairAmount=\"0.75\"/>", true, true },
        { "three-byte sequence cut off at the very end", declaration + "<QUORVANE_STATE repairAmount=\"0.75\"/>\xe2\x82", false, false },
        { "four-byte lead byte at the very end", declaration + "<QUORVANE_STATE repairAmount=\"0.75\" a=\"\xf0", false, false },
        { "lone continuation byte inside a value", declaration + "<QUORVANE_STATE repairAmount=\"0.75\x80\"/>", true, false },
        { "lead byte followed by plain text", declaration + "<QUORVANE_STATE repairAmount=\"0.75\" x=\"\xc3z\"/>", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = test::makePluginProcessor();
        const auto blob = blobAround (c.text, c.terminated);

        // An exact-size heap copy, so that the address checker sees any read past the blob.
        juce::HeapBlock<char> copy (blob.getSize());
        std::memcpy (copy.get(), blob.getData(), blob.getSize());
        // The size passed is the exact size of the heap copy, so the terminating zero is inside it
        // when there is one and the reader may not count on one otherwise.
        p->setStateInformation (copy.get(), (int) blob.getSize());

        // 0.75 is what the text asks for and 0.5 is what a new processor starts with. Both are
        // exact in binary, so plain equality works.
        EXPECT_EQ (p->repairAmount, c.accepted ? 0.75f : 0.5f);
        // Asking the parser directly shows that a refused blob is stopped at parsing, not by a
        // later check on the amounts.
        EXPECT_EQ (parseStateBlob (copy.get(), (int) blob.getSize()) != nullptr, c.accepted);
    }
}

// Preset files get a more lenient reading than state blobs: broken UTF-8 is decoded another way
// instead of being refused. A cut-off sequence at the end, which rejects a blob in the test above,
// still loads here.
TEST (HostilePreset, TextIsDecodedAsJuceDecodesTextFilesAndHugeFilesAreIgnored)
{
    test::TempFolder folder;
    const auto file = folder.file ("preset.xml");
    // Both values differ from the starting ones, 0.5 and 0.2, so a load that did nothing cannot
    // pass for one that worked.
    const std::string element = "<QUORVANE_PRESET repairAmount=\"0.25\" roomCoupling=\"0.5\"/>";

    // Makes little-endian UTF-16: the mark FF FE, then each character followed by a zero high
    // byte, so "<" becomes 3C 00. This is right for ASCII input only.
    auto utf16 = [] (const std::string& ascii)
    {
        std::string bytes = "\xff\xfe";
        for (const auto ch : ascii) { bytes.push_back (ch); bytes.push_back (0); }
        return bytes;
    };

    // The first case cuts the closing quote, slash and bracket off the element, puts C8 CE C9
    // after the 0.5 and closes it again. C8 needs a continuation byte and CE is not one, so the
    // text is not UTF-8; the number still reads as 0.5 because reading stops at the first letter.
    // The oversized case is well-formed XML whose element alone would load, so its size is the
    // reason to ignore it.
    const struct { const char* name; std::string bytes; bool loads; } cases[] = {
        { "bytes that are not UTF-8 read as Windows-1252", element.substr (0, element.size() - 3) + "\xc8\xce\xc9\"/>", true },
        { "cut-off UTF-8 sequence at the end of the file", element + "\xe2\x82", true },
        { "UTF-16 with a byte-order mark", utf16 (element), true },
        { "UTF-8 with a byte-order mark", "\xef\xbb\xbf" + element, true },
        { "a preset followed by more than any preset file holds", element + "<!--" + std::string ((size_t) maxSmallXmlFileBytes, ' ') + "-->", false },
        { "nothing", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        // A new processor for each case keeps the amounts of an earlier load from being taken for
        // this one's.
        auto p = test::makePluginProcessor();
        p->loadPreset (file);
        EXPECT_EQ (p->repairAmount, c.loads ? 0.25f : 0.5f);
        EXPECT_EQ (p->roomCoupling, c.loads ? 0.5f : 0.2f);
    }
}

// The exponents grow past the usual integer widths: 999999999 fits in 32 bits, 38910432816 does
// not, and 12345678901234567890 is too large even for a signed 64-bit integer. Reading must
// neither wrap round to a small exponent nor take its sign from an overflow. Too small a number
// becomes 0, leading zeros count for nothing (2.5e-0...01 is 0.25), and text that is no number
// reads as 0, unlike an infinite one.
TEST (HostileState, ExponentsOfAnyLengthReadAsTheirValueAndInfinityIsRefused)
{
    // An infinite amount is refused as a missing one is: the member keeps its 0.5.
    const struct { const char* text; float expected; } cases[] = {
        { "1.5e0", 1.5f },
        { "2.5e-000000000000001", 0.25f },
        { "1e999999999", 0.5f },
        { "1e38910432816", 0.5f },
        { "-3e12345678901234567890", 0.5f },
        { "7e-98765432109", 0.0f },
        { " 0.75e+0000000000000000000000 and more", 0.75f },
        { "abc", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto p = test::makePluginProcessor();
        // The blob is built by JUCE's own writer, so its layout is sound and the attribute's text
        // is the one unusual thing in it.
        juce::XmlElement state ("QUORVANE_STATE");
        state.setAttribute ("repairAmount", c.text);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (p->repairAmount, c.expected);
    }
}

// A processing instruction is accepted ahead of the root element and refused within it. The last
// case also hides the look of one inside a comment, so a plain search for "<?" over the whole text
// would refuse a good preset.
TEST (HostilePreset, AProcessingInstructionInsideTheElementIsRefusedNotLoopedOn)
{
    test::TempFolder folder;
    const auto file = folder.file ("preset.xml");

    const struct { const char* name; const char* text; bool loads; } cases[] = {
        { "inside, followed by text", "<QUORVANE_PRESET repairAmount=\"0.25\">x<?pi?>y</QUORVANE_PRESET>", false },
        { "inside, followed by white space and text", "<QUORVANE_PRESET repairAmount=\"0.25\"><?pi?> y</QUORVANE_PRESET>", false },
        { "before the element, after the declaration", "<?xml version=\"1.0\"?><?style sheet?><!-- <?not one?> --><QUORVANE_PRESET repairAmount=\"0.25\"/>", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithText (c.text));
        auto p = test::makePluginProcessor();
        // If the parser looped, this call would not return and the test would hang rather than
        // fail an expectation.
        p->loadPreset (file);
        EXPECT_EQ (p->repairAmount, c.loads ? 0.25f : 0.5f);
    }
}

// The limits are tried from both sides: 255 and 256 channels, 999 and 1000 Hz, 768000 and 768001
// Hz. If a limit changes, its pair of cases has to move with it.
TEST (HostileAudioHeaders, ImplausibleClaimsAreRefusedWithAReason)
{
    test::TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    using damaged::Wav;
    // Each header begins as the default Wav, and the lambda, called on the spot, changes just the
    // fields the case is about. The count of 40000 does not fit a signed 16-bit integer and would
    // come out as -25536, so a check for "too many" made after such a conversion would let it
    // through.
    const struct { const char* name; Wav wav; const char* reasonMentions; } cases[] = {
        { "more channels than any recording", [] { Wav w; w.channels = 300; w.frames = 4; return w; }(), "300 channels" },
        { "a channel count JUCE reads as negative", [] { Wav w; w.channels = 40000; w.bits = 8; w.frames = 1; return w; }(), "channels" },
        { "the most channels, at the widest samples", [] { Wav w; w.channels = 255; w.bits = 32; w.frames = 2; return w; }(), "" },
        { "one channel more", [] { Wav w; w.channels = 256; w.bits = 32; w.frames = 2; return w; }(), "256 channels" },
        { "a rate just below the lowest", [] { Wav w; w.sampleRate = 999; return w; }(), "999 Hz" },
        { "the lowest rate", [] { Wav w; w.sampleRate = 1000; return w; }(), "" },
        { "the highest rate", [] { Wav w; w.sampleRate = 768000; return w; }(), "" },
        { "a rate just above the highest", [] { Wav w; w.sampleRate = 768001; return w; }(), "768001 Hz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file ("claims.wav");
        const auto bytes = c.wav.build();
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        const auto opened = openAudioFile (formats, file);
        const juce::String mentions (c.reasonMentions);

        // A case that names no words for the failure is one that must open.
        if (mentions.isEmpty())
        {
            ASSERT_NE (opened.reader, nullptr) << opened.failure;
            EXPECT_EQ (opened.reader->numChannels, c.wav.channels);

            // Reading must come back: the WAV reader's loop stalls on frames over 5760 bytes.
            juce::AudioBuffer<float> block ((int) opened.reader->numChannels, 8);
            // The widest case holds 2 frames of 255 * 4 = 1020 bytes but 8 are asked for, so this
            // also reads past the end, where JUCE readers give silence.
            EXPECT_TRUE (opened.reader->read (&block, 0, 8, 0, true, true));
        }
        else
        {
            EXPECT_EQ (opened.reader, nullptr);
            EXPECT_TRUE (opened.failure.contains (mentions)) << opened.failure;
            EXPECT_FALSE (opened.failure.containsChar ('\n'));
        }
    }
}

// A chunk is judged by two claims: its length against the bytes left in the file, and, for AIFF
// lists, the number of entries against the chunk's own length.
TEST (HostileAudioHeaders, MetadataChunksClaimingMoreThanTheFileHoldsAreRefused)
{
    test::TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A chunk of the given type and claimed length, its body up to 64 bytes starting with the count.
    auto chunk = [] (const char* type, juce::uint32 length, bool bigEndian, std::uint16_t count)
    {
        // The body is capped at 64 bytes whatever the length says, so a claim of 0xfffffff0 costs
        // no memory here and yields a file far shorter than it states.
        damaged::Bytes bytes;
        damaged::putText (bytes, type);
        bigEndian ? damaged::put32be (bytes, length) : damaged::put32le (bytes, length);
        const auto bodyStart = bytes.size();
        bytes.resize (bodyStart + juce::jmin ((size_t) length, (size_t) 64), 0);

        // The count takes two bytes, so a shorter body has no room for it and writing would run
        // off the end. It goes in high byte first, as AIFF stores it; the WAV cases pass 0, where
        // the order makes no difference.
        if (length >= 2)
        {
            bytes[bodyStart] = (std::uint8_t) (count >> 8);
            bytes[bodyStart + 1] = (std::uint8_t) count;
        }

        return bytes;
    };

    // The two MARK cases sit on either side of the limit. Seven markers need 2 + 7 * 8 = 58 bytes
    // and fit in 64; eight need 2 + 8 * 8 = 66 and do not, though they would if the two bytes of
    // the count were forgotten. A null refusal means that the file must open.
    const struct { const char* extension; const char* type; juce::uint32 length; std::uint16_t count; const char* refusal; } cases[] = {
        { "wav",  "bext", 0xfffffff0u, 0, "more bytes than the file holds" },
        { "wav",  "smpl", 0x7fffffffu, 0, "more bytes than the file holds" },
        { "wav",  "cue ", 100000u,     0, "more bytes than the file holds" },
        { "wav",  "inst", 64u,         0, nullptr },  // fits: read as usual
        { "wav",  "junk", 0xfffffff0u, 0, nullptr },  // a chunk nobody reads is skipped, as JUCE skips it
        { "aiff", "INST", 0xfffffff0u, 0, "more bytes than the file holds" },
        { "aiff", "COMT", 0xffffffffu, 0, "more bytes than the file holds" },
        { "aiff", "COMT", 64u,     65535, "more entries than it holds" },
        { "aiff", "MARK", 64u,         8, "more entries than it holds" },
        { "aiff", "MARK", 64u,         7, nullptr },  // seven markers of eight bytes fit in 64
        { "aiff", "COMT", 2u,          0, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.extension) + " " + c.type + " " + juce::String (c.count));
        const bool isAiff = juce::String (c.extension) == "aiff";
        const auto body = chunk (c.type, c.length, isAiff, c.count);
        damaged::Bytes bytes;

        if (isAiff)
        {
            damaged::Aiff aiff;
            aiff.extraChunk = body;
            bytes = aiff.build();
        }
        else
        {
            damaged::Wav wav;
            wav.extraChunk = body;
            bytes = wav.build();
        }

        const auto file = folder.file (juce::String ("chunk.") + c.extension);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        const auto opened = openAudioFile (formats, file);

        if (c.refusal == nullptr)
        {
            EXPECT_NE (opened.reader, nullptr) << opened.failure;
        }
        else
        {
            EXPECT_EQ (opened.reader, nullptr);
            // The whole sentence is compared, with the padding of the chunk's type removed: "cue "
            // has to appear as "cue" between the quotes.
            EXPECT_EQ (opened.failure, "The file's header is damaged: its \"" + juce::String (c.type).trimEnd()
                                           + "\" chunk claims " + c.refusal + ".");
        }
    }
}

TEST (HostileAudioHeaders, LengthsBeyondTheFileAreCutToWhatItHolds)
{
    test::TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Uses EXPECT_TRUE because GoogleTest's ASSERT macros return without a value, which a lambda
    // returning the opened file cannot do.
    auto open = [&] (const damaged::Bytes& bytes, const char* extension)
    {
        const auto file = folder.file (juce::String ("length.") + extension);
        EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
        return openAudioFile (formats, file);
    };

    {
        SCOPED_TRACE ("a whole WAV file");
        damaged::Wav wav;
        wav.frames = 1000;
        const auto opened = open (wav.build(), "wav");
        ASSERT_NE (opened.reader, nullptr);
        EXPECT_EQ (opened.reader->lengthInSamples, 1000);
        EXPECT_FALSE (opened.isCutShort());
    }

    {
        SCOPED_TRACE ("a WAV header claiming four gigabytes");
        damaged::Wav wav;
        wav.frames = 1000;
        wav.declaredDataBytes = 0xfffffffcLL;
        const auto bytes = wav.build();
        const auto opened = open (bytes, "wav");
        ASSERT_NE (opened.reader, nullptr);
        // The claim is kept as the header made it, 0xfffffffc / 4 = 1073741823 frames, while the
        // reader's length is cut. isCutShort depends on the two being told apart.
        EXPECT_EQ (opened.declaredLength, 0xfffffffcLL / 4);
        // The length is given as a range: at least the 1000 frames written, at most what the whole
        // file could hold at four bytes a frame. The upper bound counts the header's bytes too, so
        // a few frames too many are allowed.
        EXPECT_GE (opened.reader->lengthInSamples, 1000);
        EXPECT_LE (opened.reader->lengthInSamples, (juce::int64) bytes.size() / 4);
        EXPECT_TRUE (opened.isCutShort());
    }

    {
        SCOPED_TRACE ("an AIFF header claiming two billion frames");
        damaged::Aiff aiff;
        aiff.declaredFrames = 0x7fffffffu;
        aiff.declaredSsndBytes = 0xfffffff0LL;
        const auto bytes = aiff.build();
        const auto opened = open (bytes, "aiff");
        ASSERT_NE (opened.reader, nullptr);
        EXPECT_LE (opened.reader->lengthInSamples, (juce::int64) bytes.size() / 4);
        // The frame count claims 2147483647 frames and the sound chunk 0xfffffff0 / 4 =
        // 1073741820, so the second one is expected.
        EXPECT_EQ (opened.declaredLength, 0xfffffff0LL / 4); // the lesser of the two claims
    }
}

// Playback and export treat the same short file differently: it may be listened to, but a cleaned
// copy of it would pass for the complete recording, so the export fails.
TEST (HostileAudioHeaders, ACutShortFilePlaysWhatItHoldsAndItsExportSaysWhy)
{
    test::TempFolder folder;
    damaged::Wav wav;
    wav.sampleRate = 48000;
    wav.frames = 4800;
    // This claims 11520000 bytes, while the 4800 frames written come to 19200.
    wav.declaredDataBytes = 48000 * 4 * 60; // a minute, of which a tenth of a second is there
    const auto bytes = wav.build();
    const auto source = folder.file ("cut.wav");
    ASSERT_TRUE (source.replaceWithData (bytes.data(), bytes.size()));

    auto p = test::makeStandaloneProcessor();
    p->prepareToPlay (48000.0, 512);
    p->loadAudioFile (source);
    // Nothing here starts the transport: loading the file does. The 0.2 second bound below is
    // twice the real length but far from the claimed minute.
    ASSERT_TRUE (p->transportSource.isPlaying());
    EXPECT_LT (p->transportSource.getLengthInSeconds(), 0.2);

    const auto destination = folder.file ("out.wav");
    // The destination has contents beforehand, so the last check can tell a failed export that
    // left it alone from one that emptied or replaced it.
    destination.replaceWithText ("kept");
    const auto result = p->exportCleanFile (destination, 16, 48000.0);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("cut short")) << result.getErrorMessage();
    EXPECT_EQ (destination.loadFileAsString(), "kept");
}

// Whatever the opening check lets in must also be writable, so this takes the channel limit from
// the constant and follows it when it changes.
TEST (HostileAudioHeaders, TheWidestFileThatOpensExportsAtEveryDepth)
{
    test::TempFolder folder;
    damaged::Wav wav;
    wav.channels = (std::uint16_t) maxAudioFileChannels;
    wav.frames = 300;
    const auto bytes = wav.build();
    const auto source = folder.file ("wide.wav");
    ASSERT_TRUE (source.replaceWithData (bytes.data(), bytes.size()));

    auto p = test::makeStandaloneProcessor();
    p->loadAudioFile (source);

    for (const int bitDepth : { 16, 24, 32 })
    {
        SCOPED_TRACE (bitDepth);
        const auto destination = folder.file ("wide-out.wav");
        const auto result = p->exportCleanFile (destination, bitDepth, 44100.0);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto written = test::decode (destination);
        EXPECT_EQ (written.samples.getNumChannels(), (int) maxAudioFileChannels);
        EXPECT_EQ (written.samples.getNumSamples(), 300);
    }
}

// Some texts make a media reader open other files that they name. The refusal alone would not
// prove that this did not happen first, so the neighbour file itself is watched.
TEST (HostileAudioHeaders, ListsAndPlaylistsAreRefusedAndTheFilesTheyNameAreNeverOpened)
{
    test::TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Must be written before the watch is set: a watch needs an existing path, and the opens made
    // while writing it would otherwise be counted.
    const auto neighbour = folder.file (damaged::nestedOpenNeighbour);
    ASSERT_TRUE (fixtures::writeAudioFile (fixtures::Format::wav, neighbour, 2, 4410, 44100.0, 16).isEmpty());

    // The system tells of every open of the neighbour, by anyone, which no refusal can hide.
    const auto watcher = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watcher, 0);
    ASSERT_GE (inotify_add_watch (watcher, neighbour.getFullPathName().toRawUTF8(), IN_OPEN | IN_ACCESS), 0);

    // Each call empties the queue and so counts the events since the call before. The descriptor
    // is non-blocking, so once nothing is left, read returns -1 and ends the loop instead of
    // waiting.
    const auto opensSoFar = [watcher]
    {
        // The bytes are read through inotify_event pointers, which need that type's alignment.
        alignas (inotify_event) char events[4096];
        int count = 0;

        for (auto got = read (watcher, events, sizeof (events)); got > 0; got = read (watcher, events, sizeof (events)))
            for (ssize_t at = 0; at < got; at += (ssize_t) sizeof (inotify_event) + reinterpret_cast<inotify_event*> (events + at)->len)
                ++count;

        return count;
    };

    for (const auto& [name, text] : damaged::nestedOpenTexts())
    {
        for (const auto* extension : { "m4a", "opus", "aac", "mkv", "wav" })
        {
            SCOPED_TRACE (name + "." + extension);
            const auto file = folder.file (juce::String ("list.") + extension);
            ASSERT_TRUE (file.replaceWithText (text));

            // Both depths of checking are tried, since either might hand the text to a different
            // reader.
            for (const auto check : { StreamCheck::quick, StreamCheck::full })
            {
                const auto opened = openAudioFile (formats, file, check);
                EXPECT_EQ (opened.reader, nullptr);
                EXPECT_EQ (opened.failure, "The file could not be opened as audio.");
            }

            // Counting after each file, not once at the end, lets the trace name the text and
            // extension that caused an open.
            EXPECT_EQ (opensSoFar(), 0) << "the file it names was opened";
        }
    }

    // The watch itself works: an ordinary read of the neighbour is seen.
    EXPECT_NE (openAudioFile (formats, neighbour).reader, nullptr);
    // Without this, a watch that reported nothing would make the zeros above pass for the wrong
    // reason.
    EXPECT_GT (opensSoFar(), 0);
    close (watcher);
}
