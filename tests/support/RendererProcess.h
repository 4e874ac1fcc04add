#pragma once

// The renderer run as a user runs it: the program itself, in a folder of its own, reading
// nothing, each of its streams caught in a file.

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

#include "AudioFiles.h"

#ifdef QUORVANE_RENDER_PATH

namespace quorvane::test
{

/** A renderer started in the folder with the arguments, its standard input /dev/null, its
    output in a file (or the one given) and its errors in another. A prefix runs it under
    another program (prlimit, setpriv), found on the PATH. */
struct StartedRenderer
{
    StartedRenderer (const juce::File& workingFolder, const juce::StringArray& arguments,
                     const juce::String& standardOutput = {}, const juce::StringArray& prefix = {})
    {
        std::vector<std::string> argv;

        for (const auto& a : prefix)
            argv.push_back (a.toStdString());

        argv.push_back (QUORVANE_RENDER_PATH);

        for (const auto& a : arguments)
            argv.push_back (a.toStdString());

        std::vector<char*> pointers;

        for (auto& a : argv)
            pointers.push_back (a.data());

        pointers.push_back (nullptr);

        const auto outPath = standardOutput.isNotEmpty() ? standardOutput : capture.file ("stdout").getFullPathName();
        const auto errPath = capture.file ("stderr").getFullPathName();

        pid = fork();

        if (pid == 0)
        {
            const auto in = open ("/dev/null", O_RDONLY);
            const auto out = open (outPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const auto err = open (errPath.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

            if (in < 0 || out < 0 || err < 0 || dup2 (in, 0) < 0 || dup2 (out, 1) < 0 || dup2 (err, 2) < 0
                || chdir (workingFolder.getFullPathName().toRawUTF8()) != 0)
                _exit (127);

            // As a shell in a terminal starts it: the renderer keeps a signal that was ignored
            // when it started ignored (nohup), and a test run as a background job, where the
            // shell ignores SIGINT for it, would pass that on.
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;

            for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
                sigaction (signalNumber, &byDefault, nullptr);

            execvp (pointers[0], pointers.data());
            _exit (127);
        }
    }

    /** Waits for the end: the exit code, or minus the signal that ended it. */
    int finish()
    {
        int status = 0;
        waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : WIFSIGNALED (status) ? -WTERMSIG (status) : -1000;
    }

    juce::String err() const  { return capture.file ("stderr").loadFileAsString(); }
    juce::String out() const  { return capture.file ("stdout").loadFileAsString(); }

    TempFolder capture;
    pid_t pid = -1;
};

/** How a renderer run to its end ended: its exit code (negative: it did not end by itself, but
    by the signal so numbered) and what it wrote to each stream. */
struct RendererRun
{
    int exitCode = -1000;
    juce::String out, err;
};

/** Runs the renderer in the folder with the arguments, to its end. */
inline RendererRun render (const juce::File& workingFolder, const juce::StringArray& arguments)
{
    StartedRenderer renderer (workingFolder, arguments);
    const auto code = renderer.finish();
    return { code, renderer.out(), renderer.err() };
}

} // namespace quorvane::test

#endif
