#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"

namespace
{
    constexpr int designWidth = 840;

    // Where a host's own window frame and bars go, which a plug-in cannot see: kept free of it.
    constexpr int hostFrameAllowance = 64;

    // Zoomed down to fit a small screen, a window goes no smaller than this.
    constexpr float smallestFit = 0.5f;
}

//==============================================================================
void QuorvaneAudioProcessorEditor::setUpZoomAndSpectrum()
{
    // The window's size is the editor's to set, at any zoom: its own corner zooms it, and so do
    // the zoom choices. A window a host lets the user resize does not shrink back for every host
    // when the advanced panel closes or the zoom goes down, so none is offered (see resized for
    // a host that gives a size all the same).
    setResizable (false, false);

    addAndMakeVisible (zoomCorner);

    if (! isStandalone())
    {
        // The app offers its zoom in its Options menu; a plug-in's window has no menu of its own.
        addAndMakeVisible (zoomBox);
        zoomBox.setTooltip ("Zoom of this window");

        for (int i = 0; i < (int) std::size (WindowZoom::choices); ++i)
            zoomBox.addItem (WindowZoom::describe (WindowZoom::choices[i]), i + 1);

        zoomBox.onChange = [this]
        {
            if (const auto id = zoomBox.getSelectedId(); id > 0)
                chooseZoom (WindowZoom::choices[id - 1]);
        };

        userZoom = shownZoom = WindowZoom::limited (audioProcessor.getEditorZoom());
    }

    // The box of the waveform in the app, of the note in a plug-in: the spectrum draws over it.
    addChildComponent (spectrumView);
    spectrumView.setVisible (! isStandalone());

    if (isStandalone())
    {
        for (auto* button : { &waveformViewButton, &spectrumViewButton })
        {
            addChildComponent (*button);
            button->setRadioGroupId (29);
            button->setClickingTogglesState (true);

            // The play-head's narrow repaints cross it: drawn once into an image, its text looks the
            // same however a clip cuts it.
            button->setBufferedToImage (true);
        }

        // The view shown is lit, in both themes alike, as the text buttons are.
        for (auto* button : { &waveformViewButton, &spectrumViewButton })
        {
            button->setColour (juce::TextButton::buttonOnColourId, QuorvanePalette::amberAccent.withAlpha (0.9f));
            button->setColour (juce::TextButton::textColourOnId, QuorvanePalette::textOnLight);
        }

        waveformViewButton.setConnectedEdges (juce::Button::ConnectedOnRight);
        spectrumViewButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
        waveformViewButton.setToggleState (true, juce::dontSendNotification);
        waveformViewButton.onClick = [this] { showSpectrum (false); };
        spectrumViewButton.onClick = [this] { showSpectrum (true); };
        spectrumViewButton.setTooltip ("The spectrum of the source (dim) and of the repaired sound (bright) while the file plays.");
    }

    applyZoom();
}

void QuorvaneAudioProcessorEditor::layOutZoomAndSpectrum()
{
    zoomCorner.setBounds (getWidth() - 16, getHeight() - 16, 16, 16);
    zoomBox.setBounds (305, 12, 80, 30);
    spectrumView.setBounds (waveformArea);

    const auto switchTop = waveformArea.getY() + 3, switchLeft = waveformArea.getX() + 3;
    waveformViewButton.setBounds (switchLeft, switchTop, 72, 18);
    spectrumViewButton.setBounds (switchLeft + 72, switchTop, 72, 18);
}

//==============================================================================
void QuorvaneAudioProcessorEditor::setZoom (float newZoom)
{
    userZoom = shownZoom = WindowZoom::limited (newZoom);
    applyZoom();
    fitOnScreen();
}

void QuorvaneAudioProcessorEditor::chooseZoom (float newZoom)
{
    setZoom (newZoom);
    rememberZoom();
}

void QuorvaneAudioProcessorEditor::rememberZoom()
{
    if (isStandalone())
    {
        if (onZoomChosen != nullptr)
            onZoomChosen (userZoom);

        return;
    }

    if (audioProcessor.getEditorZoom() != userZoom)
    {
        audioProcessor.setEditorZoom (userZoom);

        // The host keeps the state with the session: it must know it changed.
        audioProcessor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }
}

void QuorvaneAudioProcessorEditor::setScaleFactor (float newScale)
{
    hostScale = std::isfinite (newScale) && newScale > 0.0f ? newScale : 1.0f;
    applyZoom();
    fitOnScreen();
}

void QuorvaneAudioProcessorEditor::applyZoom()
{
    const auto scale = hostScale * shownZoom;
    const auto changed = getTransform() != juce::AffineTransform::scale (scale);

    // The host's scale is a transform of the editor, and the zoom joins it there.
    if (changed)
    {
        juce::AudioProcessorEditor::setScaleFactor (scale);
        hostSizeAnswered = {};
    }

    if (getWidth() != designWidth || getHeight() != designHeight())
    {
        // Back to the layout's own size: a resize, which every host's window follows.
        setSize (designWidth, designHeight());
    }
    else if (changed)
    {
        // A window that follows its editor only when told of a resize (LV2's) is told of one,
        // larger first: a host's window may grow to a size asked and not shrink back from it.
        // What the host answers to the size in between is a size asked like any other.
        {
            const juce::ScopedValueSetter<juce::Point<int>> nudge (sizeBeingSet, { designWidth, designHeight() + 1 });
            setSize (designWidth, designHeight() + 1);
        }

        setSize (designWidth, designHeight());
    }

    showLogoFor (scale);
    showZoomInBox();
}

void QuorvaneAudioProcessorEditor::showLogoFor (float scale)
{
    // At 100 % the logo's own pixels; larger, the one of twice the size, drawn down to its place.
    const auto& image = scale > 1.0f && logoImageAtTwice.isValid() ? logoImageAtTwice : logoImage;

    if (logoButton.getNormalImage().getPixelData() == image.getPixelData())
        return;

    logoButton.setImages (false, true, true,
                          image, 1.0f, juce::Colours::transparentWhite,
                          image, 0.8f, juce::Colours::transparentWhite,
                          image, 0.6f, juce::Colours::transparentWhite,
                          0.0f);
}

void QuorvaneAudioProcessorEditor::showZoomInBox()
{
    if (isStandalone())
        return;

    for (int i = 0; i < (int) std::size (WindowZoom::choices); ++i)
    {
        if (std::abs (WindowZoom::choices[i] - shownZoom) < 0.001f)
        {
            if (zoomBox.getSelectedId() != i + 1)
                zoomBox.setSelectedId (i + 1, juce::dontSendNotification);

            return;
        }
    }

    zoomBox.setText (WindowZoom::describe (shownZoom), juce::dontSendNotification);
}

void QuorvaneAudioProcessorEditor::parentHierarchyChanged()
{
    // Put on the screen (or moved to another window): the fit is checked at the next tick, once
    // the window has its place.
    fitPending = true;
}

void QuorvaneAudioProcessorEditor::fitOnScreen()
{
    fitPending = false;
    auto* window = getTopLevelComponent();

    if (window == nullptr || ! window->isOnDesktop())
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());

    if (display == nullptr || display->userArea.isEmpty())
        return;

    const auto area = display->userArea;
    juce::BorderSize<int> frame;

    if (auto* peer = window->getPeer())
        if (const auto frameSize = peer->getFrameSizeIfPresent())
            frame = *frameSize;

    // What the window holds besides the editor (title bar, frame): it stays the same at any zoom.
    const auto windowBounds = frame.addedTo (window->getScreenBounds());
    const auto editorBounds = getScreenBounds();
    auto extraWidth = windowBounds.getWidth() - editorBounds.getWidth();
    auto extraHeight = windowBounds.getHeight() - editorBounds.getHeight();

    if (! isStandalone())
    {
        extraWidth += hostFrameAllowance / 4;
        extraHeight += hostFrameAllowance;
    }

    const auto fitting = juce::jmin ((float) (area.getWidth() - extraWidth) / ((float) designWidth * hostScale),
                                     (float) (area.getHeight() - extraHeight) / ((float) designHeight() * hostScale));
    const auto wanted = juce::jmax (smallestFit, juce::jmin (userZoom, fitting));

    if (std::abs (wanted - shownZoom) > 0.0005f)
    {
        shownZoom = wanted;
        applyZoom();
    }

    // The app's own window grows upward where it would go past the bottom (and left where past
    // the right); a host places its windows itself.
    if (isStandalone() && window != this)
    {
        const auto placed = frame.addedTo (window->getScreenBounds());
        const auto within = placed.constrainedWithin (area);

        if (within.getPosition() != placed.getPosition())
            window->setTopLeftPosition (within.getX() + frame.getLeft(), within.getY() + frame.getTop());
    }
}

//==============================================================================
void QuorvaneAudioProcessorEditor::showSpectrum (bool shouldShowSpectrum)
{
    if (! isStandalone())
        return;

    spectrumChosen = shouldShowSpectrum;
    waveformViewButton.setToggleState (! shouldShowSpectrum, juce::dontSendNotification);
    spectrumViewButton.setToggleState (shouldShowSpectrum, juce::dontSendNotification);
    showSpectrumControls();
    repaint (waveformArea);
}

bool QuorvaneAudioProcessorEditor::isShowingSpectrum() const noexcept
{
    return spectrumView.isVisible();
}

void QuorvaneAudioProcessorEditor::showSpectrumControls()
{
    if (! isStandalone())
        return;

    // The switch has something to switch between only once a file is loaded.
    const auto loaded = audioProcessor.thumbnail.getNumChannels() > 0;
    waveformViewButton.setVisible (loaded);
    spectrumViewButton.setVisible (loaded);

    if (const auto spectrum = loaded && spectrumChosen; spectrum != spectrumView.isVisible())
    {
        spectrumView.setVisible (spectrum);
        repaint (waveformArea);
    }
}

bool QuorvaneAudioProcessorEditor::spectrumCoversBox() const noexcept
{
    return spectrumView.isVisible() && spectrumView.hasPicture();
}

float QuorvaneAudioProcessorEditor::cutoffToMark() const
{
    // What Suggest found, while its findings are there; else what the Studio engine follows.
    if (const auto& findings = suggestPanel.getFindings(); findings.has_value() && findings->cutoff.found)
        return (float) findings->cutoff.value;

    return audioProcessor.getDetectedCutoff();
}
