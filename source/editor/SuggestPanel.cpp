/*
 * Draws a pill button with a progress ring and an overlay that proposes repair settings. A start
 * either launches an analysis of the loaded file, owned by the panel, or sets the processor's
 * listening going. From then on the panel's timer drives poll(), which reads the progress and ends
 * in a proposal, a failure or the idle state. The phase decides what a click, a timer tick and
 * paint() do, and the findings are held just while a proposal waits. Apply copies the proposal,
 * returns the panel to idle and then hands the copy to the processor.
 */
#include "editor/SuggestPanel.h"

#include <cstring>

#include "editor/QuorvanePalette.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "engine/render/BackgroundAnalysis.h"

namespace
{
    // The sizes fit together at the preferred height of 246: the shadow margin, insets, button
    // row, title and gaps leave 150, and a heading of 14 then leaves 136, enough for eight table
    // rows of 16 (128).
    constexpr int padding = 14, titleHeight = 20, buttonHeight = 26, buttonWidth = 90;
    constexpr int headingHeight = 14, lineHeight = 18, rowHeight = 16;
    constexpr int nameColumn = 150, valueColumn = 70;

    juce::String percentOf (float fraction)
    {
        // The cast cuts off the fraction, so 0.996 reads 99 %. The limit is applied after it and
        // holds the figure within 0 to 100.
        return juce::String (juce::jlimit (0, 100, (int) (fraction * 100.0f))) + " %";
    }

    juce::String engineName (quorvane::Engine engine)
    {
        // Any engine other than studio reads as Classic, so a further engine would need its own
        // case here.
        return engine == quorvane::Engine::studio ? "Studio" : "Classic";
    }

    // Goes through fromUTF8 because juce::String's plain char constructor expects ASCII.
    const juce::String arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
}

//==============================================================================
SuggestButton::SuggestButton() : juce::Button ("SuggestButton")
{
    setComponentID ("SuggestButton");
}

void SuggestButton::showProgress (float fraction, const juce::String& caption)
{
    // The lower limit matters beyond drawing: a negative progress marks the idle state, so an
    // unclamped value below zero would make a running button look idle.
    const auto clamped = juce::jlimit (0.0f, 1.0f, fraction);

    // Repainted only when what it shows changes: the panel polls it twenty times a second.
    if (clamped == progress && caption == runningCaption)
        return;

    progress = clamped;
    runningCaption = caption;
    repaint();
}

void SuggestButton::showIdle()
{
    // Already idle, so there is nothing to repaint; backToIdle() calls this whatever the state
    // was.
    if (progress < 0.0f)
        return;

    // Negative means idle, while 0 means running with an empty ring.
    progress = -1.0f;
    runningCaption = {};
    repaint();
}

juce::String SuggestButton::getCaption (bool underThePointer) const
{
    if (! isShowingProgress())
        return "Suggest";

    // "Cancel" has to match suggestClicked(), which cancels on a click while the panel is running.
    return underThePointer ? juce::String ("Cancel") : runningCaption;
}

void SuggestButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The bypass switch's pill, so the bottom row reads as one family with the row above.
    const auto bounds = getLocalBounds().toFloat();
    // Half the height as corner radius turns both ends into half circles.
    const auto corner = bounds.getHeight() / 2.0f;

    g.setColour (findColour (juce::TextButton::buttonColourId));
    g.fillRoundedRectangle (bounds, corner);

    if (highlighted || down)
    {
        g.setColour (juce::Colours::white.withAlpha (down ? 0.12f : 0.06f));
        g.fillRoundedRectangle (bounds, corner);
    }

    g.setColour (isShowingProgress() ? QuorvanePalette::amberAccent : findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), corner, isShowingProgress() ? 1.5f : 1.0f);

    // The ring: whole and lit while idle; while running a track that fills clockwise from the top.
    const juce::Point<float> centre (bounds.getX() + 14.0f, bounds.getCentreY());
    const auto radius = 6.0f;
    const juce::PathStrokeType stroke (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    // JUCE measures arc angles clockwise from the top, so 0 to two pi is the whole ring.
    track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);

    if (! isShowingProgress())
    {
        g.setColour (QuorvanePalette::amberAccent);
        g.strokePath (track, stroke);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre (centre));
    }
    else
    {
        g.setColour (QuorvanePalette::mutedOnDark.withAlpha (0.35f));
        g.strokePath (track, stroke);

        if (progress > 0.0f)
        {
            juce::Path done;
            // Progress scales the end angle: 0.25 gives a quarter turn, which ends at three
            // o'clock.
            done.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, 0.0f, progress * juce::MathConstants<float>::twoPi, true);
            g.setColour (QuorvanePalette::amberAccent);
            g.strokePath (done, stroke);
        }
    }

    g.setColour (findColour (juce::ComboBox::textColourId));
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    // The text starts at 27, clear of the ring, whose stroke ends at 14 + 6 + 1.25 = 21.25. The 31
    // is that start plus 4 on the right, and jmax keeps a very narrow button from giving a
    // negative width.
    g.drawText (getCaption (highlighted), juce::Rectangle<int> (27, 0, juce::jmax (0, getWidth() - 31), getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
SuggestPanel::SuggestPanel (QuorvaneAudioProcessor& processorToUse)
    : processor (processorToUse)
{
    setComponentID ("SuggestPanel");

    // The wrapper type picks the wording once, at construction. The ten seconds are written out
    // here, so they must be changed together with secondsToListen.
    suggestButton.setTooltip (listens() ? "Listens to about ten seconds of what plays, then proposes the Studio engine "
                                          "with the amounts that repair what it heard."
                                        : "Analyses the loaded file and proposes the Studio engine with the amounts "
                                          "that repair what it finds.");
    suggestButton.onClick = [this] { suggestClicked(); };

    // Only these two become children of the panel. The Suggest button is not added here, so hiding
    // the panel does not hide it.
    addAndMakeVisible (applyButton);
    addAndMakeVisible (cancelButton);
    applyButton.setColour (juce::TextButton::buttonColourId, QuorvanePalette::amberAccent);
    applyButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff1a1326));
    applyButton.onClick = [this] { apply(); };
    cancelButton.onClick = [this] { cancel(); };

    setVisible (false);
    // Setting the size also triggers resized(), which places the two buttons.
    setSize (preferredWidth, preferredHeight);
}

SuggestPanel::~SuggestPanel()
{
    stopTimer();

    // The listening belongs to the processor and would go on without the panel, so it is cancelled
    // here; this needs the processor to outlive the panel.
    if (phase == Phase::running && listens())
        processor.getListening().cancel();

    analysis.reset();
}

bool SuggestPanel::listens() const noexcept
{
    return processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone;
}

//==============================================================================
void SuggestPanel::suggestClicked()
{
    if (phase == Phase::running)
        cancel();
    else
        start();
}

void SuggestPanel::start()
{
    // Clears an earlier proposal or failure first, so that nothing of it remains beside the new
    // run.
    backToIdle();

    if (listens())
    {
        processor.getListening().start (secondsToListen);
    }
    else
    {
        // A default-constructed File stands for no file loaded. The early return leaves the phase
        // at failed, with no timer running.
        if (processor.loadedFile == juce::File())
        {
            showFailure ("Nothing to analyse", "Load an audio file first: Suggest analyses the file that plays.");
            return;
        }

        analysis = processor.startAnalysis();
    }

    // Set only once a source has been started, since poll() relies on one of the two being there.
    phase = Phase::running;
    suggestButton.showProgress (0.0f, listens() ? "Play something" : "Analysing 0 %");
    startTimer (50);
}

void SuggestPanel::cancel()
{
    // Must come before backToIdle(), which overwrites the phase tested here. With a proposal or a
    // failure on show there is nothing to stop, and the call simply closes the panel.
    if (phase == Phase::running && listens())
        processor.getListening().cancel();

    backToIdle();
}

void SuggestPanel::apply()
{
    if (phase != Phase::proposing || ! findings.has_value())
        return;

    // A copy, because backToIdle() empties the findings before the processor gets the proposal.
    const auto proposal = findings->proposal;
    backToIdle();
    processor.applySuggestionByUser (proposal);

    if (onApplied != nullptr)
        onApplied();
}

// The common way back from every phase. It drops the panel's own analysis but leaves the
// processor's listening alone, so a caller that wants that stopped must do so first, as cancel()
// does.
void SuggestPanel::backToIdle()
{
    stopTimer();
    analysis.reset();
    findings.reset();
    shownToday.reset();
    phase = Phase::idle;
    suggestButton.showIdle();
    setVisible (false);
}

void SuggestPanel::poll()
{
    if (phase == Phase::proposing)
    {
        // Today's column follows the settings while the proposal waits for an answer.
        if (const auto now = today(); ! shownToday.has_value() || now.engine != shownToday->engine
                                       || std::memcmp (&now.amounts, &shownToday->amounts, sizeof (now.amounts)) != 0)
        {
            // The amounts are compared byte by byte, which covers every field without naming them;
            // a difference too small to show costs no more than a repaint.
            shownToday = now;
            repaint();
        }

        return;
    }

    // Idle and failed have nothing to follow, so a stray tick or a direct call just ends the
    // timer.
    if (phase != Phase::running)
    {
        stopTimer();
        return;
    }

    if (analysis != nullptr)
    {
        if (! analysis->isFinished())
        {
            suggestButton.showProgress ((float) analysis->getProgress(), "Analysing " + percentOf ((float) analysis->getProgress()));
            return;
        }

        // Kept as a local copy: showFailure() takes the error message by reference and resets the
        // analysis before it reads it.
        const auto result = analysis->getResult();

        if (result.wasOk())
        {
            // The file name is read before propose(), which lets the analysis go.
            title = "Analysed " + analysis->getFile().getFileName();
            propose (analysis->getFindings());
        }
        else if (analysis->wasCancelled())
            backToIdle();
        else
            showFailure ("Not analysed: " + analysis->getFile().getFileName(), result.getErrorMessage());

        return;
    }

    auto& listening = processor.getListening();

    // Asked before the findings are taken: a listening that ends in between still gives them.
    const auto stillListening = listening.isListening();

    if (auto heard = listening.takeFindings())
    {
        title = "Heard " + juce::String ((int) secondsToListen) + " s of what plays";
        propose (*heard);
    }
    else if (! stillListening)
    {
        // Stopped from elsewhere: the host prepared the plug-in anew.
        backToIdle();
    }
    else
    {
        // Progress stays at 0 until something counts as heard, and until then the caption asks for
        // sound instead of showing 0 %.
        const auto progress = listening.getProgress();
        suggestButton.showProgress (progress, progress > 0.0f ? "Listening " + percentOf (progress) : juce::String ("Play something"));
    }
}

void SuggestPanel::propose (const quorvane::analysis::Findings& found)
{
    // Copied before the analysis that holds them goes.
    findings = found;
    analysis.reset();
    phase = Phase::proposing;
    suggestButton.showIdle();

    lines = findings->describe();

    if (findings->silent && ! listens())
        lines.add ("The file is silent throughout.");

    note = listens() ? "Apply sets each as a change your host can undo."
                     : "Apply is one step: Undo takes it back.";

    // showFailure() hides Apply and renames the other button, so both are put back for each
    // proposal.
    applyButton.setVisible (true);
    cancelButton.setButtonText ("Cancel");
    // Recorded before the timer starts, so the first tick repaints only if a setting has really
    // changed.
    shownToday = today();
    showPanel();
    // Replaces the 50 ms interval of the run: four looks a second are enough to follow the
    // settings.
    startTimer (250);
}

void SuggestPanel::showFailure (const juce::String& heading, const juce::String& reason)
{
    analysis.reset();
    findings.reset();
    phase = Phase::failed;
    stopTimer();
    suggestButton.showIdle();

    title = heading;
    lines = { reason };
    note = {};
    applyButton.setVisible (false);
    cancelButton.setButtonText ("Close");
    showPanel();
}

void SuggestPanel::showPanel()
{
    resized();
    setVisible (true);
    // False brings the panel forward without taking the keyboard focus.
    toFront (false);
    repaint();
}

//==============================================================================
SuggestPanel::Shown SuggestPanel::today() const
{
    return { processor.getRepairAmounts(), processor.engine };
}

float SuggestPanel::amountOf (const quorvane::RepairAmounts& a, int index) noexcept
{
    // The order must match the processor's getAmountParameter(): the table pairs a name and a
    // value by the same index, so a swap here would put figures beside the wrong names.
    const float values[] = { a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                             a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling };
    // An index outside the range gives the nearest end: -1 reads the first amount and 7 the last.
    return values[juce::jlimit (0, 6, index)];
}

juce::String SuggestPanel::describeRow (int row) const
{
    if (! findings.has_value() || ! juce::isPositiveAndBelow (row, numRows))
        return {};

    const auto now = today();

    if (row == 0)
        return "ENGINE: " + engineName (now.engine) + arrow + "Studio";

    // Row 0 is the engine, so rows 1 to 7 map to amounts 0 to 6.
    const auto index = row - 1;
    return processor.getAmountParameter (index).getName (64) + ": " + juce::String (amountOf (now.amounts, index), 2)
           + arrow + juce::String (amountOf (findings->proposal, index), 2);
}

void SuggestPanel::setDarkTheme (bool dark)
{
    isDarkTheme = dark;
    repaint();
}

void SuggestPanel::resized()
{
    // The same insets as in paint(), which keeps its text clear of the buttons; change both
    // together. At the preferred width Apply spans 632 to 722 and Cancel 534 to 624.
    auto card = getLocalBounds().reduced (shadowMargin).reduced (padding, 12);
    auto buttons = card.removeFromBottom (buttonHeight);

    applyButton.setBounds (buttons.removeFromRight (buttonWidth));
    buttons.removeFromRight (8);
    cancelButton.setBounds (buttons.removeFromRight (buttonWidth));
}

void SuggestPanel::paint (juce::Graphics& g)
{
    const auto card = getLocalBounds().reduced (shadowMargin);

    juce::DropShadow (juce::Colours::black.withAlpha (isDarkTheme ? 0.55f : 0.25f), shadowMargin + 2, { 0, 2 })
        .drawForRectangle (g, card);

    g.setColour (isDarkTheme ? QuorvanePalette::headerDark : juce::Colour (0xfffafafc));
    g.fillRoundedRectangle (card.toFloat(), 6.0f);
    g.setColour (isDarkTheme ? QuorvanePalette::amberAccent.withAlpha (0.6f) : QuorvanePalette::amberAccent);
    g.drawRoundedRectangle (card.toFloat().reduced (0.5f), 6.0f, 1.0f);

    const auto main = isDarkTheme ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight;
    const auto muted = QuorvanePalette::mutedText (isDarkTheme);

    auto area = card.reduced (padding, 12);
    auto bottom = area.removeFromBottom (buttonHeight);
    area.removeFromBottom (8);

    g.setColour (main);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (title, area.removeFromTop (titleHeight), juce::Justification::centredLeft, true);
    area.removeFromTop (6);

    // The note beside the buttons says what Apply does.
    g.setColour (muted);
    g.setFont (juce::Font (11.0f));
    // Trims 196: two buttons of 90, the gap of 8 between them and 8 more before the text.
    g.drawText (note, bottom.withTrimmedRight (2 * buttonWidth + 16), juce::Justification::centredLeft, true);

    const bool proposing = phase == Phase::proposing && findings.has_value();
    // A proposal leaves the right half for the table, while a failure uses the full width.
    auto found = proposing ? area.removeFromLeft (area.getWidth() / 2) : area;

    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawText (proposing ? "FOUND" : "WHY", found.removeFromTop (headingHeight), juce::Justification::centredLeft, true);

    const auto nothingFound = proposing && findings->isClean();

    for (const auto& line : lines)
    {
        // removeFromTop() gives only what is left. Of 136 pixels seven lines take 126, the eighth
        // gets 10 and ends the loop, so further lines are dropped rather than squashed.
        auto row = found.removeFromTop (lineHeight);

        if (row.getHeight() < lineHeight)
            break;

        const auto dot = juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ (float) row.getX() + 4.0f, row.toFloat().getCentreY() });
        g.setColour (! proposing ? QuorvanePalette::pinkAccent
                                 : (nothingFound ? QuorvanePalette::waveformGreen : QuorvanePalette::amberAccent));
        g.fillEllipse (dot);

        g.setColour (main);
        g.setFont (juce::Font (12.0f));
        g.drawFittedText (line, row.withTrimmedLeft (14), juce::Justification::centredLeft, proposing ? 1 : 2, 0.85f);
    }

    if (! proposing)
        return;

    // The proposal beside today's settings, a changed figure lit.
    area.removeFromLeft (16);
    auto heading = area.removeFromTop (headingHeight);
    g.setColour (muted);
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    heading.removeFromLeft (nameColumn);
    g.drawText ("NOW", heading.removeFromLeft (valueColumn), juce::Justification::centredRight, true);
    g.drawText ("PROPOSED", heading.removeFromLeft (valueColumn + 20), juce::Justification::centredRight, true);

    // Read once, so that all rows compare against the same settings.
    const auto now = today();

    for (int row = 0; row < numRows; ++row)
    {
        auto line = area.removeFromTop (rowHeight);
        const auto isEngine = row == 0;
        // This is -1 on the engine row, so each use below has to stay behind the isEngine test.
        const auto index = row - 1;

        const auto name = isEngine ? juce::String ("ENGINE") : processor.getAmountParameter (index).getName (64);
        const auto before = isEngine ? engineName (now.engine) : juce::String (amountOf (now.amounts, index), 2);
        const auto after = isEngine ? juce::String ("Studio") : juce::String (amountOf (findings->proposal, index), 2);
        // Compares the texts as shown, not the values: 0.501 and 0.504 both read 0.50 and count as
        // unchanged.
        const auto changed = before != after;

        g.setColour (muted);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawText (name, line.removeFromLeft (nameColumn), juce::Justification::centredLeft, true);

        g.setFont (juce::Font (12.0f));
        g.drawText (before, line.removeFromLeft (valueColumn), juce::Justification::centredRight, true);

        g.setColour (changed ? (isDarkTheme ? QuorvanePalette::amberAccent : juce::Colour (0xffa85f00)) : main);
        g.setFont (juce::Font (12.0f, changed ? juce::Font::bold : juce::Font::plain));
        g.drawText (after, line.removeFromLeft (valueColumn + 20), juce::Justification::centredRight, true);
    }
}
