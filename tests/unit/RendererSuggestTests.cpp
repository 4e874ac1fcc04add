// The renderer's --suggest and --auto, run as a user runs them: the program itself, on files made
// with known faults.

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "DamagedFiles.h"
#include "RendererProcess.h"
#include "SuggestFixtures.h"
#include "engine/AmountNames.h"

#ifdef QUORVANE_RENDER_PATH

using namespace quorvane::test;

namespace
{
    // Flattens the lists into one in the order given, so a test can put fixed options first, a
    // computed list in the middle and the input names last.
    juce::StringArray joined (std::initializer_list<juce::StringArray> parts)
    {
        juce::StringArray all;

        for (const auto& part : parts)
            all.addArray (part);

        return all;
    }

    /** Every number in the document is finite; names the first that is not. */
    ::testing::AssertionResult allFinite (const juce::var& value, const juce::String& where = "document")
    {
        // Only a double can be infinite or NaN, so integers, strings and nulls fall through both
        // walks below and count as finite.
        if (value.isDouble() && ! std::isfinite ((double) value))
            return ::testing::AssertionFailure() << where << " is " << (double) value;

        // Depth first, with the path growing on the way down. The innermost failure is handed up
        // unchanged, so the message names the full place, such as
        // document.files[1].findings.bleed_db.
        if (auto* object = value.getDynamicObject())
            for (const auto& property : object->getProperties())
                if (auto inner = allFinite (property.value, where + "." + property.name.toString()); ! inner)
                    return inner;

        if (auto* array = value.getArray())
            for (int i = 0; i < array->size(); ++i)
                if (auto inner = allFinite (array->getReference (i), where + "[" + juce::String (i) + "]"); ! inner)
                    return inner;

        return ::testing::AssertionSuccess();
    }

    /** --set NAME=VALUE for each of the seven amounts of a proposal as --suggest printed it. */
    juce::StringArray setsFor (const juce::var& proposal)
    {
        // amount.shown serves both as the key in the proposal and as the name --set takes. The
        // value goes over as the text of the parsed number, so 0.5 under hfAirSynth becomes
        // "hfAirSynth=0.5". The proposal's engine is not passed on; a caller has to add --engine
        // itself.
        juce::StringArray arguments;

        for (const auto& amount : quorvane::amountNames)
            arguments.addArray ({ "--set", juce::String (amount.shown) + "=" + proposal[amount.shown].toString() });

        return arguments;
    }

    /** Three stems, each with its own fault or none. */
    struct Material
    {
        // The name inside the test's folder, which is also the argument given to the renderer.
        const char* name;
        juce::AudioBuffer<float> audio;
    };

    // Built anew on each call. The order counts: tests walk this list, or a list of names written
    // out in the same order, side by side with the "files" array of the JSON.
    std::vector<Material> material()
    {
        std::vector<Material> m;
        // The 14000 here and the 12 in the next row are the figures the first test expects back as
        // top_end_cutoff_hz and channel_delay_samples, so they have to change together.
        m.push_back ({ "top-cut.wav", suggest::topCut (4.0, 44100.0, 14000.0) });
        m.push_back ({ "delayed.wav", suggest::delayedChannel (4.0, 44100.0, 12) });
        m.push_back ({ "clean.wav", suggest::clean (4.0, 44100.0) });
        return m;
    }

    void writeMaterial (const TempFolder& folder)
    {
        // The range-for keeps the returned vector alive for the whole loop, so the references to
        // its elements stay valid.
        for (const auto& m : material())
            writeWav (folder.file (m.name), m.audio, 44100.0, 24);
    }

    // Runs --suggest on the names and returns the parsed output. A failed run is recorded but does
    // not stop the test, because ASSERT macros need a function returning void; the caller then
    // goes on with whatever could be parsed.
    juce::var suggestionsFor (const TempFolder& folder, const juce::StringArray& names)
    {
        const auto run = render (folder.getFolder(), joined ({ { "--suggest" }, names }));
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return juce::JSON::parse (run.out);
    }
}

// One run covers all three stems, and each entry is held against a row of the table below: the
// figure of its own fault near the known value, the other figures null, and just the matching
// amount above zero.
TEST (RendererSuggest, PrintsOneJsonDocumentWithEachFilesFindingsAndWritesNoAudio)
{
    TempFolder folder;
    writeMaterial (folder);
    // Taken once the inputs are written, so a name that appears later can only come from the run.
    const auto before = folder.names();

    const auto run = render (folder.getFolder(), { "--suggest", "top-cut.wav", "delayed.wav", "clean.wav" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.isEmpty()) << run.err;
    EXPECT_EQ (folder.names(), before) << "--suggest writes nothing";

    juce::var document;
    ASSERT_TRUE (juce::JSON::parse (run.out, document).wasOk()) << run.out;
    EXPECT_TRUE (run.out.trimEnd().endsWith ("}")) << "one document, nothing after it";
    EXPECT_TRUE (allFinite (document));

    // Points into document, as do the entry references in the loop, so document has to stay alive
    // and unchanged until the end of the test.
    const auto* files = document["files"].getArray();
    ASSERT_NE (files, nullptr);
    ASSERT_EQ (files->size(), 3);

    struct Expected
    {
        const char* name;
        const char* figure;             // the one figure the fault gives, or none
        // Read by EXPECT_NEAR: 14000 with a tolerance of 300 accepts 13700 to 14300. A row without
        // a figure leaves both unread.
        double value, tolerance;
        const char* amount;             // the amount it calls for
    };

    // The rows stand in the order of the names on the command line, since the loop matches them to
    // the entries by index.
    const Expected expected[] {
        { "top-cut.wav", "top_end_cutoff_hz", 14000.0, 300.0, "hfAirSynth" },
        { "delayed.wav", "channel_delay_samples", 12.0, 1.0, "phaseAlignment" },
        { "clean.wav", nullptr, 0.0, 0.0, nullptr },
    };

    for (int i = 0; i < 3; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);
        const auto& entry = files->getReference (i);
        const auto findings = entry["findings"];
        const auto proposal = entry["proposal"];

        // The inputs were given as bare names, but the document gives each one's full path.
        EXPECT_EQ (entry["input"].toString(), folder.file (e.name).getFullPathName());
        EXPECT_TRUE (entry["error"].isVoid());
        EXPECT_EQ (proposal["engine"].toString(), "studio");

        // The figure of the fault that is there, and null for each that is not.
        for (const auto* figure : { "top_end_cutoff_hz", "channel_delay_samples", "channel_delay_ms", "bleed_db",
                                    "smeared_attack_ms", "image_spread_db" })
        {
            // The delay is reported in two units, so the delayed stem has two figures that must be
            // numbers: samples and milliseconds. Only the one in samples is also compared by value
            // further down.
            const auto isTheFault = e.figure != nullptr && (juce::String (figure) == e.figure
                                                            || (juce::String (e.figure) == "channel_delay_samples"
                                                                && juce::String (figure) == "channel_delay_ms"));

            // isDouble() asks for a floating-point number; a figure written without a decimal
            // point would parse as an integer and not pass.
            if (isTheFault)
                EXPECT_TRUE (findings[figure].isDouble()) << figure;
            else
                EXPECT_TRUE (findings[figure].isVoid()) << figure << " is " << findings[figure].toString();
        }

        EXPECT_EQ ((int) findings["clipped_samples"], 0);

        for (const auto& amount : quorvane::amountNames)
        {
            const auto value = (double) proposal[amount.shown];
            // For the clean stem this is false for every amount, so all seven must be zero there.
            // For a stem with a fault, one amount must be above zero and the other six must not.
            const auto calledFor = e.amount != nullptr && juce::String (amount.shown) == e.amount;
            EXPECT_EQ (value > 0.0, calledFor) << amount.shown << " " << value;
        }

        if (e.figure != nullptr)
            EXPECT_NEAR ((double) findings[e.figure], e.value, e.tolerance);
        else
            EXPECT_EQ (findings["summary"][0].toString(), "Nothing to repair");
    }
}

// Renders each stem twice, once with --auto and once with the printed proposal spelled out as
// --set options, and compares the two files byte for byte.
TEST (RendererSuggest, AutoWritesTheBytesOfTheStudioEngineWithTheProposedAmountsSetByHand)
{
    TempFolder folder;
    writeMaterial (folder);
    const auto suggestions = suggestionsFor (folder, { "top-cut.wav", "delayed.wav", "clean.wav" });
    ASSERT_NE (suggestions["files"].getArray(), nullptr);

    // Advances once per stem, so material() must give the stems in the order of the names passed
    // to suggestionsFor() above.
    int i = 0;

    for (const auto& m : material())
    {
        SCOPED_TRACE (m.name);
        const auto proposal = suggestions["files"][i++]["proposal"];

        const auto automatic = render (folder.getFolder(), { "-q", "--auto", "-o", "auto.wav", m.name });
        // --auto renders with the studio engine by itself; the run by hand has to name it, as
        // setsFor() yields the amounts alone.
        const auto byHand = render (folder.getFolder(), joined ({ { "-q", "--engine", "studio", "-o", "hand.wav" },
                                                                  setsFor (proposal), { m.name } }));
        ASSERT_EQ (automatic.exitCode, 0) << automatic.err;
        ASSERT_EQ (byHand.exitCode, 0) << byHand.err;

        const auto bytes = bytesOf (folder.file ("auto.wav"));
        // A plain WAV header takes 44 bytes. More than that shows there is something after it, so
        // two empty results cannot pass as equal.
        EXPECT_GT (bytes.getSize(), 44u);
        EXPECT_TRUE (bytes == bytesOf (folder.file ("hand.wav"))) << "--auto differs from its proposal set by hand";

        // Frees both names, so the next stem cannot be compared with files left over from this
        // one.
        folder.file ("auto.wav").deleteFile();
        folder.file ("hand.wav").deleteFile();
    }
}

// Each case renders with --auto mixed with other options, then again with the amounts that should
// win written out by hand, and expects the same bytes.
TEST (RendererSuggest, AnAmountSetAfterAutoKeepsItsValueOneSetBeforeGivesWay)
{
    TempFolder folder;
    writeWav (folder.file ("top-cut.wav"), suggest::topCut (4.0, 44100.0, 12000.0), 44100.0, 24);
    const auto proposal = suggestionsFor (folder, { "top-cut.wav" })["files"][0]["proposal"];
    // The cases set this amount to 0.25. Were the proposal close to that, the renders could not
    // show which of the two values was used.
    ASSERT_GT ((double) proposal["hfAirSynth"], 0.5);

    const auto proposed = setsFor (proposal);

    struct Case
    {
        const char* what;
        juce::StringArray autoArguments;
        // Kept as text because it goes straight into a --set argument.
        juce::String hfAirSynth;        // what the render must equal, set by hand
    };

    // Options take effect in their order. In the second row --auto comes after --set, so the
    // proposed value replaces 0.25. In the third the preset replaces all the proposed amounts, and
    // --set then changes one of the preset's.
    const Case cases[] {
        { "--set after --auto", { "--auto", "--set", "hfAirSynth=0.25" }, "0.25" },
        { "--set before --auto", { "--set", "hfAirSynth=0.25", "--auto" }, proposal["hfAirSynth"].toString() },
        { "--preset after --auto", { "--auto", "--preset", "vocals", "--set", "hfAirSynth=0.25" }, "0.25" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto automatic = render (folder.getFolder(), joined ({ { "-q", "-o", "auto.wav" }, c.autoArguments, { "top-cut.wav" } }));
        ASSERT_EQ (automatic.exitCode, 0) << automatic.err;

        // By hand: the proposal, then what the case keeps over it; a preset sets all seven.
        juce::StringArray hand { "-q", "--engine", "studio", "-o", "hand.wav" };

        // The label decides the branch, so a row that uses a preset must have a label starting
        // with "--preset", and no other row may.
        if (juce::String (c.what).startsWith ("--preset"))
            hand.addArray ({ "--preset", "vocals" });
        else
            hand.addArray (proposed);

        // After the proposal this names hfAirSynth a second time, and the comparison relies on the
        // later --set winning. The other six keep their proposed or preset values.
        hand.addArray ({ "--set", "hfAirSynth=" + c.hfAirSynth, "top-cut.wav" });
        const auto byHand = render (folder.getFolder(), hand);
        ASSERT_EQ (byHand.exitCode, 0) << byHand.err;

        EXPECT_TRUE (bytesOf (folder.file ("auto.wav")) == bytesOf (folder.file ("hand.wav")));
        folder.file ("auto.wav").deleteFile();
        folder.file ("hand.wav").deleteFile();
    }
}

// Uses a separate --suggest run as the expected content, then reads the report of an --auto run on
// the same three files and compares them entry by entry.
TEST (RendererSuggest, TheReportOfAnAutoRunHoldsEachFilesFindingsAndItsAmounts)
{
    TempFolder folder;
    writeMaterial (folder);
    const auto suggestions = suggestionsFor (folder, { "top-cut.wav", "delayed.wav", "clean.wav" });

    const auto run = render (folder.getFolder(), { "-q", "--auto", "--out-dir", "out", "--report", "report.json",
                                                   "top-cut.wav", "delayed.wav", "clean.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (folder.file ("report.json").loadFileAsString(), report).wasOk());
    EXPECT_TRUE (allFinite (report));
    ASSERT_NE (report["files"].getArray(), nullptr);
    ASSERT_EQ (report["files"].getArray()->size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto entry = report["files"][i];
        // Both documents list the files in command line order, so one index serves for both.
        const auto suggested = suggestions["files"][i];
        SCOPED_TRACE (entry["input"].toString());

        EXPECT_TRUE (entry["error"].isVoid());
        EXPECT_TRUE (entry["output_loudness_lufs"].isDouble());

        // The same findings --suggest printed, and the amounts the file was rendered with.
        EXPECT_EQ (juce::JSON::toString (entry["findings"]), juce::JSON::toString (suggested["findings"]));
        EXPECT_EQ (entry["amounts"]["engine"].toString(), "studio");

        // Both sides are narrowed to float, so digits beyond float precision in either document do
        // not count as a difference.
        for (const auto& amount : quorvane::amountNames)
            EXPECT_EQ ((float) (double) entry["amounts"][amount.shown], (float) (double) suggested["proposal"][amount.shown])
                << amount.shown;
    }

    // A kept amount is reported as kept.
    const auto kept = render (folder.getFolder(), { "-q", "--force", "--auto", "--set", "roomCoupling=0.4", "--out-dir", "out",
                                                    "--report", "report.json", "clean.wav" });
    // That run needed --force because out already held the result for clean.wav from the batch
    // above. The clean stem is proposed zero for every amount, so a roomCoupling of 0.4 in the
    // report can only come from --set.
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    juce::var keptReport;
    ASSERT_TRUE (juce::JSON::parse (folder.file ("report.json").loadFileAsString(), keptReport).wasOk());
    EXPECT_EQ ((float) (double) keptReport["files"][0]["amounts"]["roomCoupling"], 0.4f);
}

// Mixes damaged files with whole but awkward ones in a single batch, first through --suggest and
// then through --auto. Each file must give either a reason or usable figures, and one bad file
// must not spoil the rest.
TEST (RendererSuggest, BadInputGivesAPlainReasonOrNothingToRepairNeverACrashOrANaN)
{
    TempFolder folder;
    quorvane::damaged::CleanFiles clean (folder.getFolder());
    juce::StringArray names, mustBeRefused;

    // A few of the damaged files every reader meets, by name; the whole table goes through the
    // analysis in BadFileTests.
    for (const auto& c : quorvane::damaged::makeCases())
    {
        // Picks six cases by their exact names. The count check after the loop fails if a name in
        // the table changes, so a case cannot drop out unnoticed.
        if (c.name == "WavDataCutInHalf" || c.name == "WavZeroSampleRate" || c.name == "WavAbsurdChannelCount"
            || c.name == "FlacCutInHalfRefused" || c.name == "ShortTextNamedWav" || c.name == "WavFloatWithGarbage")
        {
            const auto bytes = c.make (clean);
            // The prefix is used again below, where only names that start with it may be refused.
            const auto name = "damaged-" + c.name + "." + c.extension;
            ASSERT_TRUE (folder.file (name).replaceWithData (bytes.data(), bytes.size()));
            names.add (name);

            // Only these have to be refused. The other damaged files may be either refused or
            // analysed, and the result loop accepts both.
            if (c.refusal == quorvane::damaged::Case::Refusal::everywhere)
                mustBeRefused.add (name);
        }
    }

    ASSERT_EQ (names.size(), 6);
    ASSERT_FALSE (mustBeRefused.isEmpty());

    juce::AudioBuffer<float> silence (2, 3 * 44100), oneSample (2, 1), surround (8, 3 * 44100);
    // A new AudioBuffer holds undefined samples, so silence has to be cleared. The other two
    // buffers have every sample written below.
    silence.clear();
    oneSample.setSample (0, 0, 0.5f);
    oneSample.setSample (1, 0, -0.25f);

    // 7.1: its first two channels a cut top end, the others noise of their own.
    const auto front = suggest::topCut (3.0, 44100.0, 13000.0, 21);
    surround.copyFrom (0, 0, front, 0, 0, 3 * 44100);
    surround.copyFrom (1, 0, front, 1, 0, 3 * 44100);

    // The channels 2 to 7 get 32 to 37 as the last argument, a different one each, so no two are
    // made from the same call.
    for (int c = 2; c < 8; ++c)
        surround.copyFrom (c, 0, suggest::clean (3.0, 44100.0, 30u + (unsigned) c), 0, 0, 3 * 44100);

    writeWav (folder.file ("silence.wav"), silence, 44100.0, 16);
    writeWav (folder.file ("one-sample.wav"), oneSample, 44100.0, 16);
    writeWav (folder.file ("surround.wav"), surround, 44100.0, 24);
    names.addArray ({ "silence.wav", "one-sample.wav", "surround.wav" });

    const auto run = render (folder.getFolder(), joined ({ { "--suggest" }, names }));
    // A negative code marks a run that did not finish, which leaves no document worth reading, so
    // the test stops here.
    ASSERT_GE (run.exitCode, 0) << "the renderer did not end by itself";
    EXPECT_EQ (run.exitCode, 1) << "damaged files are failures";

    juce::var document;
    // Standard output must still hold one whole document, although the run as a whole counts as
    // failed.
    ASSERT_TRUE (juce::JSON::parse (run.out, document).wasOk()) << run.out;
    EXPECT_TRUE (allFinite (document));
    ASSERT_NE (document["files"].getArray(), nullptr);
    ASSERT_EQ (document["files"].getArray()->size(), names.size());

    for (int i = 0; i < names.size(); ++i)
    {
        const auto entry = document["files"][i];
        SCOPED_TRACE (names[i]);
        const auto error = entry["error"];

        // An entry has one of two forms: an error with neither findings nor proposal, or findings
        // with a summary of at least one line.
        if (error.isString())
        {
            // A plain reason on one line, also on standard error, and no figures.
            EXPECT_TRUE (error.toString().isNotEmpty() && ! error.toString().containsAnyOf ("\r\n")) << error.toString();
            EXPECT_TRUE (entry["findings"].isVoid());
            EXPECT_TRUE (entry["proposal"].isVoid());
            EXPECT_TRUE (run.err.contains (folder.file (names[i]).getFullPathName() + ": " + error.toString())) << run.err;
            EXPECT_TRUE (names[i].startsWith ("damaged-")) << "a whole file was refused: " << error.toString();
            continue;
        }

        EXPECT_TRUE (error.isVoid());
        ASSERT_TRUE (entry["findings"]["summary"].isArray());
        EXPECT_GT (entry["findings"]["summary"].getArray()->size(), 0);

        if (names[i] == "silence.wav")
        {
            // The second argument puts the JSON on one line, and comparing the whole text also
            // proves that the summary has no further entry.
            EXPECT_EQ (juce::JSON::toString (entry["findings"]["summary"], true), "[\"Nothing to repair\"]");
        }

        if (names[i] == "silence.wav" || names[i] == "one-sample.wav")
        {
            for (const auto& amount : quorvane::amountNames)
                EXPECT_EQ ((double) entry["proposal"][amount.shown], 0.0) << amount.shown;
        }

        if (names[i] == "surround.wav")
        {
            EXPECT_NEAR ((double) entry["findings"]["top_end_cutoff_hz"], 13000.0, 300.0) << "the front pair is what is analysed";
        }
    }

    // Looks each file up by its position in names, which is also its position in the document.
    for (const auto& name : mustBeRefused)
        EXPECT_TRUE (document["files"][names.indexOf (name)]["error"].isString()) << name << " was analysed as if whole";

    // --auto on the same files: each rendered or refused with its reason, never a crash.
    const auto automatic = render (folder.getFolder(), joined ({ { "--auto", "--out-dir", "out", "--report", "-" }, names }));
    ASSERT_GE (automatic.exitCode, 0) << "the renderer did not end by itself";
    EXPECT_EQ (automatic.exitCode, 1);

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (automatic.out, report).wasOk()) << automatic.out;
    EXPECT_TRUE (allFinite (report));

    for (const auto& name : { "silence.wav", "one-sample.wav", "surround.wav" })
    {
        const auto entry = report["files"][names.indexOf (name)];
        EXPECT_TRUE (entry["error"].isVoid()) << name << ": " << entry["error"].toString();
        // Being listed without an error is not enough; the rendered file has to exist too, named
        // after its input with "_cleaned" added.
        EXPECT_TRUE (folder.file ("out").getChildFile (juce::String (name).replace (".wav", "_cleaned.wav")).existsAsFile()) << name;
    }
}

TEST (RendererSuggest, AOneSampleFileHasNothingToRepair)
{
    // One sample tells nothing of the sound: no offset, no cut-off, nothing to propose.
    TempFolder folder;

    // Covers both signs and a very quiet value. At 16 bits 0.001 is still about 33 steps, so the
    // file does not round to silence.
    for (const auto value : { 0.5f, -0.9f, 0.001f })
    {
        SCOPED_TRACE (value);
        juce::AudioBuffer<float> one (2, 1);
        one.setSample (0, 0, value);
        // The opposite of the left channel, so the two differ as much as one sample allows, and
        // still no channel fault may be found.
        one.setSample (1, 0, -value);
        writeWav (folder.file ("one.wav"), one, 44100.0, 16);

        const auto entry = suggestionsFor (folder, { "one.wav" })["files"][0];
        EXPECT_EQ (juce::JSON::toString (entry["findings"]["summary"], true), "[\"Nothing to repair\"]");
        EXPECT_TRUE (allFinite (entry));
    }
}

#endif
