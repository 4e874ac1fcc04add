#include "engine/input/ReadableFiles.h"

namespace quorvane
{

juce::StringArray readableExtensions (const juce::AudioFormatManager& formats)
{
    juce::StringArray extensions;

    for (const auto* format : formats)
        for (const auto& extension : format->getFileExtensions())
            extensions.addIfNotAlreadyThere (extension.trimCharactersAtStart (".").toLowerCase());

    // What the FFmpeg reader is there for: 64-bit float WAV comes under .wav above.
    for (const auto* extension : { "w64", "rf64", "m4a", "mp4", "aac", "alac", "caf", "opus", "oga", "wma",
                                   "ac3", "eac3", "mka", "webm", "wv", "ape", "mp2" })
        extensions.addIfNotAlreadyThere (extension);

    return extensions;
}

juce::String openDialogPatterns (const juce::AudioFormatManager& formats, bool forSystemDialog)
{
    juce::StringArray patterns;

    for (const auto& extension : readableExtensions (formats))
    {
        if (! forSystemDialog)
        {
            patterns.add ("*." + extension);
            continue;
        }

        juce::String pattern ("*.");

        for (const auto character : extension)
        {
            const auto lower = juce::CharacterFunctions::toLowerCase (character);
            const auto upper = juce::CharacterFunctions::toUpperCase (character);

            if (lower == upper)
                pattern << juce::String::charToString (character);
            else
                pattern << "[" << juce::String::charToString (lower) << juce::String::charToString (upper) << "]";
        }

        patterns.add (pattern);
    }

    return patterns.joinIntoString (";");
}

juce::String cleanedFileName (const juce::File& source, bool flac)
{
    const juce::String ending (flac ? "_cleaned.flac" : "_cleaned.wav");
    auto name = source.getFileNameWithoutExtension();

    // Generators name files after long prompts: a name longer than the system allows (255 bytes
    // on every file system in use) would only fail once the user had pressed Save.
    while (name.isNotEmpty() && (name + ending).getNumBytesAsUTF8() > 255)
        name = name.dropLastCharacters (1);

    return name + ending;
}

} // namespace quorvane
