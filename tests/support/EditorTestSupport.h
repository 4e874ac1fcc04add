#pragma once

#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "editor/QuorvaneAudioProcessorEditor.h"
#include "editor/QuorvanePalette.h"
#include "MessagePump.h"
#include "TestHelpers.h"

/** Reaches the editor's components, as a user would see them on screen. */
struct EditorTestAccess
{
    using Editor = QuorvaneAudioProcessorEditor;

    static QuorvaneLookAndFeel& lookAndFeel (Editor& e)      { return e.lookAndFeel; }
    static bool isDarkTheme (const Editor& e)                { return e.isDarkTheme; }
    static juce::Rectangle<int> waveformArea (const Editor& e) { return e.waveformArea; }
    static bool showAdvanced (const Editor& e)               { return e.showAdvanced; }
    static juce::ImageButton& logoButton (Editor& e)         { return e.logoButton; }
    static const juce::Image& logoImage (const Editor& e)    { return e.logoImage; }
    static ThemeToggleButton& themeToggle (Editor& e)        { return e.themeToggle; }
    static BypassToggleButton& bypassToggle (Editor& e)      { return e.bypassToggle; }
    static juce::ComboBox& presetBox (Editor& e)             { return e.presetBox; }
    static juce::TextButton& prevPresetButton (Editor& e)    { return e.prevPresetButton; }
    static juce::TextButton& nextPresetButton (Editor& e)    { return e.nextPresetButton; }
    static juce::TextButton& savePresetButton (Editor& e)    { return e.savePresetButton; }
    static juce::TextButton& loadPresetButton (Editor& e)    { return e.loadPresetButton; }
    static juce::TextButton& loadAudioButton (Editor& e)     { return e.loadAudioButton; }
    static juce::TextButton& previewButton (Editor& e)       { return e.previewButton; }
    static juce::TextButton& exportButton (Editor& e)        { return e.exportButton; }
    static juce::TextButton& loopButton (Editor& e)          { return e.loopButton; }
    static juce::TextButton& advancedButton (Editor& e)      { return e.advancedButton; }
    static const std::unique_ptr<juce::FileChooser>& fileChooser (const Editor& e) { return e.fileChooser; }
    static ListeningSwitch& deltaToggle (Editor& e)          { return e.deltaToggle; }
    static ExportPanel& exportPanel (Editor& e)              { return e.exportPanel; }
    static ListeningSwitch& levelMatchToggle (Editor& e)     { return e.levelMatchToggle; }
    static juce::Label& levelLabel (Editor& e)               { return e.levelLabel; }
    static juce::ComboBox& engineBox (Editor& e)             { return e.engineBox; }
    static juce::Label& engineLabel (Editor& e)              { return e.engineLabel; }
    static juce::TextButton& batchCaption (Editor& e)        { return e.batchCaption; }
    static SuggestPanel& suggestPanel (Editor& e)            { return e.suggestPanel; }
    static juce::String fileCaption (const Editor& e)        { return e.fileCaption(); }
    static juce::String timeCaption (const Editor& e)        { return e.timeCaption(); }
    static juce::String readingCaption (const Editor& e)     { return e.readingCaption(); }
    static ZoomCorner& zoomCorner (Editor& e)                { return e.zoomCorner; }
    static juce::ComboBox& zoomBox (Editor& e)               { return e.zoomBox; }
    static SpectrumView& spectrumView (Editor& e)            { return e.spectrumView; }
    static juce::TextButton& waveformViewButton (Editor& e)  { return e.waveformViewButton; }
    static juce::TextButton& spectrumViewButton (Editor& e)  { return e.spectrumViewButton; }

    /** What paint draws, every layer drawn afresh. */
    static void paintAfresh (const Editor& e, juce::Graphics& g) { e.paintStaticLayers (g); e.paintWaveformContents (g); }

    /** The seven sliders, main knobs first, in the order of the processor's amounts. */
    static std::array<juce::Slider*, 7> sliders (Editor& e)  { return e.allSliders(); }
    /** The seven labels, in the same order as the sliders. */
    static std::array<juce::Label*, 7> labels (Editor& e)    { return e.allLabels(); }
};

namespace quorvane::test
{

/** Delivers messages until the condition holds or the time is up; answers the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! condition() && juce::Time::getMillisecondCounterHiRes() < end)
        pumpMessages (5);

    return condition();
}

/** A click as the user makes it: delivered through the message loop. */
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpMessages (60);
}

/** A processor and its editor, made the way the given wrapper makes them. */
struct EditorFixture
{
    explicit EditorFixture (juce::AudioProcessor::WrapperType type,
                            std::function<void (QuorvaneAudioProcessor&)> prepare = {})
        : processor (makeProcessor (type))
    {
        if (prepare)
            prepare (*processor);

        editor = std::make_unique<QuorvaneAudioProcessorEditor> (*processor);
    }

    ~EditorFixture()
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<QuorvaneAudioProcessor> processor;
    std::unique_ptr<QuorvaneAudioProcessorEditor> editor;
};

inline std::array<float, 7> amountsOf (const QuorvaneAudioProcessor& p)
{
    return { p.repairAmount, p.transientRestore, p.bleedCleanup, p.stereoMicroDrift,
             p.hfAirSynth, p.tapeNonLinearity, p.roomCoupling };
}

inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** Every channel of the pixel within the tolerance of the expected colour. */
inline ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y,
                                             juce::Colour expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    const auto off = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };
    const auto worst = juce::jmax (off (actual.getAlpha(), expected.getAlpha()), off (actual.getRed(), expected.getRed()),
                                   off (actual.getGreen(), expected.getGreen()), off (actual.getBlue(), expected.getBlue()));

    if (worst <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true) << " within " << tolerance;
}

/** How far a pixel lies from the ground towards the ink, if it lies on the line between them
    (an anti-aliased edge of something drawn in the ink over the ground); -1 if it does not.
*/
inline float inkCoverage (juce::Colour pixel, juce::Colour ground, juce::Colour ink, float tolerance = 3.0f)
{
    const float p[] { (float) pixel.getRed(), (float) pixel.getGreen(), (float) pixel.getBlue() };
    const float g[] { (float) ground.getRed(), (float) ground.getGreen(), (float) ground.getBlue() };
    const float i[] { (float) ink.getRed(), (float) ink.getGreen(), (float) ink.getBlue() };

    float dot = 0.0f, length = 0.0f;

    for (int c = 0; c < 3; ++c)
    {
        dot += (p[c] - g[c]) * (i[c] - g[c]);
        length += (i[c] - g[c]) * (i[c] - g[c]);
    }

    if (length <= 0.0f)
        return -1.0f;

    const auto t = juce::jlimit (0.0f, 1.0f, dot / length);

    for (int c = 0; c < 3; ++c)
        if (std::abs (g[c] + t * (i[c] - g[c]) - p[c]) > tolerance)
            return -1.0f;

    return t;
}

/** A temporary WAV file of a full-scale square wave, so its waveform fills each channel's band. */
inline std::unique_ptr<juce::TemporaryFile> writeTestWav (double seconds, int numChannels, double sampleRate = 44100.0)
{
    auto file = std::make_unique<juce::TemporaryFile> (".wav");
    const auto numSamples = (int) (seconds * sampleRate);

    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, (i / 50) % 2 == 0 ? 1.0f : -1.0f);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file->getFile().createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 16, {}, 0));

    if (writer != nullptr)
    {
        stream.release();  // the writer owns it now
        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    }

    return file;
}

/** A colour with another drawn over it at the other's alpha. */
inline juce::Colour over (juce::Colour below, juce::Colour above)
{
    return below.overlaidWith (above);
}

} // namespace quorvane::test
