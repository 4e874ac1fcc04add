// The renderer's options for a last render: band-limited resampling, any rate, dither, FLAC
// output and the loudness report, and the default bytes they must leave alone.

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "TestHelpers.h"

#ifdef QUORVANE_RENDER_PATH

using namespace quorvane::test;

namespace
{
    struct Outcome
    {
        int exitCode = -1;
        juce::String output;
    };

    /** Runs the renderer with the arguments; standard output and error come back together. */
    Outcome runRenderer (const juce::StringArray& arguments)
    {
        juce::StringArray command { QUORVANE_RENDER_PATH };
        command.addArray (arguments);
        juce::ChildProcess child;

        if (! child.start (command))
            return { -1, "could not start " + command.joinIntoString (" ") };

        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (120000);
        return { (int) child.getExitCode(), output };
    }

    /** Noise from a fixed generator of its own, so the fixture is the same with any library. */
    juce::AudioBuffer<float> fixedNoise (int numChannels, int numFrames, juce::uint32 seed, float level)
    {
        juce::AudioBuffer<float> buffer (numChannels, numFrames);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                buffer.setSample (c, i, level * ((float) (seed >> 8) / 8388608.0f - 1.0f));
            }

        return buffer;
    }

    juce::String fingerprint (const juce::File& file)
    {
        const auto bytes = bytesOf (file);
        juce::uint64 hash = 0xcbf29ce484222325ull;

        for (size_t i = 0; i < bytes.getSize(); ++i)
            hash = (hash ^ (juce::uint8) bytes[i]) * 0x100000001b3ull;

        return juce::String::toHexString ((juce::int64) hash) + " " + juce::String ((juce::int64) bytes.getSize());
    }
}

TEST (RendererOptions, DefaultsKeepWritingTheSameBytes)
{
    // Fingerprints of what the renderer wrote before its options for a last render existed.
    TempFolder folder;
    const auto stereo = folder.file ("stereo48.wav");
    const auto mono = folder.file ("mono22.wav");
    writeWav (stereo, fixedNoise (2, 30011, 7, 0.8f), 48000.0, 24);
    writeWav (mono, fixedNoise (1, 12345, 8, 1.1f), 22050.0, 32);

    const struct { juce::StringArray arguments; juce::File output; const char* expected; } cases[] = {
        { { "-o", folder.file ("a.wav").getFullPathName(), stereo.getFullPathName() }, folder.file ("a.wav"), "42cd2779df81e1a9 165542" },
        { { "--bit-depth", "16", "--rate", "48000", "--preset", "drums", mono.getFullPathName() },
          folder.file ("mono22_cleaned.wav"), "c884a17c343ce78e 53850" },
        { { "--bit-depth", "32", "--rate", "source", "--set", "hfAirSynth=0.9", "-o", folder.file ("c.wav").getFullPathName(),
            stereo.getFullPathName() }, folder.file ("c.wav"), "c4ac8e244eca142f 240192" },
        { { "--bypass", "--bit-depth", "16", "-o", folder.file ("d.wav").getFullPathName(), stereo.getFullPathName() },
          folder.file ("d.wav"), "3957635945fec5b9 110396" },
    };

    for (const auto& c : cases)
    {
        const auto run = runRenderer (c.arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (fingerprint (c.output), c.expected) << c.arguments.joinIntoString (" ");
    }
}

#endif
