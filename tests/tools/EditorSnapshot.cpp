// Paints the standalone app's editor off screen in a given state, as the yardstick for a
// screenshot of the running app:
//
//   quorvane_editor_snapshot AUDIO_FILE SEEK_X BYPASSED OUT.png
//
// The file is loaded as "Load Audio / Stem" loads it, playback is paused, the play position is
// set by a click at SEEK_X (editor pixels) in the waveform view, and the bypass switch is set.

#include <iostream>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/QuorvaneAudioProcessor.h"
#include "editor/QuorvaneAudioProcessorEditor.h"

namespace
{
    std::unique_ptr<QuorvaneAudioProcessor> makeStandaloneProcessor()
    {
        const auto type = juce::AudioProcessor::wrapperType_Standalone;
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto processor = std::make_unique<QuorvaneAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    void runMessageLoopFor (int milliseconds)
    {
        juce::Timer::callAfterDelay (milliseconds, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    int snapshot (const juce::StringArray& args)
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        const auto audioFile = cwd.getChildFile (args[0]);
        const auto seekX = args[1].getIntValue();
        const auto bypassed = args[2] == "1";
        const auto out = cwd.getChildFile (args[3]);

        auto processor = makeStandaloneProcessor();
        processor->prepareToPlay (48000.0, 512);
        processor->loadAudioFile (audioFile);

        if (processor->transportSource.getLengthInSeconds() <= 0.0)
        {
            std::cerr << "cannot load " << audioFile.getFullPathName() << "\n";
            return 1;
        }

        std::unique_ptr<QuorvaneAudioProcessorEditor> editor (
            dynamic_cast<QuorvaneAudioProcessorEditor*> (processor->createEditorIfNeeded()));

        if (editor == nullptr)
            return 1;

        editor->togglePreview();
        editor->seekToMouse ({ seekX, 150 });
        editor->setBypassState (bypassed);

        // The waveform summary is built on a background thread.
        for (int waited = 0; ! processor->thumbnail.isFullyLoaded() && waited < 10000; waited += 20)
            runMessageLoopFor (20);

        editor->timerCallback();
        runMessageLoopFor (100);

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        editor.reset();
        processor->releaseResources();

        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat png;
        return stream.openedOk() && png.writeImageToStream (image, stream) ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);

    if (args.size() != 4)
    {
        std::cerr << "usage: quorvane_editor_snapshot AUDIO_FILE SEEK_X BYPASSED OUT.png\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    return snapshot (args);
}
