#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane
{

/** The desktop's own dialog for opening files (zenity), run so that every name a file system
    allows comes back whole.

    The framework's zenity chooser joins several answers with ':' and groups them at quotes, so
    "Suno 12:30 take.wav" came back in pieces. Here the answers are joined with '/', which no
    name can hold: each answer is an absolute, canonical path, so a "//" can only be where one
    ends and the next begins. The filter is captioned, and the dialog opens in the given folder.

    The answer comes on the message thread, once; a dialog destroyed before it answers is closed
    and never answers.
*/
class SystemFileDialog final : private juce::Timer
{
public:
    struct Options
    {
        juce::String title;
        juce::File startFolder;             // where the dialog opens; none: the dialog's own choice
        juce::String filterCaption;         // e.g. "Audio files"
        juce::StringArray patterns;         // e.g. "*.wav"; none: every file
        bool multiple = true;
    };

    /** The dialog program found on the search path, or an empty string when there is none. */
    static juce::String findProgram();

    /** What the program is given: its path first. */
    static juce::StringArray arguments (const juce::String& program, const Options& options);

    /** The files an answer names; nothing for a cancelled dialog. */
    static juce::Array<juce::File> parseAnswer (const juce::String& output, bool multiple);

    SystemFileDialog (juce::String program, Options options,
                      std::function<void (const juce::Array<juce::File>&)> onAnswer);
    ~SystemFileDialog() override;

    /** Starts the dialog; false when the program could not be started (no answer will come). */
    bool launch();

private:
    void timerCallback() override;

    juce::String program;
    Options options;
    std::function<void (const juce::Array<juce::File>&)> onAnswer;
    juce::ChildProcess child;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemFileDialog)
};

} // namespace quorvane
