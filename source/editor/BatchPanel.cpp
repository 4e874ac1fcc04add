/*
 * Turns a list of files and the chosen settings into one batch, through the starter given to the
 * constructor, and shows how each file fares. startBatch builds the tasks; a 100 ms timer then
 * runs poll, which repaints the list until the batch has finished and writes the summary at the
 * end. A row number is at once the index of the file and of its task, so setFiles drops the old
 * batch when it replaces the files. showState sets which controls are enabled from isRunning and
 * choosingFolder, and has to run after either of them changes.
 */
#include "editor/BatchPanel.h"
#include "editor/QuorvanePalette.h"
#include "engine/input/ReadableFiles.h"

namespace
{
    // resized places the controls and paint places the text around them, each with its own
    // arithmetic from these values, so a change to one layout needs the matching change in the
    // other.
    constexpr int rowHeight = 24, margin = 12, controlHeight = 26, nameWidth = 150, noteHeight = 24;
    // Both are the third entry of their own box, as addItemList numbers the items from 1.
    // Reordering the entries means changing these and the ids compared in startBatch.
    constexpr int floatId = 3, sourceRateId = 3;

    juce::String oneLine (const juce::String& text)
    {
        // Each character is replaced by itself, so a Windows line end "\r\n" becomes two spaces.
        return text.replace ("\r", " ").replace ("\n", " ");
    }

    /** " — Top end cut at 16.0 kHz; HF AIR SYNTH 1.00": what was found, and every amount the
        file got above 0, by the names the window shows. */
    juce::String describeSuggestion (const quorvane::analysis::Findings& findings, const quorvane::RepairAmounts& amounts)
    {
        // Names and values are paired by position: an amount added to one array must go to the
        // same place in the other.
        static const char* const names[] = { "PHASE ALIGNMENT", "TRANSIENT RESTORE", "BLEED CLEANUP", "STEREO DRIFT",
                                             "HF AIR SYNTH", "TAPE SATURATION", "ROOM COUPLING" };
        const float values[] = { amounts.repairAmount, amounts.transientRestore, amounts.bleedCleanup, amounts.stereoMicroDrift,
                                 amounts.hfAirSynth, amounts.tapeNonLinearity, amounts.roomCoupling };

        auto parts = findings.describe();

        for (size_t i = 0; i < std::size (values); ++i)
            if (values[i] != 0.0f)
                parts.add (juce::String (names[i]) + " " + juce::String (values[i], 2));

        // A single line from clean findings means that the loop added no amount, so the text says
        // outright that all are 0. A clean file that did get an amount has that amount listed
        // instead.
        if (parts.size() == 1 && findings.isClean())
            parts.set (0, parts[0] + ", every amount at 0");

        return juce::String::fromUTF8 (" \xe2\x80\x94 ") + oneLine (parts.joinIntoString ("; "));
    }
}

// The panel opens as 24-bit, 44.1 kHz WAV. setSize comes last because it calls resized at once,
// when the children, the colours and the enabled states are already in place.
BatchPanel::BatchPanel (Starter starterToUse)
    : starter (std::move (starterToUse))
{
    bitDepthBox.addItemList ({ "16-bit", "24-bit", "32-bit Float" }, 1);
    bitDepthBox.setSelectedId (2, juce::dontSendNotification);
    sampleRateBox.addItemList ({ "44.1 kHz", "48 kHz", "Source rate" }, 1);
    sampleRateBox.setSelectedId (1, juce::dontSendNotification);

    formatBox.addItemList ({ "WAV", "FLAC" }, 1);
    formatBox.setSelectedId (1, juce::dontSendNotification);

    // FLAC holds integers only, as in the single export's settings.
    formatBox.onChange = [this]
    {
        // Disabling an entry does not undo a choice already made, so a selected 32-bit float is
        // also moved to 24-bit. Going back to WAV enables the entry again but leaves the depth at
        // 24.
        bitDepthBox.setItemEnabled (floatId, ! isFlac());

        if (isFlac() && bitDepthBox.getSelectedId() == floatId)
            bitDepthBox.setSelectedId (2, juce::dontSendNotification);

        // The line at the bottom names the file extension, which has just changed.
        repaint();
    };

    for (auto* component : std::initializer_list<juce::Component*> { &bitDepthBox, &sampleRateBox, &folderButton,
                                                                    &startButton, &cancelButton, &list, &suggestToggle, &formatBox,
                                                                    &replaceToggle, &presetByNameToggle, &closeButton })
        addAndMakeVisible (component);

    suggestToggle.setTooltip ("Analyses each file first and renders it with the Studio engine and the amounts "
                              "proposed for what was found in it; the list says what each got.");
    replaceToggle.setTooltip ("Off: a file whose result exists already is skipped, and the existing file kept.");
    presetByNameToggle.setTooltip ("Files named vocals, drums, bass or guitar get that stem's \"Best for\" preset; others keep the amounts set now.");
    closeButton.onClick = [this] { if (onClose != nullptr) onClose(); };

    list.setModel (this);
    list.setRowHeight (rowHeight);
    list.setOutlineThickness (1);

    folderButton.onClick = [this]
    {
        if (onChooseFolder == nullptr)
            return;

        // Set before the callback: if the answer came while onChooseFolder was still running,
        // setting the flag afterwards would leave Start disabled with no dialog open.
        choosingFolder = true;
        showState();
        onChooseFolder();
    };
    startButton.onClick = [this] { startBatch(); };
    cancelButton.onClick = [this] { cancelBatch(); };

    setDarkTheme (true);
    showState();
    // Wide enough for a file's name and what "Suggest for each file" gave it.
    setSize (720, 450);
}

BatchPanel::~BatchPanel()
{
    // The panel is the list's model, and its files and batch are declared after the list, so they
    // are destroyed before it. Detaching first keeps the list from asking for rows that are gone.
    list.setModel (nullptr);
}

void BatchPanel::setFiles (const juce::Array<juce::File>& newFiles)
{
    if (isRunning())
        return;

    // The old batch goes before the files change, or describeRow would show its results against
    // the new names.
    batch.reset();
    files = newFiles;
    destination = juce::File();
    summary = {};
    note = {};
    // The list keeps its own row count and reads it again here, so this has to follow the new
    // files.
    list.updateContent();
    list.repaint();
    showState();
}

void BatchPanel::setDestinationFolder (const juce::File& folder)
{
    // An empty File stands for "beside each source" and is ignored here, so a cancelled dialog
    // cannot clear a chosen folder. setFiles is what goes back to that state.
    if (isRunning() || folder == juce::File())
        return;

    destination = folder;

    // A finished batch's results no longer say what Start would do now.
    batch.reset();
    summary = {};
    list.repaint();
    showState();
}

void BatchPanel::folderChosen (const juce::File& folder)
{
    // Cleared whatever the answer is, since a cancelled dialog must free Start as well. A cancel
    // leaves the destination and the note as they were.
    choosingFolder = false;

    if (folder.isDirectory())
    {
        setDestinationFolder (folder);
        setNote ({});
    }
    else if (folder != juce::File())
        setNote (folder.getFullPathName() + " is no folder: the results still go "
                 + (destination == juce::File() ? juce::String ("beside each source.") : "to " + destination.getFullPathName() + "."));

    // Needed for the answers that do not pass through setDestinationFolder, which would otherwise
    // leave Start disabled.
    showState();
}

void BatchPanel::setNote (const juce::String& newNote)
{
    note = oneLine (newNote);
    repaint();
}

// The extension follows the format box at the moment of the call; startBatch fixes the result in
// the task.
juce::File BatchPanel::outputFor (const juce::File& source) const
{
    const auto name = quorvane::cleanedFileName (source, isFlac());
    return destination == juce::File() ? source.getSiblingFile (name) : destination.getChildFile (name);
}

juce::String BatchPanel::describeDestination() const
{
    return destination == juce::File() ? juce::String ("Beside each source") : "To " + destination.getFullPathName();
}

int BatchPanel::countDone() const
{
    if (batch == nullptr)
        return 0;

    using State = quorvane::BatchExport::State;
    int done = 0;

    // Waiting and running are left out. With 10 files, of which 6 are written, 1 has failed, 2 are
    // running and 1 is waiting, the result is 7.
    for (const auto state : { State::written, State::skipped, State::refused, State::failed, State::cancelled })
        done += batch->countOf (state);

    return done;
}

void BatchPanel::startBatch()
{
    // Repeats the conditions of the Start button, as this method is public and can be called
    // without it.
    if (isRunning() || choosingFolder || files.isEmpty() || starter == nullptr)
        return;

    // The tasks keep the order of the files; describeRow and the row painting rely on this when
    // they ask the batch for a status by row number.
    std::vector<quorvane::BatchTask> tasks;

    for (const auto& file : files)
        tasks.push_back ({ file, outputFor (file) });

    const auto depthId = bitDepthBox.getSelectedId();
    const auto rateId = sampleRateBox.getSelectedId();

    summary = {};
    note = {};
    // Depth ids 1, 2 and 3 give 16, 24 and 32 bits. "Source rate" passes 44100 as the rate
    // together with a true keepSourceRate, so the flag has to be looked at before the number.
    batch = starter (std::move (tasks), depthId == 1 ? 16 : (depthId == floatId ? 32 : 24),
                     rateId == 2 ? 48000.0 : 44100.0, rateId == sourceRateId, suggestToggle.getToggleState());
    startTimer (100);
    showState();
    // A first look without waiting for the timer: it stops the timer again if the starter returned
    // no batch, and writes the summary at once if the batch has already finished.
    poll();
}

void BatchPanel::cancelBatch()
{
    // The batch is only asked to stop and stays in place. The timer keeps following it until
    // isFinished, and poll then writes the summary.
    if (batch != nullptr)
        batch->cancel();

    showState();
}

juce::String BatchPanel::describePreset (const quorvane::BatchExport::FileStatus& status) const
{
    // Asks the batch's own settings and not the toggle, which can be switched again once the batch
    // has finished while its results are still listed.
    if (batch == nullptr || ! batch->getSettings().presetByStemName)
        return {};

    return status.preset.isNotEmpty() ? " with " + status.preset : juce::String (" with the amounts set");
}

juce::String BatchPanel::describeRow (int row) const
{
    if (batch == nullptr || ! juce::isPositiveAndBelow (row, files.size()))
        return {};

    using State = quorvane::BatchExport::State;
    const auto status = batch->getStatus ((size_t) row);

    switch (status.state)
    {
        // A file still waiting when the batch is cancelled already reads as cancelled, which
        // agrees with how summarise counts it.
        case State::waiting:   return batch->isCancelling() ? "Cancelled" : "Waiting";
        // The percentage is cut, not rounded: a progress of 0.756 shows 75 %, and 100 % appears
        // only when the progress reaches 1.
        case State::running:   return batch->isCancelling() ? "Cancelling" : juce::String ((int) (status.progress * 100.0)) + " %" + describePreset (status);
        case State::written:   return status.findings.has_value() ? "Written" + describeSuggestion (*status.findings, status.amounts)
                                                                  : "Written" + describePreset (status);
        case State::cancelled: return "Cancelled: nothing was written";
        case State::skipped:   return "Skipped: it exists";
        case State::refused:
        case State::failed:    return "Not written: " + oneLine (status.message);
    }

    return {};
}

void BatchPanel::poll()
{
    if (batch == nullptr)
    {
        stopTimer();
        return;
    }

    // Only the list is repainted while the batch runs, as the panel's own text does not depend on
    // the progress.
    list.repaint();

    if (! batch->isFinished())
    {
        if (onProgress != nullptr)
            onProgress();

        return;
    }

    stopTimer();

    // Written before the last onProgress, so a listener that calls getSummary there gets the final
    // text.
    summary = summarise (*batch, files.size());
    showState();

    if (onProgress != nullptr)
        onProgress();
}

juce::String BatchPanel::summarise (const quorvane::BatchExport& finished, int numFiles)
{
    // The renderer's words, and what the window has that the command line has not: cancelling.
    using State = quorvane::BatchExport::State;
    // Refused files are counted as failed. For 5 files with 3 written, 1 refused and 1 skipped,
    // the line is "Wrote 3 of 5 files; 1 failed; 1 skipped: it exists."
    const auto failed = finished.countOf (State::failed) + finished.countOf (State::refused);
    const auto skipped = finished.countOf (State::skipped);
    // Files that never left the waiting state in a finished batch are counted as cancelled, so the
    // numbers still add up to the number of files.
    const auto cancelled = finished.countOf (State::cancelled) + finished.countOf (State::waiting);

    juce::String line;
    line << "Wrote " << finished.countOf (State::written) << " of " << numFiles << (numFiles == 1 ? " file" : " files");

    if (failed > 0)
        line << "; " << failed << " failed";

    if (skipped > 0)
        line << "; " << skipped << (skipped == 1 ? " skipped: it exists" : " skipped: they exist");

    if (cancelled > 0)
        line << "; " << cancelled << " cancelled";

    return line + ".";
}

void BatchPanel::showState()
{
    const auto running = isRunning();
    startButton.setEnabled (! running && ! choosingFolder && files.size() > 0);
    // running is true only when there is a batch, so it must be tested before batch is used. A
    // second press of Cancel is ruled out once the batch is cancelling.
    cancelButton.setEnabled (running && ! batch->isCancelling());
    bitDepthBox.setEnabled (! running);
    sampleRateBox.setEnabled (! running);
    formatBox.setEnabled (! running);
    replaceToggle.setEnabled (! running);
    presetByNameToggle.setEnabled (! running);
    suggestToggle.setEnabled (! running);
    folderButton.setEnabled (! running);
    repaint();
}

void BatchPanel::setDarkTheme (bool dark)
{
    isDarkTheme = dark;
    list.setColour (juce::ListBox::backgroundColourId, dark ? QuorvanePalette::panelDark : juce::Colour (0xfffafafc));
    list.setColour (juce::ListBox::outlineColourId, dark ? juce::Colours::white.withAlpha (0.08f) : juce::Colour (0xffc0c0cc));
    suggestToggle.setColour (juce::ToggleButton::textColourId, dark ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight);
    suggestToggle.setColour (juce::ToggleButton::tickColourId, QuorvanePalette::amberAccent);
    suggestToggle.setColour (juce::ToggleButton::tickDisabledColourId, QuorvanePalette::mutedText (dark));

    for (auto* toggle : { &replaceToggle, &presetByNameToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, dark ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight);
        toggle->setColour (juce::ToggleButton::tickColourId, dark ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight);
        toggle->setColour (juce::ToggleButton::tickDisabledColourId, QuorvanePalette::mutedText (dark));
    }
    repaint();
}

//==============================================================================
void BatchPanel::resized()
{
    // At the initial 720 by 450 the list runs from y 68 to 358: 290 pixels, which is 12 rows of 24
    // and the outline's pixel above and below.
    auto area = getLocalBounds().reduced (margin);

    auto settingsRow = area.removeFromTop (controlHeight);
    bitDepthBox.setBounds (settingsRow.removeFromLeft (130));
    settingsRow.removeFromLeft (8);
    sampleRateBox.setBounds (settingsRow.removeFromLeft (130));
    settingsRow.removeFromLeft (8);
    folderButton.setBounds (settingsRow.removeFromLeft (90));
    settingsRow.removeFromLeft (8);
    formatBox.setBounds (settingsRow.removeFromLeft (80));
    settingsRow.removeFromLeft (12);
    suggestToggle.setBounds (settingsRow);

    // The destination's path is painted in the line below.
    area.removeFromTop (30);

    auto buttons = area.removeFromBottom (controlHeight);
    cancelButton.setBounds (buttons.removeFromRight (90));
    buttons.removeFromRight (8);
    startButton.setBounds (buttons.removeFromRight (90));

    // The note's line, between the list and the buttons; the choices above it.
    area.removeFromBottom (noteHeight);
    auto choicesRow = area.removeFromBottom (controlHeight + 4).withTrimmedTop (4);
    closeButton.setBounds (choicesRow.removeFromRight (90));
    replaceToggle.setBounds (choicesRow.removeFromLeft (180));
    presetByNameToggle.setBounds (choicesRow.removeFromLeft (180));
    list.setBounds (area);
}

void BatchPanel::paint (juce::Graphics& g)
{
    g.fillAll (isDarkTheme ? QuorvanePalette::headerDark : juce::Colour (0xffe0e0ec));

    const auto text = QuorvanePalette::mutedText (isDarkTheme);
    g.setColour (text);
    g.setFont (juce::Font (12.0f));

    // Lies in the 30 pixels that resized leaves free under the settings: they run from y 38 to 68,
    // and the text from 40 to 66.
    const auto line = juce::Rectangle<int> (margin, margin + controlHeight + 2, getWidth() - 2 * margin, 26);
    g.drawText (describeDestination(), line, juce::Justification::centredLeft, true);

    if (note.isNotEmpty())
    {
        g.setColour (QuorvanePalette::pinkAccent);
        g.drawText (note, juce::Rectangle<int> (margin, getHeight() - margin - controlHeight - noteHeight, getWidth() - 2 * margin, noteHeight),
                    juce::Justification::centredLeft, true);
        g.setColour (text);
    }

    // The 196 pixels keep the text clear of Start and Cancel: 90 + 8 + 90 for the buttons and
    // their gap, and 8 more before them.
    const auto bottom = juce::Rectangle<int> (margin, getHeight() - margin - controlHeight, getWidth() - 2 * margin - 196, controlHeight);
    const auto status = isRunning() ? (batch->isCancelling() ? juce::String ("Cancelling after the files in progress")
                                                             : "Exporting " + juce::String (files.size()) + " files")
                                    : (summary.isNotEmpty() ? summary : juce::String (files.size()) + " files to export as NAME_cleaned" + (isFlac() ? ".flac" : ".wav"));
    g.drawText (status, bottom, juce::Justification::centredLeft, true);
}

int BatchPanel::getNumRows()
{
    return files.size();
}

juce::String BatchPanel::getTooltipForRow (int row)
{
    // The whole of a line the list has to cut short.
    return describeRow (row);
}

void BatchPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    // A ListBox may ask for rows past the last one to fill its empty space, so the number is
    // checked before it is used as an index.
    if (! juce::isPositiveAndBelow (row, files.size()))
        return;

    const auto main = isDarkTheme ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight;
    auto area = juce::Rectangle<int> (0, 0, width, height).reduced (8, 0);
    // The reasons are the longer text: the name gets the narrower column.
    const auto nameArea = area.removeFromLeft (juce::jmin (nameWidth, width / 2));

    g.setFont (juce::Font (12.0f));
    g.setColour (main);
    g.drawText (files[row].getFileName(), nameArea, juce::Justification::centredLeft, true);

    if (batch == nullptr)
        return;

    const auto status = batch->getStatus ((size_t) row);
    area.removeFromLeft (8);

    // Once the batch is cancelling, a running file loses its bar and keeps only the text.
    if (status.state == quorvane::BatchExport::State::running && ! batch->isCancelling())
    {
        // The export line's track and fill, so progress reads the same here.
        const auto track = area.removeFromLeft (120).withSizeKeepingCentre (120, 8).toFloat();
        g.setColour (isDarkTheme ? juce::Colours::white.withAlpha (0.08f) : juce::Colours::black.withAlpha (0.08f));
        g.fillRoundedRectangle (track, 4.0f);
        g.setColour (QuorvanePalette::amberAccent);
        // The progress is held to 0 to 1 so that the fill stays within its track; 0.5 fills 60 of
        // the 120 pixels.
        g.fillRoundedRectangle (track.withWidth (track.getWidth() * (float) juce::jlimit (0.0, 1.0, status.progress)), 4.0f);
        area.removeFromLeft (8);
    }

    using State = quorvane::BatchExport::State;
    // Waiting, running, skipped and cancelled files share the muted colour, as none of them is a
    // success or a failure.
    g.setColour (status.state == State::written ? QuorvanePalette::waveformGreen
                 : (status.state == State::failed || status.state == State::refused)
                     ? QuorvanePalette::pinkAccent
                     : QuorvanePalette::mutedText (isDarkTheme));
    // One line, squeezed to 85 % of its width at most before it is cut; the row's tooltip then has
    // the full text.
    g.drawFittedText (describeRow (row), area, juce::Justification::centredLeft, 1, 0.85f);
}
