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

    struct Outcome
    {
        int exitCode = -1;
        juce::String output;
    };

    Outcome run (const juce::StringArray& command)
    {
        juce::ChildProcess child;

        if (! child.start (command))
            return { -1, "could not start " + command.joinIntoString (" ") };

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        return { (int) child.getExitCode(), output };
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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String name (c.name);
        TempFolder folder;
        const auto input = folder.file ("in.wav");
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

        const auto namesBefore = quorvane::fuzz::fileNamesIn (outputFolder);
        auto command = prefix;
        command.addArray ({ QUORVANE_RENDER_PATH, "-q", "--force", "-o", output.getFullPathName(), input.getFullPathName() });
        const auto outcome = run (command);

        outputFolder.setReadOnly (false, false);

        EXPECT_EQ (outcome.exitCode, 1) << outcome.output;
        EXPECT_TRUE (outcome.output.startsWith (input.getFullPathName() + ": " + c.reasonStart)) << outcome.output;
        EXPECT_EQ (outcome.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << outcome.output;
        EXPECT_EQ (quorvane::fuzz::fileNamesIn (outputFolder), namesBefore) << "left behind or removed files";

        if (output.existsAsFile())
            EXPECT_EQ (output.loadFileAsString(), earlierOutput);
    }
}

#endif
