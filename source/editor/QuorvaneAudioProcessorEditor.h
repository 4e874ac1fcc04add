#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

class QuorvaneAudioProcessor;

class QuorvaneAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit QuorvaneAudioProcessorEditor (QuorvaneAudioProcessor&);
    ~QuorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    QuorvaneAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvaneAudioProcessorEditor)
};
