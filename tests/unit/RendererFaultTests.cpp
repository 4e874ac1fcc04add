// The command-line renderer when the system or the files work against it: each failure is one
// line naming the input and the reason, exit status 1, and the existing output file survives.

#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "FuzzHarness.h"
#include "TestHelpers.h"

#ifdef QUORVANE_RENDER_PATH

using namespace quorvane::test;

namespace
{
    const juce::String earlierOutput = "an earlier rendering, which must survive";

    ProcessOutcome run (const juce::StringArray& command)
    {
        return runProcess (command, 60000);
    }
}

TEST (RendererFaults, EachFailureIsOneLineAndTheOutputSurvives)
{
    const auto isRoot = geteuid() == 0;

    const struct { const char* name; const char* reasonStart; } cases[] = {
        { "output is a folder", "The destination is a folder." },
        { "file size limit part-way", "The file grew larger than this system allows." },
        { "read-only output folder", "The destination folder cannot be written to." },
        { "input cut short", "The source file is cut short" },
        { "input missing", "The source file does not exist." },
        { "input named across two lines", "The source file could not be opened as audio." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String name (c.name);
        TempFolder folder;
        const auto input = folder.file (name == "input named across two lines" ? "in\nfile.wav" : "in.wav");
        writeWav (input, randomSignal (2, 88200, 3), 44100.0, 16);

        const auto outputFolder = folder.file ("out");
        outputFolder.createDirectory();
        auto output = outputFolder.getChildFile ("in_cleaned.wav");
        output.replaceWithText (earlierOutput);

        juce::StringArray prefix;

        if (name == "output is a folder")
        {
            output = outputFolder.getChildFile ("folder.wav");
            output.createDirectory();
        }
        else if (name == "file size limit part-way")
        {
            // About 570 kB would be written; the limit allows 100 kB.
            prefix = { "prlimit", "--fsize=100000" };
        }
        else if (name == "read-only output folder")
        {
            // Root writes anywhere: the renderer runs as nobody, for whom the folder is closed.
            outputFolder.setReadOnly (true, false);

            if (isRoot)
                prefix = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
        }
        else if (name == "input cut short")
        {
            std::filesystem::resize_file (input.getFullPathName().toStdString(), (std::uintmax_t) input.getSize() / 3);
        }
        else if (name == "input missing")
        {
            input.deleteFile();
        }
        else if (name == "input named across two lines")
        {
            input.replaceWithText ("not audio");
        }

        const auto namesBefore = quorvane::fuzz::fileNamesIn (outputFolder);
        auto command = prefix;
        command.addArray ({ QUORVANE_RENDER_PATH, "-q", "--force", "-o", output.getFullPathName(), input.getFullPathName() });
        const auto outcome = run (command);

        outputFolder.setReadOnly (false, false);

        EXPECT_EQ (outcome.exitCode, 1) << outcome.output;
        // A line break in a name is written as \n, so the line stays one.
        const auto shownInput = input.getFullPathName().replace ("\n", "\\n");
        EXPECT_TRUE (outcome.output.startsWith (shownInput + ": " + c.reasonStart)) << outcome.output;
        EXPECT_EQ (outcome.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << outcome.output;
        EXPECT_EQ (quorvane::fuzz::fileNamesIn (outputFolder), namesBefore) << "left behind or removed files";

        if (output.existsAsFile())
        {
            EXPECT_EQ (output.loadFileAsString(), earlierOutput);
        }
    }
}

TEST (RendererFaults, NamesThatAreNotUtf8AreShownReplacedAndReportedMissing)
{
    TempFolder folder;
    const auto input = folder.file ("in.wav");
    writeWav (input, randomSignal (2, 4410, 5), 44100.0, 16);

    // ChildProcess would hand the name over as UTF-8; the shell passes the Latin-1 bytes as they are.
    const auto outcome = run ({ "sh", "-c", "cd \"$1\" && exec \"$2\" -q \"$(printf 'caf\\351.wav')\" in.wav",
                                "sh", folder.getFolder().getFullPathName(), QUORVANE_RENDER_PATH });

    EXPECT_EQ (outcome.exitCode, 1) << outcome.output;
    EXPECT_EQ (outcome.output, folder.getFolder().getFullPathName() + juce::String (juce::CharPointer_UTF8 ("/caf\xef\xbf\xbd.wav: The source file does not exist.\n")))
        << outcome.output;
    EXPECT_TRUE (folder.file ("in_cleaned.wav").existsAsFile()) << "the batch goes on past the bad name";
}

TEST (RendererFaults, UnderAnAddressSpaceLimitItWritesWholeOrSaysThereIsNotEnoughMemory)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit leaves";

    TempFolder folder;
    const auto input = folder.file ("in.wav");
    writeWav (input, randomSignal (2, 132300, 6), 44100.0, 16);
    const auto output = folder.file ("out.wav");

    // Limits from below what the loader needs to well above what the renderer uses; what fails
    // where depends on the libraries and the threads the export starts, so every limit is tried.
    int memoryFailures = 0, written = 0;

    for (int megabytes = 12; megabytes <= 48; ++megabytes)
    {
        SCOPED_TRACE (juce::String (megabytes) + " MB");
        output.replaceWithText (earlierOutput);

        const auto outcome = run ({ "prlimit", "--as=" + juce::String (megabytes << 20), QUORVANE_RENDER_PATH,
                                    "-q", "--force", "-o", output.getFullPathName(), input.getFullPathName() });

        if (outcome.exitCode == 127 && outcome.output.contains ("error while loading shared libraries"))
            continue; // never started

        EXPECT_EQ (quorvane::fuzz::fileNamesIn (folder.getFolder()), juce::StringArray ({ "in.wav", "out.wav" }))
            << "left behind files";

        if (outcome.exitCode == 0)
        {
            ++written;
            EXPECT_EQ (decode (output).samples.getNumSamples(), 132300);
        }
        else
        {
            ++memoryFailures;
            EXPECT_EQ (outcome.exitCode, 1) << outcome.output;
            EXPECT_EQ (outcome.output, input.getFullPathName() + ": There is not enough memory to export the file.\n");
            EXPECT_EQ (output.loadFileAsString(), earlierOutput);
        }
    }

    EXPECT_GT (memoryFailures, 0) << "no limit made the export run short of memory";
    EXPECT_GT (written, 0) << "no limit let the export finish";
}

#endif
