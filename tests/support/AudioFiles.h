#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvane::test
{

/** A fresh folder under the system's temporary folder, deleted with its content at the end. */
class TempFolder final
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("quorvane-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), {}, false))
    {
        folder.createDirectory();
    }

    ~TempFolder()
    {
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    juce::File file (const juce::String& name) const  { return folder.getChildFile (name); }
    const juce::File& getFolder() const noexcept      { return folder; }

    /** Every entry of the folder, hidden ones included, by name. */
    juce::StringArray names() const
    {
        juce::StringArray result;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            result.add (entry.getFile().getFileName());

        result.sort (false);
        return result;
    }

private:
    juce::File folder;
};

/** Random samples within ±range. When asked, they are rounded to what 16-bit PCM holds, so
    that a file written at 16 bits reads back exactly; JUCE's writers scale by 2^31 - 1 before
    dropping the low bits, which keeps multiples of 2^-15 exact only below 0.5 in magnitude. */
inline juce::AudioBuffer<float> randomSignal (int numChannels, int numSamples, unsigned seed,
                                              float range = 0.9f, bool sixteenBitExact = false)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-range, range);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            auto value = dist (rng);

            if (sixteenBitExact)
                value = std::round (value * 32768.0f) / 32768.0f;

            buffer.setSample (c, i, value);
        }

    return buffer;
}

/** A sine of the given frequency in every channel. */
inline juce::AudioBuffer<float> sineSignal (int numChannels, int numSamples, double frequency, double sampleRate,
                                            float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    return buffer;
}

/** Writes the samples with the given format; the test fails if that is impossible. */
inline void writeAudioFile (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& samples,
                            double sampleRate, int bitsPerSample, int quality = 0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr) << file.getFullPathName();

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                            (unsigned int) samples.getNumChannels(),
                                                                            bitsPerSample, {}, quality));
    ASSERT_NE (writer, nullptr) << format.getFormatName() << " at " << bitsPerSample << " bits";
    stream.release();

    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits = 32)
{
    juce::WavAudioFormat wav;
    writeAudioFile (file, wav, samples, sampleRate, bits);
}

/** What a file decodes to, with the facts of its header. */
struct DecodedFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool floatingPoint = false;
    bool opened = false;
};

inline DecodedFile decode (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    DecodedFile result;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return result;

    result.opened = true;
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    result.samples.clear();
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Everything under the folder by its path from there, links not followed: where a link
    leads, or what a file holds. */
inline std::map<std::string, std::string> entriesUnder (const juce::File& folder)
{
    const std::filesystem::path top (folder.getFullPathName().toStdString());
    std::map<std::string, std::string> found;

    for (const auto& entry : std::filesystem::recursive_directory_iterator (top))
    {
        auto& what = found[entry.path().lexically_relative (top).string()];

        if (entry.is_symlink())
            what = "link to " + std::filesystem::read_symlink (entry.path()).string();
        else if (entry.is_directory())
            what = "folder";
        else
        {
            const auto bytes = bytesOf (juce::File (entry.path().string()));
            what = "file " + std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    }

    return found;
}

/** Checks that what entriesUnder finds now holds the names it found before and the new ones
    given, and no others. */
inline void expectNamesOf (const std::map<std::string, std::string>& after, const std::map<std::string, std::string>& before,
                           const std::vector<std::string>& made)
{
    std::vector<std::string> expectedNames (made), names;

    for (const auto& entry : before)
        expectedNames.push_back (entry.first);

    for (const auto& entry : after)
        names.push_back (entry.first);

    std::sort (expectedNames.begin(), expectedNames.end());
    EXPECT_EQ (names, expectedNames);
}

/** Checks what was done to a folder since entriesUnder saw it as before: each name in written
    is a file of its own (a link there replaced) holding audio of the given length, everything
    else there before is as it was, links included, and nothing else was made. */
inline void expectOnlyWritten (const juce::File& folder, const std::map<std::string, std::string>& before,
                               const std::map<std::string, int>& written)
{
    const auto after = entriesUnder (folder);
    std::vector<std::string> made;

    for (const auto& entry : written)
        if (before.count (entry.first) == 0)
            made.push_back (entry.first);

    expectNamesOf (after, before, made);

    for (const auto& [name, was] : before)
    {
        const auto now = after.find (name);

        if (now != after.end() && written.count (name) == 0)
        {
            EXPECT_TRUE (now->second == was) << name << " changed";
        }
    }

    for (const auto& [name, length] : written)
    {
        const auto now = after.find (name);

        if (now == after.end())
            continue; // told above, as a name missing

        EXPECT_EQ (now->second.rfind ("file ", 0), 0u) << name << " is no file of its own";
        EXPECT_EQ (decode (folder.getChildFile (name)).samples.getNumSamples(), length) << name;
    }
}

/** Frequency of a tone from the count of its upward zero crossings. */
inline double measuredFrequency (const float* samples, int numSamples, double sampleRate)
{
    int firstCrossing = -1, lastCrossing = -1, crossings = 0;

    for (int i = 1; i < numSamples; ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (firstCrossing < 0)
                firstCrossing = i;

            lastCrossing = i;
            ++crossings;
        }

    if (crossings < 2)
        return 0.0;

    return (crossings - 1) * sampleRate / (lastCrossing - firstCrossing);
}

} // namespace quorvane::test
