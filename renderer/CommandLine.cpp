/*
 * Turns the program's arguments into a Request the batch can run, or into one sentence saying why
 * not. The amounts are set on the given processor as their options are read and are copied into
 * the request once the loop is over. Options that bear on each other wait in local variables, so
 * the checks between them come after the last argument. Tasks are built after those checks, and
 * the report's path is held against them last. Errors worded here go through usage, and
 * argumentText prepares the raw bytes before any of this runs.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/AmountNames.h"
#include "engine/FactoryPresets.h"
#include "engine/input/ReadableFiles.h"
#include "engine/render/BatchExport.h"
#include "engine/render/ExportRenderer.h"

namespace quorvane::render
{

namespace
{
    // Messages here quote what the user typed, so all of them pass through onOneLine: a file name
    // with a line break in it would otherwise split the error over two lines.
    juce::Result usage (const juce::String& sentence)
    {
        return juce::Result::fail (onOneLine (sentence));
    }

    // Matches the full or the short name, ignoring case but not spaces or hyphens, so "full track"
    // does not find "full-track". The result points into factoryPresets itself and is null when
    // nothing matches.
    const FactoryPreset* findPreset (const juce::String& name)
    {
        for (const auto& preset : factoryPresets)
            if (name.equalsIgnoreCase (preset.name) || name.equalsIgnoreCase (preset.shortName))
                return &preset;

        return nullptr;
    }

    /** The whole text must be a finite number. */
    bool parseNumber (const juce::String& text, double& value)
    {
        // Kept in a variable because strtod leaves end pointing into this string's buffer, which
        // must still exist for the comparison below.
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return false;

        char* end = nullptr;
        value = std::strtod (utf8.c_str(), &end);
        // strtod stops at the first character it cannot use, so "0.5x" leaves end one short of the
        // text's end and is refused. The finite test is needed as well, because strtod reads "nan"
        // and "inf" whole and turns "1e999" into infinity. The value is written even when this
        // returns false, so callers must look at the result first.
        return end == utf8.c_str() + utf8.size() && std::isfinite (value);
    }

    // A count may be written in any form parseNumber takes, as long as it comes out whole: "4.0"
    // gives 4 and "1e2" gives 100, while "2.5", "0" and "1025" are refused. On failure the
    // caller's value is left as it was.
    bool parseCount (const juce::String& text, int& value)
    {
        double number = 0.0;

        if (! parseNumber (text, number) || number != std::floor (number) || number < 1.0 || number > 1024.0)
            return false;

        // The range test above must come first, since converting a double that does not fit an int
        // is undefined.
        value = (int) number;
        return true;
    }

    /** A name as typed, with case, spaces, hyphens and underscores left out: "STEREO DRIFT",
        "stereo-drift" and "stereoDrift" are one name. */
    juce::String plainName (const juce::String& name)
    {
        return name.removeCharacters (" -_").toLowerCase();
    }

    // Finds the amount by either of its names, writes it through the processor's member pointers
    // and hands its position back in index, which parseCommandLine uses to mark it as kept. On
    // failure neither the amount nor index is changed.
    juce::Result setAmount (QuorvaneAudioProcessor& settings, const juce::String& assignment, int& index)
    {
        // Both halves split at the first "=", so "hfAirSynth=0.5=1" has the value text "0.5=1",
        // which is then refused as no number.
        const auto name = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto valueText = assignment.fromFirstOccurrenceOf ("=", false, false);
        double value = 0.0;

        if (! assignment.contains ("=") || ! parseNumber (valueText, value))
            return usage ("--set takes NAME=VALUE with a number as VALUE, not \"" + assignment + "\".");

        // One index serves both amountNames and the member pointers, so the two must list the
        // amounts in the same order. This checks only that they are equally long; a change of
        // order in one of them would compile and set the wrong amount.
        static_assert (numAmountNames == QuorvaneAudioProcessor::numAmounts);
        const auto members = settings.amountMembers();

        for (size_t a = 0; a < numAmountNames; ++a)
        {
            // The name is settled before the range, so an unknown name with the value 7 gets the
            // list of amounts and not the message about 0 to 1.
            if (plainName (name) != plainName (amountNames[a].shown) && plainName (name) != plainName (amountNames[a].member))
                continue;

            // The app's controls end here; beyond, the chain's gains multiply into a ruined file.
            if (value < 0.0 || value > 1.0)
                return usage ("The amount " + name + " must be from 0 to 1, not " + valueText.trim() + ".");

            *members[a] = (float) value + 0.0f; // -0 as 0
            index = (int) a;
            return juce::Result::ok();
        }

        return usage ("There is no amount called \"" + name + "\"; the amounts are " + amountNamesInWords() + ".");
    }

    // A failed load may already have changed some amounts in settings. That does no harm to the
    // run, because parseCommandLine returns the failure before it copies the amounts into the
    // request.
    juce::Result applyPresetFile (QuorvaneAudioProcessor& settings, const juce::File& file)
    {
        // The app applies what it can of a flawed preset and says so; here that would render with
        // amounts the user did not ask for, so any flaw is an error instead.
        const auto result = settings.loadPreset (file);
        return result.wasOk() ? result : usage (result.getErrorMessage());
    }

    /** A whole number of hertz within the range, in plain digits. */
    bool parseRate (const juce::String& text, double& rate)
    {
        // Six digits at most keep getIntValue far from overflow, the largest being 999999. The
        // test for empty text is needed because containsOnly is true of an empty string. Signs,
        // points and exponents, which parseNumber would take, are refused: "48000" passes,
        // "+48000" and "48000.0" do not.
        if (text.isEmpty() || text.length() > 6 || ! text.containsOnly ("0123456789"))
            return false;

        const auto value = text.getIntValue();

        if (value < 8000 || value > 384000)
            return false;

        // Written only on success, so an earlier good rate survives a refused one.
        rate = (double) value;
        return true;
    }
}

juce::String onOneLine (const juce::String& text)
{
    return text.replace ("\n", "\\n").replace ("\r", "\\r");
}

juce::String argumentText (const char* bytes)
{
    // Decoded here rather than by JUCE, whose UTF-8 check lets overlong forms such as C0 80 (a
    // zero inside the name) through to code that then miscounts the string.
    juce::String text;
    const auto size = std::strlen (bytes);

    for (size_t i = 0; i < size;)
    {
        const auto lead = (unsigned char) bytes[i];
        // The lead byte gives the length of the sequence, and 0 means it can start none: 80 to BF
        // are continuation bytes, C0 and C1 could only begin overlong forms, and F5 upwards would
        // pass the last code point.
        const int length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                                                       : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
        juce::juce_wchar code = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        // A sequence cut off by the end of the argument is refused here, before the loop below
        // could read past the terminating zero.
        bool valid = length > 0 && i + (size_t) length <= size;

        for (int k = 1; valid && k < length; ++k)
        {
            const auto next = (unsigned char) bytes[i + (size_t) k];
            valid = (next & 0xc0) == 0x80;
            // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 shifted by
            // six with 0x29 added is 0xE9, the letter é.
            code = (code << 6) | (next & 0x3f);
        }

        // The smallest code point that needs each length, indexed by length. E0 80 80 passes the
        // lead and continuation tests but decodes to 0, below 0x800, and so is refused as
        // overlong. The next line also refuses surrogates, such as ED A0 80 (D800), and codes
        // above 10FFFF, such as F4 90 80 80.
        const juce::juce_wchar smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        valid = valid && code >= smallest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);

        text += juce::String::charToString (valid ? code : (juce::juce_wchar) 0xfffd);
        // After an invalid sequence only one byte is skipped, so a good character right behind a
        // stray lead byte is still read: C3 41 becomes U+FFFD and then "A".
        i += valid ? (size_t) length : 1;
    }

    return text;
}

// The preset names, defaults and limits in this text are typed by hand. A change to those in
// parseCommandLine or parseRate, or to the exit codes in main, has to be made here too.
juce::String helpText()
{
    return "Usage: quorvane-render [options] INPUT...\n"
           "\n"
           "Repairs each audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3) through the repair chain and\n"
           "writes it as a WAV or FLAC file. With the default options the WAV file is exactly what the\n"
           "app's export writes.\n"
           "\n"
           "Amounts (applied in the order given, starting from the app's initial amounts):\n"
           "  --preset NAME        a built-in preset: bass, drums, full-track, guitar, synths, vocals\n"
           "                       (or its full name, such as \"Best for Vocals\")\n"
           "  --preset-file FILE   a preset file saved by the app\n"
           "  --set NAME=VALUE     one amount, from 0 to 1, by the name the app shows: phaseAlignment,\n"
           "                       transientRestore, bleedCleanup, stereoDrift, hfAirSynth,\n"
           "                       tapeSaturation, roomCoupling (or repairAmount, stereoMicroDrift,\n"
           "                       tapeNonLinearity for the first, fourth and sixth)\n"
           "  --preset-by-name     a file whose name holds vocals, drums, bass or guitar as a word\n"
           "                       (as separators name stems, any case) gets that built-in preset\n"
           "                       in place of the amounts above; other names keep them\n"
           "  --bypass             write the files without the repair chain\n"
           "  --engine classic|studio\n"
           "                       the repair: classic is the app's original chain (default);\n"
           "                       studio is the engine in which each amount repairs what it is\n"
           "                       named for, its latency removed so the output lines up with\n"
           "                       the input to the sample\n"
           "  --auto               analyse each file and render it with the Studio engine and the\n"
           "                       amounts proposed for it; --preset, --preset-file and --set given\n"
           "                       after --auto still set their amounts\n"
           "  --suggest            analyse each file and print what was found and the amounts\n"
           "                       proposed, as JSON on standard output; writes no audio\n"
           "\n"
           "Output:\n"
           "  --bit-depth 16|24|32 sample format (default 24; 32 is floating point)\n"
           "  --rate N|source      sample rate in Hz, any whole number from 8000 to 384000\n"
           "                       (default 44100; source keeps each file's own)\n"
           "  --resampler standard|high\n"
           "                       rate conversion: standard is the app's (default); high is\n"
           "                       band-limited and linear-phase, for a last render\n"
           "  --dither none|tpdf   triangular dither at 16 or 24 bits (default none); the same\n"
           "                       input and options always give the same bytes\n"
           "  --format wav|flac    file format (default: from the -o file's extension, else wav);\n"
           "                       FLAC holds 16 or 24 bits\n"
           "  -o, --output FILE    the output file, with a single input\n"
           "  --out-dir DIR        write NAME_cleaned.wav (or .flac) into DIR (default: beside\n"
           "                       each input)\n"
           "  --force              replace existing output files (without it they are skipped)\n"
           "  --report FILE        write each file's loudness and peaks as JSON to FILE\n"
           "                       (- for standard output)\n"
           "\n"
           "Running:\n"
           "  -j, --jobs N         files rendered side by side (default: the number of cores)\n"
           "  -q, --quiet          print nothing but errors\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "Exit status: 0 when every file was written or skipped because it exists, 1 when any\n"
           "failed or the report could not be written, 2 for a usage error.\n";
}

juce::Result parseCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder,
                               QuorvaneAudioProcessor& settings, Request& request)
{
    // Set before the loop so that --jobs can replace it.
    request.jobs = quorvane::usableCores();

    juce::StringArray inputs;
    juce::File outputFile, outputFolder;
    bool optionsEnded = false;
    int bitDepth = 24;
    juce::String rate = "44100";
    double rateValue = 44100.0;
    // Stays empty unless --format is given, which is how the code after the loop knows to go by
    // the extension of the -o file.
    juce::String format;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];

        // A lone "-" counts as an input name, and after "--" everything does, so a file called
        // "-take.wav" can be given as "-- -take.wav".
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            inputs.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--name=value" and "--name value" are the same.
        juce::String inlineValue;
        // Tells an empty value from none at all: "--report=" must fail for its empty name and not
        // swallow the next argument as its value.
        bool hasInlineValue = false;

        if (argument.startsWith ("--") && argument.contains ("="))
        {
            // Only the first "=" splits, so "--set=hfAirSynth=0.5" leaves "hfAirSynth=0.5" for
            // setAmount to split again. Short options are not split, which makes "-j=4" an unknown
            // option.
            inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        auto takeValue = [&] (juce::String& value)
        {
            if (hasInlineValue)
            {
                value = inlineValue;
                return true;
            }

            if (i + 1 >= arguments.size())
                return false;

            // Advancing i keeps the loop from reading the value again as an argument of its own. A
            // value may begin with a hyphen, which "--report -" relies on, so "-o --force" names a
            // file "--force".
            value = arguments[++i];
            return true;
        };

        // Used inside the conditions of the chain below. With "--force=1" it returns false and
        // leaves the target alone, so the chain runs on to its last branch, which words the error.
        auto flag = [&] (bool& target)
        {
            if (hasInlineValue)
                return false;

            target = true;
            return true;
        };

        juce::String value;

        // Returns at once, so no input is needed and nothing after it is read. Errors before it
        // still win: "--bit-depth 20 --help" fails on the bit depth.
        if (argument == "--help" || argument == "-h")
        {
            request.action = Request::Action::showHelp;
            return juce::Result::ok();
        }

        if (argument == "--version")
        {
            request.action = Request::Action::showVersion;
            return juce::Result::ok();
        }

        // An option that takes a value must be listed here as well as have its branch below;
        // without this entry its branch would see an empty value and the real one would be read as
        // an input.
        const bool takesValue = argument == "--preset" || argument == "--preset-file" || argument == "--set"
                                || argument == "--bit-depth" || argument == "--rate" || argument == "-o"
                                || argument == "--output" || argument == "--out-dir" || argument == "--jobs"
                                || argument == "-j" || argument == "--resampler" || argument == "--dither"
                                || argument == "--format" || argument == "--report" || argument == "--engine";

        if (takesValue && ! takeValue (value))
            return usage ("The option " + argument + " needs a value.");

        if (argument == "--preset")
        {
            const auto* preset = findPreset (value.trim());

            if (preset == nullptr)
                return usage ("There is no preset called \"" + value + "\"; the presets are bass, drums, full-track, guitar, synths and vocals.");

            // These are passed by position, so their order must be that of setRepairAmounts. A
            // preset sets all seven amounts, so a --set given before it is lost and one given
            // after it holds.
            const auto& a = preset->amounts;
            settings.setRepairAmounts (a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                                       a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling);

            // A preset sets every amount, so after --auto all of them are marked to hold against
            // the proposal. Given before --auto it marks none.
            if (request.autoSuggest)
                request.keptOverProposal.fill (true);
        }
        else if (argument == "--preset-file")
        {
            const auto result = applyPresetFile (settings, workingFolder.getChildFile (value));

            if (result.failed())
                return result;

            if (request.autoSuggest)
                request.keptOverProposal.fill (true);
        }
        else if (argument == "--set")
        {
            int index = 0;
            const auto result = setAmount (settings, value, index);

            if (result.failed())
                return result;

            // Only this amount is marked. With "--set hfAirSynth=0.3 --auto --set
            // roomCoupling=0.5" just roomCoupling holds against the proposal.
            if (request.autoSuggest)
                request.keptOverProposal[(size_t) index] = true;
        }
        else if (argument == "--bit-depth")
        {
            if (value != "16" && value != "24" && value != "32")
                return usage ("The bit depth must be 16, 24 or 32, not \"" + value + "\".");

            bitDepth = value.getIntValue();
        }
        else if (argument == "--rate")
        {
            // "source" skips parseRate, so rateValue keeps its default or the last rate given.
            if (value != "source" && ! parseRate (value, rateValue))
                return usage ("The rate must be a whole number of hertz from 8000 to 384000, or source, not \"" + value + "\".");

            // The text is kept beside the number because it alone tells "source" from a rate.
            rate = value;
        }
        else if (argument == "--resampler")
        {
            if (value != "standard" && value != "high")
                return usage ("The resampler must be standard or high, not \"" + value + "\".");

            request.options.finishing.resampler = value == "high" ? FinishingOptions::Resampler::high
                                                                  : FinishingOptions::Resampler::standard;
        }
        else if (argument == "--dither")
        {
            if (value != "none" && value != "tpdf")
                return usage ("The dither must be none or tpdf, not \"" + value + "\".");

            request.options.finishing.dither = value == "tpdf" ? FinishingOptions::Dither::tpdf : FinishingOptions::Dither::none;
        }
        else if (argument == "--engine")
        {
            if (value != "classic" && value != "studio")
                return usage ("The engine must be classic or studio, not \"" + value + "\".");

            request.options.engine = value == "studio" ? Engine::studio : Engine::classic;
        }
        else if (argument == "--format")
        {
            if (value != "wav" && value != "flac")
                return usage ("The format must be wav or flac, not \"" + value + "\".");

            format = value;
        }
        else if (argument == "--report")
        {
            if (value.isEmpty())
                return usage ("The report file name is empty.");

            // Both fields are set each time, so the last --report wins: "--report a.json --report
            // -" leaves no file, only standard output.
            request.reportToStandardOutput = value == "-";
            request.reportFile = value == "-" ? juce::File() : workingFolder.getChildFile (value);
        }
        else if (argument == "-o" || argument == "--output")
        {
            if (value.isEmpty())
                return usage ("The output file name is empty.");

            // getChildFile returns an absolute path as it is and resolves a relative one against
            // the working folder.
            outputFile = workingFolder.getChildFile (value);
        }
        else if (argument == "--out-dir")
        {
            if (value.isEmpty())
                return usage ("The output folder name is empty.");

            outputFolder = workingFolder.getChildFile (value);
        }
        else if (argument == "--jobs" || argument == "-j")
        {
            if (! parseCount (value, request.jobs))
                return usage ("The number of jobs must be a whole number from 1 to 1024, not \"" + value + "\".");
        }
        else if (argument == "--bypass" && flag (request.options.bypassed)) {}
        else if (argument == "--suggest" && ! hasInlineValue)
        {
            // Reading goes on after this, so the inputs and the other options are checked as for a
            // render.
            request.action = Request::Action::suggest;
        }
        else if (argument == "--auto" && flag (request.autoSuggest)) {}
        else if (argument == "--preset-by-name" && flag (request.presetByName)) {}
        else if (argument == "--force" && flag (request.force)) {}
        else if ((argument == "--quiet" || argument == "-q") && flag (request.quiet)) {}
        else
        {
            // Flags given a value end up here along with names no branch knows. The list tells
            // them apart: "--quiet=1" is told it takes no value, "--loud=1" that it is unknown. A
            // new flag belongs in the list too.
            return usage (hasInlineValue && (argument == "--bypass" || argument == "--force" || argument == "--quiet"
                                             || argument == "--suggest" || argument == "--auto"
                                             || argument == "--preset-by-name")
                              ? "The option " + argument + " takes no value."
                              : "Unknown option " + argument + ".");
        }
    }

    if (inputs.isEmpty())
        return usage ("No input files were given.");

    // An empty File means the option was not given. Because of this check the task loop below can
    // hand outputFile to every task without two of them sharing it.
    if (outputFile != juce::File() && inputs.size() > 1)
        return usage ("-o names one output file, so it takes a single input; use --out-dir for several.");

    if (outputFile != juce::File() && outputFolder != juce::File())
        return usage ("-o and --out-dir cannot be used together.");

    if (format.isEmpty())
        format = outputFile.hasFileExtension ("flac") ? "flac" : "wav";

    auto& finishing = request.options.finishing;
    // Must be stored before the FLAC checks below, which read it from here and not from the text.
    finishing.format = format == "flac" ? FinishingOptions::Format::flac : FinishingOptions::Format::wav;

    if (finishing.format == FinishingOptions::Format::flac && bitDepth == 32)
        return usage ("FLAC files hold 16 or 24 bits; for 32-bit floating point use --format wav.");

    // With "source" the rates are those of the files, not known here, so only a given rate is
    // checked. The two suggestions come from integer division: 88201 / 10 * 10 is 88200, and the
    // other is 88210. Neither can leave the accepted range, as both its ends are whole tens.
    if (finishing.format == FinishingOptions::Format::flac && rate != "source" && ! FinishingOptions::flacHoldsRate (rateValue))
        return usage ("FLAC files hold rates above 65535 Hz only in whole tens of hertz, so not " + rate
                      + " Hz; choose " + juce::String ((int) rateValue / 10 * 10) + " or " + juce::String ((int) rateValue / 10 * 10 + 10)
                      + ", or --format wav.");

    if (finishing.dither == FinishingOptions::Dither::tpdf && bitDepth == 32)
        return usage ("Dither is for 16- and 24-bit output; 32-bit floating point needs none.");

    if (request.reportFile != juce::File() && request.reportFile.isDirectory())
        return usage ("The report file " + request.reportFile.getFullPathName() + " is a folder.");

    // The output folder the run makes may hold the report too.
    if (request.reportFile != juce::File() && ! request.reportFile.getParentDirectory().isDirectory()
        && ! (outputFolder != juce::File() && request.reportFile.getParentDirectory() == outputFolder))
        return usage ("The folder of the report file " + request.reportFile.getFullPathName() + " does not exist.");

    request.outputFolder = outputFolder;
    // Taken after the loop, when every preset and --set has been applied in order.
    request.options.amounts = settings.getRepairAmounts();
    request.options.bitDepth = bitDepth;
    request.options.keepSourceRate = rate == "source";
    // Filled in even for "--rate source", where it holds a rate that was not asked for;
    // keepSourceRate has to be looked at first.
    request.options.sampleRate = rateValue;

    for (const auto& name : inputs)
    {
        // Whether the input exists is not checked here; a missing file still becomes a task.
        const auto input = workingFolder.getChildFile (name);
        juce::File output;

        if (outputFile != juce::File())
            output = outputFile;
        else if (outputFolder != juce::File())
            output = outputFolder.getChildFile (cleanedFileName (input, finishing.format == FinishingOptions::Format::flac));
        else
            output = input.getSiblingFile (cleanedFileName (input, finishing.format == FinishingOptions::Format::flac));

        request.tasks.push_back ({ input, output });
    }

    // The report is written last, in place of whatever has its name: an output not written yet
    // is told by where its path leads, not by asking for a file that is not there.
    if (request.reportFile != juce::File())
        for (const auto& task : request.tasks)
            if (const auto* file = BatchExport::fileReplacedBy (request.reportFile, task))
                return usage ("The report would replace " + file->getFullPathName() + ", a file this run "
                              + (file == &task.input ? "reads" : "writes") + "; name another report file.");

    // Only now is the request complete. After a failure it may be partly filled, so a caller must
    // not run it, and main returns before using it.
    return juce::Result::ok();
}

} // namespace quorvane::render
