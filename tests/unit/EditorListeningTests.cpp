/*
 * Checks what the editor tells the user while listening: the delta switch and its badge, the
 * file's name and position in the waveform box, and the loudness figure of level matching.
 * Controls are clicked or set as a user would, and the results are read from the processor's
 * state, from captions and from rendered pixels. Where a caption depends on the processor, the
 * tests call the editor's timer callback themselves instead of waiting for a tick. File loading
 * and loudness measurement finish later, so those tests pump messages until the processor reports
 * that they are done.
 */
#include "AudioFiles.h"
#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

TEST (EditorListening, DeltaSwitchPlaysTheDifferenceAndSaysSoInBothSettings)
{
    for (const auto type : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE (type == juce::AudioProcessor::wrapperType_Standalone ? "standalone" : "plug-in");
        EditorFixture fixture (type);
        auto& editor = *fixture.editor;
        auto& toggle = Access::deltaToggle (editor);
        const auto box = Access::waveformArea (editor);

        // The badge's place: the box's top right corner.
        const auto badgePixel = [&] { return render (editor).getPixelAt (box.getRight() - 10, box.getY() + 10); };
        const auto withoutBadge = badgePixel();

        click (toggle);
        EXPECT_TRUE (fixture.processor->isDeltaSolo);
        EXPECT_EQ (toggle.getCaption(), "Delta on");
        EXPECT_TRUE (pixelNear (render (editor), box.getRight() - 10, box.getY() + 10, QuorvanePalette::pinkAccent));

        click (toggle);
        EXPECT_FALSE (fixture.processor->isDeltaSolo);
        EXPECT_EQ (toggle.getCaption(), "Delta");
        // An exact match with the pixel taken before the first click, so the badge has to vanish
        // without leaving a tint.
        EXPECT_EQ (badgePixel(), withoutBadge);

        // A new editor on a processor playing the delta shows the switch on.
        fixture.processor->isDeltaSolo = true;
        // Opened while the first editor still exists. No click has reached it, so the switch can
        // only have its state from the processor.
        QuorvaneAudioProcessorEditor second (*fixture.processor);
        EXPECT_TRUE (Access::deltaToggle (second).getToggleState());
    }
}

TEST (EditorListening, TheDeltaBadgeSaysItIsSilentWhileBypassed)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    EXPECT_EQ (editor.getDeltaBadgeText(), juce::String()) << "no badge with the delta off";

    click (Access::deltaToggle (editor));

    struct Case { bool bypassed; const char* says; };
    // The cases are the states after each click, so their order counts: bypass starts off, the
    // first click turns it on and the second off again. The delta stays on throughout.
    for (const auto& c : { Case { true, "DELTA: silent while bypassed" }, Case { false, "DELTA: only what the repair changes" } })
    {
        click (Access::bypassToggle (editor));
        ASSERT_EQ (fixture.processor->isBypassed, c.bypassed);
        EXPECT_EQ (editor.getDeltaBadgeText(), c.says);
    }
}

TEST (EditorListening, WaveformBoxShowsTheFilesNameLengthAndPosition)
{
    TempFolder folder;
    const auto file = folder.file ("Lead Vocals.wav");
    // The test signal is copied under a name of the test's choosing, because that name is what the
    // caption must show.
    const auto made = writeTestWav (75.36, 1);
    ASSERT_TRUE (made->getFile().copyFileTo (file));

    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    EXPECT_EQ (Access::fileCaption (editor), "");
    EXPECT_EQ (Access::timeCaption (editor), "");

    fixture.processor->loadAudioFile (file);
    ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->thumbnail.getNumChannels() > 0; }, 20000));
    // Stopped before the position is set, so that playback can't move it on before the caption is
    // read.
    fixture.processor->transportSource.stop();
    fixture.processor->transportSource.setPosition (62.25);
    editor.timerCallback();

    EXPECT_EQ (Access::fileCaption (editor), "Lead Vocals.wav");
    // Tenths are cut off, not rounded: 75.36 s reads 1:15.3, where rounding would give 1:15.4.
    EXPECT_EQ (Access::timeCaption (editor), "1:02.2 / 1:15.3");
}

TEST (EditorListening, MatchLevelSwitchAndItsFigure)
{
    TempFolder folder;
    const auto file = folder.file ("drums.wav");
    writeWav (file, randomSignal (2, 44100 * 3, 9, 0.8f), 44100.0, 24);

    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& toggle = Access::levelMatchToggle (editor);

    fixture.processor->loadAudioFile (file);
    editor.timerCallback();

    // Off, nothing is measured and nothing said.
    EXPECT_FALSE (fixture.processor->isMeasuringLevels());
    EXPECT_EQ (Access::levelLabel (editor).getText(), "");

    // The request goes out as the switch turns on, so the first word is that it is measuring.
    editor.setLevelMatched (true);
    EXPECT_TRUE (fixture.processor->isLevelMatched);
    EXPECT_TRUE (toggle.getToggleState());
    // Read without a timer callback in between, so switching on must update the label by itself.
    EXPECT_TRUE (Access::levelLabel (editor).getText().contains ("measuring")) << Access::levelLabel (editor).getText();

    ASSERT_TRUE (pumpUntil ([&] { return ! fixture.processor->isMeasuringLevels(); }, 60000));
    // The measurement has ended, but the label takes up the result only when the timer callback
    // runs.
    editor.timerCallback();
    const auto difference = fixture.processor->getLevelDifference();
    ASSERT_TRUE (std::isfinite (difference));
    EXPECT_EQ (Access::levelLabel (editor).getText(), QuorvaneAudioProcessorEditor::describeLevelDifference (difference, false));

    // A change of the amounts is measured again; the figure stands meanwhile.
    Access::sliders (editor)[5]->setValue (1.0, juce::sendNotificationSync);
    editor.timerCallback();
    EXPECT_EQ (Access::levelLabel (editor).getText(), QuorvaneAudioProcessorEditor::describeLevelDifference (difference, true));
    ASSERT_TRUE (pumpUntil ([&] { return ! fixture.processor->isMeasuringLevels(); }, 60000));
    editor.timerCallback();
    // Saturation at its full amount must alter the loudness, so an unchanged figure would mean
    // that the old measurement was kept.
    EXPECT_NE (fixture.processor->getLevelDifference(), difference);

    click (toggle);
    EXPECT_FALSE (fixture.processor->isLevelMatched);
    EXPECT_EQ (Access::levelLabel (editor).getText(), "");
}

TEST (EditorListening, LevelDifferenceIsToldToATenthOfADecibel)
{
    using Editor = QuorvaneAudioProcessorEditor;
    // Not a number stands for a difference not yet known. With a measurement running the text says
    // so, and without one it is empty.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    EXPECT_EQ (Editor::describeLevelDifference (1.234, false), "Repaired vs source: +1.2 dB");
    EXPECT_EQ (Editor::describeLevelDifference (-0.96, false), "Repaired vs source: " + minus + "1.0 dB");
    // The sign is chosen after rounding: -0.04 rounds to zero and gets none, while -0.96 becomes
    // 1.0 with the typographic minus, not a hyphen.
    EXPECT_EQ (Editor::describeLevelDifference (-0.04, false), "Repaired vs source: 0.0 dB");
    EXPECT_EQ (Editor::describeLevelDifference (2.0, true), "Repaired vs source: +2.0 dB (measuring" + ellipsis + ")");
    EXPECT_EQ (Editor::describeLevelDifference (nan, true), "Loudness: measuring" + ellipsis);
    EXPECT_EQ (Editor::describeLevelDifference (nan, false), "");
}
