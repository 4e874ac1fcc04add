#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvanePalette.h"
#include "engine/FactoryPresets.h"
#include "engine/input/ReadableFiles.h"

//==============================================================================
void QuorvaneAudioProcessorEditor::attachToAmount (juce::Slider& slider, int amountIndex)
{
    // The index must be the slider's position in allSliders(), because
    // updateSlidersFromProcessor() looks up the same gesture flags by that position.
    const auto index = (size_t) amountIndex;

    // A drag is one gesture from press to release; a change without one (wheel, keys, text
    // box, double-click) is a gesture of its own.
    slider.onDragStart = [this, index]
    {
        // The flag keeps begin and end paired: a second start without an end between them sends
        // nothing.
        if (! amountGestureOpen[index])
        {
            amountGestureOpen[index] = true;
            audioProcessor.beginAmountChange ((int) index);
        }
    };

    slider.onDragEnd = [this, index]
    {
        // An end is passed on only if its begin was.
        if (amountGestureOpen[index])
        {
            amountGestureOpen[index] = false;
            audioProcessor.endAmountChange ((int) index);
        }
    };

    slider.onValueChange = [this, index, &slider]
    {
        const auto value = (float) slider.getValue();

        // A drag through three values gives one begin, three sets and one end; three wheel steps
        // give three complete begin-set-end rounds.
        if (amountGestureOpen[index])
        {
            audioProcessor.setAmountByUser ((int) index, value);
        }
        else
        {
            audioProcessor.beginAmountChange ((int) index);
            audioProcessor.setAmountByUser ((int) index, value);
            audioProcessor.endAmountChange ((int) index);
        }

        // The new amount may have taken the settings away from the program, so the preset box is
        // brought up to date now and not at the next tick, which may be an idle one.
        showCurrentProgram();
    };
}

void QuorvaneAudioProcessorEditor::updateSlidersFromProcessor()
{
    const auto held = audioProcessor.getRepairAmounts();
    // Matched to the sliders by position alone: this order has to agree with allSliders() and with
    // the indices given to attachToAmount(). A slider added there needs a value here, or the loop
    // below reads past the end of the array.
    const float values[] = { held.repairAmount, held.transientRestore, held.bleedCleanup, held.stereoMicroDrift,
                             held.hfAirSynth, held.tapeNonLinearity, held.roomCoupling };
    const auto sliders = allSliders();

    // A slider in the user's hand keeps its own value, and an amount that is infinite or no number
    // leaves its slider where it was.
    for (size_t i = 0; i < sliders.size(); ++i)
        if (! amountGestureOpen[i] && std::isfinite (values[i]))
            sliders[i]->setValue (values[i], juce::dontSendNotification);
}

void QuorvaneAudioProcessorEditor::showProcessorSettings()
{
    updateSlidersFromProcessor();
    showBypassState (audioProcessor.isBypassed);
    showCurrentProgram();
    showEngine();
}

void QuorvaneAudioProcessorEditor::showEngine()
{
    const quorvane::Engine engine = audioProcessor.engine;

    if (shownEngine == engine)
        return;

    shownEngine = engine;
    engineBox.setSelectedId (engine == quorvane::Engine::studio ? 2 : 1, juce::dontSendNotification);
}

void QuorvaneAudioProcessorEditor::setEngine (quorvane::Engine newEngine)
{
    if (audioProcessor.engine != newEngine)
        audioProcessor.setEngineByUser (newEngine);

    showEngine();
}

void QuorvaneAudioProcessorEditor::showCurrentProgram()
{
    const auto program = audioProcessor.getCurrentProgram();
    const auto modified = audioProcessor.isCurrentProgramModified();

    // Only a change in the processor moves the box: a choice the user just made waits in it
    // for the box's asynchronous notification, and a tick in between must not put it back.
    if (program == shownProgram && modified == shownProgramModified)
        return;

    shownProgram = program;
    shownProgramModified = modified;

    // A preset of the user's own is no program: its name stands until the program changes.
    if (shownUserPreset.isNotEmpty() && program == userPresetProgram && modified == userPresetModified)
    {
        presetBox.setText (shownUserPreset, juce::dontSendNotification);
        return;
    }

    shownUserPreset = {};

    // The box lists the six presets by their program numbers; "Default", and any program the
    // amounts have left, is shown as text, the latter marked.
    if (program >= 1 && program <= (int) std::size (quorvane::factoryPresets) && ! modified)
    {
        if (presetBox.getSelectedId() != program)
            presetBox.setSelectedId (program, juce::dontSendNotification);

        return;
    }

    const auto text = audioProcessor.getProgramName (program) + (modified ? " *" : "");

    if (presetBox.getSelectedId() != 0 || presetBox.getText() != text)
        presetBox.setText (text, juce::dontSendNotification);
}

void QuorvaneAudioProcessorEditor::applyPreset()
{
    const auto id = presetBox.getSelectedId();

    if (id <= 0)
        return;

    if (id >= firstUserPresetItemId)
    {
        const auto file = userPresetFiles[id - firstUserPresetItemId];
        loadPresetFrom (file);

        shownUserPreset = file.getFileNameWithoutExtension();
        userPresetProgram = audioProcessor.getCurrentProgram();
        userPresetModified = audioProcessor.isCurrentProgramModified();
        shownProgram = -1;
        showCurrentProgram();
        return;
    }

    audioProcessor.chooseProgramByUser (id == defaultPresetItemId ? 0 : id);
    showProcessorSettings();
}

void QuorvaneAudioProcessorEditor::fillPresetBox()
{
    presetBox.clear (juce::dontSendNotification);
    presetBox.addItem ("Default", defaultPresetItemId);

    for (int i = 0; i < (int) std::size (quorvane::factoryPresets); ++i)
        presetBox.addItem (quorvane::factoryPresets[i].name, i + 1);

    userPresetFiles = quorvane::userPresets();

    if (! userPresetFiles.isEmpty())
        presetBox.addSectionHeading ("Your presets");

    for (int i = 0; i < userPresetFiles.size(); ++i)
        presetBox.addItem (userPresetFiles[i].getFileNameWithoutExtension(), firstUserPresetItemId + i);

    // Cleared, the box shows nothing until told again what is in force.
    shownProgram = -1;
    showCurrentProgram();
}

juce::File QuorvaneAudioProcessorEditor::presetSaveLocation()
{
    const auto folder = quorvane::userPresetFolder();
    folder.createDirectory();

    return folder.isDirectory() ? folder.getChildFile ("quorvane_preset.xml")
                                : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("quorvane_preset.xml");
}

void QuorvaneAudioProcessorEditor::stepPreset (int delta)
{
    // From the program in force, also when the box shows it changed or shows "Default"; through
    // the built-in presets only.
    const auto numItems = (int) std::size (quorvane::factoryPresets);
    auto id = audioProcessor.getCurrentProgram() + delta;

    if (id < 1)
        id = numItems;
    else if (id > numItems)
        id = 1;

    // Applied at once, so the next click steps on from this one.
    presetBox.setSelectedId (id, juce::sendNotificationSync);
}

void QuorvaneAudioProcessorEditor::undoLastChange()
{
    // Not in the middle of a drag: the drag's step would start from settings that no longer hold.
    if (! isAnyAmountGestureOpen())
        audioProcessor.getUndoManager().undo();

    // Undo changes the settings behind the controls, so they are read back here at once.
    showProcessorSettings();
}

void QuorvaneAudioProcessorEditor::redoLastChange()
{
    // Held back during a drag for the same reason as undo.
    if (! isAnyAmountGestureOpen())
        audioProcessor.getUndoManager().redo();

    showProcessorSettings();
}

bool QuorvaneAudioProcessorEditor::isAnyAmountGestureOpen() const noexcept
{
    return std::find (amountGestureOpen.begin(), amountGestureOpen.end(), true) != amountGestureOpen.end();
}

bool QuorvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (! isStandalone())
        return false;

    if (key == juce::KeyPress (juce::KeyPress::escapeKey) && ! audioProcessor.getLoopRange().isEmpty())
    {
        clearLoop();
        return true;
    }

    if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))
    {
        undoLastChange();
        return true;
    }

    if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)
        || key == juce::KeyPress ('y', juce::ModifierKeys::commandModifier, 0))
    {
        redoLastChange();
        return true;
    }

    return false;
}

//==============================================================================
void QuorvaneAudioProcessorEditor::setBypassState (bool shouldBeBypassed)
{
    // The processor has to know as well as the controls, since the next tick shows its isBypassed
    // again and would otherwise undo the click.
    audioProcessor.setBypassedByUser (shouldBeBypassed);
    showBypassState (shouldBeBypassed);
}

void QuorvaneAudioProcessorEditor::showBypassState (bool bypassed)
{
    // The delta badge says what bypass does to the delta.
    if (bypassToggle.getToggleState() != bypassed && audioProcessor.isDeltaSolo)
        repaint (waveformArea);

    bypassToggle.setToggleState (bypassed, juce::dontSendNotification);

    for (auto* slider : allSliders())
        slider->setEnabled (! bypassed);

    for (auto* component : std::initializer_list<juce::Component*> { &presetBox, &prevPresetButton, &nextPresetButton })
        component->setEnabled (! bypassed);
}

void QuorvaneAudioProcessorEditor::switchTheme()
{
    isDarkTheme = ! isDarkTheme;

    lookAndFeel.isDarkTheme = isDarkTheme;
    lookAndFeel.applyThemeColours();

    // A slider copies the text-box colours when its text box is made; a look-and-feel change
    // makes it build the box again from the new colours.
    for (auto* slider : allSliders())
        slider->sendLookAndFeelChange();

    themeToggle.isDarkTheme = isDarkTheme;
    themeToggle.repaint();
    spectrumView.setDarkTheme (isDarkTheme);
    zoomCorner.isDarkTheme = isDarkTheme;
    zoomCorner.repaint();
    exportPanel.isDarkTheme = isDarkTheme;
    exportPanel.repaint();
    suggestPanel.setDarkTheme (isDarkTheme);

    if (batchPanel != nullptr)
        batchPanel->setDarkTheme (isDarkTheme);

    if (batchWindow != nullptr)
        batchWindow->setBackgroundColour (isDarkTheme ? QuorvanePalette::headerDark : juce::Colour (0xffe0e0ec));
    levelLabel.setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));

    for (auto* label : allLabels())
        label->setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));

    engineLabel.setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));

    repaint();

    for (auto* knob : { &phaseAlignmentKnob, &transientRestoreKnob, &bleedCleanupKnob })
        knob->repaint();
}

//==============================================================================
void QuorvaneAudioProcessorEditor::timerCallback()
{
    showProcessorSettings();

    if (isStandalone())
        previewButton.setButtonText (audioProcessor.transportSource.isPlaying() ? "Pause" : "Play");

    // Everything else on screen repaints itself when it changes.
    refreshWaveformView();
    showSpectrumControls();

    if (fitPending)
        fitOnScreen();

    pollExport();
    pollLevelMatch();

    // Only a playing file, a file or a waveform still being read and an export change the screen by
    // themselves; otherwise the user's actions do, and they ask for quick ticks again.
    const bool changingByItself = isStandalone() && (audioProcessor.transportSource.isPlaying()
                                                     || ! audioProcessor.thumbnail.isFullyLoaded()
                                                     || audioProcessor.getFileBeingRead() != juce::File()
                                                     || isExporting()
                                                     || (audioProcessor.isLevelMatched && audioProcessor.isMeasuringLevels()));
    pollEvery (changingByItself ? busyTickMilliseconds : idleTickMilliseconds);
}

void QuorvaneAudioProcessorEditor::pollEvery (int milliseconds)
{
    // Starting a running timer again begins its countdown afresh, so repeated requests for the
    // same rate could hold off the tick. A stopped timer reports an interval of 0 and is therefore
    // started.
    if (getTimerInterval() != milliseconds)
        startTimer (milliseconds);
}

void QuorvaneAudioProcessorEditor::togglePreview()
{
    pollEvery (busyTickMilliseconds);
    auto& transport = audioProcessor.transportSource;

    // Without a loaded file the length is 0 and the button does nothing.
    if (transport.isPlaying())
        audioProcessor.pausePlayback();
    else if (transport.getLengthInSeconds() > 0.0)
        transport.start();
}

void QuorvaneAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    loopPressX.reset();
    loopPressMoved = false;
    loopBeingDragged.reset();

    if (event.mods.isShiftDown() && isStandalone() && waveformArea.contains (event.getPosition()))
    {
        loopPressX = event.x;
        return;
    }

    seekToMouse (event.getPosition());
}

void QuorvaneAudioProcessorEditor::mouseDrag (const juce::MouseEvent& event)
{
    if (! loopPressX.has_value())
    {
        seekToMouse (event.getPosition());
        return;
    }

    // A hand's tremor on a Shift-click is no drag.
    loopPressMoved = loopPressMoved || std::abs (event.x - *loopPressX) > 2;

    // Shown as it is dragged; playback takes it when it is let go, reading the file afresh once.
    if (loopPressMoved && isStandalone())
    {
        const auto from = sampleAtColumn (*loopPressX), to = sampleAtColumn (event.x);
        loopBeingDragged = juce::Range<juce::int64> (juce::jmin (from, to), juce::jmax (from, to));
        refreshWaveformView();
    }
}

void QuorvaneAudioProcessorEditor::mouseUp (const juce::MouseEvent& event)
{
    if (loopPressX.has_value())
    {
        if (loopPressMoved)
            selectLoopBetween (*loopPressX, event.x);
        else
            selectLoopToPlayPosition (*loopPressX);
    }

    loopPressX.reset();
    loopPressMoved = false;
    loopBeingDragged.reset();
    refreshWaveformView();
}

void QuorvaneAudioProcessorEditor::mouseDoubleClick (const juce::MouseEvent& event)
{
    // Its first click, taken while the range stood, may have sent playback to the range's start:
    // it goes where the double-click is.
    if (! event.mods.isShiftDown() && isStandalone() && waveformArea.contains (event.getPosition()))
    {
        clearLoop();
        seekToMouse (event.getPosition());
    }
}

juce::int64 QuorvaneAudioProcessorEditor::sampleAtColumn (int x) const
{
    const auto length = audioProcessor.readerSource != nullptr ? audioProcessor.readerSource->getTotalLength() : (juce::int64) 0;
    const auto proportion = juce::jlimit (0.0, 1.0, (double) (x - waveformArea.getX()) / (double) waveformArea.getWidth());
    return (juce::int64) std::llround (proportion * (double) length);
}

void QuorvaneAudioProcessorEditor::selectLoopBetween (int fromX, int toX)
{
    if (! isStandalone() || audioProcessor.transportSource.getLengthInSeconds() <= 0.0)
        return;

    const auto from = sampleAtColumn (fromX), to = sampleAtColumn (toX);
    audioProcessor.setLoopRange ({ juce::jmin (from, to), juce::jmax (from, to) });
    refreshWaveformView();
}

void QuorvaneAudioProcessorEditor::selectLoopToPlayPosition (int x)
{
    auto& transport = audioProcessor.transportSource;
    const auto length = transport.getLengthInSeconds();

    if (! isStandalone() || length <= 0.0)
        return;

    const auto from = audioProcessor.readerSource != nullptr
                        ? (juce::int64) std::llround (transport.getCurrentPosition() / length * (double) audioProcessor.readerSource->getTotalLength())
                        : (juce::int64) 0;
    const auto to = sampleAtColumn (x);

    // At the play position itself there is nothing between: the range stays as it was.
    if (from != to)
        audioProcessor.setLoopRange ({ juce::jmin (from, to), juce::jmax (from, to) });

    refreshWaveformView();
}

void QuorvaneAudioProcessorEditor::clearLoop()
{
    audioProcessor.clearLoopRange();
    refreshWaveformView();
}

void QuorvaneAudioProcessorEditor::seekToMouse (juce::Point<int> position)
{
    if (! isStandalone() || ! waveformArea.contains (position))
        return;

    auto& transport = audioProcessor.transportSource;
    const auto length = transport.getLengthInSeconds();

    if (length <= 0.0)
        return;

    const auto proportion = (double) (position.x - waveformArea.getX()) / (double) waveformArea.getWidth();
    const auto range = audioProcessor.getLoopRange();

    // Looping round a range, a click past its end starts the range again; one before it plays
    // on into it.
    if (audioProcessor.isLooping() && ! range.isEmpty() && sampleAtColumn (position.x) >= range.getEnd())
        audioProcessor.seekToSample (range.getStart());
    else
        transport.setPosition (proportion * length);

    refreshWaveformView();
}

//==============================================================================
bool QuorvaneAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    // File names are not checked here: a file that cannot be read is reported by loadAudioFrom().
    return isStandalone();
}

void QuorvaneAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (! isStandalone() || files.isEmpty())
        return;

    // Drops carry absolute paths; anything else is taken relative to the working folder.
    const auto first = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);

    if (files.size() == 1 && ! first.isDirectory())
    {
        loadAudioFrom (first);
        return;
    }

    juce::Array<juce::File> dropped;

    for (const auto& path : files)
        dropped.add (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    loadAudioFiles (dropped, true);
}

void QuorvaneAudioProcessorEditor::loadAudioFrom (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    // Read beside the window: a file read through FFmpeg is decoded whole before it plays.
    audioProcessor.loadAudioFileInBackground (file, [safeThis = juce::Component::SafePointer<QuorvaneAudioProcessorEditor> (this)] (const juce::Result& result)
    {
        if (safeThis == nullptr)
            return;

        if (result.failed())
            safeThis->tellUser ("Load Failed", "The file was not loaded: " + result.getErrorMessage());

        safeThis->refreshWaveformView();
    });

    pollEvery (busyTickMilliseconds);
}

void QuorvaneAudioProcessorEditor::loadPresetFrom (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    // A preset with an amount that is no number still sets the others, which the controls show.
    const auto result = audioProcessor.loadPresetByUser (file);
    showProcessorSettings();

    if (result.failed())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Preset Not Loaded",
                                                result.getErrorMessage(), "OK");
}

void QuorvaneAudioProcessorEditor::savePresetTo (const juce::File& file)
{
    if (file == juce::File())
        return;

    audioProcessor.savePreset (file);

    // A preset saved among the user's own is offered in the box at once.
    if (file.isAChildOf (quorvane::userPresetFolder()))
        fillPresetBox();
}

//==============================================================================
void QuorvaneAudioProcessorEditor::launchFileChooser (std::unique_ptr<juce::FileChooser> chooser, int chooserFlags,
                                                      std::function<void (const juce::File&)> onResult)
{
    // Replacing the held chooser destroys it; only the newest dialog can answer. A folder dialog
    // of the batch's so ended never will, and must not keep its Start waiting.
    if (batchPanel != nullptr)
        batchPanel->folderChosen ({});

    systemDialog.reset();
    fileChooser = std::move (chooser);
    fileChooser->launchAsync (chooserFlags, [this, onResult = std::move (onResult)] (const juce::FileChooser& chosen)
    {
        // Only the audio dialog lets several files be chosen: they make a batch.
        if (const auto results = chosen.getResults(); results.size() > 1)
            audioDialogAnswered (results);
        else
            onResult (chosen.getResult());
    });
}

void QuorvaneAudioProcessorEditor::openLoadAudioDialog()
{
    const auto patterns = quorvane::openDialogPatterns (audioProcessor.formatManager, true);

    // The desktop's dialog run by our own hand where it exists: the framework's splits names.
    if (const auto program = quorvane::SystemFileDialog::findProgram(); program.isNotEmpty())
    {
        if (batchPanel != nullptr)
            batchPanel->folderChosen ({});

        fileChooser.reset();

        quorvane::SystemFileDialog::Options options;
        options.title = "Select AI Track or Stem...";
        options.startFolder = audioDialogFolder();
        options.filterCaption = "Audio files";
        options.patterns = juce::StringArray::fromTokens (patterns, ";", {});
        options.multiple = true;

        systemDialog = std::make_unique<quorvane::SystemFileDialog> (program, std::move (options),
                                                                     [this] (const juce::Array<juce::File>& files)
        {
            // Called from the dialog's own timer, which may end with it; it has answered for good.
            const auto finished = std::move (systemDialog);
            audioDialogAnswered (files);
        });

        if (systemDialog->launch())
            return;

        systemDialog.reset();
    }

    launchFileChooser (std::make_unique<juce::FileChooser> ("Select AI Track or Stem...", audioDialogFolder(),
                                                            quorvane::openDialogPatterns (audioProcessor.formatManager,
                                                                                          juce::FileChooser::isPlatformDialogAvailable())),
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::canSelectMultipleItems,
                       [this] (const juce::File& file)
                       {
                           if (file != juce::File())
                               audioDialogAnswered ({ file });
                       });
}

juce::File QuorvaneAudioProcessorEditor::audioDialogFolder() const
{
    if (lastAudioFolder.isDirectory())
        return lastAudioFolder;

    if (const auto loadedFolder = audioProcessor.loadedFile.getParentDirectory(); audioProcessor.loadedFile.existsAsFile())
        return loadedFolder;

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void QuorvaneAudioProcessorEditor::audioDialogAnswered (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;

    lastAudioFolder = files.getFirst().getParentDirectory();

    juce::Array<juce::File> present;
    juce::StringArray missing;

    for (const auto& file : files)
    {
        if (file.exists())
            present.add (file);
        else
            missing.add (file.getFullPathName());
    }

    if (! missing.isEmpty())
        tellUser ("Load Failed", (missing.size() == 1 ? "The file was not loaded: " + missing[0] + " does not exist."
                                                      : "These files were not loaded, as they do not exist:\n" + missing.joinIntoString ("\n")));

    if (present.size() == 1 && ! present.getFirst().isDirectory())
        loadAudioFrom (present.getFirst());
    else if (! present.isEmpty())
        loadAudioFiles (present, false);
}

void QuorvaneAudioProcessorEditor::tellUser (const juce::String& title, const juce::String& message)
{
    lastNotice = message;

    // An editor on no screen (painted off screen, or in the tests) has nowhere to put a window;
    // what was said is kept above.
    if (getPeer() != nullptr)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
}

void QuorvaneAudioProcessorEditor::openLoadPresetDialog()
{
    const auto own = quorvane::userPresetFolder();

    launchFileChooser (std::make_unique<juce::FileChooser> ("Load Preset...",
                                                            own.isDirectory() ? own : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                            "*.xml"),
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                       [this] (const juce::File& file) { loadPresetFrom (file); });
}

void QuorvaneAudioProcessorEditor::openSavePresetDialog()
{
    launchFileChooser (std::make_unique<juce::FileChooser> ("Save Preset...", presetSaveLocation(),
                                                            "*.xml"),
                       juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                       [this] (const juce::File& file) { savePresetTo (file); });
}

//==============================================================================
void QuorvaneAudioProcessorEditor::showAboutBox()
{
    const auto message = juce::StringArray { "Quorvane AI & Stem Audio Repair Engine",
                                             "",
                                             "",
                                             "Version: 1.0",
                                             "",
                                             "Features Phase Alignment, Transient Restoration, Bleed Cleanup, and the Anti-AI Fingerprint Engine." }
                             .joinIntoString ("\n");

    auto* about = new juce::AlertWindow ("About Quorvane", message, juce::MessageBoxIconType::InfoIcon, nullptr);
    about->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    // The last argument makes the window delete itself when dismissed, which is why the raw
    // pointer has no owner here.
    about->enterModalState (true, nullptr, true);
}
