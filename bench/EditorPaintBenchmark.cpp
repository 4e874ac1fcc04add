// Paints the whole editor the way its 33 ms timer makes it repaint: standalone, a file loaded
// and playing position mid-way, the advanced panel open, in both themes. Prints milliseconds
// per frame.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvaneAudioProcessorEditor.h"

namespace
{
    // Writes 1,323,000 stereo frames of sine, about 218 Hz on the left and twice that on the
    // right. The slow second sine swells the level between silence and 0.6 roughly every two
    // seconds, which gives the waveform display a changing outline to draw.
    juce::File writeSource (const juce::File& file)
    {
        const double rate = 44100.0;
        const int numSamples = (int) (rate * 30.0);
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, 0.6f * std::sin ((float) i * 0.031f * (float) (c + 1))
                                          * (0.5f + 0.5f * std::sin ((float) i * 0.00007f)));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
        // The writer owns the stream once it has been created, so the unique_ptr has to let go or
        // the stream would be deleted twice. The writer itself is destroyed on return, which
        // completes the WAV header and closes the file before the caller loads it.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
        return file;
    }

    struct Figures
    {
        // All three are milliseconds per frame. The median is the one carried into the summary,
        // since a few frames interrupted by the system hardly move it.
        double median, mean, best;
    };

    // Needs at least one frame, because the median and the best are read from the sorted times
    // without a check for an empty list.
    Figures timeFrames (juce::Component& editor, juce::Image& target, int frames, float zoom = 1.0f)
    {
        std::vector<double> times;
        times.reserve ((size_t) frames);

        for (int i = 0; i < frames; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            {
                // Zoomed, the window's transform scales everything it paints, as on screen.
                juce::Graphics g (target);
                g.addTransform (juce::AffineTransform::scale (zoom));
                editor.paintEntireComponent (g, true);
            }
            // The Graphics object has already gone out of scope here, so any work its context does
            // on destruction is part of the measured time.
            times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        }

        auto sorted = times;
        std::sort (sorted.begin(), sorted.end());
        double sum = 0.0;
        for (auto t : times)
            sum += t;

        // For an even count this takes the upper of the two middle values: with 300 frames it is
        // sorted[150], the 151st smallest.
        return { sorted[sorted.size() / 2], sum / (double) times.size(), sorted.front() };
    }
}

/** Median time of painting with the given function into a fresh frame-sized image. */
template <typename PaintFunction>
static double timeWith (int frames, PaintFunction&& paintInto)
{
    // One image serves all the frames of a call, so each frame paints over the one before. Its
    // size is fixed here and does not follow the editor's, and painting that falls outside it is
    // clipped.
    juce::Image target (juce::Image::ARGB, 840, 780, true);
    std::vector<double> times;

    for (int i = 0; i < frames; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            juce::Graphics g (target);
            paintInto (g);
        }
        times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}

int main (int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1, which keeps the medians below from
    // indexing an empty list.
    const int frames = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 300;
    juce::ScopedJuceInitialiser_GUI juce;

    // The type has to be in place before the processor is constructed. It is not reset afterwards,
    // as this program makes only one processor.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<QuorvaneAudioProcessor>();

    const juce::TemporaryFile source (".wav");
    processor->loadAudioFile (writeSource (source.getFile()));
    // With the transport stopped, the position set below stays put and every frame shows the same
    // playhead.
    processor->transportSource.stop();

    // The thumbnail is filled in the background. Painting before it is complete would time a
    // partly drawn waveform that changes from frame to frame.
    while (! processor->thumbnail.isFullyLoaded())
        juce::Thread::sleep (5);

    // The position is in seconds: 0.4 of the 30-second file is 12 seconds.
    processor->transportSource.setPosition (processor->transportSource.getLengthInSeconds() * 0.4);

    juce::File (QUORVANE_SOURCE_DIR).setAsCurrentWorkingDirectory();
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor->createEditor());
    auto& quorvaneEditor = dynamic_cast<QuorvaneAudioProcessorEditor&> (*editor);
    quorvaneEditor.stopTimer();  // frames are painted here, not by the timer
    // One tick is run by hand, after the file and position are set, so that what the timer would
    // refresh is up to date before the first frame.
    quorvaneEditor.timerCallback();

    // Open the advanced panel as its button does.
    for (auto* child : editor->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Advanced Features")
        {
            // The state is changed without a notification so that the handler runs just once,
            // through the direct call that follows.
            button->setToggleState (true, juce::dontSendNotification);
            button->onClick();
        }

    // Created after the panel has been opened, so the image takes the size the editor has then.
    juce::Image target (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    std::printf ("Editor %d x %d, standalone, 30 s stereo file loaded, advanced panel open, %d frames per theme\n",
                 editor->getWidth(), editor->getHeight(), frames);

    double worstMedian = 0.0;

    // The theme names are only labels for the output; nothing here asks the editor which theme it
    // shows. They are right as long as it opens in the dark one. Two switches per loop bring it
    // back to where it began, which the 200 % loop and the dark-theme breakdown rely on.
    for (const auto* theme : { "dark", "light" })
    {
        timeFrames (*editor, target, 10);  // warm-up
        const auto f = timeFrames (*editor, target, frames);
        worstMedian = juce::jmax (worstMedian, f.median);
        std::printf ("  %-5s theme: median %.3f ms/frame, mean %.3f, best %.3f\n", theme, f.median, f.mean, f.best);
        quorvaneEditor.switchTheme();
    }

    std::printf ("Full repaint: %.3f ms per frame (worse theme, median); the timer allows 33 ms\n", worstMedian);

    // The same at 200 %: four times the pixels, drawn afresh at the zoom.
    {
        juce::Image zoomed (juce::Image::ARGB, editor->getWidth() * 2, editor->getHeight() * 2, true);
        double worstZoomed = 0.0;

        for (const auto* theme : { "dark", "light" })
        {
            timeFrames (*editor, zoomed, 5, 2.0f);
            const auto f = timeFrames (*editor, zoomed, frames, 2.0f);
            worstZoomed = juce::jmax (worstZoomed, f.median);
            std::printf ("  %-5s theme at 200 %%: median %.3f ms/frame, mean %.3f, best %.3f\n", theme, f.median, f.mean, f.best);
            quorvaneEditor.switchTheme();
        }

        std::printf ("Full repaint at 200 %%: %.3f ms per frame (worse theme, median)\n", worstZoomed);
    }

    // Where the time goes, dark theme: the editor's own painting and each child on its own.
    std::printf ("Breakdown (dark theme, median ms per paint):\n");
    {
        // Calling paint directly leaves the children out; each visible one is timed separately
        // below.
        const auto own = timeWith (frames, [&] (juce::Graphics& g) { editor->paint (g); });
        std::printf ("  %-28s %.3f\n", "editor background, title, waveform", own);

        for (auto* child : editor->getChildren())
        {
            if (! child->isVisible())
                continue;

            // The component's own name is the fallback for kinds not matched below. Labels add
            // their text so that several of them can be told apart in the list.
            juce::String name = child->getName();
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                name = slider->isRotary() ? "knob" : "linear slider";
            else if (auto* label = dynamic_cast<juce::Label*> (child))
                name = "label " + label->getText();
            else if (dynamic_cast<juce::ImageButton*> (child) != nullptr)
                name = "logo";
            else if (dynamic_cast<juce::ComboBox*> (child) != nullptr)
                name = "preset box";

            const auto t = timeWith (frames, [child] (juce::Graphics& g)
            {
                // A component paints from its own top-left corner, so the origin is moved to put
                // the child where it sits in the window.
                g.setOrigin (child->getPosition());
                child->paintEntireComponent (g, true);
            });
            std::printf ("  %-28s %.3f\n", name.substring (0, 28).toRawUTF8(), t);
        }
    }
    // The editor refers to the processor and must go first. The processor is then released
    // explicitly because it was declared before the temporary file: left to scope exit, the file
    // would be deleted while the processor still existed.
    editor.reset();
    processor.reset();
    return 0;
}
