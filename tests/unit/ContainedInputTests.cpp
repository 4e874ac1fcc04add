// Hostile XML and special files through every way in (the state, preset files, the renderer's
// --preset-file, audio files), each run in a child process under a memory and a time limit: a
// parser that expands entities without end or recurses without bound must show up as a failed
// test, not as a hung or crashed test run.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "AudioFixtures.h"
#include "ChildProcess.h"
#include "TestHelpers.h"

#include "engine/input/RegularFile.h"

using namespace quorvane::test;

namespace
{
    /** Bytes of address space the process holds now. */
    rlim_t currentAddressSpace()
    {
        // The first field of statm is the total mapped size in pages: 5000 pages of 4096 bytes are
        // 20480000 bytes. If it cannot be read the result is 0, and the caller's limit is then the
        // bare allowance.
        long pages = 0;

        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;

            std::fclose (statm);
        }

        return (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE);
    }

    /** Limits for the child: a sanitizer's own cost is several times the work's. */
    constexpr int childCpuSeconds = builtWithSanitizer() ? 4 : 1;
    constexpr int childWallSeconds = builtWithSanitizer() ? 15 : 5;

    /** Runs the work in a child with half a gigabyte of address space beyond what it starts with,
        a second of processor time and a few seconds of wall time (for what blocks rather than
        spins, such as opening a FIFO); the child is killed past either limit. */
    ChildOutcome runLimited (const std::function<std::string()>& work)
    {
        return runInChild ([&work]
        {
            signal (SIGXCPU, SIG_DFL);

            if (! builtWithSanitizer())
            {
                const rlimit memory { currentAddressSpace() + (512u << 20), currentAddressSpace() + (512u << 20) };
                setrlimit (RLIMIT_AS, &memory);
            }

            const rlimit cpu { (rlim_t) childCpuSeconds, (rlim_t) childCpuSeconds };
            setrlimit (RLIMIT_CPU, &cpu);
            return work();
        }, childWallSeconds);
    }

    // One NaN or infinity in any channel is enough to fail; an empty buffer counts as finite.
    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return false;

        return true;
    }

    /** The amounts that tell what a load did, whether a block of noise comes out finite, and
        the load's own message; as one line a parent can compare. */
    std::string reportOn (QuorvaneAudioProcessor& p, const juce::String& message = {})
    {
        // Processing a block after the load shows whether an amount that got through spoils the
        // audio. The noise has a fixed seed, so every child processes the same input.
        p.prepareToPlay (44100.0, 256);
        auto block = randomSignal (2, 256, 7, 0.8f);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        const auto finite = allFinite (block);

        // The checks match this text literally: the amounts come first and in this order, a space
        // ends each so that 0.5 cannot match 0.55, and the bar sets off the message, which may be
        // empty.
        return juce::String ("repairAmount=" + juce::String (p.repairAmount.load())
                             + " hfAirSynth=" + juce::String (p.hfAirSynth.load())
                             + " roomCoupling=" + juce::String (p.roomCoupling.load())
                             + " finite=" + (finite ? "yes" : "no") + " | " + message).toStdString();
    }

    std::string repeated (const std::string& text, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += text;

        return result;
    }

    // For e0 this gives ten times "&e0;". Each level multiplies by ten, so e9 would expand to a
    // thousand million copies of "lol", three thousand million characters from a text of a few
    // hundred.
    std::string tenTimes (const std::string& entity)
    {
        return repeated ("&" + entity + ";", 10);
    }

    /** The hostile texts, with TAG where the root element's tag goes. */
    struct XmlCase
    {
        // More than a label for the trace: expectOutcome looks for words in it to choose the
        // expected hfAirSynth, so renaming a case can change what is checked.
        const char* name;
        std::string text;
        // A refused text changes no amount at all, while with amountRefused only the bad amount
        // keeps its old value and the others are applied.
        enum { loads, refused, amountRefused } outcome;
        // Text the error message must contain. For amountRefused it is the attribute's name, from
        // which expectOutcome also tells which amount has to stay at its default.
        const char* reasonMentions;
    };

    std::vector<XmlCase> xmlCases()
    {
        const std::string values = " repairAmount=\"0.75\" roomCoupling=\"0.75\"";
        return {
            // JUCE's parser crashes on the first, its stack used up, and expands the second for ever.
            { "an entity that refers to itself",
              "<?xml version=\"1.0\"?><!DOCTYPE q [<!ENTITY a \"&xa;\">]><TAG" + values + " x=\"&a;\"/>",
              XmlCase::refused, "DOCTYPE" },
            { "an entity that nests another",
              "<!DOCTYPE q [<!ENTITY a \"&xb;&xb;&xb;&xb;\"><!ENTITY b \"&xxxxc;\"><!ENTITY c \"0.5\">]><TAG" + values + " x=\"&a;\"/>",
              XmlCase::refused, "DOCTYPE" },
            { "entities nested ten deep, each ten of the next",
              "<!DOCTYPE q [<!ENTITY e0 \"lol\"><!ENTITY e1 \"" + tenTimes ("e0") + "\"><!ENTITY e2 \"" + tenTimes ("e1")
                  + "\"><!ENTITY e3 \"" + tenTimes ("e2") + "\"><!ENTITY e4 \"" + tenTimes ("e3") + "\"><!ENTITY e5 \""
                  + tenTimes ("e4") + "\"><!ENTITY e6 \"" + tenTimes ("e5") + "\"><!ENTITY e7 \"" + tenTimes ("e6")
                  + "\"><!ENTITY e8 \"" + tenTimes ("e7") + "\"><!ENTITY e9 \"" + tenTimes ("e8") + "\">]><TAG" + values + ">&e9;</TAG>",
              XmlCase::refused, "DOCTYPE" },
            { "a harmless DOCTYPE", "<!DOCTYPE TAG><TAG" + values + "/>", XmlCase::refused, "DOCTYPE" },
            { "a CDATA section", "<TAG" + values + "><![CDATA[x]]></TAG>", XmlCase::refused, "declaration" },
            { "30000 elements deep", "<TAG" + values + ">" + repeated ("<a>", 30000) + repeated ("</a>", 30000) + "</TAG>",
              XmlCase::refused, "nest deeper" },
            { "nine levels", "<TAG" + values + ">" + repeated ("<a>", 8) + repeated ("</a>", 8) + "</TAG>",
              XmlCase::refused, "nest deeper" },
            // Malformed so that a walk of well-formed markup sees no nesting where the parser
            // still descends 30000 deep.
            { "a stray quote in a tag hiding the elements after it",
              "<TAG" + values + "><c '>" + repeated ("<a>", 30000) + "'</TAG>", XmlCase::refused, "tags" },
            { "an attribute's entity name swallowing its closing quote",
              "<TAG" + values + " x=\"&y\"; '\">" + repeated ("<a>", 30000) + "'</TAG>", XmlCase::refused, "tags" },
            { "an entity name opening a comment",
              "<TAG" + values + ">&<!--;" + repeated ("<a>", 30000) + "--></TAG>", XmlCase::refused, "tags" },
            // Too few tags to bound, but as deep as the parser then reads them.
            { "an entity name opening a comment over ten levels that the parser reads",
              "<TAG" + values + ">&<!--;" + repeated ("<a>", 10) + "-->" + repeated ("</a>", 10) + "</TAG>",
              XmlCase::refused, "nest deeper" },
            { "an entity name of closing tags",
              "<TAG" + values + ">&" + repeated ("</x>", 30000) + ";" + repeated ("<a>", 30000) + "</TAG>", XmlCase::refused, "tags" },
            { "eight levels, some empty, quotes holding markup",
              "<TAG" + values + " note='<a>' other=\"/>\">" + repeated ("<a><b/>", 7) + repeated ("</a>", 7) + "</TAG>",
              XmlCase::loads, "" },
            { "a DOCTYPE and entities inside a comment, and markup declarations inside a value",
              "<!-- <!DOCTYPE q [<!ENTITY a \"&a;&a;\">]> --><TAG" + values + " note=\"<!DOCTYPE q><![CDATA[\"/>",
              XmlCase::loads, "" },
            { "an amount that is not a number", "<TAG repairAmount=\"nan\" roomCoupling=\"0.75\"/>", XmlCase::amountRefused, "repairAmount" },
            { "an infinite amount", "<TAG hfAirSynth=\"inf\" repairAmount=\"0.75\" roomCoupling=\"0.75\"/>", XmlCase::amountRefused, "hfAirSynth" },
            { "an amount beyond any float", "<TAG repairAmount=\"1e999\" roomCoupling=\"0.75\"/>", XmlCase::amountRefused, "repairAmount" },
            { "an amount beyond a float's range but not a double's", "<TAG repairAmount=\"-4e38\" roomCoupling=\"0.75\"/>", XmlCase::amountRefused, "repairAmount" },
            { "finite amounts outside 0 to 1 are kept", "<TAG repairAmount=\"1.75\" hfAirSynth=\"-0.25\" roomCoupling=\"0.75\"/>", XmlCase::loads, "" },
        };
    }

    // Replaces every TAG, as the closing tag and one DOCTYPE name the root too, so a case may not
    // use these capitals for anything else. The search goes on behind the inserted name and would
    // end even if that name contained TAG.
    std::string withTag (std::string text, const std::string& tag)
    {
        for (auto at = text.find ("TAG"); at != std::string::npos; at = text.find ("TAG", at + tag.size()))
            text.replace (at, 3, tag);

        return text;
    }

    /** The report a child gives for each outcome, from a processor at its defaults. */
    void expectOutcome (const XmlCase& c, const ChildOutcome& outcome, bool hasMessage)
    {
        // A child that was killed leaves no report to compare. The assertion leaves only this
        // function, so the caller's loop goes on with the next case.
        ASSERT_TRUE (outcome.exited) << outcome.describe();
        const juce::String report (outcome.report);
        EXPECT_TRUE (report.contains ("finite=yes")) << report;

        const auto name = juce::String (c.name);
        // Matters only for cases that load. They leave hfAirSynth at its default of 0.3, except
        // the one with "outside" in its name, which sets -0.25.
        const bool keptHf = ! name.contains ("infinite") && ! name.contains ("outside");

        switch (c.outcome)
        {
            case XmlCase::refused:
                // Nearly all these texts carry 0.75 for two amounts, so defaults throughout show
                // that nothing was taken over before the refusal.
                EXPECT_TRUE (report.startsWith ("repairAmount=0.5 hfAirSynth=0.3 roomCoupling=0.2 ")) << report;
                break;
            case XmlCase::amountRefused:
                // With a bad hfAirSynth the valid repairAmount of 0.75 must arrive and hfAirSynth
                // stay at 0.3; with a bad repairAmount both stay at their defaults.
                EXPECT_TRUE (report.contains (c.reasonMentions == std::string ("hfAirSynth") ? "repairAmount=0.75 hfAirSynth=0.3 "
                                                                                               : "repairAmount=0.5 hfAirSynth=0.3 ")) << report;
                EXPECT_TRUE (report.contains ("roomCoupling=0.75")) << "the other amounts are applied: " << report;
                break;
            case XmlCase::loads:
                EXPECT_TRUE (report.contains ("roomCoupling=0.75")) << report;
                EXPECT_TRUE (report.contains (keptHf ? "hfAirSynth=0.3 " : "hfAirSynth=-0.25 ")) << report;
                break;
        }

        // Loading a state returns no message, so only the preset files are checked for the reason.
        if (hasMessage)
        {
            const auto message = report.fromFirstOccurrenceOf (" | ", false, false);

            if (c.outcome == XmlCase::loads)
                EXPECT_TRUE (message.isEmpty()) << report;
            else
                EXPECT_TRUE (message.contains (c.reasonMentions)) << report;
        }
    }

    // Wraps the text as a binary state: a leading number, the length, the text and a zero byte.
    // The length counts that zero, so a text of 100 bytes is stored with 101 and makes a blob of
    // 109.
    juce::MemoryBlock blobAround (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size() + 1);
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }
}

TEST (ContainedXml, HostileStateBlobsAreRefusedAtOnce)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    for (const auto& c : xmlCases())
    {
        SCOPED_TRACE (c.name);
        const auto blob = blobAround ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + withTag (c.text, "QUORVANE_STATE"));

        const auto outcome = runLimited ([&blob]
        {
            auto p = makePluginProcessor();
            p->setStateInformation (blob.getData(), (int) blob.getSize());
            return reportOn (*p);
        });

        expectOutcome (c, outcome, false);
    }
}

TEST (ContainedXml, HostilePresetFilesAreRefusedAtOnceWithTheReason)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    TempFolder folder;
    const auto file = folder.file ("preset.xml");

    for (const auto& c : xmlCases())
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.replaceWithText (withTag (c.text, "QUORVANE_PRESET")));

        const auto outcome = runLimited ([&file]
        {
            auto p = makePluginProcessor();
            const auto result = p->loadPreset (file);
            return reportOn (*p, result.getErrorMessage());
        });

        expectOutcome (c, outcome, true);
    }
}

TEST (ContainedXml, AStateWithANonFiniteAmountIsNeverSavedBack)
{
    auto p = makePluginProcessor();
    // Nothing here nests or expands, so this runs in the test process itself, without a child.
    const auto blob = blobAround ("<?xml version=\"1.0\"?> <QUORVANE_STATE repairAmount=\"nan\" hfAirSynth=\"inf\"/>");
    p->setStateInformation (blob.getData(), (int) blob.getSize());

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    // The exact size ties the check to the saved form of the defaults, so storing a further value
    // means updating this number.
    EXPECT_EQ (saved.getSize(), 311u) << "the defaults, as a new processor saves them";
    EXPECT_FALSE (saved.toString().containsIgnoreCase ("nan"));
    EXPECT_FALSE (saved.toString().containsIgnoreCase ("inf"));
}

#ifdef QUORVANE_RENDER_PATH

namespace
{
    /** The renderer under a memory limit (none under a sanitizer), one second of processor time
        and ten seconds of wall time, which catch what blocks: the output is read to its end
        before any time-out of the test's own could act. */
    ProcessOutcome renderLimited (const juce::StringArray& arguments)
    {
        // A sanitizer's start-up alone can take most of a second.
        juce::StringArray command { "timeout", "--signal=KILL", "10", "prlimit", builtWithSanitizer() ? "--cpu=5" : "--cpu=1" };

        // A fixed gigabyte will do here, unlike in runLimited, because the renderer starts as a
        // fresh program and inherits none of the test's memory.
        if (! builtWithSanitizer())
            command.add ("--as=" + juce::String (1 << 30));

        // The first argument that is not an option is the program prlimit starts, so further
        // limits have to be added before this line; after it they would go to the renderer.
        command.add (QUORVANE_RENDER_PATH);
        command.addArray (arguments);
        return runProcess (command, 10000);
    }
}

TEST (ContainedXml, TheRendererRefusesHostilePresetFilesWithTheReason)
{
    TempFolder folder;
    const auto input = folder.file ("in.wav");
    writeWav (input, randomSignal (2, 4410, 3), 44100.0, 16);
    const auto preset = folder.file ("preset.xml");
    const auto output = folder.file ("out.wav");

    for (const auto& c : xmlCases())
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (preset.replaceWithText (withTag (c.text, "QUORVANE_PRESET")));
        // Without this, a file written for an earlier case that loads would look like output of a
        // refused one.
        output.deleteFile();

        const auto outcome = renderLimited ({ "-q", "--preset-file", preset.getFullPathName(), "-o", output.getFullPathName(),
                                              input.getFullPathName() });

        if (c.outcome == XmlCase::loads)
        {
            EXPECT_EQ (outcome.exitCode, 0) << outcome.output;
            const auto written = decode (output);
            // Input and output have the same rate, so the tenth of a second that went in must come
            // out with its length unchanged.
            EXPECT_EQ (written.samples.getNumSamples(), 4410);
            EXPECT_TRUE (allFinite (written.samples));
        }
        else
        {
            // The renderer is stricter than loadPreset: one bad amount makes it give up with
            // status 2 and write nothing, although the processor would apply the other amounts.
            EXPECT_EQ (outcome.exitCode, 2) << outcome.output;
            EXPECT_TRUE (outcome.output.contains (c.reasonMentions)) << outcome.output;
            EXPECT_FALSE (outcome.output.contains ("Wrote")) << outcome.output;
            EXPECT_FALSE (output.exists());
        }
    }
}

#endif

//==============================================================================
namespace
{
    /** Paths that are no regular file, each under a name its reader would otherwise take. */
    struct SpecialFile
    {
        // The kind only labels the trace; the second field is the word every refusal must contain,
        // and the function creates the thing at the given path, returning false if it could not.
        const char* kind;
        const char* reasonMentions;
        std::function<bool (const juce::File&)> make;
    };

    std::vector<SpecialFile> specialFiles()
    {
        // Each would trouble a careless reader differently: opening a FIFO without a writer
        // blocks, a folder has no contents to read as a file, and /dev/zero delivers bytes without
        // end until memory runs out.
        return {
            { "a FIFO", "FIFO", [] (const juce::File& f) { return mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; } },
            { "a folder", "folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
            { "a device", "device", [] (const juce::File& f) { return symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; } },
        };
    }
}

TEST (ContainedSpecialFiles, ArePresetsOrAudioRefusedAtOnceWithWhatTheyAre)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    for (const auto& special : specialFiles())
    {
        SCOPED_TRACE (special.kind);
        TempFolder folder;
        const auto preset = folder.file ("preset.xml");
        const auto audio = folder.file ("x.wav");
        ASSERT_TRUE (special.make (preset));
        ASSERT_TRUE (special.make (audio));

        const auto presetOutcome = runLimited ([&preset]
        {
            auto p = makePluginProcessor();
            return reportOn (*p, p->loadPreset (preset).getErrorMessage());
        });

        ASSERT_TRUE (presetOutcome.exited) << "as a preset: " << presetOutcome.describe();
        EXPECT_TRUE (juce::String (presetOutcome.report).contains (special.reasonMentions)) << presetOutcome.report;
        EXPECT_TRUE (juce::String (presetOutcome.report).startsWith ("repairAmount=0.5 ")) << presetOutcome.report;

        const auto audioOutcome = runLimited ([&audio]
        {
            auto p = makeStandaloneProcessor();
            const auto result = p->loadAudioFile (audio);
            const auto exported = p->exportFile (audio, audio.getSiblingFile ("out.wav"), {});
            return (result.getErrorMessage() + " / " + exported.getErrorMessage()
                    + (p->loadedFile == juce::File() ? " / nothing loaded" : " / loaded")).toStdString();
        });

        ASSERT_TRUE (audioOutcome.exited) << "as audio: " << audioOutcome.describe();
        const juce::String report (audioOutcome.report);
        EXPECT_TRUE (report.upToFirstOccurrenceOf (" / ", false, false).contains (special.reasonMentions)) << report;
        EXPECT_TRUE (report.fromFirstOccurrenceOf (" / ", false, false).contains (special.reasonMentions)) << report;
        EXPECT_TRUE (report.endsWith (" / nothing loaded")) << report;
        EXPECT_FALSE (audio.getSiblingFile ("out.wav").exists());

       #ifdef QUORVANE_RENDER_PATH
        {
            const auto input = folder.file ("in.wav");
            writeWav (input, randomSignal (2, 441, 3), 44100.0, 16);

            const auto asPreset = renderLimited ({ "-q", "--preset-file", preset.getFullPathName(), "-o",
                                                   folder.file ("a.wav").getFullPathName(), input.getFullPathName() });
            EXPECT_EQ (asPreset.exitCode, 2) << asPreset.output;
            EXPECT_TRUE (asPreset.output.contains (special.reasonMentions)) << asPreset.output;

            const auto asInput = renderLimited ({ "-q", "-o", folder.file ("b.wav").getFullPathName(), audio.getFullPathName() });
            EXPECT_EQ (asInput.exitCode, 1) << asInput.output;
            EXPECT_TRUE (asInput.output.contains (special.reasonMentions)) << asInput.output;
            EXPECT_FALSE (folder.file ("b.wav").exists());
        }
       #endif

        // Gone before the folder is cleaned up, which would change modes through the link.
        preset.deleteFile();
        audio.deleteFile();
    }
}

TEST (ContainedSpecialFiles, APresetPathSwappedForAFifoWhileLoadingNeverBlocks)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    // What the path is when it is looked at may not be what it is when opened: here it is swapped
    // between a preset and a FIFO as fast as can be while presets are loaded through it.
    TempFolder folder;
    const auto preset = folder.file ("real.xml");
    const auto fifo = folder.file ("fifo");
    const auto path = folder.file ("preset.xml").getFullPathName().toStdString();
    const auto next = folder.file ("next").getFullPathName().toStdString();
    ASSERT_TRUE (preset.replaceWithText ("<QUORVANE_PRESET repairAmount=\"0.75\"/>"));
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto outcome = runLimited ([&]
    {
        std::atomic<bool> done { false };
        std::thread swapper ([&]
        {
            for (int i = 0; ! done.load(); ++i)
            {
                unlink (next.c_str());

                if (symlink ((i % 2 == 0 ? preset : fifo).getFullPathName().toRawUTF8(), next.c_str()) == 0)
                    rename (next.c_str(), path.c_str());
            }
        });

        auto p = makePluginProcessor();
        int loaded = 0, refused = 0;

        for (const auto until = juce::Time::getMillisecondCounter() + 300; juce::Time::getMillisecondCounter() < until;)
            ++(p->loadPreset (juce::File (path)).wasOk() ? loaded : refused);

        done = true;
        swapper.join();
        return std::to_string (loaded) + " " + std::to_string (refused);
    });

    unlink (path.c_str());
    unlink (next.c_str());

    ASSERT_TRUE (outcome.exited) << "a load blocked: " << outcome.describe();
    const auto counts = juce::StringArray::fromTokens (juce::String (outcome.report), false);
    ASSERT_EQ (counts.size(), 2) << outcome.report;
    EXPECT_GT (counts[0].getIntValue(), 0) << "the preset was never loaded: " << outcome.report;
    EXPECT_GT (counts[1].getIntValue(), 0) << "the FIFO was never met: " << outcome.report;
}


namespace
{
    juce::File pathToSwap, fifoToSwapIn;

    /** Puts the FIFO in the path's place once, right after the path was opened and judged a file. */
    void swapInTheFifo (const juce::File& opened)
    {
        if (opened != pathToSwap)
            return;

        quorvane::RegularFileHandle::afterOpenForTesting = nullptr;
        rename (fifoToSwapIn.getFullPathName().toRawUTF8(), pathToSwap.getFullPathName().toRawUTF8());
    }
}

TEST (ContainedSpecialFiles, AnAudioPathSwappedForAFifoOnceCheckedIsReadAsItWas)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    // Each format's reader and checks open the file in their own way (JUCE's readers, the FLAC
    // and Vorbis libraries, the MP3 tag, FFmpeg): none of them may open the path anew.
    using quorvane::fixtures::Format;

    for (const auto format : { Format::wav, Format::flac, Format::ogg, Format::mp3, Format::opus })
    {
        const auto extension = quorvane::fixtures::extensionOf (format);
        SCOPED_TRACE (extension);
        TempFolder folder;
        const auto audio = folder.file ("take." + extension);
        const auto fifo = folder.file ("fifo");
        const auto problem = quorvane::fixtures::writeAudioFile (format, audio, 2, 24000, 48000.0, 16);
        ASSERT_TRUE (problem.isEmpty()) << problem;
        ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        const auto outcome = runLimited ([&]
        {
            pathToSwap = audio;
            fifoToSwapIn = fifo;
            quorvane::RegularFileHandle::afterOpenForTesting = swapInTheFifo;

            auto p = makeStandaloneProcessor();
            const auto loaded = p->loadAudioFile (audio);
            const auto seconds = p->transportSource.getLengthInSeconds();

            // The path is the FIFO now: what reads it by name afterwards is refused at once.
            const auto exported = p->exportCleanFile (folder.file ("out.wav"), 16, 48000.0);
            return (juce::String (loaded.wasOk() ? "loaded" : loaded.getErrorMessage()) + " | " + juce::String (seconds, 3)
                    + " | " + exported.getErrorMessage()).toStdString();
        });

        ASSERT_TRUE (outcome.exited) << "the load blocked: " << outcome.describe();
        const auto parts = juce::StringArray::fromTokens (juce::String (outcome.report), "|", {});
        ASSERT_EQ (parts.size(), 3) << outcome.report;
        EXPECT_EQ (parts[0].trim(), "loaded") << "the file as it was checked is read: " << outcome.report;
        EXPECT_NEAR (parts[1].trim().getDoubleValue(), 0.5, 0.01) << outcome.report;
        EXPECT_TRUE (parts[2].contains ("FIFO")) << outcome.report;
        EXPECT_TRUE (juce::File (audio).exists());
        audio.deleteFile();
    }
}

namespace
{
    juce::File pathToLockOut;

    /** Takes every permission away from the file once it was opened: what is already open reads
        on, and anything that opens the file anew is refused. */
    void lockOutThePath (const juce::File& opened)
    {
        if (opened != pathToLockOut)
            return;

        quorvane::RegularFileHandle::afterOpenForTesting = nullptr;
        chmod (pathToLockOut.getFullPathName().toRawUTF8(), 0);
    }

    /** What a load made of the file: "loaded" with its length, or the reason it was refused. */
    juce::String loadOutcome (const juce::File& audio)
    {
        auto p = makeStandaloneProcessor();
        const auto loaded = p->loadAudioFile (audio);
        return loaded.wasOk() ? "loaded " + juce::String (p->transportSource.getTotalLength()) : loaded.getErrorMessage();
    }
}

TEST (ContainedSpecialFiles, AnAudioFileMadeUnreadableOnceOpenedIsCheckedAsItWas)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    // Every check reads the file it was handed: none opens it a second time, where a change of
    // its permissions (or no /proc) would refuse a good file or skip the check of a cut one.
    using quorvane::fixtures::Format;

    struct Case
    {
        const char* name;
        Format format;
        double keptFraction;
    };

    const Case cases[] = {
        { "whole FLAC", Format::flac, 1.0 },
        { "cut FLAC", Format::flac, 0.6 },
        { "whole Ogg Vorbis", Format::ogg, 1.0 },
        { "cut Ogg Vorbis", Format::ogg, 0.6 },
        { "MP3 with its encoder's gap", Format::mp3, 1.0 },
        { "cut Opus", Format::opus, 0.6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        const auto audio = folder.file ("take." + quorvane::fixtures::extensionOf (c.format));
        const auto problem = quorvane::fixtures::writeAudioFile (c.format, audio, 2, 48000, 48000.0, 16);
        ASSERT_TRUE (problem.isEmpty()) << problem;

        if (c.keptFraction < 1.0)
        {
            ASSERT_EQ (truncate (audio.getFullPathName().toRawUTF8(), (off_t) ((double) audio.getSize() * c.keptFraction)), 0);
        }

        const auto expected = loadOutcome (audio);

        // The file must be the child's own to have its permissions changed, and the child no
        // superuser, whom permissions do not stop.
        const bool superuser = geteuid() == 0;

        if (superuser)
        {
            ASSERT_EQ (chown (audio.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        }

        const auto outcome = runLimited ([&]
        {
            if (superuser && (setgid (65534) != 0 || setuid (65534) != 0))
                return std::string ("could not give up the superuser");

            pathToLockOut = audio;
            quorvane::RegularFileHandle::afterOpenForTesting = lockOutThePath;
            return loadOutcome (audio).toStdString();
        });

        ASSERT_TRUE (outcome.exited) << outcome.describe();
        EXPECT_EQ (outcome.report, expected.toStdString()) << "the file opened is the one checked";
    }
}
