/*
 * Builds the plug-in's window, ties its controls to the processor and lays them out at fixed
 * positions on an 840-pixel-wide design with two heights, the taller one for the advanced sliders.
 * The constructor sets up the controls, shows the processor's settings, and only then attaches the
 * sliders to the amounts and starts the timer. A slider's place in allSliders is the index of its
 * amount, which the destructor also uses to close open gestures. resized compares the given size
 * with designHeight, so showAdvanced must be up to date before setSize is called.
 */
#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvanePalette.h"
#include "engine/FactoryPresets.h"

namespace
{
    // Positions in resized are written for this width. The first row of advanced sliders, at y 480
    // to 522, lies inside the closed height too, so closing the panel has to hide them and not
    // just shrink the window.
    constexpr int editorWidth = 840;
    constexpr int closedHeight = 560;
    constexpr int openHeight = 780;

    // The first existing candidate wins, so the order of the list is the order of preference. An
    // empty File means that none was found, and the caller tests for it.
    juce::File findLogoFile (bool isStandalone)
    {
        juce::Array<juce::File> candidates;

       #if JUCE_WINDOWS
        // The installer's fixed location; elsewhere this is not an absolute path at all.
        candidates.add (juce::File ("U:\\ProgramFiles\\Quorvane\\Assets\\logo.png"));
       #endif

        // Started by a bare name through PATH, the app's argv[0] says nothing of where it lives; the
        // host application path asks the system instead. A plug-in's own binary is the executable.
        const auto executable = juce::File::getSpecialLocation (isStandalone ? juce::File::hostApplicationPath
                                                                             : juce::File::currentExecutableFile);
        const auto executableFolder = executable.getParentDirectory();

        // For a program in build/bin, this looks in Assets under the working directory, then under
        // build/bin, then under build.
        for (const auto& folder : { juce::File::getCurrentWorkingDirectory(),
                                    executableFolder,
                                    executableFolder.getParentDirectory() })
            candidates.add (folder.getChildFile ("Assets").getChildFile ("logo.png"));

        for (const auto& candidate : candidates)
            if (candidate.existsAsFile())
                return candidate;

        return {};
    }
}

QuorvaneAudioProcessorEditor::QuorvaneAudioProcessorEditor (QuorvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p),
      spectrumView (p.spectrumTap, [this] { return cutoffToMark(); }, [&p] { return p.isDeltaSolo.load(); })
{
    // setSize calls resized at once, before the rest of this constructor has run, so whatever
    // resized uses must already work at this point.
    setSize (editorWidth, closedHeight);

    if (const auto logoFile = findLogoFile (audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
        logoFile != juce::File())
    {
        logoImage = juce::ImageFileFormat::loadFrom (logoFile);

        // Twice the size beside it, for a zoomed window: the logo stays sharp.
        if (const auto twice = logoFile.getSiblingFile ("logo@2x.png"); twice.existsAsFile())
            logoImageAtTwice = juce::ImageFileFormat::loadFrom (twice);
    }

    addAndMakeVisible (logoButton);
    // The same image serves all three states and only its opacity changes: 1.0 normally, 0.8 under
    // the mouse, 0.6 while pressed. The last argument, 0, makes the whole rectangle clickable,
    // including transparent parts of the image.
    logoButton.setImages (true, true, true,
                          logoImage, 1.0f, juce::Colours::transparentWhite,
                          logoImage, 0.8f, juce::Colours::transparentWhite,
                          logoImage, 0.6f, juce::Colours::transparentWhite,
                          0.0f);
    logoButton.onClick = [this] { showAboutBox(); };

    addAndMakeVisible (themeToggle);
    themeToggle.onClick = [this] { switchTheme(); };

    addAndMakeVisible (bypassToggle);
    bypassToggle.setClickingTogglesState (true);
    // The button flips its state before it calls onClick, so getToggleState gives the new state
    // here.
    bypassToggle.onClick = [this] { setBypassState (bypassToggle.getToggleState()); };

    addAndMakeVisible (presetBox);
    // This look-and-feel is a member of the editor, so the destructor has to take it off the box
    // again.
    presetBox.setLookAndFeel (&compactLookAndFeel);
    fillPresetBox();

    presetBox.onChange = [this] { applyPreset(); };

    addAndMakeVisible (prevPresetButton);
    prevPresetButton.onClick = [this] { stepPreset (-1); };
    addAndMakeVisible (nextPresetButton);
    nextPresetButton.onClick = [this] { stepPreset (1); };
    addAndMakeVisible (savePresetButton);
    savePresetButton.onClick = [this] { openSavePresetDialog(); };
    addAndMakeVisible (loadPresetButton);
    loadPresetButton.onClick = [this] { openLoadPresetDialog(); };

    setUpLabel (engineLabel, juce::Justification::centredLeft, 10.0f);
    addAndMakeVisible (engineLabel);
    addAndMakeVisible (engineBox);
    engineBox.addItem ("Classic", 1);
    engineBox.addItem ("Studio", 2);
    engineBox.setTooltip ("Classic: the original repair chain. Studio: each amount repairs what it is named for, "
                          "the same at any block size, with a short latency the host compensates.");
    engineBox.onChange = [this]
    {
        // An id of 0 means that nothing is selected, and must not be taken for Classic.
        if (const auto id = engineBox.getSelectedId(); id != 0)
            setEngine (id == 2 ? quorvane::Engine::studio : quorvane::Engine::classic);
    };

    if (isStandalone())
    {
        addAndMakeVisible (loadAudioButton);
        addAndMakeVisible (previewButton);
        addAndMakeVisible (exportButton);
        loadAudioButton.onClick = [this] { openLoadAudioDialog(); };
        previewButton.onClick = [this] { togglePreview(); };
        exportButton.onClick = [this] { showExportDialog(); };

        addAndMakeVisible (loopButton);
        loopButton.setClickingTogglesState (true);
        loopButton.setLookAndFeel (&compactLookAndFeel);
        // The processor holds the loop setting, so a reopened window takes it from there, without
        // a notification.
        loopButton.setToggleState (audioProcessor.isLooping(), juce::dontSendNotification);
        loopButton.setTooltip ("Plays the file round and round, or the range Shift-dragged on the waveform; "
                               "a double-click there or Escape clears the range.");

        // Lit while on, as the view switch is: dimmed only, it read as off.
        loopButton.setColour (juce::TextButton::buttonOnColourId, QuorvanePalette::amberAccent.withAlpha (0.9f));
        loopButton.setColour (juce::TextButton::textColourOnId, QuorvanePalette::textOnLight);
        loopButton.onClick = [this] { audioProcessor.setLooping (loopButton.getToggleState()); };
    }
    else
    {
        loadAudioButton.setVisible (false);
        previewButton.setVisible (false);
        exportButton.setVisible (false);
    }

    setUpExportAndListening();
    setUpSuggest();
    setUpZoomAndSpectrum();

    for (auto* knob : { &phaseAlignmentKnob, &transientRestoreKnob, &bleedCleanupKnob })
        setUpMainKnob (*knob);


    // The cast keeps all 32 bits of the colour but makes the number negative: 0xff2595ff is stored
    // as -14313985. Code that reads the property has to cast it back to unsigned before using it
    // as a colour.
    phaseAlignmentKnob.getProperties().set ("accent", (int) 0xff2595ffu);
    transientRestoreKnob.getProperties().set ("accent", (int) 0xffff4a75u);
    bleedCleanupKnob.getProperties().set ("accent", (int) 0xff1dbf81u);


    for (auto* label : { &phaseAlignmentLabel, &transientRestoreLabel, &bleedCleanupLabel })
    {
        setUpLabel (*label, juce::Justification::centred, 11.0f);
        addAndMakeVisible (*label);
    }

    addAndMakeVisible (advancedButton);
    advancedButton.setClickingTogglesState (true);
    advancedButton.onClick = [this]
    {
        // updateAdvancedPanel and designHeight read this flag, so it is set before the call.
        showAdvanced = advancedButton.getToggleState();
        updateAdvancedPanel();
    };

    setUpAdvancedSlider (stereoDriftSlider, stereoDriftLabel);
    setUpAdvancedSlider (hfAirSynthSlider, hfAirSynthLabel);
    setUpAdvancedSlider (tapeSaturationSlider, tapeSaturationLabel);
    setUpAdvancedSlider (roomCouplingSlider, roomCouplingLabel);

    // Opening the window only shows the settings: a slider's steps must never round what the
    // processor holds.
    showProcessorSettings();

    const auto sliders = allSliders();

    // The loop index is passed on as the amount's index, so the order in allSliders has to match
    // the processor's order of amounts.
    for (size_t i = 0; i < sliders.size(); ++i)
        attachToAmount (*sliders[i], (int) i);

    // The app has no host to keep an undo list, so its window takes the keys itself.
    setWantsKeyboardFocus (isStandalone());

    // Started last, so that a tick finds the controls set up and attached.
    startTimer (busyTickMilliseconds);
}

QuorvaneAudioProcessorEditor::~QuorvaneAudioProcessorEditor()
{
    // A window closed in the middle of a drag gets no mouse-up: the host must not be left
    // inside the gesture, nor the app's undo list waiting for its end.
    for (size_t i = 0; i < amountGestureOpen.size(); ++i)
        if (std::exchange (amountGestureOpen[i], false))
            audioProcessor.endAmountChange ((int) i);

    // JUCE expects that no component still uses a LookAndFeel when that object is destroyed, so
    // the links are cut here, before the members go.
    for (auto* slider : allSliders())
        slider->setLookAndFeel (nullptr);

    presetBox.setLookAndFeel (nullptr);
    loopButton.setLookAndFeel (nullptr);
}

bool QuorvaneAudioProcessorEditor::isStandalone() const noexcept
{
    return audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

//==============================================================================
void QuorvaneAudioProcessorEditor::setUpMainKnob (juce::Slider& knob)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 22);
    knob.setLookAndFeel (&lookAndFeel);
    // The angles run clockwise from the top: 1.25 pi is 225 degrees, at the lower left, and 2.75
    // pi is 495, at the lower right. That is a sweep of 270 degrees, with 0.5 pointing straight
    // up.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    // A value set on the knob snaps to steps of 0.01, so 0.126 becomes 0.13. This is why showing a
    // setting must not write it back to the processor.
    knob.setRange (0.0, 1.0, 0.01);
    // A double-click returns the knob to 0, and so does a single click with Alt held.
    knob.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    knob.setNumDecimalPlacesToDisplay (2);
    addAndMakeVisible (knob);
}

void QuorvaneAudioProcessorEditor::setUpAdvancedSlider (juce::Slider& slider, juce::Label& label)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 45, 18);
    slider.setRange (0.0, 1.0, 0.01);
    slider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    slider.setLookAndFeel (&lookAndFeel);
    // addChildComponent leaves the slider hidden, unlike addAndMakeVisible; updateAdvancedPanel
    // shows it when the panel opens.
    addChildComponent (slider);

    setUpLabel (label, juce::Justification::left, 10.0f);
    addChildComponent (label);
}

void QuorvaneAudioProcessorEditor::setUpLabel (juce::Label& label, juce::Justification justification, float fontHeight)
{
    label.setJustificationType (justification);
    label.setFont (juce::Font (fontHeight, juce::Font::bold));
    label.setColour (juce::Label::textColourId, QuorvanePalette::mutedOnDark);
}

// This order is a contract: the constructor uses the position as the amount's index, and allLabels
// lists the labels in the same order.
std::array<juce::Slider*, 7> QuorvaneAudioProcessorEditor::allSliders() noexcept
{
    return { &phaseAlignmentKnob, &transientRestoreKnob, &bleedCleanupKnob,
             &stereoDriftSlider, &hfAirSynthSlider, &tapeSaturationSlider, &roomCouplingSlider };
}

std::array<juce::Label*, 7> QuorvaneAudioProcessorEditor::allLabels() noexcept
{
    return { &phaseAlignmentLabel, &transientRestoreLabel, &bleedCleanupLabel,
             &stereoDriftLabel, &hfAirSynthLabel, &tapeSaturationLabel, &roomCouplingLabel };
}

std::array<juce::Component*, 8> QuorvaneAudioProcessorEditor::advancedComponents() noexcept
{
    return { &stereoDriftSlider, &hfAirSynthSlider, &tapeSaturationSlider, &roomCouplingSlider,
             &stereoDriftLabel, &hfAirSynthLabel, &tapeSaturationLabel, &roomCouplingLabel };
}

//==============================================================================
void QuorvaneAudioProcessorEditor::resized()
{
    // The window's size is the editor's own: a host that gives it another is answered once with
    // it, after the host is out of its resize (a host may take no new size from inside one). A
    // host that gives the same size again keeps it: the layout takes that size, at the same zoom.
    if (const auto size = getBounds().getBottomRight() - getPosition();
        size != juce::Point<int> (editorWidth, designHeight()) && size != sizeBeingSet && size != hostSizeAnswered)
    {
        // Remembering the size is what ends the exchange. A host that insists on 900 by 600 is
        // answered the first time; when it gives 900 by 600 again, the test above fails and the
        // layout below goes ahead at that size.
        hostSizeAnswered = size;

        // Several resizes before the message loop runs share one answer; each of them still
        // updates hostSizeAnswered.
        if (! sizeAnswerPending)
        {
            sizeAnswerPending = true;
            // The call runs later from the message loop, when the editor may already be deleted;
            // the SafePointer is then null and nothing happens.
            juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<QuorvaneAudioProcessorEditor> (this)]
            {
                if (safeThis != nullptr)
                {
                    // Cleared before applyZoom, so that a resize brought on by it can post an
                    // answer of its own.
                    safeThis->sizeAnswerPending = false;
                    safeThis->applyZoom();
                }
            });
        }

        // Nothing is laid out for a size that is about to be answered; the controls keep their
        // last positions until then.
        return;
    }

    const auto width = getWidth();

    prevPresetButton.setBounds (12, 12, 22, 30);
    presetBox.setBounds (35, 12, 150, 30);
    nextPresetButton.setBounds (186, 12, 22, 30);
    savePresetButton.setBounds (213, 12, 42, 30);
    loadPresetButton.setBounds (257, 12, 42, 30);

    if (isStandalone())
    {
        loadAudioButton.setBounds (305, 12, 120, 30);
        previewButton.setBounds (428, 12, 65, 30);
        exportButton.setBounds (496, 12, 65, 30);
        loopButton.setBounds (564, 12, 38, 30);
    }

    // Placed from the right edge. At a width of 840 it starts at 605, 3 pixels after the loop
    // button ends at 602, and ends at 710, 10 pixels before the theme button.
    bypassToggle.setBounds (width - 235, 12, 105, 30);

    // Along the bottom edge, below the export line: room the seed's layout leaves free.
    engineLabel.setBounds (15, getHeight() - 28, 52, 24);
    engineBox.setBounds (68, getHeight() - 28, 100, 24);
    themeToggle.setBounds (width - 120, 12, 32, 30);

    // At a width of 840 the waveform ends at 755 and the logo starts at 764. Both are centred on y
    // 151, as 96 + 55 and 115 + 36.
    waveformArea = { 25, 96, width - 110, 110 };
    logoButton.setBounds (width - 76, 115, 72, 72);

    const std::array<juce::Label*, 3> knobLabels { &phaseAlignmentLabel, &transientRestoreLabel, &bleedCleanupLabel };
    const std::array<juce::Slider*, 3> knobs { &phaseAlignmentKnob, &transientRestoreKnob, &bleedCleanupKnob };

    for (int i = 0; i < 3; ++i)
    {
        // Gives 90, 340 and 590. Each knob is 160 wide, so the last one ends at 750 and leaves the
        // same 90 pixels on the right as on the left.
        const auto x = 90 + 250 * i;
        knobLabels[(size_t) i]->setBounds (x, 232, 160, 18);
        knobs[(size_t) i]->setBounds (x, 252, 160, 135);
    }

    advancedButton.setBounds (15, 402, width - 30, 28);

    // Two columns, at x 35 and 435, and two rows 85 pixels apart. The bounds are set while the
    // panel is closed as well, so opening it only has to make the sliders visible.
    stereoDriftLabel.setBounds (35, 480, 150, 16);
    stereoDriftSlider.setBounds (35, 498, 350, 24);
    hfAirSynthLabel.setBounds (435, 480, 150, 16);
    hfAirSynthSlider.setBounds (435, 498, 350, 24);
    tapeSaturationLabel.setBounds (35, 565, 150, 16);
    tapeSaturationSlider.setBounds (35, 583, 350, 24);
    roomCouplingLabel.setBounds (435, 565, 150, 16);
    roomCouplingSlider.setBounds (435, 583, 350, 24);

    layOutExportAndListening();
    layOutSuggest();
    layOutZoomAndSpectrum();

    // The play-head's column depends on the box's width.
    refreshWaveformView();
}

void QuorvaneAudioProcessorEditor::updateAdvancedPanel()
{
    advancedButton.setButtonText ("Advanced Features");

    // A size of its own again: a host that refuses it is answered once more.
    hostSizeAnswered = {};

    if (showAdvanced)
    {
        // The window grows before the sliders appear, and below they are hidden before it shrinks,
        // so they are not shown in a window of the closed height.
        setSize (editorWidth, openHeight);

        for (auto* component : advancedComponents())
            component->setVisible (true);
    }
    else
    {
        for (auto* component : advancedComponents())
            component->setVisible (false);

        setSize (editorWidth, closedHeight);
    }

    // The window has grown or shrunk in place: it must still fit its screen.
    fitOnScreen();
}

// The height the editor wants for itself. updateAdvancedPanel has to set the same one, or resized
// would take the editor's own size for one given by the host.
int QuorvaneAudioProcessorEditor::designHeight() const noexcept
{
    return showAdvanced ? openHeight : closedHeight;
}
