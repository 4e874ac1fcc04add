// The renderer's options for a last render: band-limited resampling, any rate, dither, FLAC
// output and the loudness report, and the default bytes they must leave alone.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "TestHelpers.h"

#ifdef QUORVANE_RENDER_PATH

using namespace quorvane::test;

namespace
{
    /** Runs the renderer with the arguments; standard output and error come back together. */
    ProcessOutcome runRenderer (const juce::StringArray& arguments)
    {
        // The renderer's path goes first and the arguments follow as separate list entries, so a
        // path with spaces needs no quoting. The tests read the result from the exit code: 0 for
        // success, 1 when an input fails, 2 for a usage error.
        juce::StringArray command { QUORVANE_RENDER_PATH };
        command.addArray (arguments);
        return runProcess (command);
    }

    /** Noise from a fixed generator of its own, so the fixture is the same with any library. */
    juce::AudioBuffer<float> fixedNoise (int numChannels, int numFrames, juce::uint32 seed, float level)
    {
        // The seed is passed by value and serves as the generator's state. The channels are filled
        // one after the other from one running sequence, so the second goes on where the first
        // stopped and the two differ.
        juce::AudioBuffer<float> buffer (numChannels, numFrames);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numFrames; ++i)
            {
                // Unsigned arithmetic wraps at 2^32 by definition, so the sequence is the same on
                // any platform.
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits, 0 to 16777215, fit a float exactly. Divided by 2^23 and less 1
                // they run from -1 to just below 1, then take the level: a level of 1.1 puts some
                // samples beyond full scale.
                buffer.setSample (c, i, level * ((float) (seed >> 8) / 8388608.0f - 1.0f));
            }

        return buffer;
    }

    // Reduces a file to a hash and its size, so a test can hold the expected bytes as one short
    // string. The size after the space tells a changed length from changed contents.
    juce::String fingerprint (const juce::File& file)
    {
        const auto bytes = bytesOf (file);
        juce::uint64 hash = 0xcbf29ce484222325ull;

        // Each byte is mixed in before the multiplication, so the order of the bytes counts as
        // well as their values. Without the cast to an unsigned byte, values from 0x80 up would be
        // sign-extended and change the upper bits too.
        for (size_t i = 0; i < bytes.getSize(); ++i)
            hash = (hash ^ (juce::uint8) bytes[i]) * 0x100000001b3ull;

        return juce::String::toHexString ((juce::int64) hash) + " " + juce::String ((juce::int64) bytes.getSize());
    }
}

// A failure here means that output has changed for users who give none of the newer options. A
// deliberate change to the processing needs new fingerprints.
TEST (RendererOptions, DefaultsKeepWritingTheSameBytes)
{
    // Fingerprints of what the renderer wrote before its options for a last render existed.
    TempFolder folder;
    const auto stereo = folder.file ("stereo48.wav");
    const auto mono = folder.file ("mono22.wav");
    writeWav (stereo, fixedNoise (2, 30011, 7, 0.8f), 48000.0, 24);
    writeWav (mono, fixedNoise (1, 12345, 8, 1.1f), 22050.0, 32);

    // The second number of a fingerprint can be checked by hand. 30011 frames at 48 kHz become
    // 27573 at the default 44.1 kHz; times 2 channels and 3 bytes that is 165438, and the header
    // adds 104 to make 165542. The other three sizes come out with the same 104 bytes.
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
        // The four outputs have different names, so no run meets an existing file and none needs
        // --force.
        const auto run = runRenderer (c.arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (fingerprint (c.output), c.expected) << c.arguments.joinIntoString (" ");
    }
}

namespace
{
    // Returns an empty string when the renderer refused the command line as expected, otherwise a
    // description of what it did instead. The caller compares with "", so a failed check prints
    // that description.
    juce::String expectUsageError (const juce::StringArray& arguments)
    {
        const auto run = runRenderer (arguments);
        const auto text = run.output.trimEnd();

        if (run.exitCode != 2)
            return "exit code " + juce::String (run.exitCode) + ": " + run.output;

        // Equal first and last positions mean at most one line break inside the trimmed text. A
        // message with no second line passes as well, since both searches then give -1.
        if (! text.startsWith ("quorvane-render: ") || text.indexOf ("\n") != text.lastIndexOf ("\n"))
            return "not one line and a hint: " + run.output;

        return {};
    }

    /** A signal with some life in it: noise and a tone whose level steps between sections. */
    juce::AudioBuffer<float> musicLike (int numChannels, double sampleRate, double seconds)
    {
        // The noise comes with a fixed seed and full level, and the loop below overwrites it in
        // place. A sample therefore has to be read into the smoothing before its result is stored.
        auto buffer = fixedNoise (numChannels, (int) (sampleRate * seconds), 11, 1.0f);
        // Sections last two seconds: 20 seconds hold ten of them, while 3 seconds reach only into
        // the second.
        const int section = (int) sampleRate * 2;

        for (int c = 0; c < numChannels; ++c)
        {
            // The smoothing state starts from zero for each channel, so nothing carries over from
            // the end of the one before.
            float smoothed = 0.0f;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // A one-pole low-pass: the state moves 30% of the way to the new sample, which
                // takes the edge off the white noise.
                smoothed += 0.3f * (buffer.getSample (c, i) - smoothed);
                // The levels repeat as 0.6, 0.12 and 0.3. The second is about 14 dB below the
                // first and the third 6 dB below it, which gives the loudness range something to
                // measure.
                const auto level = (i / section) % 3 == 0 ? 0.6f : (i / section) % 3 == 1 ? 0.12f : 0.3f;
                const auto tone = std::sin (juce::MathConstants<double>::twoPi * 997.0 * i / sampleRate);
                // The tone is the same in all channels while the noise differs. The sum stays
                // below 0.6 * (0.7 + 0.5) = 0.72, so the fixture itself never reaches full scale.
                buffer.setSample (c, i, level * (0.7f * smoothed + 0.5f * (float) tone));
            }
        }

        return buffer;
    }

    /** ffmpeg's EBU R128 figures of a file, from the metadata of its last frame. */
    std::map<juce::String, double> ffmpegFigures (const juce::File& file)
    {
        TempFolder folder;
        const auto metadata = folder.file ("meta.txt");
        juce::ChildProcess ffmpeg;
        std::map<juce::String, double> figures;

        // If ffmpeg cannot be started the map comes back empty. Callers have to check that a
        // figure is there before they use at(), which throws for a missing key.
        if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-nostats", "-hide_banner", "-i", file.getFullPathName(), "-af",
                                               "ebur128=peak=true+sample:metadata=1,ametadata=print:file="
                                                   + metadata.getFullPathName(), "-f", "null", "-" }))
            return figures;

        // Reading to the end waits until ffmpeg has closed its output, and keeps a full pipe from
        // stalling it. The metadata file is read after that.
        ffmpeg.readAllProcessOutput();

        // The filter prints its running figures again and again, and a later line replaces an
        // earlier one under the same key, so the last value stays. A line "lavfi.r128.I=-14.2"
        // becomes the key "I" with the value -14.2.
        for (const auto& line : juce::StringArray::fromLines (metadata.loadFileAsString()))
            if (line.startsWith ("lavfi.r128."))
                figures[line.fromFirstOccurrenceOf ("lavfi.r128.", false, false).upToFirstOccurrenceOf ("=", false, false)]
                    = line.fromFirstOccurrenceOf ("=", false, false).getDoubleValue();

        return figures;
    }

    // For the peaks, which ffmpeg's metadata gives as linear gain: 1.0 becomes 0 dB and 0.5 about
    // -6 dB. A gain of zero gives minus infinity.
    double toDecibels (double gain)  { return 20.0 * std::log10 (gain); }

    /** The integer steps a file holds: samples scaled by 2^(bits - 1). */
    std::vector<int> stepsOf (const juce::File& file, int bits)
    {
        const auto decoded = decode (file);
        std::vector<int> steps;

        // The channels are laid end to end, so frame i of channel c is at c * frames + i. At 16
        // bits a sample of 0.25 becomes the step 8192.
        for (int c = 0; c < decoded.samples.getNumChannels(); ++c)
            for (int i = 0; i < decoded.samples.getNumSamples(); ++i)
                steps.push_back ((int) std::lround (decoded.samples.getSample (c, i) * std::ldexp (1.0, bits - 1)));

        return steps;
    }
}

TEST (RendererOptions, BadValuesAreUsageErrors)
{
    TempFolder folder;
    const auto input = folder.file ("in.wav").getFullPathName();
    writeWav (folder.file ("in.wav"), fixedNoise (2, 1000, 3, 0.5f), 44100.0);

    // Exit code 2 is for command lines that are wrong before any audio is processed. 7999 and
    // 384001 lie just outside the range whose ends, 8000 and 384000, the resampling test below
    // accepts. The rate 88201 lies inside it and is refused here together with FLAC. "out.FLAC"
    // shows that the extension chooses the format whatever its case, and so rules out 32 bits.
    const juce::StringArray badCommandLines[] = {
        { "--resampler", "best", input },
        { "--resampler" },
        { "--rate", "7999", input },
        { "--rate", "384001", input },
        { "--rate", "44100.5", input },
        { "--rate", "4.8e4", input },
        { "--rate", "-48000", input },
        { "--rate=", input },
        { "--dither", "rpdf", input },
        { "--format", "mp3", input },
        { "--format", "flac", "--bit-depth", "32", input },
        { "--format", "flac", "--rate", "88201", input },
        { "--rate", "384001", "--format", "flac", input },
        { "--bit-depth", "32", "-o", folder.file ("out.FLAC").getFullPathName(), input },
        { "--dither", "tpdf", "--bit-depth", "32", input },
        { "--report", "", input },
        { "--report", folder.file ("no/such/folder/r.json").getFullPathName(), input },
        { "--report", folder.getFolder().getFullPathName(), input },
    };

    for (const auto& arguments : badCommandLines)
        EXPECT_EQ (expectUsageError (arguments), "") << arguments.joinIntoString (" ");

    // Checked once after all the runs: a stray output, report or temporary file from any of them
    // would show up as another name.
    EXPECT_EQ (folder.names(), juce::StringArray ("in.wav")) << "a usage error writes nothing";

    const auto help = runRenderer ({ "--help" });
    for (const auto* option : { "--resampler standard|high", "--rate N|source", "--dither none|tpdf", "--format wav|flac", "--report FILE" })
        EXPECT_TRUE (help.output.contains (option)) << option;
}

TEST (RendererOptions, AnyRateWithEitherResamplerAndTheBandLimitedOneAligned)
{
    TempFolder folder;
    const int length = 24000;
    juce::AudioBuffer<float> clicks (3, length);
    clicks.clear();
    // One click close to the start, one inside and one five frames from the end, each in its own
    // channel. A resampler that loses its edges or shifts the signal by its own delay would move
    // or drop one of them.
    const int clickAt[] = { 101, 9000, length - 5 };

    for (int c = 0; c < 3; ++c)
        clicks.setSample (c, clickAt[c], 0.9f);

    const auto input = folder.file ("clicks.wav");
    writeWav (input, clicks, 48000.0);

    for (const auto* resampler : { "standard", "high" })
        for (const int rate : { 8000, 44100, 96000, 176400, 384000 })
        {
            const auto output = folder.file (juce::String (resampler) + juce::String (rate) + ".wav");
            const auto run = runRenderer ({ "-q", "--bypass", "--bit-depth", "32", "--resampler", resampler, "--rate", juce::String (rate),
                                            "-o", output.getFullPathName(), input.getFullPathName() });
            ASSERT_EQ (run.exitCode, 0) << run.output;

            const auto written = decode (output);
            const auto ratio = rate / 48000.0;
            EXPECT_EQ (written.sampleRate, (double) rate);
            ASSERT_EQ (written.samples.getNumChannels(), 3);
            // The length follows the ratio for both resamplers: 24000 frames become 4000 at 8 kHz,
            // 22050 at 44.1 kHz and 192000 at 384 kHz.
            ASSERT_EQ (written.samples.getNumSamples(), (int) std::llround (length * ratio)) << resampler << " at " << rate;

            // The standard resampler is held to rate, channels and length here, but not to the
            // position of the clicks.
            if (juce::String (resampler) != "high")
                continue;

            for (int c = 0; c < 3; ++c)
            {
                const auto* samples = written.samples.getReadPointer (c);
                // The largest magnitude counts, because a band-limited click rings with both signs
                // around its peak. Subtracting the start of the channel turns the pointer into a
                // frame index.
                const auto peak = std::max_element (samples, samples + written.samples.getNumSamples(),
                                                    [] (float a, float b) { return std::abs (a) < std::abs (b); }) - samples;
                // The click at 101 belongs at 92.8 for 44.1 kHz, so at frame 93. The last one, at
                // 23995, falls on frame 3999 for 8 kHz, the very last of the 4000.
                EXPECT_EQ (peak, std::llround (clickAt[c] * ratio)) << "channel " << c << " at " << rate;
            }
        }

    // Through the renderer too, a tone above the new Nyquist frequency is gone.
    const auto tone = folder.file ("tone23k.wav");
    // 23 kHz fits below the 24 kHz limit of the source but not below the 22.05 kHz of the default
    // output rate. Without filtering it would fold back to 21.1 kHz.
    writeWav (tone, sineSignal (1, 96000, 23000.0, 48000.0), 48000.0);
    ASSERT_EQ (runRenderer ({ "-q", "--bypass", "--bit-depth", "32", "--resampler", "high", "-o",
                              folder.file ("tone.wav").getFullPathName(), tone.getFullPathName() }).exitCode, 0);
    const auto converted = decode (folder.file ("tone.wav"));
    // Measures one second from frame 20000 of 88200, away from both ends, where the tone starts
    // and stops abruptly. The limit is 120 dB below the RMS of a sine with a peak of 0.5.
    EXPECT_LT (converted.samples.getRMSLevel (0, 20000, 44100), 0.5f / std::sqrt (2.0f) * 1.0e-6f);
}

TEST (RendererOptions, TriangularDitherAtTheOutputWordLengthAndTheSameBytesEveryRun)
{
    TempFolder folder;
    const int length = 200000;

    // Silence and a steady level of 0.3 of a 16-bit step: rounding alone writes zeros for both.
    juce::AudioBuffer<float> steady (2, length);
    // A new buffer's samples are not initialised, so the silent channel has to be cleared
    // explicitly.
    steady.clear (0, 0, length);
    juce::FloatVectorOperations::fill (steady.getWritePointer (1), 0.3f / 32768.0f, length);
    const auto input = folder.file ("steady.wav");
    writeWav (input, steady, 44100.0);

    for (const int bits : { 16, 24 })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        const auto output = folder.file ("dithered" + juce::String (bits) + ".wav");
        // A 24-bit step is 1/256 of a 16-bit one, so the steady level of 0.3 steps at 16 bits is
        // 76.8 steps at 24.
        const auto scale = bits == 16 ? 1.0 : 256.0;
        ASSERT_EQ (runRenderer ({ "-q", "--bypass", "--dither", "tpdf", "--bit-depth", juce::String (bits), "-o",
                                  output.getFullPathName(), input.getFullPathName() }).exitCode, 0);

        const auto steps = stepsOf (output, bits);
        // The loops below index both halves without further checks: the silent channel from 0, the
        // steady one from length.
        ASSERT_EQ ((int) steps.size(), 2 * length);

        // Silence: noise of one step peak, triangular, so -1, 0 and 1 in the ratio 1 : 6 : 1.
        double sum = 0.0, squares = 0.0;
        int ones = 0, largest = 0;

        for (int i = 0; i < length; ++i)
        {
            sum += steps[(size_t) i];
            squares += (double) steps[(size_t) i] * steps[(size_t) i];
            ones += std::abs (steps[(size_t) i]) == 1 ? 1 : 0;
            largest = std::max (largest, std::abs (steps[(size_t) i]));
        }

        // Exactly 1 is wanted: 0 would mean that no dither was added, 2 that the noise is too
        // wide.
        EXPECT_EQ (largest, 1);
        // Triangular noise between -1 and 1 lies beyond half a step a quarter of the time, and
        // rounds to 1 or -1 there. The mean square is thus 0.25 and the RMS 0.5; the share of ones
        // checked below is the same quarter.
        EXPECT_NEAR (std::sqrt (squares / length), 0.5, 0.01) << "RMS in steps";
        EXPECT_NEAR (sum / length, 0.0, 0.01);
        EXPECT_NEAR ((double) ones / length, 0.25, 0.01);

        // The steady level survives on average, as dither makes the rounding linear.
        double steadySum = 0.0, product = 0.0;

        for (int i = 0; i < length; ++i)
        {
            steadySum += steps[(size_t) (length + i)];
            // The silent channel's noise times the deviation of the steady one from its level.
            // Independent noise averages out to zero; at 16 bits, noise shared by both channels
            // would leave about 0.145.
            product += (double) steps[(size_t) i] * (steps[(size_t) (length + i)] - 0.3 * scale);
        }

        EXPECT_NEAR (steadySum / length, 0.3 * scale, 0.01 * scale);
        EXPECT_NEAR (product / length, 0.0, 0.01 * scale) << "the channels' noise is independent";

        // The same input and options give the same bytes, wherever and whenever they are written.
        const auto again = folder.file ("again/steady_cleaned.wav");
        // The copy keeps the name steady.wav but sits in another folder, and its output takes the
        // default name. Equal bytes show that neither the folder nor the output's name affects the
        // noise.
        folder.file ("again").createDirectory();
        input.copyFileTo (folder.file ("again/steady.wav"));
        ASSERT_EQ (runRenderer ({ "-q", "--bypass", "--dither", "tpdf", "--bit-depth", juce::String (bits),
                                  folder.file ("again/steady.wav").getFullPathName() }).exitCode, 0);
        EXPECT_TRUE (bytesOf (again) == bytesOf (output));
        // This run has no --force, so the folder has to go before the 24-bit pass writes the same
        // names again.
        folder.file ("again").deleteRecursively();

        // Another stem gets other noise.
        input.copyFileTo (folder.file ("other.wav"));
        // other_cleaned.wav is still there from the 16-bit pass, hence --force. The samples are
        // identical to those of steady.wav, so a difference in the output can come from the
        // input's name alone.
        ASSERT_EQ (runRenderer ({ "-q", "--force", "--bypass", "--dither", "tpdf", "--bit-depth", juce::String (bits),
                                  folder.file ("other.wav").getFullPathName() }).exitCode, 0);
        EXPECT_FALSE (bytesOf (folder.file ("other_cleaned.wav")) == bytesOf (output));
    }

    // Without dither the same input rounds to zeros, as it always did.
    ASSERT_EQ (runRenderer ({ "-q", "--bypass", "--bit-depth", "16", "-o", folder.file ("plain.wav").getFullPathName(),
                              input.getFullPathName() }).exitCode, 0);
    const auto plain = stepsOf (folder.file ("plain.wav"), 16);
    EXPECT_TRUE (std::all_of (plain.begin(), plain.end(), [] (int s) { return s == 0; }));
}

TEST (RendererOptions, FlacHoldsExactlyTheSamplesOfTheWavOfTheSameDepth)
{
    TempFolder folder;
    const auto input = folder.file ("song.wav");
    writeWav (input, musicLike (2, 48000.0, 3.0), 48000.0, 24);

    // The depths are those both formats can hold. The dithered variants also show that the noise
    // does not depend on the output format; otherwise the samples would differ.
    const juce::StringArray variants[] = {
        { "--bit-depth", "16" },
        { "--bit-depth", "24" },
        { "--bit-depth", "16", "--dither", "tpdf", "--resampler", "high" },
        { "--bit-depth", "24", "--dither", "tpdf", "--rate", "96000", "--preset", "vocals" },
    };

    for (const auto& variant : variants)
    {
        SCOPED_TRACE (variant.joinIntoString (" "));
        // Both command lines start from the same options and differ only in the output's
        // extension, which selects the format as no --format is given.
        auto wavArguments = variant, flacArguments = variant;
        wavArguments.addArray ({ "-q", "--force", "-o", folder.file ("out.wav").getFullPathName(), input.getFullPathName() });
        flacArguments.addArray ({ "-q", "--force", "-o", folder.file ("out.flac").getFullPathName(), input.getFullPathName() });
        ASSERT_EQ (runRenderer (wavArguments).exitCode, 0);
        ASSERT_EQ (runRenderer (flacArguments).exitCode, 0);

        juce::MemoryBlock magic;
        folder.file ("out.flac").createInputStream()->readIntoMemoryBlock (magic, 4);
        EXPECT_EQ (magic.toString(), "fLaC") << "-o FILE.flac writes FLAC";

        const auto wav = decode (folder.file ("out.wav"));
        const auto flac = decode (folder.file ("out.flac"));
        EXPECT_EQ (flac.sampleRate, wav.sampleRate);
        EXPECT_EQ (flac.bitsPerSample, wav.bitsPerSample);
        // The comparison is of decoded samples, bit for bit, since the files themselves differ in
        // their encoding.
        EXPECT_TRUE (sameBits (wav.samples, flac.samples));
    }

    // In a batch the format gives the name.
    const auto batch = runRenderer ({ "-q", "--format", "flac", "--out-dir", folder.file ("flacs").getFullPathName(), input.getFullPathName() });
    EXPECT_EQ (batch.exitCode, 0) << batch.output;
    EXPECT_TRUE (folder.file ("flacs/song_cleaned.flac").existsAsFile());

    // FLAC stops at eight channels, and says so.
    writeWav (folder.file ("nine.wav"), fixedNoise (9, 100, 4, 0.5f), 44100.0);
    // The command line is valid, and the channel count is a property of the input. This is
    // therefore a failure of the file, with exit code 1, not a usage error.
    const auto nine = runRenderer ({ "-q", "--format", "flac", folder.file ("nine.wav").getFullPathName() });
    EXPECT_EQ (nine.exitCode, 1);
    EXPECT_TRUE (nine.output.contains ("FLAC files cannot hold this file's 9 channels.")) << nine.output;
}

TEST (RendererOptions, ReportAgreesWithFfmpegAndChangesNoByte)
{
    TempFolder folder;
    const auto input = folder.file ("song.wav");
    const auto loud = folder.file ("loud.wav");
    writeWav (input, musicLike (2, 48000.0, 20.0), 48000.0, 24);

    // Some samples beyond full scale, which 16 bits cannot hold.
    auto overs = fixedNoise (2, 44100, 5, 0.5f);
    // Puts 37 samples at 1.25 or -1.5, each in a frame of its own; the last is at 36007 of 44100.
    // The noise around them stays within 0.5, so exactly 37 samples are beyond full scale.
    for (int i = 0; i < 37; ++i)
        overs.setSample (i % 2, 1000 * i + 7, i % 3 == 0 ? -1.5f : 1.25f);
    writeWav (loud, overs, 44100.0);

    const auto report = folder.file ("report.json");
    // The missing second input makes the exit code 1, but the first file is still rendered and the
    // report still written, with an entry for each input in the order given.
    const auto run = runRenderer ({ "--resampler", "high", "--report", report.getFullPathName(), "--out-dir",
                                    folder.file ("out").getFullPathName(), input.getFullPathName(),
                                    folder.file ("missing.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    const auto bypassed = runRenderer ({ "-q", "--bypass", "--bit-depth", "16", "--report", "-", "-o",
                                         folder.file ("loud16.wav").getFullPathName(), loud.getFullPathName() });
    EXPECT_EQ (bypassed.exitCode, 0);

    const auto document = juce::JSON::parse (report.loadFileAsString());
    const auto* files = document["files"].getArray();
    // Stops here if the report did not parse, as the pointer is used below. The array belongs to
    // document, which has to outlive it.
    ASSERT_NE (files, nullptr) << report.loadFileAsString();
    ASSERT_EQ (files->size(), 2);

    const auto& song = files->getReference (0);
    const auto output = folder.file ("out/song_cleaned.wav");
    EXPECT_EQ (song["input"].toString(), input.getFullPathName());
    EXPECT_EQ (song["output"].toString(), output.getFullPathName());
    EXPECT_TRUE (song["error"].isVoid());

    const auto source = ffmpegFigures (input);
    const auto written = ffmpegFigures (output);
    // Ends the test with a clear message when ffmpeg gave no figures; at() would throw instead.
    ASSERT_TRUE (source.count ("I") && written.count ("true_peak")) << "ffmpeg measured nothing";

    EXPECT_NEAR ((double) song["input_loudness_lufs"], source.at ("I"), 0.1);
    EXPECT_NEAR ((double) song["output_loudness_lufs"], written.at ("I"), 0.1);
    EXPECT_NEAR ((double) song["output_loudness_range_lu"], written.at ("LRA"), 0.1);
    EXPECT_NEAR ((double) song["output_sample_peak_dbfs"], toDecibels (written.at ("sample_peak")), 0.2);
    EXPECT_NEAR ((double) song["output_true_peak_dbtp"], toDecibels (written.at ("true_peak")), 0.2);
    // With a range near zero, the agreement checked above would prove little.
    EXPECT_GT (written.at ("LRA"), 3.0) << "the fixture has a loudness range to compare";
    EXPECT_EQ ((int) song["output_clipped_samples"], 0);

    // Where the peak meter upsamples less (96 kHz) or not at all (192 kHz).
    for (const juce::String rate : { "96000", "192000" })
    {
        const auto upsampled = folder.file ("song-" + rate + ".wav");
        const auto rateReport = folder.file ("rate.json");
        ASSERT_EQ (runRenderer ({ "-q", "--force", "--resampler", "high", "--rate", rate, "--report", rateReport.getFullPathName(),
                                  "-o", upsampled.getFullPathName(), input.getFullPathName() }).exitCode, 0);
        // Takes a copy, because the parsed document is a temporary that is gone at the end of the
        // statement.
        const auto figures = juce::JSON::parse (rateReport.loadFileAsString())["files"][0];
        const auto measured = ffmpegFigures (upsampled);
        ASSERT_TRUE (measured.count ("true_peak")) << rate;
        EXPECT_NEAR ((double) figures["output_loudness_lufs"], measured.at ("I"), 0.1) << rate;
        EXPECT_NEAR ((double) figures["output_sample_peak_dbfs"], toDecibels (measured.at ("sample_peak")), 0.2) << rate;
        EXPECT_NEAR ((double) figures["output_true_peak_dbtp"], toDecibels (measured.at ("true_peak")), 0.2) << rate;
        upsampled.deleteFile();
    }

    // The file's line tells the change and the true peak.
    EXPECT_TRUE (run.output.contains ("Wrote " + output.getFullPathName() + " (loudness ")) << run.output;
    EXPECT_TRUE (run.output.contains (" dBTP")) << run.output;

    const auto& missing = files->getReference (1);
    EXPECT_EQ (missing["error"].toString(), "The source file does not exist.");
    EXPECT_TRUE (missing["output_loudness_lufs"].isVoid());

    // To standard output, with the overs counted; they are written at full scale.
    const auto loudReport = juce::JSON::parse (bypassed.output.upToLastOccurrenceOf ("}", true, false));
    const auto& loudFile = loudReport["files"][0];
    EXPECT_EQ ((int) loudFile["output_clipped_samples"], 37) << bypassed.output;
    // The overs are clamped, not wrapped: the highest 16-bit value, 32767 of 32768, is about
    // 0.0003 dB below full scale.
    EXPECT_NEAR ((double) loudFile["output_sample_peak_dbfs"], 0.0, 0.01);

    // Measuring writes the same bytes as not measuring.
    for (const auto& options : { juce::StringArray { "--bypass", "--bit-depth", "16" }, juce::StringArray { "--rate", "48000" },
                                 juce::StringArray { "--bit-depth", "32", "--resampler", "high" } })
    {
        // Both runs get the same options, and the report is the one real difference between them.
        // The set covers 16 bits, another rate, and 32 bits with the band-limited resampler.
        auto measured = options, plain = options;
        measured.addArray ({ "-q", "--report", folder.file ("r.json").getFullPathName(), "-o", folder.file ("m.wav").getFullPathName(), loud.getFullPathName() });
        plain.addArray ({ "-q", "-o", folder.file ("p.wav").getFullPathName(), loud.getFullPathName() });
        ASSERT_EQ (runRenderer (measured).exitCode, 0);
        ASSERT_EQ (runRenderer (plain).exitCode, 0);
        EXPECT_TRUE (bytesOf (folder.file ("m.wav")) == bytesOf (folder.file ("p.wav"))) << options.joinIntoString (" ");
        // Neither run uses --force, so both outputs are removed before the next set of options
        // writes them again.
        folder.file ("m.wav").deleteFile();
        folder.file ("p.wav").deleteFile();
    }
}

#endif

TEST (RendererOptions, ReportHasNoFiguresOfSamplesThatAreNotFiniteNumbers)
{
    // A floating-point source with a NaN in the middle: its loudness is unknown. The repair takes
    // the NaN as silence, so the output holds a number in its place at any depth, even floating
    // point, and its figures are reported.
    TempFolder folder;
    const auto input = folder.file ("broken.wav");
    auto samples = fixedNoise (2, 48000 * 3, 11, 0.5f);
    // Frame 96000 of 144000 in the first channel; a single such sample is enough to make the
    // loudness of the whole input unknown.
    samples.setSample (0, 48000 * 2, std::numeric_limits<float>::quiet_NaN());
    writeWav (input, samples, 48000.0);

    for (const auto* bitDepth : { "32", "24" })
    {
        SCOPED_TRACE (bitDepth);
        // Runs without -q, because the line with "loudness unknown" is checked too. --force lets
        // the second depth replace the first one's output.
        const auto run = runRenderer ({ "--force", "--rate", "source", "--bit-depth", bitDepth, "--report", "-",
                                        "-o", folder.file ("out.wav").getFullPathName(), input.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The report shares the output with the progress lines, so it is cut out from the first
        // opening brace to the last closing one.
        const auto figures = juce::JSON::parse (run.output.fromFirstOccurrenceOf ("{", true, false)
                                                          .upToLastOccurrenceOf ("}", true, false))["files"][0];
        ASSERT_TRUE (figures.isObject()) << run.output;
        EXPECT_TRUE (figures["error"].isVoid());
        EXPECT_TRUE (figures["input_loudness_lufs"].isVoid()) << run.output;
        EXPECT_TRUE (run.output.contains ("(loudness unknown -> ")) << run.output;

        // isDouble() fails for null, and also for text or a missing entry, so each of the four
        // figures has to be an actual number.
        for (const auto* name : { "output_loudness_lufs", "output_loudness_range_lu", "output_sample_peak_dbfs", "output_true_peak_dbtp" })
            EXPECT_TRUE (figures[name].isDouble()) << name << "\n" << run.output;
    }
}
