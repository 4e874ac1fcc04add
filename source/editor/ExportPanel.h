#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The export's line in the window: while a file is written, its name, a progress bar and a
    Cancel button; afterwards, where the file went or why it did not. The editor feeds it from
    its timer; it repaints only when what it shows changes.
*/
class ExportPanel final : public juce::Component
{
public:
    ExportPanel();

    void paint (juce::Graphics&) override;
    void resized() override;

    void showProgress (const juce::String& fileName, double fraction);
    void showFinished (const juce::String& message);

    juce::String getText() const                { return text; }
    bool isRunning() const noexcept             { return running; }
    int getShownPercent() const noexcept        { return shownPercent; }

    bool isDarkTheme = true;
    juce::TextButton cancelButton { "Cancel" };

private:
    juce::String text;
    bool running = false;
    int shownPercent = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportPanel)
};
