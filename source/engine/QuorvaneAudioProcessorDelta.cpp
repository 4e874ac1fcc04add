#include "engine/QuorvaneAudioProcessor.h"

void QuorvaneAudioProcessor::prepareDeltaSource (int maximumExpectedSamplesPerBlock)
{
    // Every channel a block can carry, whatever the host's layout turns out to be.
    const auto numChannels = juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels());
    deltaSource.setSize (numChannels, juce::jmax (1, maximumExpectedSamplesPerBlock), false, false, true);
}

void QuorvaneAudioProcessor::applyRepairChainAsDelta (juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels > deltaSource.getNumChannels() || numSamples > deltaSource.getNumSamples())
    {
        buffer.clear();
        return;
    }

    for (int c = 0; c < numChannels; ++c)
        deltaSource.copyFrom (c, 0, buffer, c, 0, numSamples);

    applyRepairChain (buffer);

    // One IEEE subtraction per sample, vectorised or not: the difference is exact as floats go.
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::subtract (buffer.getWritePointer (c), deltaSource.getReadPointer (c), numSamples);
}
