/*
 * Checks how the processor's settings are written and read back, both as the host's state blob and
 * as a preset file. Settings takes a snapshot of the bypass flag and the seven amounts, and its
 * comparison by bits decides whether a restore was exact or a rejected input left everything
 * alone. blobWithText builds blobs by hand, so a test can damage the header or the XML separately,
 * and restore hands them to the processor. The preset cases go through savePreset and loadPreset
 * in a temporary folder; unlike the blob, a preset carries no bypass flag.
 */
#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "TestHelpers.h"

using namespace quorvane::test;

namespace
{
    // The amounts are floats widened to double before printing, which is why 0.3f appears as
    // 0.300000011920929 while 0.5, which is exact in binary, stays short. The text is 302 bytes
    // long, a number the header test relies on.
    const char* const defaultStateXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QUORVANE_STATE isBypassed=\"0\" repairAmount=\"0.5\" "
        "transientRestore=\"0.300000011920929\" bleedCleanup=\"0.4000000059604645\" "
        "stereoMicroDrift=\"0.2000000029802322\" hfAirSynth=\"0.300000011920929\" "
        "tapeNonLinearity=\"0.2000000029802322\" roomCoupling=\"0.2000000029802322\"/>";

    /** The amounts and the bypass flag as plain values, compared bit for bit. */
    struct Settings
    {
        bool bypassed;
        float amounts[7];

        // The order here must match applyTo and the indices used in the tests: 0 is repairAmount,
        // 2 is bleedCleanup and 3 is stereoMicroDrift.
        static Settings of (const QuorvaneAudioProcessor& p)
        {
            return { p.isBypassed, { p.repairAmount, p.transientRestore, p.bleedCleanup, p.stereoMicroDrift,
                                     p.hfAirSynth, p.tapeNonLinearity, p.roomCoupling } };
        }

        void applyTo (QuorvaneAudioProcessor& p) const
        {
            // The flag is set separately because setRepairAmounts takes only the seven amounts.
            p.isBypassed = bypassed;
            p.setRepairAmounts (amounts[0], amounts[1], amounts[2], amounts[3], amounts[4], amounts[5], amounts[6]);
        }

        // Comparing bits rather than values makes -0.0f differ from 0.0f, so a lost sign counts as
        // a failed round trip. It also lets a NaN equal itself.
        bool operator== (const Settings& other) const
        {
            if (bypassed != other.bypassed)
                return false;

            for (int i = 0; i < 7; ++i)
                if (bitsOf (amounts[i]) != bitsOf (other.amounts[i]))
                    return false;

            return true;
        }
    };

    // GoogleTest prints both sides of a failed EXPECT_EQ through this operator. With 17 decimals,
    // neighbouring floats near 1 are still told apart.
    std::ostream& operator<< (std::ostream& out, const Settings& s)
    {
        out << "bypass " << s.bypassed << ", amounts";

        for (auto a : s.amounts)
            out << ' ' << juce::String ((double) a, 17);

        return out;
    }

    // Values whose decimal text needs every digit to come back as the same float.
    const Settings unusual { true, { 0.123456791f, 1.75f, -0.3f, 1.0e-7f, 0.999999940f, 3.0e38f, 0.0f } };

    // The length field is a separate argument so that it can contradict the text that follows, as
    // in the zero-length case.
    juce::MemoryBlock blobWithText (const juce::String& text, std::uint32_t lengthField, bool withMagic = true)
    {
        juce::MemoryOutputStream out;
        // writeInt stores the low byte first, so the good value lands in memory as the characters
        // VC2! and the bad one differs only in its first byte.
        out.writeInt (withMagic ? 0x21324356 : 0x21324357);
        // A value with the top bit set, such as 0x80000010, becomes negative as an int.
        out.writeInt ((int) lengthField);
        out << text;
        // The stream operator writes the text without its terminator, so the closing zero has to
        // be added.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock blobWithText (const juce::String& text)
    {
        // This length counts the closing zero, while getStateInformation writes a length without
        // it. Restoring has to accept both. UTF-8 bytes are counted, not characters.
        return blobWithText (text, (std::uint32_t) text.getNumBytesAsUTF8() + 1);
    }

    void restore (QuorvaneAudioProcessor& p, const juce::MemoryBlock& blob)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    juce::String stateElement (const juce::String& attributes, const juce::String& tag = "QUORVANE_STATE")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + " " + attributes + "/>";
    }
}

TEST (StateBlob, NewProcessorWritesTheExact311Bytes)
{
    auto processor = makePluginProcessor();
    juce::MemoryBlock blob;
    // Fills the block beforehand, so an implementation that appended to it instead of replacing
    // its contents would fail the size check.
    blob.append ("leftover bytes that must go", 27);
    processor->getStateInformation (blob);

    // 4 bytes of magic, 4 of length, 302 of text and the closing zero make 311.
    ASSERT_EQ (blob.getSize(), 311u);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());

    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // Assembled byte by byte, lowest first, so the check holds whatever the byte order of the
    // machine.
    EXPECT_EQ (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24), 302);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 8, 302), defaultStateXml);
    EXPECT_EQ (bytes[310], 0);
}

TEST (StateBlob, RoundTripRestoresEverySettingBitForBit)
{
    // The third set includes -0.0f for bleedCleanup, so the sign of a zero has to survive the trip
    // through decimal text.
    for (const auto& settings : { unusual, Settings { false, { 0.5f, 0.3f, 0.4f, 0.2f, 0.3f, 0.2f, 0.2f } },
                                  Settings { true, { 1.0f, 0.0f, -0.0f, 0.01f, 0.99f, 0.333333343f, 2.5f } } })
    {
        auto source = makePluginProcessor();
        settings.applyTo (*source);

        juce::MemoryBlock blob;
        source->getStateInformation (blob);

        auto restored = makePluginProcessor();
        // Starting from the opposite flag proves that restoring sets it; a fresh processor might
        // hold the right value by chance.
        restored->isBypassed = ! settings.bypassed;
        restore (*restored, blob);

        EXPECT_EQ (Settings::of (*restored), settings);
    }
}

TEST (StateBlob, UnusableBlobsChangeNothing)
{
    const auto goodText = stateElement ("isBypassed=\"1\" repairAmount=\"0.9\"");
    auto truncated = blobWithText (goodText);
    // Keeps a valid header and nothing else: magic and length are present, but no text follows.
    truncated.setSize (8);

    // The text with the unclosed quote has a complete isBypassed attribute before the break. A
    // reader that applied attributes as it met them would change the flag, so parsing must succeed
    // as a whole before anything is stored.
    const struct { const char* what; juce::MemoryBlock blob; } cases[] = {
        { "eight bytes", truncated },
        { "wrong magic", blobWithText (goodText, (std::uint32_t) goodText.length() + 1, false) },
        { "zero length field", blobWithText (goodText, 0) },
        { "length field with its top bit set", blobWithText (goodText, 0x80000010u) },
        { "text that is not XML", blobWithText ("isBypassed=1 repairAmount=0.9") },
        { "element never closed", blobWithText ("<QUORVANE_STATE isBypassed=\"1\">") },
        { "quote never closed", blobWithText ("<QUORVANE_STATE isBypassed=\"1\" repairAmount=\"0.9") },
        { "another tag", blobWithText (stateElement ("isBypassed=\"1\" repairAmount=\"0.9\"", "QUORVANE_PRESET")) },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& c : cases)
    {
        auto processor = makePluginProcessor();
        // The starting values differ from those in goodText: bypass is off against 1, and
        // repairAmount is 0.123456791 against 0.9. A blob accepted by mistake would therefore be
        // noticed.
        unusual.applyTo (*processor);
        processor->isBypassed = false;
        const auto before = Settings::of (*processor);

        restore (*processor, c.blob);
        EXPECT_EQ (Settings::of (*processor), before) << c.what;
    }
}

TEST (StateBlob, AttributeReadingRules)
{
    // After leading spaces the first character decides: 1, t or y in the accepted rows mean true,
    // while 2 means false, so this is no test for a nonzero number. A missing attribute is tried
    // from both starting values, since a fixed default would pass only one of them. The last row
    // shows that the case of the tag does not matter.
    const struct { const char* attributes; const char* tag; bool bypassBefore, bypassAfter; } bypassCases[] = {
        { "isBypassed=\"true\"", "QUORVANE_STATE", false, true },
        { "isBypassed=\"yes\"", "QUORVANE_STATE", false, true },
        { "isBypassed=\"1\"", "QUORVANE_STATE", false, true },
        { "isBypassed=\"  Y\"", "QUORVANE_STATE", false, true },
        { "isBypassed=\"0\"", "QUORVANE_STATE", true, false },
        { "isBypassed=\"false\"", "QUORVANE_STATE", true, false },
        { "isBypassed=\"no\"", "QUORVANE_STATE", true, false },
        { "isBypassed=\"2\"", "QUORVANE_STATE", true, false },
        { "repairAmount=\"0.5\"", "QUORVANE_STATE", true, true },
        { "repairAmount=\"0.5\"", "QUORVANE_STATE", false, false },
        { "isBypassed=\"1\"", "quorvane_state", false, true },
    };

    for (const auto& c : bypassCases)
    {
        auto processor = makePluginProcessor();
        processor->isBypassed = c.bypassBefore;
        restore (*processor, blobWithText (stateElement (c.attributes, c.tag)));
        EXPECT_EQ ((bool) processor->isBypassed, c.bypassAfter) << c.attributes << " in " << c.tag;
    }

    auto processor = makePluginProcessor();
    unusual.applyTo (*processor);
    // RoomCoupling is spelt with a capital on purpose: attribute names are matched by case, unlike
    // the tag, so its 0.9 must not arrive.
    restore (*processor, blobWithText (stateElement ("repairAmount=\"abc\" transientRestore=\"1.75\" "
                                                     "stereoMicroDrift=\"  0.25xyz\" RoomCoupling=\"0.9\"")));

    // What is not overwritten below must stay as it was, including the bypass flag, which the text
    // does not mention.
    Settings expected = unusual;
    expected.amounts[0] = 0.0f;   // no number at all reads as 0
    expected.amounts[1] = 1.75f;  // no clamp
    expected.amounts[3] = 0.25f;  // reading stops at the first character that does not fit
    EXPECT_EQ (Settings::of (*processor), expected) << "missing and misspelt attributes keep their amounts";
}

//==============================================================================
TEST (PresetFile, DefaultPresetBytesAreJuceTextLayoutWithCrLf)
{
    TempFolder folder;
    const auto file = folder.file ("quorvane_preset.xml");
    // The old text is longer than the preset line by line, so writing over it without cutting the
    // file would leave a tail behind.
    file.replaceWithText ("an older, longer preset file that must be replaced as a whole ......................"
                          "................................................................................"
                          "................................................................................"
                          "................................................................................");

    auto processor = makePluginProcessor();
    processor->savePreset (file);

    // Continuation lines are indented by 17 spaces, the length of the opening "<QUORVANE_PRESET ",
    // so the attributes line up.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<QUORVANE_PRESET repairAmount=\"0.5\" transientRestore=\"0.300000011920929\" bleedCleanup=\"0.4000000059604645\"\r\n"
        "                 stereoMicroDrift=\"0.2000000029802322\" hfAirSynth=\"0.300000011920929\"\r\n"
        "                 tapeNonLinearity=\"0.2000000029802322\" roomCoupling=\"0.2000000029802322\"/>\r\n";

    // Raw bytes are read so that no conversion of line endings can hide a missing carriage return.
    const auto bytes = bytesOf (file);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize()), expected);
    EXPECT_EQ (folder.names(), juce::StringArray ("quorvane_preset.xml")) << "no temporary file may remain";
}

TEST (PresetFile, SavedInOneProcessorLoadsBitForBitIntoAnotherWithoutTouchingBypass)
{
    TempFolder folder;
    const auto file = folder.file ("p.xml");

    auto source = makePluginProcessor();
    unusual.applyTo (*source);
    source->savePreset (file);
    EXPECT_FALSE (file.loadFileAsString().contains ("isBypassed"));

    // Both flag values are needed: if loading reset the flag to a fixed value, one of the two
    // rounds would still pass.
    for (const bool bypass : { false, true })
    {
        auto target = makePluginProcessor();
        target->isBypassed = bypass;
        target->loadPreset (file);

        Settings expected = unusual;
        expected.bypassed = bypass;
        EXPECT_EQ (Settings::of (*target), expected);
    }
}

TEST (PresetFile, BadFilesAndAttributes)
{
    TempFolder folder;

    // The last two columns count only where changes is true. A bleed of 0.4 marks rows without
    // that attribute, as it is the value a new processor starts with.
    const struct { const char* what; const char* text; bool changes; float bleed; float repair; } cases[] = {
        { "not XML", "this is not xml at all", false, 0, 0 },
        { "element never closed", "<QUORVANE_PRESET repairAmount=\"0.9\">", false, 0, 0 },
        { "quote never closed", "<QUORVANE_PRESET repairAmount=\"0.9", false, 0, 0 },
        { "another tag", "<QUORVANE_STATE repairAmount=\"0.9\" bleedCleanup=\"0.1\"/>", false, 0, 0 },
        { "lower-case tag", "<quorvane_preset repairAmount=\"0.9\" bleedCleanup=\"0.1\"/>", true, 0.1f, 0.9f },
        { "bleedCleanup missing", "<QUORVANE_PRESET repairAmount=\"0.9\"/>", true, 0.4f, 0.9f },
        { "text that is no number", "<QUORVANE_PRESET repairAmount=\"abc\" bleedCleanup=\"1.75\"/>", true, 1.75f, 0.0f },
        { "a bypass attribute is ignored", "<QUORVANE_PRESET isBypassed=\"1\" repairAmount=\"0.9\"/>", true, 0.4f, 0.9f },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.file ("case.xml");
        file.replaceWithText (c.text);

        auto processor = makePluginProcessor();
        // Each case gets a new processor, so a value loaded by one row cannot carry over into the
        // next.
        const auto before = Settings::of (*processor);
        processor->loadPreset (file);

        auto expected = before;

        if (c.changes)
        {
            // Only these two amounts are replaced. The other five and the bypass flag stay in the
            // expectation, so the row with isBypassed="1" fails if that attribute is obeyed.
            expected.amounts[0] = c.repair;
            expected.amounts[2] = c.bleed;
        }

        EXPECT_EQ (Settings::of (*processor), expected) << c.what;
    }

    auto processor = makePluginProcessor();
    const auto before = Settings::of (*processor);
    // One comparison after both calls is enough, since neither may change anything.
    processor->loadPreset (folder.file ("missing.xml"));
    processor->loadPreset (folder.getFolder());
    EXPECT_EQ (Settings::of (*processor), before) << "a missing file or a folder changes nothing";
}

TEST (PresetFile, SaveThatCannotBeWrittenLeavesNoTrace)
{
    TempFolder folder;
    auto processor = makePluginProcessor();

    const auto occupied = folder.file ("a folder");
    // Creating the file creates its parent folder as well, which leaves a folder that is not
    // empty.
    occupied.getChildFile ("keep.txt").create();
    // Tested apart from the occupied one because an empty folder can be deleted like a file, so
    // replacing the target by deleting it first would succeed here.
    const auto emptyFolder = folder.file ("empty folder");
    ASSERT_TRUE (emptyFolder.createDirectory());

    // The missing parent must not be created either; the list of names below would show it, along
    // with any temporary file left behind.
    processor->savePreset (folder.file ("no such folder").getChildFile ("p.xml"));
    processor->savePreset (occupied);
    processor->savePreset (emptyFolder);

    auto names = folder.names();
    // The order of a folder listing is not fixed, so the names are sorted before they are
    // compared.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ("a folder", "empty folder"));
    EXPECT_TRUE (occupied.getChildFile ("keep.txt").existsAsFile());
    EXPECT_TRUE (emptyFolder.isDirectory()) << "a folder must never be replaced by a preset file";
}
