#include "editor/QuorvaneAudioProcessorEditor.h"
#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvanePalette.h"

namespace
{
    juce::Colour lineColour (bool isDarkTheme)
    {
        return isDarkTheme ? juce::Colours::white.withAlpha (0.08f) : juce::Colour (0xffc0c0cc);
    }
}

void QuorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Everything but the waveform's contents changes only with the theme, the panel and the
    // size, yet the timer repaints it all 30 times a second: keep it as an image. At any
    // scale but 1 the image's pixels would not be the screen's, so draw it afresh there.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const StaticLayersKey key { getWidth(), getHeight(), isDarkTheme, showAdvanced };

        if (! staticLayers.isValid() || key != staticLayersKey)
        {
            staticLayers = juce::Image (juce::Image::RGB, key.width, key.height, false);
            juce::Graphics layers (staticLayers);
            paintStaticLayers (layers);
            staticLayersKey = key;
        }

        g.setOpacity (1.0f);
        g.drawImageAt (staticLayers, 0, 0);
    }
    else
    {
        paintStaticLayers (g);
    }

    paintWaveformContents (g);
}

void QuorvaneAudioProcessorEditor::paintStaticLayers (juce::Graphics& g) const
{
    const auto width = getWidth();

    paintBackground (g, (float) width, (float) getHeight());
    paintPanels (g, width);
    paintTitle (g, width);
}

void QuorvaneAudioProcessorEditor::paintBackground (juce::Graphics& g, float width, float height) const
{
    if (isDarkTheme)
    {
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff2c2447), 0.0f,
                                                           juce::Colour (0xff0d0919), height));
        g.fillAll();

        const auto sheenHeight = 0.45f * height;
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.1f), 0.0f,
                                                           juce::Colour (0x00ffffff), sheenHeight));
        g.fillRect (0.0f, 0.0f, width, sheenHeight);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xfff0f0f8), 0.0f,
                                                           juce::Colour (0xffd8d8e5), height));
        g.fillAll();
    }

    g.setColour (isDarkTheme ? QuorvanePalette::headerDark.withAlpha (0.85f) : juce::Colours::white.withAlpha (0.6f));
    g.fillRect (0.0f, 0.0f, width, 55.0f);
    g.setColour (lineColour (isDarkTheme));
    g.drawHorizontalLine (55, 0.0f, width);
}

void QuorvaneAudioProcessorEditor::paintPanels (juce::Graphics& g, int width) const
{
    const juce::Rectangle<int> knobPanel (15, 218, width - 30, 175);
    g.setColour (isDarkTheme ? QuorvanePalette::panelDark.withAlpha (0.6f) : juce::Colour (0xfffafafc).withAlpha (0.8f));
    g.fillRect (knobPanel);
    g.setColour (lineColour (isDarkTheme));
    g.drawRect (knobPanel);

    if (showAdvanced)
    {
        const juce::Rectangle<int> advancedFrame (15, 440, width - 30, 220);
        g.setColour (isDarkTheme ? QuorvanePalette::panelDark.withAlpha (0.8f) : juce::Colour (0xfffafafc).withAlpha (0.9f));
        g.fillRect (advancedFrame);
        g.setColour (isDarkTheme ? QuorvanePalette::amberAccent.withAlpha (0.5f) : QuorvanePalette::amberAccent);
        g.drawRect (advancedFrame);
    }

    if (isStandalone())
    {
        g.setColour (isDarkTheme ? QuorvanePalette::panelDark : juce::Colours::white);
        g.fillRect (waveformArea);
        g.setColour (isDarkTheme ? juce::Colours::white.withAlpha (0.12f) : juce::Colour (0xffc0c0cc));
        g.drawRect (waveformArea);
    }
}

void QuorvaneAudioProcessorEditor::paintTitle (juce::Graphics& g, int width) const
{
    juce::ColourGradient titleGradient (QuorvanePalette::cyanAccent, 200.0f, 68.0f,
                                        QuorvanePalette::pinkAccent, (float) (width - 200), 68.0f, false);
    titleGradient.addColour (0.5, QuorvanePalette::violetAccent);

    g.setGradientFill (titleGradient);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 22.0f, juce::Font::bold));
    g.drawText ("QuORVANE", juce::Rectangle<int> (25, 62, width - 50, 28), juce::Justification::centred, false);
}

void QuorvaneAudioProcessorEditor::paintWaveformContents (juce::Graphics& g) const
{
    if (! isStandalone())
    {
        g.setColour (juce::Colour (isDarkTheme ? 0xff100d1c : 0xffd0d0dc).withAlpha (0.85f));
        g.fillRect (waveformArea);

        // Once audio has passed, the box is the spectrum's, which says itself when it plays the delta.
        if (spectrumCoversBox())
            return;

        g.setColour (isDarkTheme ? QuorvanePalette::mutedOnDark.withAlpha (0.5f) : QuorvanePalette::mutedOnLight);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.drawText ("Waveform View (Standalone Mode Only)", waveformArea, juce::Justification::centred, true);
        paintDeltaBadge (g);
        return;
    }

    auto& thumbnail = audioProcessor.thumbnail;

    if (spectrumView.isVisible())
    {
        if (! spectrumView.hasPicture())
        {
            g.setColour (QuorvanePalette::mutedText (isDarkTheme));
            g.setFont (juce::Font (12.0f));
            g.drawText ("The spectrum shows while the file plays", waveformArea, juce::Justification::centred, true);
        }

        return;
    }

    if (thumbnail.getNumChannels() > 0)
    {
        g.setColour (QuorvanePalette::waveformGreen);
        thumbnail.drawChannels (g, waveformArea.reduced (2), 0.0, thumbnail.getTotalLength(), 1.0f);
        paintLoopRange (g);

        // Under the captions: a line through the clock made its figures unreadable as it passed.
        if (shownPlayHeadX.has_value())
        {
            g.setColour (isDarkTheme ? juce::Colours::white : juce::Colours::black);
            g.drawVerticalLine (*shownPlayHeadX, (float) waveformArea.getY(), (float) waveformArea.getBottom());
        }

        paintWaveformCaptions (g);
        paintDeltaBadge (g);
        return;
    }

    const auto reading = readingCaption();
    g.setColour (QuorvanePalette::mutedText (isDarkTheme));
    g.setFont (juce::Font (12.0f));
    g.drawText (reading.isNotEmpty() ? reading : "Drag & drop audio file or click 'Load Audio / Stem' to begin processing",
                waveformArea, juce::Justification::centred, true);
    paintDeltaBadge (g);
}

void QuorvaneAudioProcessorEditor::paintLoopRange (juce::Graphics& g) const
{
    const auto range = shownWaveform.loop;
    const auto length = audioProcessor.readerSource != nullptr ? audioProcessor.readerSource->getTotalLength() : (juce::int64) 0;

    if (range.isEmpty() || length <= 0)
        return;

    const auto columnOf = [&] (juce::int64 sample)
    {
        return waveformArea.getX() + (int) std::floor ((double) sample / (double) length * (double) waveformArea.getWidth());
    };

    // A range narrower than a column still shows, as its two edges.
    const auto left = columnOf (range.getStart());
    const auto right = juce::jmax (left + 1, columnOf (range.getEnd()));
    const auto top = waveformArea.getY() + 1, bottom = waveformArea.getBottom() - 1;

    g.setColour (QuorvanePalette::violetAccent.withAlpha (isDarkTheme ? 0.3f : 0.2f));
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom));
    g.setColour (QuorvanePalette::violetAccent);
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (left, top, left + 2, bottom));
    g.fillRect (juce::Rectangle<int>::leftTopRightBottom (right - 2, top, right, bottom));
}

//==============================================================================
juce::String QuorvaneAudioProcessorEditor::formatTime (double seconds)
{
    const auto tenths = (juce::int64) std::floor (juce::jmax (0.0, seconds) * 10.0);
    const auto wholeSeconds = tenths / 10;
    const auto hours = wholeSeconds / 3600;
    const auto minutes = (wholeSeconds / 60) % 60;

    juce::String text;

    if (hours > 0)
        text << juce::String (hours) << ":" << juce::String (minutes).paddedLeft ('0', 2);
    else
        text << juce::String (minutes);

    return text << ":" << juce::String (wholeSeconds % 60).paddedLeft ('0', 2) << "." << juce::String (tenths % 10);
}

juce::String QuorvaneAudioProcessorEditor::fileCaption() const
{
    if (audioProcessor.thumbnail.getNumChannels() == 0)
        return {};

    // The file that plays stays in view until the one being read takes over.
    const auto reading = readingCaption();
    return reading.isNotEmpty() ? reading : audioProcessor.loadedFile.getFileName();
}

juce::String QuorvaneAudioProcessorEditor::readingCaption() const
{
    const auto file = audioProcessor.getFileBeingRead();

    if (file == juce::File())
        return {};

    auto text = "Reading " + file.getFileName() + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    // In whole percent: the box is repainted only when the figure changes.
    if (const auto percent = (int) (audioProcessor.getReadProgress() * 100.0f); percent > 0)
        text << " " << juce::String (percent) << "%";

    return text;
}

juce::String QuorvaneAudioProcessorEditor::timeCaption() const
{
    const auto& transport = audioProcessor.transportSource;
    const auto length = transport.getLengthInSeconds();

    if (audioProcessor.thumbnail.getNumChannels() == 0 || length <= 0.0)
        return {};

    return formatTime (juce::jmin (transport.getCurrentPosition(), length)) + " / " + formatTime (length);
}

juce::Rectangle<int> QuorvaneAudioProcessorEditor::captionArea() const
{
    // Along the box's bottom edge, clear of the top of the first channel's band.
    return { waveformArea.getX() + 3, waveformArea.getBottom() - 19, waveformArea.getWidth() - 6, 16 };
}

juce::Rectangle<int> QuorvaneAudioProcessorEditor::timeCaptionBox (const juce::String& time) const
{
    if (time.isEmpty())
        return {};

    const auto area = captionArea();
    return area.withLeft (area.getRight() - (captionFont().getStringWidth (time) + 10));
}

juce::Font QuorvaneAudioProcessorEditor::captionFont()
{
    return juce::Font (12.0f);
}

void QuorvaneAudioProcessorEditor::paintWaveformCaptions (juce::Graphics& g) const
{
    const auto time = timeCaption();
    const auto timeBox = timeCaptionBox (time);
    const auto file = fileCaption();
    const auto area = captionArea();
    // Kept clear of the widest clock, so the name never depends on what the clock shows.
    const auto fileBox = area.withWidth (juce::jmin (captionFont().getStringWidth (file) + 10, area.getWidth() - 140));

    const auto paintCaption = [this] (juce::Graphics& target, const juce::String& text, juce::Rectangle<int> box)
    {
        // Opaque: the waveform's columns come out differently with the clip they are drawn in,
        // and must not show through a box repainted on its own.
        target.setColour (isDarkTheme ? QuorvanePalette::panelDark : juce::Colours::white);
        target.fillRoundedRectangle (box.toFloat(), 3.0f);
        target.setColour (isDarkTheme ? QuorvanePalette::textOnDark : QuorvanePalette::textOnLight);
        target.setFont (captionFont());
        target.drawText (text, box.reduced (5, 0), juce::Justification::centredLeft, true);
    };

    // The clock is repainted whole whenever it changes, but the play-head's narrow repaints
    // cross the name, and text drawn through a clip that cuts its letters shades their edges a
    // little differently: the name is drawn once into an image, whose pixels a clip cannot change.
    if (file.isNotEmpty())
    {
        if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        {
            paintCaption (g, file, fileBox);
        }
        else
        {
            const auto key = file + (isDarkTheme ? "|dark|" : "|light|") + juce::String (fileBox.getWidth());

            if (key != fileCaptionKey || ! fileCaptionImage.isValid())
            {
                fileCaptionImage = juce::Image (juce::Image::ARGB, fileBox.getWidth(), fileBox.getHeight(), true);
                juce::Graphics imageGraphics (fileCaptionImage);
                paintCaption (imageGraphics, file, fileBox.withZeroOrigin());
                fileCaptionKey = key;
            }

            g.setOpacity (1.0f);
            g.drawImageAt (fileCaptionImage, fileBox.getX(), fileBox.getY());
        }
    }

    if (time.isNotEmpty())
        paintCaption (g, time, timeBox);
}

juce::String QuorvaneAudioProcessorEditor::getDeltaBadgeText() const
{
    if (! audioProcessor.isDeltaSolo)
        return {};

    // Bypassed, nothing is changed: the delta is silence, and the badge must not promise more.
    return audioProcessor.isBypassed ? "DELTA: silent while bypassed" : "DELTA: only what the repair changes";
}

void QuorvaneAudioProcessorEditor::paintDeltaBadge (juce::Graphics& g) const
{
    const auto text = getDeltaBadgeText();

    if (text.isEmpty())
        return;

    const juce::Font font (11.0f, juce::Font::bold);
    const auto width = font.getStringWidth (text) + 14;
    const juce::Rectangle<int> badge (waveformArea.getRight() - 3 - width, waveformArea.getY() + 3, width, 16);

    g.setColour (QuorvanePalette::pinkAccent);
    g.fillRoundedRectangle (badge.toFloat(), 3.0f);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, badge, juce::Justification::centred, false);
}

//==============================================================================
void QuorvaneAudioProcessorEditor::refreshWaveformView()
{
    if (! isStandalone())
        return;

    const auto& thumbnail = audioProcessor.thumbnail;
    const WaveformSample waveform { thumbnail.getHashCode(), thumbnail.getNumSamplesFinished(),
                                    thumbnail.getNumChannels(), thumbnail.getTotalLength(),
                                    thumbnail.isFullyLoaded(), readingCaption(),
                                    loopBeingDragged.value_or (audioProcessor.getLoopRange()) };

    std::optional<int> playHeadX;
    const auto length = audioProcessor.transportSource.getLengthInSeconds();

    if (waveform.numChannels > 0 && length > 0.0)
    {
        const auto position = audioProcessor.transportSource.getCurrentPosition();
        playHeadX = (int) (position / length * (double) waveformArea.getWidth() + (double) waveformArea.getX());
    }

    // A column either side too: at a fractional display scale the line's pixels spill over.
    const auto columnAt = [this] (std::optional<int> x)
    {
        return x.has_value() ? juce::Rectangle<int> (*x - 1, waveformArea.getY(), 3, waveformArea.getHeight())
                             : juce::Rectangle<int>();
    };

    // The clock changes at most every tenth of a second: its own box alone then, as it was and
    // as it will be.
    if (const auto time = timeCaption(); time != shownTimeCaption)
    {
        // A pixel beyond it too: a clip edge on the box's own edge shades that edge differently.
        repaint (timeCaptionBox (shownTimeCaption).getUnion (timeCaptionBox (time)).expanded (1));
        shownTimeCaption = time;
    }

    if (waveform != shownWaveform)
    {
        repaint (waveformArea.getUnion (columnAt (shownPlayHeadX)).getUnion (columnAt (playHeadX)));
    }
    else if (playHeadX != shownPlayHeadX)
    {
        // Only the play-head moved: its two columns, not the box between them.
        repaint (columnAt (shownPlayHeadX));
        repaint (columnAt (playHeadX));
    }

    shownWaveform = waveform;
    shownPlayHeadX = playHeadX;
}
