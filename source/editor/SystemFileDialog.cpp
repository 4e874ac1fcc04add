#include "editor/SystemFileDialog.h"

namespace quorvane
{

namespace
{
    constexpr auto answerSeparator = "/";
}

juce::String SystemFileDialog::findProgram()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        if (folder.isNotEmpty())
            if (const auto candidate = juce::File (folder).getChildFile ("zenity"); candidate.existsAsFile())
                return candidate.getFullPathName();

    return {};
}

juce::StringArray SystemFileDialog::arguments (const juce::String& program, const Options& options)
{
    juce::StringArray args { program, "--file-selection" };

    if (options.title.isNotEmpty())
        args.add ("--title=" + options.title);

    if (options.multiple)
    {
        args.add ("--multiple");
        args.add (juce::String ("--separator=") + answerSeparator);
    }

    // A trailing slash makes the dialog open in the folder rather than propose its name.
    if (options.startFolder.isDirectory())
        args.add ("--filename=" + options.startFolder.getFullPathName().trimCharactersAtEnd ("/") + "/");

    if (! options.patterns.isEmpty())
    {
        // "CAPTION | PATTERN PATTERN…": without the caption the list shows the raw patterns.
        const auto caption = options.filterCaption.isNotEmpty() ? options.filterCaption : options.patterns.joinIntoString (" ");
        args.add ("--file-filter=" + caption.removeCharacters ("|") + " | " + options.patterns.joinIntoString (" "));
        args.add ("--file-filter=All files | *");
    }

    return args;
}

juce::Array<juce::File> SystemFileDialog::parseAnswer (const juce::String& output, bool multiple)
{
    // The dialog ends its answer with one line break; a name may end with any other character.
    auto answer = output;

    if (answer.endsWithChar ('\n'))
        answer = answer.dropLastCharacters (1);

    juce::Array<juce::File> files;

    if (answer.isEmpty())
        return files;

    if (! multiple)
    {
        if (juce::File::isAbsolutePath (answer))
            files.add (juce::File (answer));

        return files;
    }

    auto rest = answer;

    while (rest.isNotEmpty())
    {
        const auto end = rest.indexOf (1, "//");
        const auto one = end < 0 ? rest : rest.substring (0, end);

        if (juce::File::isAbsolutePath (one))
            files.add (juce::File (one));

        rest = end < 0 ? juce::String() : rest.substring (end + 1);
    }

    return files;
}

SystemFileDialog::SystemFileDialog (juce::String programToRun, Options optionsToUse,
                                    std::function<void (const juce::Array<juce::File>&)> answerHandler)
    : program (std::move (programToRun)), options (std::move (optionsToUse)), onAnswer (std::move (answerHandler))
{
}

SystemFileDialog::~SystemFileDialog()
{
    stopTimer();

    if (running)
        child.kill();
}

bool SystemFileDialog::launch()
{
    // Lets the dialog come up over the app's window rather than behind it.
    if (auto* top = juce::TopLevelWindow::getActiveTopLevelWindow())
        if (const auto id = (juce::uint64) (juce::pointer_sized_uint) top->getWindowHandle(); id != 0)
            setenv ("WINDOWID", juce::String (id).toRawUTF8(), 1);

    running = child.start (arguments (program, options), juce::ChildProcess::wantStdOut);

    if (running)
        startTimer (100);

    return running;
}

void SystemFileDialog::timerCallback()
{
    if (child.isRunning())
        return;

    stopTimer();
    const auto output = child.readAllProcessOutput();
    running = false;

    // A cancelled dialog exits with 1 and says nothing: no files.
    const auto files = child.getExitCode() == 0 ? parseAnswer (output, options.multiple) : juce::Array<juce::File>();

    if (auto handler = onAnswer)
        handler (files);
}

} // namespace quorvane
