#include "EditorTestSupport.h"

using namespace quorvane::test;
using Access = EditorTestAccess;

namespace
{
    /** Stands where a window's peer stands: the editor's repaints reach it, and nothing else does. */
    class RepaintRecorder final : public juce::CachedComponentImage
    {
    public:
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                              { everything = true; return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { pending.add (area); return false; }
        void releaseResources() override {}

        juce::RectangleList<int> pending;
        bool everything = false;
    };

    /** The window's pixels as a display keeps them: painted in full when shown or resized, and
        afterwards only where the editor asked for a repaint, the way the peer paints its
        invalid region at its next frame. */
    class Screen
    {
    public:
        explicit Screen (juce::Component& c) : component (c), recorder (new RepaintRecorder())
        {
            component.setCachedComponentImage (recorder); // the component owns it from here
            component.setVisible (true);
        }

        /** Paints what was asked for since the last refresh; answers how many pixels that was. */
        int refresh()
        {
            juce::RectangleList<int> region;

            if (recorder->everything || image.getBounds() != component.getLocalBounds())
            {
                image = juce::Image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
                region.add (component.getLocalBounds());
            }
            else
            {
                region = recorder->pending;
                region.clipTo (component.getLocalBounds());
                region.consolidate();
            }

            recorder->pending.clear();
            recorder->everything = false;

            if (region.isEmpty())
                return 0;

            int pixels = 0;

            for (const auto& r : region)
            {
                image.clear (r);
                pixels += r.getWidth() * r.getHeight();
            }

            juce::Graphics g (image);
            g.reduceClipRegion (region);
            component.paintEntireComponent (g, true);
            return pixels;
        }

        /** A full paint of the component as it is now. */
        juce::Image fullPaint() const
        {
            return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        }

        /** How many pixels differ from a full paint of the component as it is now. */
        int pixelsDifferingFromAFullPaint() const
        {
            return pixelsDifferingFrom (fullPaint());
        }

        int pixelsDifferingFrom (const juce::Image& full) const
        {
            if (full.getBounds() != image.getBounds())
                return std::numeric_limits<int>::max();

            const juce::Image::BitmapData shown (image, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData fresh (full, juce::Image::BitmapData::readOnly);
            int differing = 0;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    differing += shown.getPixelColour (x, y) != fresh.getPixelColour (x, y) ? 1 : 0;

            return differing;
        }

    private:
        juce::Component& component;
        RepaintRecorder* recorder;
        juce::Image image;
    };

    /** The editor's timer stopped, so that the test ticks it and looks at the screen after each tick. */
    struct TickedEditor
    {
        explicit TickedEditor (juce::AudioProcessor::WrapperType type)
            : fixture (type), screen (*fixture.editor)
        {
            fixture.editor->stopTimer();
            pumpMessages (50);
            screen.refresh();
        }

        /** One timer tick and the frame after it: how many pixels were repainted. */
        int tick()
        {
            fixture.editor->timerCallback();
            fixture.editor->stopTimer(); // a tick sets the pace of the next
            return screen.refresh();
        }

        EditorFixture fixture;
        Screen screen;
    };

    constexpr int playHeadColumnsArea = 2 * 3 * 110; // two play-head columns, one pixel either side

    // The clock in the waveform box's lower right ("1:02.5 / 2:00.0"), 16 pixels high and at
    // most 120 wide, which changes every tenth of a second while a file plays; with a pixel around.
    constexpr int clockArea = 122 * 18;
}

TEST (EditorRepaint, ScreenAfterEveryTickEqualsAFullPaintAndIdleTicksPaintNothing)
{
    const auto file = writeTestWav (120.0, 2);
    TickedEditor window (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *window.fixture.editor;
    auto& processor = *window.fixture.processor;
    auto& transport = processor.transportSource;
    processor.prepareToPlay (44100.0, 512);

    const auto expectScreenIsAFullPaint = [&] (const juce::String& state)
    {
        EXPECT_EQ (window.screen.pixelsDifferingFromAFullPaint(), 0) << state;
    };

    // A second in one block is more than a device ever asks for at once: the read-ahead is given
    // the time a device's pace would give it.
    const auto play = [&] (int samples)
    {
        juce::AudioBuffer<float> block (2, samples);
        juce::MidiBuffer midi;
        EXPECT_TRUE (processor.waitForReadAhead (samples, 10000));
        processor.processBlock (block, midi);
    };

    // Idle, nothing loaded: the first tick captions the preview button; after it, ticks paint
    // nothing at all.
    window.tick();
    expectScreenIsAFullPaint ("idle");
    EXPECT_EQ (Access::previewButton (editor).getButtonText(), "Play");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (window.tick(), 0) << "idle tick " << i;

    // Loading: the waveform fills in on the thumbnail's own thread, which is held still while a
    // tick and the comparison run, so that each frame is judged against the summary it drew.
    processor.loadAudioFile (file->getFile());
    auto& summaryThread = processor.thumbnailCache.getTimeSliceThread();
    int framesWhileLoading = 0;

    for (int i = 0; i < 2000 && (i == 0 || ! processor.thumbnail.isFullyLoaded()); ++i)
    {
        ASSERT_TRUE (summaryThread.stopThread (10000));
        const auto summarised = processor.thumbnail.getNumSamplesFinished();
        window.tick();
        EXPECT_EQ (window.screen.pixelsDifferingFromAFullPaint(), 0) << "loading, " << summarised << " samples summarised";

        if (! processor.thumbnail.isFullyLoaded())
            ++framesWhileLoading;

        summaryThread.startThread (juce::Thread::Priority::low);
        juce::Thread::sleep (1);
    }

    ASSERT_TRUE (processor.thumbnail.isFullyLoaded());
    window.tick();
    expectScreenIsAFullPaint ("loaded");
    EXPECT_GT (framesWhileLoading, 0) << "no frame was drawn from a partial summary";

    // Playing: each tick repaints the play-head's old and new columns and the clock, nothing else.
    ASSERT_TRUE (transport.isPlaying());
    for (int i = 0; i < 8; ++i)
    {
        play (44100);
        const auto repainted = window.tick();
        EXPECT_GT (repainted, 0) << "playing tick " << i;
        EXPECT_LE (repainted, playHeadColumnsArea + clockArea) << "playing tick " << i;
        expectScreenIsAFullPaint ("playing, tick " + juce::String (i));
    }

    // Paused: the caption changes once, then nothing.
    editor.togglePreview();
    window.tick();
    expectScreenIsAFullPaint ("paused");
    EXPECT_EQ (Access::previewButton (editor).getButtonText(), "Play");
    EXPECT_EQ (window.tick(), 0);

    // Seeking, by a click in the box and by the transport moved from elsewhere.
    for (const auto x : { 700, 30, 400 })
    {
        editor.seekToMouse ({ x, 150 });
        EXPECT_LE (window.tick(), playHeadColumnsArea + clockArea);
        expectScreenIsAFullPaint ("seek to x " + juce::String (x));
    }

    transport.setPosition (transport.getLengthInSeconds());
    window.tick();
    expectScreenIsAFullPaint ("at the end");

    const auto step = [&] (const juce::String& state, const std::function<void()>& action)
    {
        action();
        pumpMessages (60);
        window.tick();
        expectScreenIsAFullPaint (state);
        EXPECT_EQ (window.tick(), 0) << state << ", the tick after";
    };

    step ("light theme", [&] { editor.switchTheme(); });
    step ("advanced panel opened", [&] { Access::advancedButton (editor).triggerClick(); });
    step ("playing again", [&] { transport.setPosition (1.0); editor.togglePreview(); play (4410); });
    step ("bypassed", [&] { Access::bypassToggle (editor).triggerClick(); });
    step ("dark theme", [&] { editor.switchTheme(); });
    step ("advanced panel closed", [&] { Access::advancedButton (editor).triggerClick(); });
    step ("bypass off", [&] { Access::bypassToggle (editor).triggerClick(); });
    step ("resized", [&] { editor.setSize (1000, 640); });
    step ("seek after resizing", [&] { editor.seekToMouse ({ 800, 150 }); });

    // Another file replaces the waveform.
    const auto mono = writeTestWav (3.0, 1);
    processor.loadAudioFile (mono->getFile());
    ASSERT_TRUE (pumpUntil ([&] { return processor.thumbnail.isFullyLoaded()
                                      && processor.thumbnail.getNumChannels() == 1; }, 20000));
    window.tick();
    expectScreenIsAFullPaint ("another file");

    processor.releaseResources();
}

TEST (EditorRepaint, PluginWindowTicksPaintNothing)
{
    TickedEditor window (juce::AudioProcessor::wrapperType_VST3);
    auto& editor = *window.fixture.editor;

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (window.tick(), 0) << "tick " << i;

    editor.switchTheme();
    pumpMessages (60);
    window.tick();
    EXPECT_EQ (window.screen.pixelsDifferingFromAFullPaint(), 0);
    EXPECT_EQ (window.tick(), 0);
}

TEST (EditorRepaint, TimerTicksQuicklyOnlyWhileTheScreenCanChangeByItself)
{
    const auto file = writeTestWav (2.0, 2);
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& processor = *fixture.processor;

    // Nothing loaded: after one tick the editor polls slowly.
    editor.timerCallback();
    EXPECT_GT (editor.getTimerInterval(), 100);

    // Loading through the editor asks for quick ticks at once, and playback keeps them.
    editor.loadAudioFrom (file->getFile());
    EXPECT_LE (editor.getTimerInterval(), 40);
    editor.timerCallback();
    EXPECT_LE (editor.getTimerInterval(), 40) << "reading";
    ASSERT_TRUE (pumpUntil ([&] { return processor.loadedFile == file->getFile() && processor.thumbnail.isFullyLoaded(); }, 20000));
    editor.timerCallback();
    EXPECT_LE (editor.getTimerInterval(), 40) << "playing";

    // Paused and fully read: slow again; playing again: quick again.
    editor.togglePreview();
    editor.timerCallback();
    EXPECT_GT (editor.getTimerInterval(), 100) << "paused";
    editor.togglePreview();
    EXPECT_LE (editor.getTimerInterval(), 40) << "playing again";

    // Playback started or stopped behind the editor's back shows within one slow tick.
    processor.transportSource.stop();
    editor.timerCallback();
    EXPECT_TRUE (pumpUntil ([&] { return Access::previewButton (editor).getButtonText() == "Play"; }, 2000));
    processor.transportSource.start();
    EXPECT_TRUE (pumpUntil ([&] { return Access::previewButton (editor).getButtonText() == "Pause"; }, 2000));

    // Inside a host nothing on the editor changes by itself.
    EditorFixture plugin (juce::AudioProcessor::wrapperType_VST3);
    plugin.editor->timerCallback();
    EXPECT_GT (plugin.editor->getTimerInterval(), 100);
}
