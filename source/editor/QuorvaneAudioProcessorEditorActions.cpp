#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvanePalette.h"
#include "engine/FactoryPresets.h"
#include "engine/input/ReadableFiles.h"

//==============================================================================
void QuorvaneAudioProcessorEditor::updateSlidersFromProcessor()
{
    phaseAlignmentKnob.setValue (audioProcessor.repairAmount, juce::dontSendNotification);
    transientRestoreKnob.setValue (audioProcessor.transientRestore, juce::dontSendNotification);
    bleedCleanupKnob.setValue (audioProcessor.bleedCleanup, juce::dontSendNotification);
    stereoDriftSlider.setValue (audioProcessor.stereoMicroDrift, juce::dontSendNotification);
    hfAirSynthSlider.setValue (audioProcessor.hfAirSynth, juce::dontSendNotification);
    tapeSaturationSlider.setValue (audioProcessor.tapeNonLinearity, juce::dontSendNotification);
    roomCouplingSlider.setValue (audioProcessor.roomCoupling, juce::dontSendNotification);
}

void QuorvaneAudioProcessorEditor::applyPreset()
{
    const auto id = presetBox.getSelectedId();

    if (id <= 0)
        return;

    if (id <= (int) std::size (quorvane::factoryPresets))
    {
        const auto& row = quorvane::factoryPresets[id - 1].amounts;
        audioProcessor.setRepairAmounts (row.repairAmount, row.transientRestore, row.bleedCleanup,
                                         row.stereoMicroDrift, row.hfAirSynth, row.tapeNonLinearity,
                                         row.roomCoupling);
    }

    updateSlidersFromProcessor();
}

void QuorvaneAudioProcessorEditor::stepPreset (int delta)
{
    const auto numItems = presetBox.getNumItems();
    auto id = presetBox.getSelectedId() + delta;

    if (id < 1)
        id = numItems;
    else if (id > numItems)
        id = 1;

    presetBox.setSelectedId (id, juce::sendNotification);
}

//==============================================================================
void QuorvaneAudioProcessorEditor::setBypassState (bool shouldBeBypassed)
{
    audioProcessor.isBypassed = shouldBeBypassed;
    bypassToggle.setToggleState (shouldBeBypassed, juce::dontSendNotification);

    for (auto* slider : allSliders())
        slider->setEnabled (! shouldBeBypassed);

    for (auto* component : std::initializer_list<juce::Component*> { &presetBox, &prevPresetButton, &nextPresetButton })
        component->setEnabled (! shouldBeBypassed);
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
    exportPanel.isDarkTheme = isDarkTheme;
    exportPanel.repaint();
    levelLabel.setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));

    for (auto* label : allLabels())
        label->setColour (juce::Label::textColourId, QuorvanePalette::mutedText (isDarkTheme));

    repaint();

    for (auto* knob : { &phaseAlignmentKnob, &transientRestoreKnob, &bleedCleanupKnob })
        knob->repaint();
}

//==============================================================================
void QuorvaneAudioProcessorEditor::timerCallback()
{
    if (isStandalone())
        previewButton.setButtonText (audioProcessor.transportSource.isPlaying() ? "Pause" : "Play");

    // Everything else on screen repaints itself when it changes.
    refreshWaveformView();
    pollExport();
    pollLevelMatch();

    // Only a playing file, a waveform still being read and an export change the screen by
    // themselves; otherwise the user's actions do, and they ask for quick ticks again.
    const bool changingByItself = isStandalone() && (audioProcessor.transportSource.isPlaying()
                                                     || ! audioProcessor.thumbnail.isFullyLoaded()
                                                     || isExporting()
                                                     || (audioProcessor.isLevelMatched && audioProcessor.isMeasuringLevels()));
    pollEvery (changingByItself ? busyTickMilliseconds : idleTickMilliseconds);
}

void QuorvaneAudioProcessorEditor::pollEvery (int milliseconds)
{
    if (getTimerInterval() != milliseconds)
        startTimer (milliseconds);
}

void QuorvaneAudioProcessorEditor::togglePreview()
{
    pollEvery (busyTickMilliseconds);
    auto& transport = audioProcessor.transportSource;

    if (transport.isPlaying())
        transport.stop();
    else if (transport.getLengthInSeconds() > 0.0)
        transport.start();
}

void QuorvaneAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    seekToMouse (event.getPosition());
}

void QuorvaneAudioProcessorEditor::mouseDrag (const juce::MouseEvent& event)
{
    seekToMouse (event.getPosition());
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
    transport.setPosition (proportion * length);
    refreshWaveformView();
}

//==============================================================================
bool QuorvaneAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return isStandalone();
}

void QuorvaneAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (! isStandalone() || files.isEmpty())
        return;

    // Drops carry absolute paths; anything else is taken relative to the working folder.
    loadAudioFrom (juce::File::getCurrentWorkingDirectory().getChildFile (files[0]));
}

void QuorvaneAudioProcessorEditor::loadAudioFrom (const juce::File& file)
{
    if (file.existsAsFile())
    {
        audioProcessor.loadAudioFile (file);
        pollEvery (busyTickMilliseconds);
    }
}

void QuorvaneAudioProcessorEditor::loadPresetFrom (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    audioProcessor.loadPreset (file);
    updateSlidersFromProcessor();
    presetBox.setSelectedId (1, juce::dontSendNotification);
}

void QuorvaneAudioProcessorEditor::savePresetTo (const juce::File& file)
{
    if (file != juce::File())
        audioProcessor.savePreset (file);
}

//==============================================================================
void QuorvaneAudioProcessorEditor::launchFileChooser (std::unique_ptr<juce::FileChooser> chooser, int chooserFlags,
                                                      std::function<void (const juce::File&)> onResult)
{
    // Replacing the held chooser destroys it; only the newest dialog can answer.
    fileChooser = std::move (chooser);
    fileChooser->launchAsync (chooserFlags, [onResult = std::move (onResult)] (const juce::FileChooser& chosen)
    {
        onResult (chosen.getResult());
    });
}

void QuorvaneAudioProcessorEditor::openLoadAudioDialog()
{
    launchFileChooser (std::make_unique<juce::FileChooser> ("Select AI Track or Stem...", juce::File(),
                                                            quorvane::openDialogPatterns (audioProcessor.formatManager,
                                                                                          juce::FileChooser::isPlatformDialogAvailable())),
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                       [this] (const juce::File& file) { loadAudioFrom (file); });
}

void QuorvaneAudioProcessorEditor::openLoadPresetDialog()
{
    launchFileChooser (std::make_unique<juce::FileChooser> ("Load Preset...",
                                                            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                            "*.xml"),
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                       [this] (const juce::File& file) { loadPresetFrom (file); });
}

void QuorvaneAudioProcessorEditor::openSavePresetDialog()
{
    launchFileChooser (std::make_unique<juce::FileChooser> ("Save Preset...",
                                                            juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                                                .getChildFile ("quorvane_preset.xml"),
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
    about->enterModalState (true, nullptr, true);
}
