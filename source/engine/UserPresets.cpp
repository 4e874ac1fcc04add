/*
 * Works out the preset folder from the environment and lists it afresh on each call, so nothing is
 * cached.
 */
#include "engine/UserPresets.h"

namespace quorvane
{

juce::File userPresetFolder()
{
    // The XDG rule: a relative or empty setting is to be ignored.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base = juce::File::isAbsolutePath (dataHome)
                          ? juce::File (dataHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");

    return base.getChildFile ("QuORVANE").getChildFile ("Presets");
}

juce::Array<juce::File> userPresets()
{
    // Matches all names, since on Linux a "*.xml" pattern is case-sensitive and would miss
    // "Pad.XML"; subfolders are not searched.
    auto files = userPresetFolder().findChildFiles (juce::File::findFiles, false, "*");
    files.removeIf ([] (const juce::File& file) { return ! file.hasFileExtension ("xml"); });

    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        // Compares digit runs as numbers: "Pad 2" comes before "Pad 10".
        return a.getFileName().compareNatural (b.getFileName()) < 0;
    });

    return files;
}

} // namespace quorvane
