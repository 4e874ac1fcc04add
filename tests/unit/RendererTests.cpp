/*
 * Runs the renderer program on small generated files and checks its exit codes, its messages and
 * the bytes it writes. The expected audio comes from the app's processor, driven directly in this
 * process with the settings the command line should lead to, and must match byte for byte. The
 * last two tests start no program: they call the argument decoding and the command line parser
 * themselves. Each test that needs files makes its own temporary folder, so none depends on what
 * another left behind.
 */
#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "CommandLine.h"
#include "RendererProcess.h"
#include "engine/FactoryPresets.h"
#include "TestHelpers.h"

using namespace quorvane::test;

namespace
{
    /** What the app's own export writes for the file with the processor as the lambda leaves it. */
    juce::MemoryBlock appExport (const juce::File& source, int bitDepth, double sampleRate,
                                 const std::function<void (QuorvaneAudioProcessor&)>& setUp)
    {
        // Lives only for this call; the bytes are read into the returned block before the folder
        // goes.
        TempFolder folder;
        auto processor = makeStandaloneProcessor();
        // The settings are made before the file is loaded and are in place when the export runs.
        setUp (*processor);
        processor->loadAudioFile (source);
        const auto destination = folder.file ("app.wav");
        EXPECT_TRUE (processor->exportCleanFile (destination, bitDepth, sampleRate).wasOk());
        return bytesOf (destination);
    }

    // Matches the short name exactly, including case, whereas the command line also takes "VOCALS"
    // and "Best for Drums". A name that is not in the table changes nothing and reports nothing,
    // so a misspelt one shows only as differing bytes.
    void applyPreset (QuorvaneAudioProcessor& p, const char* shortName)
    {
        for (const auto& preset : quorvane::factoryPresets)
            if (juce::String (preset.shortName) == shortName)
            {
                // The seven amounts are passed by position, so their order must follow the
                // parameters of setRepairAmounts().
                const auto& a = preset.amounts;
                p.setRepairAmounts (a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                                    a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling);
            }
    }
}

// A usage error has its own exit code, 2, and must be found before anything is written. The
// folder's content is checked once at the end, for all the bad command lines together.
TEST (Renderer, VersionHelpAndUsageErrors)
{
    TempFolder folder;
    // A sound input, so the bad command lines that name it fail for their options and not for the
    // file.
    writeWav (folder.file ("in.wav"), randomSignal (2, 1000, 20), 44100.0);
    folder.file ("not-a-preset.xml").replaceWithText ("<QUORVANE_STATE repairAmount=\"0.1\"/>");

    const auto version = render (folder.getFolder(), { "--version" });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, "QuORVANE 1.0.0\n");

    const auto help = render (folder.getFolder(), { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.out.startsWith ("Usage: quorvane-render [options] INPUT...")) << help.out;
    EXPECT_TRUE (help.out.contains ("--engine classic|studio")) << help.out;

    // Covers a missing input, unknown options and names, values out of range or not numbers,
    // options without their value, a value given to a plain switch, and options that exclude each
    // other. "Studio" is refused, so engine names depend on case, although preset names do not.
    const juce::StringArray badCommandLines[] = {
        {},
        { "--frobnicate", "in.wav" },
        { "--bit-depth", "20", "in.wav" },
        { "--bit-depth" },
        { "--rate", "96000.5", "in.wav" },
        { "--jobs", "0", "in.wav" },
        { "--jobs=two", "in.wav" },
        { "--set", "loudness=1", "in.wav" },
        { "--set", "repairAmount=abc", "in.wav" },
        { "--set", "repairAmount", "in.wav" },
        { "--preset", "polka", "in.wav" },
        { "--preset-file", "missing.xml", "in.wav" },
        { "--preset-file", "not-a-preset.xml", "in.wav" },
        { "-o", "out.wav", "in.wav", "in.wav" },
        { "-o", "out.wav", "--out-dir", "outs", "in.wav" },
        { "--bypass=1", "in.wav" },
        { "--engine", "turbo", "in.wav" },
        { "--engine", "Studio", "in.wav" },
        { "--engine=", "in.wav" },
        { "--engine" },
    };

    for (const auto& arguments : badCommandLines)
    {
        const auto run = render (folder.getFolder(), arguments);
        const auto what = arguments.joinIntoString (" ");
        EXPECT_EQ (run.exitCode, 2) << what;
        EXPECT_TRUE (run.err.startsWith ("quorvane-render: ")) << what << ": " << run.err;
        // The first and the last line break must be the same one, or both absent at -1, so the
        // message has two lines at most.
        EXPECT_EQ (run.err.trimEnd().indexOf ("\n"), run.err.trimEnd().lastIndexOf ("\n")) << "one line and a hint: " << run.err;
    }

    EXPECT_EQ (folder.names(), juce::StringArray ("in.wav", "not-a-preset.xml")) << "a usage error writes nothing";
}

// Each case renders through the program and through appExport() and compares the whole files,
// header included.
TEST (Renderer, WritesTheAppsExportBytesForTheSameAmounts)
{
    TempFolder folder;
    const auto stereo = folder.file ("stereo.wav");
    const auto mono = folder.file ("mono.flac");
    // At 48000 Hz this differs from the default output rate of 44100, so even the case without
    // options has to convert the rate.
    writeWav (stereo, randomSignal (2, 30011, 21), 48000.0);
    juce::FlacAudioFormat flac;
    writeAudioFile (mono, flac, randomSignal (1, 20000, 22, 0.45f, true), 22050.0, 16);

    auto presetMaker = makeStandaloneProcessor();
    // Seven different values, so two amounts swapped in saving or loading the preset would change
    // the output.
    presetMaker->setRepairAmounts (0.11f, 0.22f, 0.33f, 0.44f, 0.55f, 0.66f, 0.77f);
    presetMaker->savePreset (folder.file ("mine.xml"));

    // Options apply from left to right: --set before --preset is overwritten by the preset, while
    // --set after it changes that one amount. Without options the output is 24 bit at 44100 Hz,
    // and "--rate source" keeps the mono file's 22050.
    const struct
    {
        juce::StringArray arguments;
        juce::File input;
        // The depth and rate the command line should come to, whether from an option or from the
        // defaults.
        int bitDepth;
        double rate;
        std::function<void (QuorvaneAudioProcessor&)> setUp;
    } cases[] = {
        { { "stereo.wav" }, stereo, 24, 44100.0, [] (auto&) {} },
        { { "--preset", "Best for Drums", "--set", "tapeNonLinearity=0.05", "--bit-depth", "16", "--rate", "48000", "stereo.wav" },
          stereo, 16, 48000.0, [] (auto& p) { applyPreset (p, "drums"); p.tapeNonLinearity = 0.05f; } },
        { { "--set", "repairAmount=0.1", "--preset", "VOCALS", "stereo.wav" },
          stereo, 24, 44100.0, [] (auto& p) { applyPreset (p, "vocals"); } },
        { { "--preset-file", "mine.xml", "--set=roomCoupling=0.9", "--bypass", "--bit-depth=32", "mono.flac" },
          mono, 32, 44100.0, [] (auto& p) { p.setRepairAmounts (0.11f, 0.22f, 0.33f, 0.44f, 0.55f, 0.66f, 0.9f); p.isBypassed = true; } },
        { { "--rate", "source", "--set", "stereoMicroDrift=1", "mono.flac" },
          mono, 24, 22050.0, [] (auto& p) { p.stereoMicroDrift = 1.0f; } },
        { { "--engine", "classic", "stereo.wav" }, stereo, 24, 44100.0, [] (auto&) {} },
        { { "--engine", "studio", "stereo.wav" },
          stereo, 24, 44100.0, [] (auto& p) { p.engine = quorvane::Engine::studio; } },
        { { "--engine=studio", "--preset", "drums", "--bit-depth", "32", "--rate", "48000", "stereo.wav" },
          stereo, 32, 48000.0, [] (auto& p) { applyPreset (p, "drums"); p.engine = quorvane::Engine::studio; } },
        { { "--engine", "studio", "--bypass", "mono.flac" },
          mono, 24, 44100.0, [] (auto& p) { p.engine = quorvane::Engine::studio; p.isBypassed = true; } },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        // Both go in at the front, the value first, so the arguments end up starting with "-o
        // out.wav".
        arguments.insert (0, "out.wav");
        arguments.insert (0, "-o");

        const auto run = render (folder.getFolder(), arguments);
        const auto what = c.arguments.joinIntoString (" ");
        ASSERT_EQ (run.exitCode, 0) << what << ": " << run.err;
        EXPECT_EQ (run.err, "Wrote 1 of 1 file.\n") << "no progress when standard error is no terminal";

        EXPECT_TRUE (bytesOf (folder.file ("out.wav")) == appExport (c.input, c.bitDepth, c.rate, c.setUp)) << what;
        // Removed so that the next case cannot be compared with this one's output.
        folder.file ("out.wav").deleteFile();
    }
}

TEST (Renderer, NamesOutputsAndNeverOverwritesUnlessForced)
{
    TempFolder folder;
    const auto inputs = folder.file ("in");
    inputs.createDirectory();
    writeWav (inputs.getChildFile ("a.wav"), randomSignal (2, 5000, 23), 44100.0);
    writeWav (inputs.getChildFile ("b.wav"), randomSignal (1, 5000, 24), 48000.0);

    // With neither -o nor --out-dir, each result lands beside its input.
    auto first = render (folder.getFolder(), { "in/a.wav", "in/b.wav" });
    EXPECT_EQ (first.exitCode, 0) << first.err;
    EXPECT_EQ (first.err, "Wrote 2 of 2 files.\n");
    ASSERT_TRUE (inputs.getChildFile ("a_cleaned.wav").existsAsFile());
    ASSERT_TRUE (inputs.getChildFile ("b_cleaned.wav").existsAsFile());

    // Earlier results are kept, and each skipped file is one line naming it.
    inputs.getChildFile ("a_cleaned.wav").replaceWithText ("keep me");
    // Another preset would give other audio, so the untouched text shows that the file was skipped
    // and not merely rendered the same.
    const auto again = render (folder.getFolder(), { "--preset", "bass", "in/a.wav", "in/b.wav" });
    // Skipping an existing output is no failure, so the code stays 0 even with nothing written.
    EXPECT_EQ (again.exitCode, 0);
    EXPECT_EQ (inputs.getChildFile ("a_cleaned.wav").loadFileAsString(), "keep me");
    EXPECT_EQ (again.err, inputs.getChildFile ("a.wav").getFullPathName() + ": skipped, " + inputs.getChildFile ("a_cleaned.wav").getFullPathName()
                              + " exists.\n"
                          + inputs.getChildFile ("b.wav").getFullPathName() + ": skipped, " + inputs.getChildFile ("b_cleaned.wav").getFullPathName()
                              + " exists.\n"
                          + "Wrote 0 of 2 files; 2 skipped: they exist; --force replaces them.\n");

    const auto forced = render (folder.getFolder(), { "--force", "in/a.wav" });
    EXPECT_EQ (forced.exitCode, 0);
    // The input has 5000 samples at 44100 Hz, which is also the default output rate, so the length
    // stays the same. Decoding it also proves that the text put there above is gone.
    EXPECT_EQ (decode (inputs.getChildFile ("a_cleaned.wav")).samples.getNumSamples(), 5000);

    // Never over its own input, not even when forced.
    const auto inputBytes = bytesOf (inputs.getChildFile ("b.wav"));
    // --force is given so that the rule about existing files cannot be what stops this run.
    const auto ownInput = render (folder.getFolder(), { "--force", "-o", "in/b.wav", "in/b.wav" });
    EXPECT_EQ (ownInput.exitCode, 1);
    EXPECT_TRUE (ownInput.err.contains ("overwrite the input itself")) << ownInput.err;
    EXPECT_TRUE (bytesOf (inputs.getChildFile ("b.wav")) == inputBytes);

    // A new output folder is made; two inputs of the same name cannot share one output.
    const auto other = folder.file ("other");
    other.createDirectory();
    inputs.getChildFile ("a.wav").copyFileTo (other.getChildFile ("a.wav"));
    // Both files called a.wav would become outs/new/a_cleaned.wav. The first one gets the name,
    // the second fails, and b.wav is still rendered.
    const auto intoFolder = render (folder.getFolder(), { "--out-dir", "outs/new", "in/a.wav", "other/a.wav", "in/b.wav" });
    EXPECT_EQ (intoFolder.exitCode, 1);
    EXPECT_TRUE (intoFolder.err.contains (other.getChildFile ("a.wav").getFullPathName() + ": Another input of this batch"))
        << intoFolder.err;
    // One line for the clash and one for the summary.
    EXPECT_EQ (juce::StringArray::fromLines (intoFolder.err.trimEnd()).size(), 2);

    juce::StringArray written;

    for (const auto& entry : juce::RangedDirectoryIterator (folder.file ("outs/new"), false))
        written.add (entry.getFile().getFileName());

    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    written.sort (false);
    EXPECT_EQ (written, juce::StringArray ("a_cleaned.wav", "b_cleaned.wav"));
}

// Puts two different failures among three good files, then repeats the batch with --quiet to see
// which lines remain.
TEST (Renderer, EveryFailureIsOneLineTheOthersGoOnAndQuietKeepsOnlyErrors)
{
    TempFolder folder;
    for (const auto* name : { "good1.wav", "good2.wav", "good3.wav" })
        writeWav (folder.file (name), randomSignal (2, 20000, 25), 44100.0);

    // This file exists but holds no audio, so it must give another message than missing.wav, which
    // is not there at all.
    folder.file ("broken.wav").replaceWithText ("no audio here");

    const juce::StringArray batch { "--jobs", "3", "good1.wav", "missing.wav", "good2.wav", "broken.wav", "good3.wav" };
    const auto run = render (folder.getFolder(), batch);

    EXPECT_EQ (run.exitCode, 1);
    const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
    ASSERT_EQ (lines.size(), 3) << run.err;
    // With three jobs the failures may be reported in either order, so these two lines are looked
    // for anywhere. The summary comes after all the files and is checked by position.
    EXPECT_TRUE (lines.contains (folder.file ("missing.wav").getFullPathName() + ": The source file does not exist."));
    EXPECT_TRUE (lines.contains (folder.file ("broken.wav").getFullPathName() + ": The source file could not be opened as audio."));
    EXPECT_EQ (lines[2], "Wrote 3 of 5 files; 2 failed.");

    // Files rendered side by side come out as they do one at a time.
    for (const auto* name : { "good1", "good2", "good3" })
    {
        const auto output = folder.file (juce::String (name) + "_cleaned.wav");
        const auto alone = render (folder.getFolder(), { "-q", "-o", "alone.wav", juce::String (name) + ".wav" });
        EXPECT_EQ (alone.exitCode, 0);
        EXPECT_TRUE (bytesOf (output) == bytesOf (folder.file ("alone.wav"))) << name;
        folder.file ("alone.wav").deleteFile();
        // Clears the way for the quiet batch below, which runs without --force and would otherwise
        // find its outputs already there.
        output.deleteFile();
    }

    auto quietBatch = batch;
    quietBatch.insert (0, "--quiet");
    const auto quiet = render (folder.getFolder(), quietBatch);
    EXPECT_EQ (quiet.exitCode, 1);
    EXPECT_EQ (quiet.out, "");
    // The two failures remain and the summary line is gone.
    EXPECT_EQ (juce::StringArray::fromLines (quiet.err.trimEnd()).size(), 2) << quiet.err;
    EXPECT_FALSE (quiet.err.contains ("Wrote"));

    // The quiet batch has written both outputs, so --force is needed for them to be rendered
    // again.
    const auto allGood = render (folder.getFolder(), { "-q", "--force", "good1.wav", "good2.wav" });
    EXPECT_EQ (allGood.exitCode, 0);
    EXPECT_EQ (allGood.err, "");
}

TEST (Renderer, ArgumentsThatAreNotUtf8KeepEveryValidCharacter)
{
    // Each byte that is not part of a valid sequence becomes one U+FFFD, written here as ef bf bd.
    // The marks count bytes, not characters: the two bytes of a cut sequence give two, the three
    // of a surrogate give three. The "b" stands in a string of its own because it would otherwise
    // be read as part of the hex escape before it.
    const struct { const char* bytes; const char* expected; } cases[] = {
        { "stereo.wav", "stereo.wav" },
        { "caf\xc3\xa9.wav", "caf\xc3\xa9.wav" },                       // valid UTF-8 as it is
        { "caf\xe9.wav", "caf\xef\xbf\xbd.wav" },                       // Latin-1
        { "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd" },                   // a sequence cut short
        { "--i\x80-ep\xffN\xcar", "--i\xef\xbf\xbd-ep\xef\xbf\xbdN\xef\xbf\xbdr" },
        { "\xf0\x9f\x8e\xb5\xff", "\xf0\x9f\x8e\xb5\xef\xbf\xbd" },
        { "a\xc0\x80" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b" },          // an overlong zero
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // a surrogate
    };

    // The expected text is wrapped in CharPointer_UTF8 because juce::String takes a bare char
    // pointer to be ASCII.
    for (const auto& c : cases)
        EXPECT_EQ (quorvane::render::argumentText (c.bytes), juce::String (juce::CharPointer_UTF8 (c.expected))) << c.bytes;
}

// Each name reaches its own amount and no other: the names' table and the processor's members
// are two lists in one order, which only this ties together.
TEST (Renderer, SetWritesTheAmountItNamesAndLeavesTheOthers)
{
    using quorvane::RepairAmounts;
    TempFolder folder;
    writeWav (folder.file ("in.wav"), randomSignal (1, 2000, 3), 44100.0, 16);

    // Two names differ from their members: phaseAlignment writes repairAmount and tapeSaturation
    // writes tapeNonLinearity. The export test above passes the member names to --set, so those
    // are accepted as well. The pointer to member lets one loop check every field.
    const struct { const char* name; float RepairAmounts::* field; } rows[] = {
        { "phaseAlignment", &RepairAmounts::repairAmount },
        { "transientRestore", &RepairAmounts::transientRestore },
        { "bleedCleanup", &RepairAmounts::bleedCleanup },
        { "stereoMicroDrift", &RepairAmounts::stereoMicroDrift },
        { "hfAirSynth", &RepairAmounts::hfAirSynth },
        { "tapeSaturation", &RepairAmounts::tapeNonLinearity },
        { "roomCoupling", &RepairAmounts::roomCoupling },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // New for each row, so an amount set by an earlier row cannot show up in this one.
        QuorvaneAudioProcessor settings;
        const auto before = settings.getRepairAmounts();
        quorvane::render::Request request;
        const auto parsed = quorvane::render::parseCommandLine ({ "--set", juce::String (row.name) + "=0.37", "in.wav" },
                                                                folder.getFolder(), settings, request);
        ASSERT_TRUE (parsed.wasOk()) << parsed.getErrorMessage();

        const auto after = settings.getRepairAmounts();

        // Goes through all seven fields for each name: the one it names must hold 0.37, and the
        // others exactly what they held before. A name tied to the wrong member fails twice, once
        // at each of the two fields.
        for (const auto& other : rows)
            EXPECT_EQ (after.*other.field, other.field == row.field ? 0.37f : before.*other.field) << "read as " << other.name;
    }
}
