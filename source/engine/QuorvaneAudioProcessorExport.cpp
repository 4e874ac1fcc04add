#include "QuorvaneAudioProcessor.h"

// Placeholder until the offline renderer lands: refuses honestly rather than pretending.
juce::Result QuorvaneAudioProcessor::exportCleanFile (const juce::File&, int, double)
{
    return juce::Result::fail ("Export is not available in this build.");
}
