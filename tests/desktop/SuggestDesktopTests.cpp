// Suggest on a real (virtual) display: the window with the findings panel open over it, in both
// themes, in the app and in a plug-in, and the batch window's list after "Suggest for each file".
// Set QUORVANE_SCREENSHOTS to a folder to keep what each looked like.

#include "EditorTestSupport.h"
#include "AudioFiles.h"
#include "SuggestFixtures.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    // Does nothing unless the variable holds an absolute path, so an ordinary run leaves no
    // pictures behind.
    void keep (const juce::Image& image, const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("QUORVANE_SCREENSHOTS", {});

        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
            return;

        const auto file = juce::File (folder).getChildFile (name + ".png");
        juce::File (folder).createDirectory();
        // FileOutputStream appends to a file that already exists. Without the deletion a new
        // picture would be written behind the bytes of the old one.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;
        EXPECT_TRUE (stream.openedOk() && png.writeImageToStream (image, stream)) << file.getFullPathName();
    }

    /** Some pixel of the area is within the tolerance of the colour. */
    bool shows (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
    {
        // Stops at the first match, and an empty area gives false. One pixel is enough, so this
        // shows that a colour occurs, not how much of it there is.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (pixelNear (image, x, y, colour, tolerance))
                    return true;

        return false;
    }

    // Pumps messages first so that pending layout and state changes are in the picture. The
    // component is painted into an image at scale 1, so its own coordinates can be used as pixel
    // positions.
    juce::Image onScreen (juce::Component& editor)
    {
        pumpMessages (200);
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }

    /** Plays the music through the processor until the panel is done listening. */
    void playUntilHeard (QuorvaneAudioProcessor& p, SuggestPanel& panel, const juce::AudioBuffer<float>& music,
                         std::function<void()> halfway = {})
    {
        constexpr int blockSize = 512;
        // Counts whole blocks: 4 seconds at 48 kHz are 192000 samples, or 375 blocks of 512. Block
        // 375 wraps round to sample 0, so the music repeats for as long as the panel listens. It
        // has to be at least one block long, or the remainder below would divide by zero.
        const auto blocks = music.getNumSamples() / blockSize;
        juce::MidiBuffer midi;
        // Bounds the loop at 20 seconds, so that a panel which keeps listening fails the caller's
        // next check instead of hanging the test.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;

        for (int block = 0; panel.isRunning() && juce::Time::getMillisecondCounterHiRes() < deadline; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);

            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, music, c, (block % blocks) * blockSize, blockSize);

            p.processBlock (buffer, midi);

            // Audio and messages share this one thread here. Without a pump every eighth block,
            // nothing that waits for the message loop would run during playback.
            if (block % 8 == 7)
                pumpMessages (5);

            // std::exchange empties halfway before the function it held is called, so it runs
            // once, at the first block to reach 0.5, although later blocks meet the condition too.
            if (halfway != nullptr && p.getListening().getProgress() >= 0.5f)
                std::exchange (halfway, nullptr)();
        }
    }
}

TEST (SuggestDesktop, TheFindingsPanelOpensOverTheWindowInBothThemes)
{
    TempFolder folder;
    const auto file = folder.file ("Lead Vocals.wav");

    // Two faults, so the panel lists two lines: a cut top end, and the second channel 12 samples late.
    auto twoFaults = suggest::topCut (4.0, 44100.0, 14000.0);
    // Makes the second channel a late copy of the first: sample 12 takes sample 0, sample 13 takes
    // sample 1. The loop ends at 12 because a lower index would read before the start.
    for (int i = twoFaults.getNumSamples(); --i >= 12;)
        twoFaults.setSample (1, i, twoFaults.getSample (0, i - 12));
    writeWav (file, twoFaults, 44100.0, 24);

    // What the plug-in listens to in place of the file. It has a cut top end but no delayed
    // channel, hence one line expected in the plug-in against two in the app.
    const auto music = suggest::topCut (4.0, 48000.0, 15500.0, 9);

    for (const bool standalone : { true, false })
    {
        for (const bool dark : { true, false })
        {
            const auto name = juce::String (standalone ? "app" : "plugin") + "-suggest-" + (dark ? "dark" : "light");
            SCOPED_TRACE (name);

            EditorFixture fixture (standalone ? juce::AudioProcessor::wrapperType_Standalone : juce::AudioProcessor::wrapperType_VST3);
            auto& p = *fixture.processor;
            auto& editor = *fixture.editor;
            auto& panel = Access::suggestPanel (editor);
            editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor.setVisible (true);

            if (! dark)
                editor.switchTheme();

            if (standalone)
            {
                ASSERT_TRUE (p.loadAudioFile (file).wasOk());
                p.pausePlayback();
                // Waits for the whole waveform, so that the picture does not catch it half drawn.
                pumpUntil ([&p] { return p.thumbnail.isFullyLoaded(); });
                click (panel.suggestButton);
            }
            else
            {
                // Has to come before the click: it sets the rate of the music and the block size
                // that playUntilHeard() feeds in.
                p.prepareToPlay (48000.0, 512);
                click (panel.suggestButton);

                // Halfway through, the ring on the button is half full.
                playUntilHeard (p, panel, music, [&]
                {
                    panel.poll();
                    const auto ring = onScreen (editor);
                    keep (ring, "plugin-listening-" + juce::String (dark ? "dark" : "light"));
                    EXPECT_TRUE (panel.suggestButton.getCaption().startsWith ("Listening ")) << panel.suggestButton.getCaption();
                    EXPECT_TRUE (shows (ring, panel.suggestButton.getBounds(), QuorvanePalette::amberAccent, 20)) << "no ring";
                });
            }

            // In the app this waits for the file to be analysed. In the plug-in the panel has
            // usually stopped by now, and the wait matters only if playUntilHeard() ran into its
            // deadline.
            ASSERT_TRUE (pumpUntil ([&panel] { return ! panel.isRunning(); }, 20000));
            ASSERT_EQ (panel.getPhase(), SuggestPanel::Phase::proposing);
            EXPECT_EQ (panel.getLines().size(), standalone ? 2 : 1) << panel.getLines().joinIntoString ("; ");

            const auto image = onScreen (editor);
            keep (image, name);

            // The card over the waveform box and the knobs, in the theme's colours, Apply lit.
            const auto card = panel.getBounds().reduced (SuggestPanel::shadowMargin);
            // Sampled 4 pixels inside the lower left corner of the card, past the shadow margin
            // taken off above. The card is in the editor's coordinates, as the picture is; the
            // Apply button's bounds are relative to the panel, so the panel's position is added to
            // them below.
            EXPECT_TRUE (pixelNear (image, card.getX() + 4, card.getBottom() - 4,
                                    dark ? QuorvanePalette::headerDark : juce::Colour (0xfffafafc), 4));
            // The look-and-feel tones a button's colour down a little.
            EXPECT_TRUE (shows (image, panel.applyButton.getBounds() + panel.getPosition(), QuorvanePalette::amberAccent, 40));
            // The waveform has to be covered whole, a knob from the row only in part.
            EXPECT_TRUE (card.contains (Access::waveformArea (editor)));
            EXPECT_TRUE (card.intersects (Access::sliders (editor)[1]->getBounds()));

            // Everything the seed laid out stays where it was.
            EXPECT_EQ (Access::engineBox (editor).getBounds(), juce::Rectangle<int> (68, 532, 100, 24));
            // Both rectangles are fixed numbers, so an intended change to the editor's layout has
            // to be repeated here.
            EXPECT_EQ (Access::sliders (editor)[0]->getBounds(), juce::Rectangle<int> (90, 252, 160, 135));

            click (panel.cancelButton);
            EXPECT_FALSE (panel.isVisible());
        }
    }
}

TEST (SuggestDesktop, TheBatchListSaysWhatEachFileGot)
{
    TempFolder sources, destination;
    // One file for each kind of outcome: nothing wrong, a channel 20 samples late, and a cut top
    // end.
    writeWav (sources.file ("Bass.wav"), suggest::clean (3.0, 44100.0), 44100.0, 24);
    writeWav (sources.file ("Keys.wav"), suggest::delayedChannel (3.0, 44100.0, 20), 44100.0, 24);
    writeWav (sources.file ("Vocals.wav"), suggest::topCut (3.0, 44100.0, 16000.0), 44100.0, 24);

    for (const bool dark : { true, false })
    {
        EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
        auto& editor = *fixture.editor;
        editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor.setVisible (true);

        if (! dark)
            editor.switchTheme();

        editor.filesDropped ({ sources.getFolder().getFullPathName() }, 10, 10);
        auto* panel = editor.getBatchPanel();
        ASSERT_NE (panel, nullptr);
        ASSERT_NE (editor.getBatchWindow(), nullptr);

        panel->setDestinationFolder (destination.getFolder());
        click (panel->suggestToggle);
        // The click flips the toggle, so had it started switched on, it would be off now and the
        // batch would run without suggestions.
        ASSERT_TRUE (panel->suggestToggle.getToggleState());
        click (panel->startButton);
        // The summary stays empty until the batch has finished, which makes it the signal to wait
        // for.
        ASSERT_TRUE (pumpUntil ([panel] { return panel->getSummary().isNotEmpty(); }, 60000));

        const auto image = onScreen (*panel);
        keep (image, juce::String ("batch-suggest-") + (dark ? "dark" : "light"));

        // The toggle fits its row beside the folder button, its caption whole.
        EXPECT_TRUE (panel->getLocalBounds().contains (panel->suggestToggle.getBounds()));
        EXPECT_FALSE (panel->suggestToggle.getBounds().intersects (panel->folderButton.getBounds()));
        // The caption's width is measured at the smaller of 15 and three quarters of the height: a
        // toggle 24 high uses 15, one 16 high uses 12. The 26 is added on top of the text.
        EXPECT_GE (panel->suggestToggle.getWidth(),
                   juce::Font (juce::jmin (15.0f, (float) panel->suggestToggle.getHeight() * 0.75f))
                       .getStringWidth (panel->suggestToggle.getButtonText()) + 26);

        // Both themes write to the same folder. Emptying it lets the second pass start as the
        // first did, with no output of the same name in its way.
        for (const auto& file : destination.names())
            ASSERT_TRUE (destination.file (file).deleteFile());
    }
}
