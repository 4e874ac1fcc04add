#pragma once

#include <juce_core/juce_core.h>

#include "engine/dsp/RepairChain.h"

namespace quorvane
{

/** One of the built-in presets: the name the editor shows, a short form for typing, and the
    seven amounts in the order of setRepairAmounts. */
struct FactoryPreset
{
    const char* name;
    const char* shortName;
    RepairAmounts amounts;
};

inline constexpr FactoryPreset factoryPresets[] = {
    { "Best for Bass",       "bass",       { 0.9f,  0.4f,  0.6f,  0.1f,  0.15f, 0.65f, 0.1f  } },
    { "Best for Drums",      "drums",      { 0.9f,  0.85f, 0.75f, 0.2f,  0.4f,  0.5f,  0.15f } },
    { "Best for Full Track", "full-track", { 0.6f,  0.4f,  0.4f,  0.4f,  0.5f,  0.3f,  0.2f  } },
    { "Best for Guitar",     "guitar",     { 0.85f, 0.65f, 0.5f,  0.25f, 0.45f, 0.45f, 0.25f } },
    { "Best for Synths",     "synths",     { 0.75f, 0.55f, 0.2f,  0.65f, 0.8f,  0.35f, 0.4f  } },
    { "Best for Vocals",     "vocals",     { 0.9f,  0.5f,  0.3f,  0.35f, 0.7f,  0.25f, 0.3f  } },
};

/** The built-in preset for a stem by its file's name, as separators name their stems: "vocals",
    "drums", "bass" or "guitar" as a word of the name, in any case ("Song (Drums).wav",
    "song_vocals.flac"). None for "other", "piano" (no preset is made for it) and any other name. */
inline const FactoryPreset* presetForStemName (const juce::String& fileName)
{
    const struct { const char* word; const char* shortName; } stems[] = {
        { "vocals", "vocals" }, { "drums", "drums" }, { "bass", "bass" }, { "guitar", "guitar" },
    };

    juce::StringArray words;
    words.addTokens (juce::File::createFileWithoutCheckingPath (fileName).getFileNameWithoutExtension().toLowerCase(),
                     " ._-()[]{}+,;&", {});

    for (const auto& stem : stems)
        if (words.contains (stem.word))
            for (const auto& preset : factoryPresets)
                if (juce::String (preset.shortName) == stem.shortName)
                    return &preset;

    return nullptr;
}

} // namespace quorvane
