#pragma once

#include "engine/QuorvaneAudioProcessor.h"
#include "engine/render/BatchExport.h"

namespace quorvane::render
{

/** One file to render and where its result goes: a task of the batch engine. */
using Task = BatchTask;

/** Everything the command line asks for. */
struct Request
{
    enum class Action { render, suggest, showHelp, showVersion };

    Action action = Action::render;
    ExportOptions options;
    std::vector<Task> tasks;

    /** The folder given with --out-dir, made if missing; empty otherwise. */
    juce::File outputFolder;
    bool force = false;
    bool quiet = false;
    int jobs = 1;

    /** Where --report writes its JSON document; reportToStandardOutput for "-". */
    juce::File reportFile;
    bool reportToStandardOutput = false;

    /** --auto: each file rendered with the Studio engine and the analysis's proposal for it; the
        amounts marked here were set after --auto on the command line and keep their value. */
    bool autoSuggest = false;

    /** --preset-by-name: a stem's word in a file's name picks its built-in preset. */
    bool presetByName = false;
    std::array<bool, 7> keptOverProposal {};

    bool wantsReport() const noexcept  { return reportToStandardOutput || reportFile != juce::File(); }
};

/** Reads the arguments (without the program name). The amounts start from those of the given
    processor, which also applies preset files, so they follow the app's own rules.
    Fails with one sentence for a bad option or value. */
juce::Result parseCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder,
                               QuorvaneAudioProcessor& settings, Request& request);

juce::String helpText();

/** The text with its line breaks written as \n and \r, so that a message quoting a file name or
    an argument stays on the one line a script reads. */
juce::String onOneLine (const juce::String& text);

/** A command-line argument as the system hands it over. File names need not be UTF-8 here; JUCE
    reads broken UTF-8 past the end of its own copy, so each byte that starts no valid sequence
    becomes U+FFFD instead, and such a name is then reported as missing rather than misread. */
juce::String argumentText (const char* bytes);

} // namespace quorvane::render
