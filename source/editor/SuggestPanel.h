#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/analysis/Analyser.h"
#include "engine/dsp/RepairEngine.h"

class QuorvaneAudioProcessor;
namespace quorvane { class BackgroundAnalysis; }

/** The Suggest button: a pill like the bypass switch with a ring in place of its dot, which
    fills as the analysis or the listening goes on. While it runs the caption says how far it
    has come, and under the pointer what a click does then: cancel it.
*/
class SuggestButton final : public juce::Button
{
public:
    SuggestButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** Running: the fraction done (0 to 1) and what to say meanwhile. */
    void showProgress (float fraction, const juce::String& caption);
    void showIdle();

    bool isShowingProgress() const noexcept     { return progress >= 0.0f; }
    float getShownProgress() const noexcept     { return progress; }

    /** What the pill reads, with the pointer over it or not. */
    juce::String getCaption (bool underThePointer = false) const;

private:
    float progress = -1.0f;
    juce::String runningCaption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SuggestButton)
};

/** Suggest: measures what is wrong with the sound and proposes the Studio engine with the
    amounts that repair it, for the user to apply or cancel.

    In the app it analyses the loaded file on a thread of its own; in a plug-in it listens to
    about ten seconds of what plays through it (silence does not count). Its button, which the
    editor places where it likes, starts it, shows its progress as a ring and cancels it while it
    runs. Once done, the panel itself, an overlay the editor places over other controls, shows
    what was found and the proposed amounts beside today's, with Apply and Cancel. Nothing is
    modal: the rest of the window works while it runs and while the panel is open.

    Apply is the processor's applySuggestionByUser: one undo step in the app, a gesture per
    parameter in a host. Cancel changes nothing. Everything here runs on the message thread; the
    panel's own timer follows what runs and today's settings while it is shown.
*/
class SuggestPanel final : public juce::Component,
                           private juce::Timer
{
public:
    explicit SuggestPanel (QuorvaneAudioProcessor&);

    /** Stops whatever runs: the analysis, or the processor's listening. */
    ~SuggestPanel() override;

    enum class Phase { idle, running, proposing, failed };

    /** What the button does: starts, or while running cancels. */
    void suggestClicked();

    /** Starts anew: the loaded file's analysis, or the listening; whatever ran or was shown goes. */
    void start();

    /** Stops what runs, or closes the panel; the settings stay as they are. */
    void cancel();

    /** Applies the proposal shown and closes the panel; nothing when none is shown. */
    void apply();

    /** Follows what runs; the panel's timer calls it. */
    void poll();

    Phase getPhase() const noexcept                 { return phase; }
    bool isRunning() const noexcept                 { return phase == Phase::running; }

    /** The findings of the last analysis while its proposal is shown. */
    const std::optional<quorvane::analysis::Findings>& getFindings() const noexcept  { return findings; }

    /** The panel's heading, and what it lists: the findings' plain lines, or why there are none. */
    juce::String getTitle() const                   { return title; }
    juce::StringArray getLines() const              { return lines; }

    /** One row of the table: the amount's name, today's value and the proposed one. */
    juce::String describeRow (int row) const;
    static constexpr int numRows = 8;    // the engine, then the seven amounts

    void setDarkTheme (bool dark);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The panel's size, a margin for its shadow included, and how far that margin reaches. */
    static constexpr int preferredWidth = 742, preferredHeight = 246, shadowMargin = 6;

    /** How much of what plays a plug-in hears before it proposes. */
    static constexpr double secondsToListen = 10.0;

    SuggestButton suggestButton;
    juce::TextButton applyButton { "Apply" };
    juce::TextButton cancelButton { "Cancel" };

    /** Told after Apply, so the window can show the new settings at once. */
    std::function<void()> onApplied;

private:
    void timerCallback() override                   { poll(); }

    bool listens() const noexcept;
    void propose (const quorvane::analysis::Findings&);
    void showFailure (const juce::String& heading, const juce::String& reason);
    void backToIdle();
    void showPanel();

    struct Shown
    {
        quorvane::RepairAmounts amounts;
        quorvane::Engine engine = quorvane::Engine::classic;
    };

    Shown today() const;
    static float amountOf (const quorvane::RepairAmounts&, int index) noexcept;

    QuorvaneAudioProcessor& processor;
    Phase phase = Phase::idle;
    std::unique_ptr<quorvane::BackgroundAnalysis> analysis;
    std::optional<quorvane::analysis::Findings> findings;
    juce::String title, note;
    juce::StringArray lines;
    bool isDarkTheme = true;
    std::optional<Shown> shownToday;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SuggestPanel)
};
