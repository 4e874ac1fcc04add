/*
 * Checks the name patterns for an open dialog by running them through the matchers themselves:
 * fnmatch for the system's dialog and JUCE's wildcard filter for its own browser. Both pattern
 * lists come from a standalone processor's format manager, and one table of names is tried against
 * both. A second test holds the list of extensions against what the registered formats declare.
 */
#include <fnmatch.h>

#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "engine/input/ReadableFiles.h"

using namespace quorvane::test;

namespace
{
    /** Whether any of the patterns takes the name, case by case as the system's dialog does. */
    bool systemDialogOffers (const juce::String& patterns, const juce::String& name)
    {
        // fnmatch returns 0 for a match, and without flags it tells upper from lower case, so a
        // plain *.wav would miss VOCALS.WAV and the patterns must cover the letter cases
        // themselves.
        for (const auto& pattern : juce::StringArray::fromTokens (patterns, ";", {}))
            if (fnmatch (pattern.toRawUTF8(), name.toRawUTF8(), 0) == 0)
                return true;

        return false;
    }

    /** Whether JUCE's own browser would list the name. */
    bool ownBrowserOffers (const juce::String& patterns, const juce::String& name)
    {
        juce::WildcardFileFilter filter (patterns, "*", {});
        // The filter looks at the name alone, so the file need not exist.
        return filter.isFileSuitable (juce::File ("/music").getChildFile (name));
    }
}

TEST (OpenDialog, OffersEveryFormatTheAppReadsInAnyLetterCase)
{
    auto processor = makeStandaloneProcessor();
    const auto systemPatterns = quorvane::openDialogPatterns (processor->formatManager, true);
    const auto ownPatterns = quorvane::openDialogPatterns (processor->formatManager, false);

    struct Case { const char* name; bool offered; };
    // The refused names include a bare "wav" without a dot and an extension in mid-name, so the
    // pattern must match a dot and the end of the name.
    const Case cases[] {
        { "vocals.wav", true }, { "VOCALS.WAV", true }, { "Drums.Mp3", true }, { "bass.MP3", true },
        { "mix.flac", true }, { "mix.FLAC", true }, { "take.aiff", true }, { "take.AIF", true },
        { "guitar.ogg", true }, { "guitar.OGG", true }, { "synth.m4a", true }, { "synth.M4A", true },
        { "pad.opus", true }, { "long.w64", true }, { "old.wma", true },
        { "notes.txt", false }, { "cover.png", false }, { "wav", false }, { "song.wav.part", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (systemDialogOffers (systemPatterns, c.name), c.offered) << c.name << " in " << systemPatterns;
        EXPECT_EQ (ownBrowserOffers (ownPatterns, c.name), c.offered) << c.name << " in " << ownPatterns;
    }
}

TEST (OpenDialog, EveryRegisteredFormatIsAmongTheExtensions)
{
    auto processor = makeStandaloneProcessor();
    const auto extensions = quorvane::readableExtensions (processor->formatManager);

    // Formats declare extensions with a leading dot, which substring (1) drops: ".WAV" is looked
    // up as "wav".
    for (const auto* format : processor->formatManager)
        for (const auto& extension : format->getFileExtensions())
            EXPECT_TRUE (extensions.contains (extension.substring (1).toLowerCase())) << extension;

    // Any dot, space, wildcard or capital left in an extension would be changed on the right-hand
    // side and break the equality.
    for (const auto& extension : extensions)
        EXPECT_EQ (extension, extension.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789"));
}
