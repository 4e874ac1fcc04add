#pragma once

#include "QuorvaneAudioProcessor.h"

namespace quorvane::render
{

/** One file to render and where its result goes. */
struct Task
{
    juce::File input, output;
};

/** Everything the command line asks for. */
struct Request
{
    enum class Action { render, showHelp, showVersion };

    Action action = Action::render;
    ExportOptions options;
    std::vector<Task> tasks;

    /** The folder given with --out-dir, made if missing; empty otherwise. */
    juce::File outputFolder;
    bool force = false;
    bool quiet = false;
    int jobs = 1;
};

/** Reads the arguments (without the program name). The amounts start from those of the given
    processor, which also applies preset files, so they follow the app's own rules.
    Fails with one sentence for a bad option or value. */
juce::Result parseCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder,
                               QuorvaneAudioProcessor& settings, Request& request);

juce::String helpText();

} // namespace quorvane::render
