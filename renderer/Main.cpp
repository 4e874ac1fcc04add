// quorvane-render: the app's export, run from the command line over a batch of files.

#include <csignal>
#include <cstdio>

#include "Batch.h"
#include "CommandLine.h"

int main (int argc, char* argv[])
{
    // Under a file size limit the system would kill the renderer part-way through a write, leaving
    // its temporary file behind; ignored, the write fails instead and the export says so.
    std::signal (SIGXFSZ, SIG_IGN);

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

    return quorvane::render::renderAll (request) == 0 ? 0 : 1;
}
