#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/XmlInput.h"

namespace
{
    const char* const stateTag = "QUORVANE_STATE";
    const char* const presetTag = "QUORVANE_PRESET";
}

void QuorvaneAudioProcessor::writeAmountAttributes (juce::XmlElement& element) const
{
    // Widened to double, the text keeps enough digits to narrow back to the same float.
    element.setAttribute ("repairAmount", (double) repairAmount.load());
    element.setAttribute ("transientRestore", (double) transientRestore.load());
    element.setAttribute ("bleedCleanup", (double) bleedCleanup.load());
    element.setAttribute ("stereoMicroDrift", (double) stereoMicroDrift.load());
    element.setAttribute ("hfAirSynth", (double) hfAirSynth.load());
    element.setAttribute ("tapeNonLinearity", (double) tapeNonLinearity.load());
    element.setAttribute ("roomCoupling", (double) roomCoupling.load());
}

void QuorvaneAudioProcessor::readAmountAttributes (const juce::XmlElement& element)
{
    auto read = [&element] (const char* name, quorvane::RelaxedAtomic<float>& amount)
    {
        amount = (float) quorvane::readNumberAttribute (element, name, (double) amount.load());
    };

    read ("repairAmount", repairAmount);
    read ("transientRestore", transientRestore);
    read ("bleedCleanup", bleedCleanup);
    read ("stereoMicroDrift", stereoMicroDrift);
    read ("hfAirSynth", hfAirSynth);
    read ("tapeNonLinearity", tapeNonLinearity);
    read ("roomCoupling", roomCoupling);
}

void QuorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute ("isBypassed", isBypassed ? 1 : 0);
    writeAmountAttributes (state);

    destData.reset();
    copyXmlToBinary (state, destData);
}

void QuorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = quorvane::parseStateBlob (data, sizeInBytes);

    if (state == nullptr || ! state->hasTagName (stateTag))
        return;

    isBypassed = state->getBoolAttribute ("isBypassed", isBypassed);
    readAmountAttributes (*state);
    settingsReplaced();
}

void QuorvaneAudioProcessor::savePreset (const juce::File& file)
{
    // The temporary-file swap below would otherwise put the preset in place of an empty folder.
    if (file.isDirectory())
        return;

    juce::XmlElement preset (presetTag);
    writeAmountAttributes (preset);

    // Written through a temporary file, so a failed write leaves an existing preset whole.
    preset.writeTo (file);
}

void QuorvaneAudioProcessor::loadPreset (const juce::File& file)
{
    const auto preset = quorvane::parseSmallXmlFile (file);

    if (preset == nullptr || ! preset->hasTagName (presetTag))
        return;

    readAmountAttributes (*preset);
    settingsReplaced();
}
