#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "TestHelpers.h"
#include "engine/input/XmlInput.h"

/** What the fuzzers do with one input, shared with the regression tests that replay the inputs
    the fuzzers once found, so a replay runs exactly the code that failed.

    Each function returns an empty string when every check held, or a sentence naming the broken
    promise. Crashes, hangs and sanitizer reports speak for themselves.
*/
namespace quorvane::fuzz
{

/** Every amount and the bypass flag, as raw bits, to compare two processors exactly. */
struct Settings
{
    bool bypassed = false;
    float amounts[7] {};

    static Settings of (const QuorvaneAudioProcessor& p)
    {
        return { p.isBypassed, { p.repairAmount, p.transientRestore, p.bleedCleanup, p.stereoMicroDrift,
                                 p.hfAirSynth, p.tapeNonLinearity, p.roomCoupling } };
    }

    /** Same bits, except that any NaN equals any NaN: its payload does not survive decimal text. */
    bool sameAs (const Settings& other) const
    {
        for (int i = 0; i < 7; ++i)
        {
            const auto a = amounts[i], b = other.amounts[i];

            if (std::isnan (a) || std::isnan (b))
            {
                if (std::isnan (a) != std::isnan (b))
                    return false;
            }
            else if (test::bitsOf (a) != test::bitsOf (b))
            {
                return false;
            }
        }

        return bypassed == other.bypassed;
    }

    bool allFinite() const
    {
        return std::all_of (std::begin (amounts), std::end (amounts), [] (float a) { return std::isfinite (a); });
    }
};

/** Puts a processor back to its initial settings, so no input depends on the one before. */
inline void resetSettings (QuorvaneAudioProcessor& p)
{
    p.isBypassed = false;
    p.setRepairAmounts (0.5f, 0.3f, 0.4f, 0.2f, 0.3f, 0.2f, 0.2f);
}

/** Writes the processor's state and reads it into another processor: nothing may change. */
inline juce::String checkStateRoundTrip (QuorvaneAudioProcessor& p, QuorvaneAudioProcessor& other)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    other.isBypassed = ! p.isBypassed;
    other.setRepairAmounts (9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f);
    other.setStateInformation (blob.getData(), (int) blob.getSize());

    if (! Settings::of (p).sameAs (Settings::of (other)))
        return "a state blob written by the processor does not restore the same settings";

    return {};
}

/** How deep an accepted element's elements nest, as open tags count: an element holding
    anything is a level, an empty one none. */
inline int nestingOf (const juce::XmlElement& element)
{
    if (element.getFirstChildElement() == nullptr)
        return 0;

    int deepest = 0;

    for (const auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, nestingOf (*child));

    return deepest + 1;
}

/** An element handed on to be applied must nest no deeper than the screen allows, whatever
    the text hid from it. */
inline juce::String checkNesting (const juce::XmlElement* accepted)
{
    if (accepted != nullptr && nestingOf (*accepted) > quorvane::maxXmlDepth)
        return "an element nesting " + juce::String (nestingOf (*accepted)) + " levels deep was accepted";

    return {};
}

/** Arbitrary bytes as a state blob, as a host or the app's settings file may hand over. */
inline juce::String applyStateBlob (QuorvaneAudioProcessor& p, QuorvaneAudioProcessor& other,
                                    const std::uint8_t* data, size_t size)
{
    resetSettings (p);
    const auto before = Settings::of (p);

    // A host passes a copy it owns; an exact-size heap copy lets the address checker see overreads.
    juce::HeapBlock<std::uint8_t> copy (juce::jmax ((size_t) 1, size));
    if (size > 0)
        std::memcpy (copy.get(), data, size);

    p.setStateInformation (copy.get(), (int) size);

    const auto xml = quorvane::parseStateBlob (copy.get(), (int) size);
    const bool accepted = xml != nullptr && xml->hasTagName ("QUORVANE_STATE");

    if (const auto problem = checkNesting (xml.get()); problem.isNotEmpty())
        return problem;

    if (! accepted && ! Settings::of (p).sameAs (before))
        return "a blob that is not a state changed the settings";

    if (! Settings::of (p).allFinite())
        return "a state gave an amount that is no finite number";

    return checkStateRoundTrip (p, other);
}

/** Arbitrary bytes as the contents of a preset file the user picks. */
inline juce::String loadPresetBytes (QuorvaneAudioProcessor& p, QuorvaneAudioProcessor& other,
                                     const juce::File& scratch, const std::uint8_t* data, size_t size)
{
    resetSettings (p);
    const auto presetFile = scratch.getChildFile ("input.xml");
    const auto savedFile = scratch.getChildFile ("saved.xml");

    if (! presetFile.replaceWithData (data, size))
        return "the scratch folder is not writable";

    // The bypass flag is not part of a preset, whichever way it stands.
    p.isBypassed = (size % 2) == 1;
    const bool bypassedBefore = p.isBypassed;
    p.loadPreset (presetFile);

    if (const auto problem = checkNesting (quorvane::parseSmallXmlFile (presetFile).get()); problem.isNotEmpty())
        return problem;

    if (p.isBypassed != bypassedBefore)
        return "loading a preset changed the bypass flag";

    if (! Settings::of (p).allFinite())
        return "a preset gave an amount that is no finite number";

    p.savePreset (savedFile);
    other.isBypassed = p.isBypassed.load();
    other.setRepairAmounts (9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f);
    other.loadPreset (savedFile);

    if (! Settings::of (p).sameAs (Settings::of (other)))
        return "a preset written by the processor does not load back the same amounts";

    return checkStateRoundTrip (p, other);
}

/** Names of the files in a folder, to see what an export left behind. */
inline juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

/** Exports the loaded file over an existing destination. A refusal must say why in one line and
    leave the destination and the folder as they were; a success must leave a WAV file as asked. */
inline juce::String checkExport (QuorvaneAudioProcessor& p, const juce::File& scratch, size_t variant)
{
    const int bitDepths[] = { 16, 24, 32 };
    const auto bitDepth = bitDepths[variant % 3];
    const auto rate = (variant / 3) % 2 == 0 ? 44100.0 : 48000.0;

    const auto destination = scratch.getChildFile ("exported.wav");
    const juce::String previous ("the previous export");
    destination.replaceWithText (previous);
    const auto namesBefore = fileNamesIn (scratch);

    const auto result = p.exportCleanFile (destination, bitDepth, rate);

    if (fileNamesIn (scratch) != namesBefore)
        return "the export left files behind: " + fileNamesIn (scratch).joinIntoString (", ");

    if (result.failed())
    {
        const auto reason = result.getErrorMessage();

        if (reason.isEmpty() || reason.containsAnyOf ("\r\n"))
            return "a failed export did not say why in one line";

        if (destination.loadFileAsString() != previous)
            return "a failed export changed the destination";

        return {};
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> written (wav.createReaderFor (destination.createInputStream().release(), true));

    if (written == nullptr)
        return "a successful export left no readable WAV file";

    if (written->sampleRate != rate || (int) written->bitsPerSample != bitDepth)
        return "the exported file has another rate or bit depth than asked for";

    if (p.readerSource != nullptr && written->numChannels != p.readerSource->getAudioFormatReader()->numChannels)
        return "the exported file has another channel count than the file played";

    return {};
}

/** Arbitrary bytes saved under an audio extension and opened as the user would: loaded, played
    for a few blocks while the waveform summary is built, then exported. */
inline juce::String loadAudioBytes (const juce::File& scratch, const juce::String& extension,
                                    const std::uint8_t* data, size_t size)
{
    const auto audioFile = scratch.getChildFile ("input." + extension);

    if (! audioFile.replaceWithData (data, size))
        return "the scratch folder is not writable";

    // A fresh processor each time: nothing carries over, and tearing it down while a file plays and
    // its summary is being read is part of what is exercised.
    auto processor = test::makeStandaloneProcessor();
    auto& p = *processor;
    p.prepareToPlay (48000.0, 512);
    const auto loaded = p.loadAudioFile (audioFile);

    if (loaded.wasOk() != (p.loadedFile == audioFile))
        return "loadedFile does not follow whether the load succeeded";

    if (loaded.failed() && (loaded.getErrorMessage().isEmpty() || loaded.getErrorMessage().containsAnyOf ("\r\n")))
        return "a refused load did not say why in one line";

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 8; ++i)
    {
        block.clear();
        p.processBlock (block, midi);
    }

    // Give the summary thread a moment with the file, as the editor would while it paints.
    for (int i = 0; i < 20 && ! p.thumbnail.isFullyLoaded(); ++i)
        juce::Thread::sleep (2);

    // A long file takes long to export by nature, which tells nothing; the fuzzer's time is better
    // spent on more inputs. The bound still lets a lying header through to the export.
    const auto* reader = p.readerSource != nullptr ? p.readerSource->getAudioFormatReader() : nullptr;
    const bool tooLongToExport = reader != nullptr && reader->lengthInSamples * (juce::int64) reader->numChannels > (1 << 23);
    const auto problem = tooLongToExport ? juce::String() : checkExport (p, scratch, size);
    p.releaseResources();
    return problem;
}

/** A folder of its own for this process's scratch files. */
inline juce::File makeScratchFolder (const juce::String& purpose)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("quorvane-" + purpose + "-" + juce::String (juce::Time::getCurrentTime().toMilliseconds())
                                     + "-" + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
    folder.createDirectory();
    return folder;
}

} // namespace quorvane::fuzz
