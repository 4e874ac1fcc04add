#include "QuorvaneAudioProcessorEditor.h"
#include "QuorvaneAudioProcessor.h"

QuorvaneAudioProcessorEditor::QuorvaneAudioProcessorEditor (QuorvaneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (840, 560);
}

QuorvaneAudioProcessorEditor::~QuorvaneAudioProcessorEditor() = default;

void QuorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d0919));
}

void QuorvaneAudioProcessorEditor::resized() {}
