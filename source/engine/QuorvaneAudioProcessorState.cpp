#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/XmlInput.h"

#include <cmath>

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

juce::StringArray QuorvaneAudioProcessor::readAmountAttributes (const juce::XmlElement& element)
{
    juce::StringArray refused;

    auto read = [&element, &refused] (const char* name, quorvane::RelaxedAtomic<float>& amount)
    {
        const auto value = (float) quorvane::readNumberAttribute (element, name, (double) amount.load());

        // An infinite or NaN amount turns every sample it touches into one, and would be saved
        // back as it came. Finite values outside 0 to 1 are the user's business.
        if (std::isfinite (value))
            amount = value;
        else
            refused.add (name);
    };

    read ("repairAmount", repairAmount);
    read ("transientRestore", transientRestore);
    read ("bleedCleanup", bleedCleanup);
    read ("stereoMicroDrift", stereoMicroDrift);
    read ("hfAirSynth", hfAirSynth);
    read ("tapeNonLinearity", tapeNonLinearity);
    read ("roomCoupling", roomCoupling);
    return refused;
}

void QuorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute ("isBypassed", isBypassed ? 1 : 0);
    writeAmountAttributes (state);

    // Only when chosen: a Classic state stays byte for byte what every earlier version wrote.
    if (engine == quorvane::Engine::studio)
        state.setAttribute ("engine", "studio");

    // Likewise a window never zoomed.
    if (const auto zoom = editorZoom.load(); zoom != 1.0f)
        state.setAttribute ("editorZoom", (double) zoom);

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

    // A state from before the choice, or naming an engine this version does not know, is Classic.
    engine = state->getStringAttribute ("engine").trim().equalsIgnoreCase ("studio") ? quorvane::Engine::studio
                                                                                      : quorvane::Engine::classic;
    engineSettingChanged();

    // A state without it was saved from a window at 100 %.
    setEditorZoom ((float) quorvane::readNumberAttribute (*state, "editorZoom", 1.0));
    settingsReplaced();
}

void QuorvaneAudioProcessor::setEditorZoom (float newZoom)
{
    // Only the zooms a window offers; anything else in a state is taken as 100 %.
    editorZoom = std::isfinite (newZoom) && newZoom >= 0.75f && newZoom <= 2.0f ? newZoom : 1.0f;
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

juce::Result QuorvaneAudioProcessor::loadPreset (const juce::File& file)
{
    juce::String failure;
    const auto preset = quorvane::parseSmallXmlFile (file, &failure);

    if (preset == nullptr)
        return juce::Result::fail (failure);

    if (! preset->hasTagName (presetTag))
        return juce::Result::fail ("The file " + file.getFullPathName() + " is not a preset file.");

    const auto refused = readAmountAttributes (*preset);
    settingsReplaced();

    if (! refused.isEmpty())
        return juce::Result::fail ("The preset " + file.getFullPathName() + " holds no number for "
                                   + refused.joinIntoString (", ") + ", which kept "
                                   + (refused.size() == 1 ? "its value." : "their values."));

    return juce::Result::ok();
}
