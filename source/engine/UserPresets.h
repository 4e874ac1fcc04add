#pragma once

#include <juce_core/juce_core.h>

namespace quorvane
{

/** Where the presets a user saves live: QuORVANE/Presets in the XDG data folder, that is
    $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share. Nothing is made here;
    whoever saves makes the folder when first needed. */
juce::File userPresetFolder();

/** The presets in that folder (*.xml, upper case too), sorted by name as people sort names;
    none while the folder does not exist. */
juce::Array<juce::File> userPresets();

} // namespace quorvane
