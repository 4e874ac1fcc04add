// quorvane-render: the app's export, run from the command line over a batch of files.

#include <csignal>
#include <cstdio>

#include <signal.h>

#include "Batch.h"
#include "CommandLine.h"
#include "engine/render/PendingFiles.h"

namespace
{
    /** Deletes the files being written, then lets the signal end the program as it would have. */
    void removePendingFilesAndDie (int signalNumber)
    {
        quorvane::PendingFiles::removeAll();
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }
}

int main (int argc, char* argv[])
{
    // Under a file size limit the system would kill the renderer part-way through a write, leaving
    // its temporary file behind; ignored, the write fails instead and the export says so.
    std::signal (SIGXFSZ, SIG_IGN);

    // Likewise a report piped to a program that has quit: the write fails and the run says so.
    std::signal (SIGPIPE, SIG_IGN);

    // Interrupted, it leaves no half-written file behind; a signal ignored already (as under
    // nohup) stays ignored.
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
        if (struct sigaction current {}; sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            std::signal (signalNumber, removePendingFilesAndDie);

    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (quorvane::render::argumentText (argv[i]));

    QuorvaneAudioProcessor settings;
    quorvane::render::Request request;
    const auto parsed = quorvane::render::parseCommandLine (arguments, juce::File::getCurrentWorkingDirectory(),
                                                            settings, request);

    if (parsed.failed())
    {
        std::fprintf (stderr, "quorvane-render: %s\nTry 'quorvane-render --help' for more.\n",
                      parsed.getErrorMessage().toRawUTF8());
        return 2;
    }

    if (request.action == quorvane::render::Request::Action::showHelp)
    {
        std::fputs (quorvane::render::helpText().toRawUTF8(), stdout);
        return 0;
    }

    if (request.action == quorvane::render::Request::Action::showVersion)
    {
        std::printf ("%s %s\n", JucePlugin_Name, JucePlugin_VersionString);
        return 0;
    }

    if (request.action == quorvane::render::Request::Action::suggest)
        return quorvane::render::suggestAll (request) == 0 ? 0 : 1;

    return quorvane::render::renderAll (request) == 0 ? 0 : 1;
}
