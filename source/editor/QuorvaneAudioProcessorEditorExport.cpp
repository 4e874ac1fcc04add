/*
 * Drives the editor's export of the cleaned file and its two listening aids, the delta and the
 * level match. An export runs from showExportDialog through the settings window and a file chooser
 * to exportTo, which starts the work in the processor and keeps its handle in runningExport. From
 * then on pollExport has to be called repeatedly: it moves the progress on, and it alone clears
 * the handle and enables the button again. The listening flags live in the processor, and the
 * toggles here mirror them.
 */
#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/ReadableFiles.h"

namespace
{
    // These names are the only link between creating the boxes and reading them back in
    // readExportSettings, so both go through the constants.
    const char* const bitDepthBoxName = "bitDepthBox";
    const char* const sampleRateBoxName = "sampleRateBox";
    const char* const formatBoxName = "formatBox";

    // Ids count from 1 in the order the items are listed in createExportSettingsWindow: the third
    // rate is 3, the second format 2, the third depth 3. An id of 0 means that nothing is
    // selected.
    constexpr int sourceRateId = 3, flacId = 2, floatId = 3;

    // Writes three decimals, then trims zeros and the point in two separate passes, so that zeros
    // before the point survive: 44100 gives "44.100" and then "44.1 kHz", while 100000 gives
    // "100.", then "100 kHz".
    juce::String describeRate (double rate)
    {
        return juce::String (rate / 1000.0, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " kHz";
    }

    /** FLAC holds integers only: its 32-bit choice would be refused, so it is not offered. */
    void offerDepthsFor (juce::ComboBox& bitDepthBox, bool flac)
    {
        // Disabling an item does not deselect it, so a float choice made earlier has to be moved
        // below as well.
        bitDepthBox.setItemEnabled (floatId, ! flac);

        // Float falls back to 24-bit, id 2. Going back to WAV offers float again but does not
        // select it again.
        if (flac && bitDepthBox.getSelectedId() == floatId)
            bitDepthBox.setSelectedId (2, juce::dontSendNotification);
    }
}

namespace
{
    /** The framework's light scheme, shared by every dialog that follows the light theme. */
    struct LightDialogLookAndFeel final : juce::LookAndFeel_V4
    {
        LightDialogLookAndFeel() : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getLightColourScheme()) {}
    };

    /** A dialog in the editor's theme. It may outlive the editor, so it holds its look-and-feel
        itself, and lets go of it before the look-and-feel can go. */
    class ThemedAlertWindow final : public juce::AlertWindow
    {
    public:
        ThemedAlertWindow (const juce::String& title, const juce::String& message, bool dark)
            : juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, nullptr)
        {
            // In the dark theme nothing is set, and the window keeps the look-and-feel it would
            // have by default.
            if (! dark)
                setLookAndFeel (&light.get());
        }

        ~ThemedAlertWindow() override
        {
            // Members are destroyed before the base class, so without this the AlertWindow's own
            // destructor would run while still pointing at a look-and-feel that may already be
            // gone.
            setLookAndFeel (nullptr);
        }

    private:
        // One instance is shared by all open windows and is deleted with its last holder.
        juce::SharedResourcePointer<LightDialogLookAndFeel> light;
    };
}

//==============================================================================
void QuorvaneAudioProcessorEditor::setUpExportAndListening()
{
    addAndMakeVisible (deltaToggle);
    // The state is read from the processor, so an editor opened later shows what is already in
    // force. Setting it without a notification keeps this from counting as a click.
    deltaToggle.setToggleState (audioProcessor.isDeltaSolo, juce::dontSendNotification);
    deltaToggle.setTooltip ("Plays only what the repair changes: the repaired sound minus the source.");
    deltaToggle.onClick = [this] { setDeltaSolo (deltaToggle.getToggleState()); };

    // The plug-in gets the delta toggle only; the export panel, the level match and the batch
    // caption belong to the app.
    if (isStandalone())
    {
        addAndMakeVisible (exportPanel);
        // The panel's empty areas let clicks through to what lies beneath, while its children,
        // such as the cancel button, still receive them.
        exportPanel.setInterceptsMouseClicks (false, true);
        exportPanel.cancelButton.onClick = [this] { cancelExport(); };

        addAndMakeVisible (levelMatchToggle);
        levelMatchToggle.setToggleState (audioProcessor.isLevelMatched, juce::dontSendNotification);
        levelMatchToggle.setTooltip ("Turns the louder of the repaired and the bypassed sound down to the other's loudness.");
        levelMatchToggle.onClick = [this] { setLevelMatched (levelMatchToggle.getToggleState()); };

        addAndMakeVisible (levelLabel);
        levelLabel.setFont (juce::Font (12.0f));
        levelLabel.setJustificationType (juce::Justification::centredLeft);
        levelLabel.setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));

        // Added hidden, although layOutExportAndListening gives it its place regardless.
        addChildComponent (batchCaption);
        batchCaption.setComponentID ("BatchCaption");
        batchCaption.setTooltip ("Shows the Batch Export window again.");
        batchCaption.onClick = [this] { showBatchWindow(); };
    }
}

void QuorvaneAudioProcessorEditor::layOutExportAndListening()
{
    // Below the knob panel, or below the open advanced panel: space the seed's layout leaves free.
    const auto rowTop = getHeight() - 112;
    // The row runs from 15 to 127, 135 to 267 and 275 to 675, with gaps of 8. The batch caption
    // hangs from the right edge instead, so it stays clear of the level label only from an editor
    // width of 832 upwards.
    deltaToggle.setBounds (15, rowTop, 112, 30);
    levelMatchToggle.setBounds (135, rowTop, 132, 30);
    levelLabel.setBounds (275, rowTop, 400, 30);

    // The row's free end, right of the level's figure.
    batchCaption.setBounds (getWidth() - 157, rowTop, 142, 30);
    // Ends 30 above the bottom edge, which leaves the strip below to the suggest button, whose top
    // is at 28.
    exportPanel.setBounds (15, rowTop + 42, getWidth() - 30, 40);
}

// Sets the flag and the toggle together, so the two agree whether the call comes from a click or
// from other code.
void QuorvaneAudioProcessorEditor::setDeltaSolo (bool shouldPlayDelta)
{
    audioProcessor.isDeltaSolo = shouldPlayDelta;
    deltaToggle.setToggleState (shouldPlayDelta, juce::dontSendNotification);

    // The waveform box says so too, in the plug-in as in the app.
    repaint (waveformArea);
}

void QuorvaneAudioProcessorEditor::setLevelMatched (bool shouldMatch)
{
    audioProcessor.isLevelMatched = shouldMatch;
    levelMatchToggle.setToggleState (shouldMatch, juce::dontSendNotification);
    // Polled at once so that the label follows the click: switched off, the text comes out empty
    // and the old figure disappears.
    pollLevelMatch();
    pollEvery (busyTickMilliseconds);
}

juce::String QuorvaneAudioProcessorEditor::describeLevelDifference (double differenceInDb, bool measuring)
{
    const auto stillMeasuring = juce::String::fromUTF8 ("measuring\xe2\x80\xa6");

    // A difference that is not finite means there is no figure yet: the text is then the measuring
    // note, or nothing when no measurement is running.
    if (! std::isfinite (differenceInDb))
        return measuring ? "Loudness: " + stillMeasuring : juce::String();

    // Rounded before the sign is chosen, so that the sign fits the figure shown: -0.04 becomes
    // zero and reads "0.0 dB" with no sign, 2.34 reads "+2.3 dB".
    const auto rounded = std::round (differenceInDb * 10.0) / 10.0;
    // The sign is put in front by hand, as a true minus character, hence the absolute value after
    // it.
    const auto figure = (rounded > 0.0 ? "+" : (rounded < 0.0 ? juce::String::fromUTF8 ("\xe2\x88\x92") : juce::String()))
                        + juce::String (std::abs (rounded), 1) + " dB";
    const auto text = "Repaired vs source: " + figure;
    return measuring ? text + " (" + stillMeasuring + ")" : text;
}

void QuorvaneAudioProcessorEditor::pollLevelMatch()
{
    if (! isStandalone())
        return;

    // Measured only while asked for: each change of the amounts costs a pass over the whole file.
    juce::String text;

    if (audioProcessor.isLevelMatched)
    {
        audioProcessor.updateLevelMatch();
        text = describeLevelDifference (audioProcessor.getLevelDifference(), audioProcessor.isMeasuringLevels());
    }

    if (text != levelLabel.getText())
        levelLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
juce::File QuorvaneAudioProcessorEditor::proposedExportFile (const juce::File& source, bool flac)
{
    // With nothing loaded there is no folder to save beside, so a fixed name in the user's home
    // directory is proposed.
    if (source == juce::File())
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (flac ? "quorvane_cleaned.flac"
                                                                                                : "quorvane_cleaned.wav");

    return source.getSiblingFile (quorvane::cleanedFileName (source, flac));
}

// Builds the window without showing it; the caller owns it and decides how it is run. A source
// rate of 0 means unknown and leaves the figure out of the rate's label.
std::unique_ptr<juce::AlertWindow> QuorvaneAudioProcessorEditor::createExportSettingsWindow (const ExportSettings& preselected,
                                                                                             double sourceRate, bool dark)
{
    auto window = std::make_unique<ThemedAlertWindow> ("Export Clean File Settings",
                                                       "Choose export audio format specifications:", dark);

    const auto sourceRateText = sourceRate > 0.0 ? "Source rate (" + describeRate (sourceRate) + ")" : juce::String ("Source rate");

    // The order of these lists fixes the ids that the selections below and exportSettingsFor rely
    // on; an item inserted in the middle shifts those after it.
    window->addComboBox (bitDepthBoxName, { "16-bit", "24-bit", "32-bit Float" }, "Bit Depth:");
    window->addComboBox (sampleRateBoxName, { "44.1 kHz", "48 kHz", sourceRateText }, "Sample Rate:");
    window->addComboBox (formatBoxName, { "WAV", "FLAC" }, "Format:");

    auto* bitDepthBox = window->getComboBoxComponent (bitDepthBoxName);
    auto* formatBox = window->getComboBoxComponent (formatBoxName);

    // A depth other than 16 or 32 shows as 24-bit.
    bitDepthBox->setSelectedId (preselected.bitDepth == 16 ? 1 : (preselected.bitDepth == 32 ? floatId : 2), juce::dontSendNotification);
    window->getComboBoxComponent (sampleRateBoxName)->setSelectedId (preselected.keepSourceRate ? sourceRateId
                                                                     : (preselected.sampleRate == 48000.0 ? 2 : 1),
                                                                     juce::dontSendNotification);
    formatBox->setSelectedId (preselected.flac ? flacId : 1, juce::dontSendNotification);
    // The selections above send no notification, so the rule for FLAC is applied once by hand:
    // settings with FLAC and 32 bits open at 24-bit.
    offerDepthsFor (*bitDepthBox, preselected.flac);

    formatBox->onChange = [bitDepthBox, formatBox] { offerDepthsFor (*bitDepthBox, formatBox->getSelectedId() == flacId); };

    // The numbers are the modal results: exportDialogFinished goes on only for 1.
    window->addButton ("Export", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return window;
}

std::unique_ptr<juce::AlertWindow> QuorvaneAudioProcessorEditor::createExportSettingsWindow()
{
    return createExportSettingsWindow (ExportSettings(), 0.0);
}

QuorvaneAudioProcessorEditor::ExportSettings
QuorvaneAudioProcessorEditor::exportSettingsFor (const juce::ComboBox* bitDepthBox, const juce::ComboBox* sampleRateBox,
                                                 const juce::ComboBox* formatBox)
{
    ExportSettings settings;

    // The format is read first because the depth below depends on it. A null box leaves its
    // setting at the default.
    if (formatBox != nullptr)
        settings.flac = formatBox->getSelectedId() == flacId;

    if (bitDepthBox != nullptr)
    {
        const auto id = bitDepthBox->getSelectedId();
        // Id 1 gives 16 and id 3 gives 32 unless the format is FLAC; anything else, including no
        // selection, gives 24.
        settings.bitDepth = id == 1 ? 16 : (id == floatId && ! settings.flac ? 32 : 24);
    }

    if (sampleRateBox != nullptr)
    {
        const auto id = sampleRateBox->getSelectedId();
        // Choosing the source rate also stores 44100 here, so keepSourceRate has to be looked at
        // before sampleRate, as createExportSettingsWindow does.
        settings.sampleRate = id == 2 ? 48000.0 : 44100.0;
        settings.keepSourceRate = id == sourceRateId;
    }

    return settings;
}

QuorvaneAudioProcessorEditor::ExportSettings
QuorvaneAudioProcessorEditor::readExportSettings (const juce::AlertWindow& window)
{
    return exportSettingsFor (window.getComboBoxComponent (bitDepthBoxName),
                              window.getComboBoxComponent (sampleRateBoxName),
                              window.getComboBoxComponent (formatBoxName));
}

void QuorvaneAudioProcessorEditor::showExportDialog()
{
    if (! isStandalone() || isExporting())
        return;

    const auto& source = audioProcessor.loadedFile;

    if (source == juce::File())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Error",
                                                "Please load an audio file or stem first before exporting.", "OK");
        return;
    }

    if (! source.existsAsFile())
    {
        // Playback goes on from the open file, so the waveform alone would not tell the user.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Error",
                                                "\"" + source.getFileName() + "\" is no longer in "
                                                    + source.getParentDirectory().getFullPathName()
                                                    + ": it was moved, renamed or deleted after it was loaded. "
                                                      "Load it again to export it.",
                                                "OK");
        return;
    }

    const auto sourceRate = audioProcessor.readerSource != nullptr ? audioProcessor.readerSource->getAudioFormatReader()->sampleRate
                                                                   : 0.0;
    // Ownership is released because the window stays open after this method returns; the callback
    // below takes it back. For the same reason the last argument of enterModalState is false: the
    // window must not delete itself too.
    auto* window = createExportSettingsWindow (lastExportSettings, sourceRate, isDarkTheme).release();

    // The window may outlive the editor; then it only has to go away.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([safeThis = SafePointer<QuorvaneAudioProcessorEditor> (this), window] (int result)
                             {
                                 // Taken before the editor is checked, so the window is deleted
                                 // even when the editor has gone.
                                 std::unique_ptr<juce::AlertWindow> owned (window);

                                 if (safeThis != nullptr)
                                     safeThis->exportDialogFinished (result, std::move (owned));
                             }),
                             false);
}

void QuorvaneAudioProcessorEditor::exportDialogFinished (int result, std::unique_ptr<juce::AlertWindow> window)
{
    if (result == 1 && window != nullptr)
    {
        const auto settings = readExportSettings (*window);
        // Remembered as soon as the dialog is confirmed, so the next one opens with these choices
        // even if the file chooser is then cancelled.
        lastExportSettings = settings;

        // The callback holds its own copy of the settings, since the window they were read from is
        // gone once this method ends.
        launchFileChooser (std::make_unique<juce::FileChooser> ("Export Clean Audio File...",
                                                                proposedExportFile (audioProcessor.loadedFile, settings.flac),
                                                                settings.flac ? "*.flac" : "*.wav"),
                           juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                           [this, settings] (const juce::File& file) { exportTo (file, settings); });
    }

    window.reset();
}

//==============================================================================
bool QuorvaneAudioProcessorEditor::isExporting() const noexcept
{
    // Stays true after the work has ended, until pollExport has collected the result.
    return runningExport != nullptr;
}

void QuorvaneAudioProcessorEditor::exportTo (const juce::File& file, const ExportSettings& settings)
{
    // An empty file is what a cancelled chooser yields. The running export is checked again
    // because one may have started since the dialog was opened.
    if (file == juce::File() || isExporting())
        return;

    quorvane::ExportOptions options;
    options.bitDepth = settings.bitDepth;
    options.sampleRate = settings.sampleRate;
    options.keepSourceRate = settings.keepSourceRate;
    options.finishing.format = settings.flac ? quorvane::FinishingOptions::Format::flac
                                             : quorvane::FinishingOptions::Format::wav;

    runningExport = audioProcessor.startExport (file, std::move (options));
    runningExportFile = file;
    exportButton.setEnabled (false);
    exportPanel.showProgress (file.getFileName(), 0.0);
    pollEvery (busyTickMilliseconds);
}

void QuorvaneAudioProcessorEditor::cancelExport()
{
    // Only asks the export to stop. The handle stays until pollExport sees it finished, so no new
    // export can start in between.
    if (runningExport != nullptr)
        runningExport->cancel();
}

void QuorvaneAudioProcessorEditor::pollExport()
{
    if (runningExport == nullptr)
        return;

    if (! runningExport->isFinished())
    {
        exportPanel.showProgress (runningExportFile.getFileName(), runningExport->getProgress());
        return;
    }

    // Both answers are fetched before the handle is dropped, as the export cannot be asked
    // afterwards.
    const auto result = runningExport->getResult();
    const auto cancelled = runningExport->wasCancelled();
    runningExport.reset();
    exportButton.setEnabled (true);

    // Success is tested before cancellation, so a cancel that came too late to stop the file still
    // reports it as saved.
    if (result.wasOk())
    {
        exportPanel.showFinished ("Saved to " + runningExportFile.getFullPathName());
    }
    else if (cancelled)
    {
        exportPanel.showFinished ("Export cancelled: nothing was written.");
    }
    else
    {
        exportPanel.showFinished ("Not written: " + result.getErrorMessage());
        // Only a real failure also opens a message box; a cancel was the user's own choice and is
        // noted in the panel alone.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Failed",
                                                "The file was not written: " + result.getErrorMessage(), "OK");
    }
}
