#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvane
{

/** The extensions of the files the app reads: those of the registered formats, then the
    containers that FFmpeg's libraries open for it. Lower case, without the dot. */
juce::StringArray readableExtensions (const juce::AudioFormatManager& formats);

/** An open dialog's filter for those files, in any letter case. The system's dialog matches
    patterns case by case, so each letter is spelt both ways there ("*.[wW][aA][vV]"); JUCE's
    own browser ignores case but knows no brackets, and gets the plain patterns. */
juce::String openDialogPatterns (const juce::AudioFormatManager& formats, bool forSystemDialog);

/** The name an export of the source gets unless told otherwise: NAME_cleaned.wav, or .flac,
    NAME cut short where the whole would be longer than a file name may be. */
juce::String cleanedFileName (const juce::File& source, bool flac);

} // namespace quorvane
