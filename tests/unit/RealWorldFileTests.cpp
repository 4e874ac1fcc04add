// Files made by ordinary encoders, read the way the app, the export and the renderer read them, and
// compared with FFmpeg's own decode of the same file: whole, and lined up with the source to the
// sample.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "AudioFixtures.h"
#include "engine/input/AudioInput.h"
#include "engine/input/CompressedInput.h"
#include "engine/input/FfmpegAudioFormatReader.h"
#include "FirstPasses.h"
#include "TestHelpers.h"

using namespace quorvane;

namespace
{
    // Walks PATH in order, split at colons, with /usr/bin standing in when the variable is not
    // set. It checks that a file of that name exists, not that it may be executed.
    bool toolExists (const juce::String& name)
    {
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin"), ":", {}))
            if (juce::File (folder).getChildFile (name).existsAsFile())
                return true;

        return false;
    }

    /** Empty when the program ran and succeeded, else what went wrong. */
    juce::String run (const juce::StringArray& args)
    {
        // The failure text carries the whole command line and the program's output, so an
        // assertion that prints it needs no rerun to explain itself.
        const auto outcome = test::runProcess (args);
        return outcome.exitCode == 0 ? juce::String() : args.joinIntoString (" ") + " failed: " + outcome.output;
    }

    /** Tones, noise and clicks at known places, so that a lag or a missing stretch shows. */
    juce::AudioBuffer<float> makeSource (int channels, double rate, int frames)
    {
        // The random seed is fixed, so each call with the same arguments gives the same samples.
        // The low tone differs by channel, 330 Hz in the first and 440 Hz in the second, so
        // swapped channels do not compare equal. Tones, noise and click add up to at most 0.86,
        // which leaves integer formats nothing to clip.
        juce::AudioBuffer<float> buffer (channels, frames);
        juce::Random random (7);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
            {
                const auto t = (double) i / rate;
                auto value = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (330.0 + 110.0 * c) * t)
                             + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 5200.0 * t)
                             + 0.02 * (random.nextDouble() - 0.5);

                // A click of eight samples every 9973, falling in a straight line: 0.45 at sample
                // 9973, 0.225 at 9977, nothing from 9981 on. The tones repeat every few samples
                // and would match at several shifts; the clicks help to single out one.
                if (i % 9973 < 8)
                    value += 0.45 * (1.0 - (i % 9973) / 8.0);

                buffer.setSample (c, i, (float) value);
            }

        return buffer;
    }

    /** FFmpeg's decode of the file, as 32-bit floats, channel by channel. */
    juce::AudioBuffer<float> decodeWithFfmpeg (const juce::File& file, int channels, juce::String& problem)
    {
        // The raw file lands beside the encoded one, "encoded.mp3" giving "encoded.mp3.f32", so it
        // goes into the same folder. No rate or channel option is passed: FFmpeg keeps the file's
        // own, and `channels` has to agree with it or the samples are dealt out to the wrong
        // channels.
        const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
        problem = run ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.getFullPathName(),
                         "-f", "f32le", "-c:a", "pcm_f32le", raw.getFullPathName() });

        juce::MemoryBlock bytes;
        raw.loadFileAsData (bytes);
        // Raw floats have no header, so the length comes from the size: in stereo a frame is 8
        // bytes, and 8000 bytes make 1000 frames. If FFmpeg wrote nothing this is 0 and an empty
        // buffer is returned, which is why callers look at `problem` before they use the result.
        const auto frames = (int) (bytes.getSize() / sizeof (float) / (size_t) channels);
        juce::AudioBuffer<float> decoded (channels, frames);
        const auto* interleaved = static_cast<const float*> (bytes.getData());

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                decoded.setSample (c, i, interleaved[(size_t) i * (size_t) channels + (size_t) c]);

        return decoded;
    }

    juce::AudioBuffer<float> readWhole (juce::AudioFormatReader& reader)
    {
        // The buffer is as long as the reader says the file is, so comparing its length with
        // another decode puts the reader's own claim to the test.
        juce::AudioBuffer<float> samples ((int) reader.numChannels, (int) reader.lengthInSamples);
        reader.read (&samples, 0, samples.getNumSamples(), 0, true, true);
        return samples;
    }

    /** The shift of `ours` against `reference` that matches them best, within ±range. */
    int lagAgainst (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& ours, int range)
    {
        // A plain cross-correlation of the first channels. A positive result means `ours` is late:
        // its sample i + lag matches sample i of the reference.
        const auto* a = reference.getReadPointer (0);
        const auto* b = ours.getReadPointer (0);
        // Leaving out `range` samples at both ends keeps i + lag inside both buffers for every lag
        // tried. With 110571 samples and a range of 2000, i runs from 2000 to 108570. Buffers no
        // longer than twice the range leave nothing to sum; every score is then 0 and the first
        // lag, -range, is returned.
        const int from = range, to = juce::jmin (reference.getNumSamples(), ours.getNumSamples()) - range;
        int best = 0;
        double bestScore = -1.0e300;

        for (int lag = -range; lag <= range; ++lag)
        {
            double score = 0.0;

            // Every third sample is enough to find the peak and costs a third of the time; the lag
            // itself still moves by single samples.
            for (int i = from; i < to; i += 3)
                score += (double) a[i] * b[i + lag];

            if (score > bestScore)
            {
                bestScore = score;
                best = lag;
            }
        }

        return best;
    }

    struct Encoding
    {
        const char* name;
        const char* extension;
        int channels;
        // The rate of the WAV handed to the encoder, not necessarily that of the encoded file:
        // Opus decodes at 48 kHz even where this says 44100.
        double sourceRate;
        bool lossless;
        juce::StringArray command; // "IN" and "OUT" stand for the files
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // Encoding. Without it a failing parameter is printed as raw bytes.
    void PrintTo (const Encoding& e, std::ostream* out) { *out << e.name; }

    std::vector<Encoding> encodings()
    {
        const juce::StringArray ffmpeg { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "IN" };
        // Options go between the input and the output, where FFmpeg applies them to the output.
        // `args` is a copy, so one row's options do not leak into the next.
        auto withFfmpeg = [&ffmpeg] (juce::StringArray options)
        {
            auto args = ffmpeg;
            args.addArray (options);
            args.add ("OUT");
            return args;
        };

        // The first field becomes part of the test's name, so it must be unique in the table and
        // hold only letters, digits and underscores. The first element of each command is the
        // program that SetUp looks for.
        return {
            { "LameCbr320WithId3v2", "mp3", 2, 44100.0, false, { "lame", "--quiet", "-b", "320", "--add-id3v2", "--tt", "Vocal stem", "--ta", "Someone", "IN", "OUT" } },
            { "LameVbrV2", "mp3", 2, 44100.0, false, { "lame", "--quiet", "-V", "2", "IN", "OUT" } },
            { "LameVbr48kMono", "mp3", 1, 48000.0, false, { "lame", "--quiet", "-V", "2", "-m", "m", "IN", "OUT" } },
            { "LameCbr48kStereoWithId3v2", "mp3", 2, 48000.0, false, { "lame", "--quiet", "-b", "192", "--id3v2-only", "--tt", "Drums", "IN", "OUT" } },
            { "LameCbr44kMono", "mp3", 1, 44100.0, false, { "lame", "--quiet", "-b", "128", "-m", "m", "IN", "OUT" } },
            { "LameWithoutTag", "mp3", 2, 44100.0, false, { "lame", "--quiet", "-t", "-b", "192", "IN", "OUT" } },
            { "FfmpegLibmp3lame", "mp3", 2, 44100.0, false, withFfmpeg ({ "-c:a", "libmp3lame", "-b:a", "192k" }) },
            { "Float64Wav", "wav", 2, 44100.0, true, withFfmpeg ({ "-c:a", "pcm_f64le" }) },
            { "W64", "w64", 2, 48000.0, true, withFfmpeg ({ "-c:a", "pcm_s24le", "-f", "w64" }) },
            { "AlacM4a", "m4a", 2, 44100.0, true, withFfmpeg ({ "-c:a", "alac" }) },
            { "AacM4a", "m4a", 2, 44100.0, false, withFfmpeg ({ "-c:a", "aac", "-b:a", "192k" }) },
            { "AacM4aMono48k", "m4a", 1, 48000.0, false, withFfmpeg ({ "-c:a", "aac", "-b:a", "96k" }) },
            { "AacAdts", "aac", 2, 44100.0, false, withFfmpeg ({ "-c:a", "aac", "-b:a", "128k" }) },
            { "OpusencFrom44k", "opus", 2, 44100.0, false, { "opusenc", "--quiet", "IN", "OUT" } },
            { "FfmpegOpus", "opus", 2, 48000.0, false, withFfmpeg ({ "-c:a", "libopus", "-b:a", "128k" }) },
        };
    }

    class RealWorldFiles : public ::testing::TestWithParam<Encoding>
    {
    protected:
        void SetUp() override
        {
            // FFmpeg is needed even for the rows encoded by another program, because it supplies
            // the reference decode. A skip here, like a failed assertion further down, keeps the
            // test body from running.
            for (const auto* tool : { "ffmpeg", GetParam().command[0].toRawUTF8() })
                if (! toolExists (tool))
                    GTEST_SKIP() << tool << " is not installed";

            const auto& e = GetParam();
            source = folder.file ("source.wav");
            encoded = folder.file (juce::String ("encoded.") + e.extension);
            // The odd 321 samples keep the length off the codecs' frame boundaries: at 44.1 kHz it
            // is 110571 samples, or 107 AAC frames of 1024 and 1003 samples over. The encoder has
            // to pad the last frame, and a reader that does not drop the padding comes out too
            // long.
            test::writeWav (source, makeSource (e.channels, e.sourceRate, (int) (e.sourceRate * 2.5) + 321), e.sourceRate, 24);

            auto args = e.command;
            // The placeholders are matched as whole arguments, so each command needs "IN" and
            // "OUT" as elements of their own.
            args.set (args.indexOf ("IN"), source.getFullPathName());
            args.set (args.indexOf ("OUT"), encoded.getFullPathName());
            const auto problem = run (args);
            ASSERT_TRUE (problem.isEmpty()) << problem.toStdString();
        }

        test::TempFolder folder;
        juce::File source, encoded;
    };
}

TEST_P (RealWorldFiles, ReadWholeAndAlignedAsFfmpegDecodesThem)
{
    const auto& e = GetParam();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto opened = openAudioFile (formats, encoded, StreamCheck::full);
    ASSERT_NE (opened.reader, nullptr) << opened.failure;
    EXPECT_EQ ((int) opened.reader->numChannels, e.channels);

    juce::String problem;
    const auto reference = decodeWithFfmpeg (encoded, e.channels, problem);
    ASSERT_TRUE (problem.isEmpty()) << problem;
    // Only a whole number is asked for, not `sourceRate`, which an Opus file made from 44.1 kHz
    // audio does not keep.
    EXPECT_EQ (opened.reader->sampleRate, (double) juce::roundToInt (opened.reader->sampleRate));

    const auto ours = readWhole (*opened.reader);
    std::cout << "[ " << e.name << " ] ours " << ours.getNumSamples() << " samples, ffmpeg " << reference.getNumSamples()
              << ", lag " << lagAgainst (reference, ours, 2000) << std::endl;

    // Length and lag are both needed. A reader that left the encoder's delay at the front and cut
    // as much from the end would have the right length but the wrong lag; one that lost the tail
    // would line up and be short.
    EXPECT_EQ (ours.getNumSamples(), reference.getNumSamples()) << "a different length from FFmpeg's decode";
    EXPECT_EQ (lagAgainst (reference, ours, 2000), 0) << "not lined up with FFmpeg's decode";

    if (e.lossless)
    {
        float worst = 0.0f;

        // The shorter length bounds the loop because a length mismatch above does not end the
        // test.
        for (int c = 0; c < e.channels; ++c)
            for (int i = 0; i < juce::jmin (ours.getNumSamples(), reference.getNumSamples()); ++i)
                worst = juce::jmax (worst, std::abs (ours.getSample (c, i) - reference.getSample (c, i)));

        // One step of 24-bit audio is 2^-23, about 1.19e-7, so even an error of a single step goes
        // over this limit.
        EXPECT_LE (worst, 1.0e-7f) << "lossless audio read differently from FFmpeg's decode";
    }
}

/** The files the reader on FFmpeg's libraries reads; JUCE's own MP3 reader seeks as it always has. */
class FilesReadThroughFfmpeg : public RealWorldFiles {};

TEST_P (FilesReadThroughFfmpeg, AJumpBackLandsOnTheSameSamples)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto opened = openAudioFile (formats, encoded);
    ASSERT_NE (opened.reader, nullptr) << opened.failure;
    auto& reader = *opened.reader;

    // Reading everything first leaves the reader at the end of the file, which makes the read from
    // 0 below a real jump back.
    const auto whole = readWhole (reader);
    // The late block starts 3000 samples before the end and stops 1000 short of it, so the end of
    // the file plays no part in the comparison.
    const int at = whole.getNumSamples() - 3000, count = 2000;

    // Back to the start, then somewhere near the end, as a click in the waveform view reads.
    juce::AudioBuffer<float> start (whole.getNumChannels(), count), late (whole.getNumChannels(), count);
    reader.read (&start, 0, count, 0, true, true);
    reader.read (&late, 0, count, at, true, true);

    for (int c = 0; c < whole.getNumChannels(); ++c)
    {
        double difference = 0.0, signal = 0.0;

        for (int i = 0; i < count; ++i)
        {
            // Exact even for lossy formats: decoding from the very start again must repeat the
            // first pass bit for bit.
            ASSERT_EQ (start.getSample (c, i), whole.getSample (c, i)) << "channel " << c << " sample " << i;

            if (GetParam().lossless)
            {
                ASSERT_EQ (late.getSample (c, i), whole.getSample (c, at + i)) << "channel " << c << " sample " << at + i;
            }

            difference += juce::square ((double) late.getSample (c, i) - whole.getSample (c, at + i));
            // These are sums of squares, so the 1% allowed below is 1% of the energy, or an error
            // of about a tenth of the signal's amplitude.
            signal += juce::square ((double) whole.getSample (c, at + i));
        }

        // A lossy decoder resumed mid-file has settled by then, but for the random state of its
        // noise substitution; a resume in the wrong place would be off by whole frames of a loud tone.
        EXPECT_LT (difference, signal * 0.01) << "channel " << c << ": the jump did not land on the same audio";
    }
}

TEST_P (FilesReadThroughFfmpeg, ASiblingReadsWhatTheReaderReadsWithoutAPassOfItsOwn)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Created before the file is opened, so that the pass made on opening is among those counted.
    const test::FirstPasses passes (encoded);
    auto opened = openAudioFile (formats, encoded);
    // The cast gives null both when opening failed and when another kind of reader was chosen, and
    // the assertion below catches either. `opened` keeps ownership.
    auto* reader = dynamic_cast<FfmpegAudioFormatReader*> (opened.reader.get());
    ASSERT_NE (reader, nullptr) << opened.failure;
    ASSERT_EQ (passes.count(), 1) << "the reader's own pass is what a sibling shares";
    const auto whole = readWhole (*reader);

    // From the start, all of it: the very samples of a fresh decode.
    const auto fromStart = reader->createSibling();
    EXPECT_EQ (fromStart->lengthInSamples, reader->lengthInSamples);
    EXPECT_TRUE (quorvane::test::sameBits (whole, readWhole (*fromStart)));

    // Its first read far into the file resumes there, as a jump of the reader does.
    const int at = whole.getNumSamples() - 3000, count = 2000;
    // A new sibling, not the one above, so that its very first read is the one far into the file,
    // with nothing decoded before it.
    const auto late = reader->createSibling();
    juce::AudioBuffer<float> lateBlock (whole.getNumChannels(), count);
    ASSERT_TRUE (late->read (&lateBlock, 0, count, at, true, true));

    for (int c = 0; c < whole.getNumChannels(); ++c)
    {
        double difference = 0.0, signal = 0.0;

        for (int i = 0; i < count; ++i)
        {
            difference += juce::square ((double) lateBlock.getSample (c, i) - whole.getSample (c, at + i));
            signal += juce::square ((double) whole.getSample (c, at + i));
        }

        // "At most" rather than "less than", since lossless audio is allowed a difference of
        // exactly 0.
        EXPECT_LE (difference, GetParam().lossless ? 0.0 : signal * 0.01) << "channel " << c;
    }

    EXPECT_EQ (passes.count(), 1) << "a sibling made a pass over the whole file of its own";
}

INSTANTIATE_TEST_SUITE_P (Encoders, RealWorldFiles, ::testing::ValuesIn (encodings()),
                          [] (const auto& test) { return std::string (test.param.name); });

// The same table without its MP3 rows, which leaves 8 of the 15. The list is built by a lambda
// called on the spot, because the macro wants an expression.
INSTANTIATE_TEST_SUITE_P (Encoders, FilesReadThroughFfmpeg, ::testing::ValuesIn ([]
                          {
                              auto all = encodings();
                              // Turned into a juce::String so that the text is compared; ==
                              // between two char pointers would compare addresses.
                              all.erase (std::remove_if (all.begin(), all.end(), [] (const Encoding& e)
                                                         { return juce::String (e.extension) == "mp3"; }),
                                         all.end());
                              return all;
                          }()),
                          [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST (Mp3EncoderGap, TheLameTagGivesTheDelayPaddingAndLength)
{
    if (! toolExists ("lame"))
        GTEST_SKIP() << "lame is not installed";

    test::TempFolder folder;
    const auto source = folder.file ("source.wav"), encoded = folder.file ("encoded.mp3");
    // 44117 samples are no whole number of 1152-sample MP3 frames, so the exact length cannot be
    // had by counting frames and has to come from the tag.
    const int frames = 44100 + 17;
    test::writeWav (source, makeSource (2, 44100.0, frames), 44100.0, 16);
    ASSERT_TRUE (run ({ "lame", "--quiet", "-b", "128", source.getFullPathName(), encoded.getFullPathName() }).isEmpty());

    const auto gap = readMp3EncoderGap (encoded);
    ASSERT_TRUE (gap.has_value());
    EXPECT_EQ (gap->length, frames);
    EXPECT_EQ (gap->skip, 576 + 529); // LAME's own delay and the decoder's
    EXPECT_EQ (gap->declaredBytes, gap->availableBytes);

    // Cut inside the audio: the tag's byte count says so.
    juce::MemoryBlock bytes;
    encoded.loadFileAsData (bytes);
    const auto cut = folder.file ("cut.mp3");
    // The tag sits in the first frame and survives the cut, so it still declares the full size
    // while only two thirds of the bytes are there.
    cut.replaceWithData (bytes.getData(), bytes.getSize() * 2 / 3);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto opened = openAudioFile (formats, cut);
    EXPECT_EQ (opened.reader, nullptr);
    EXPECT_TRUE (opened.failure.startsWith ("The file is cut short")) << opened.failure;
}

TEST (CompressedDamage, FlacChecksumsAreCheckedBeforeAnExport)
{
    test::TempFolder folder;
    const auto flac = folder.file ("whole.flac");
    juce::FlacAudioFormat format;
    test::writeAudioFile (flac, format, makeSource (2, 44100.0, 30000), 44100.0, 16);

    juce::MemoryBlock bytes;
    flac.loadFileAsData (bytes);

    // One sample's bits flipped in the middle of the audio: the length is still right, so only
    // the frame's checksum or the audio's MD5 can tell.
    const auto damagedFile = folder.file ("damaged.flac");
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    // Exclusive-or changes the byte whatever it held, where writing a fixed value might leave it
    // as it was.
    data[bytes.getSize() * 3 / 4] ^= 0x10;
    damagedFile.replaceWithData (bytes.getData(), bytes.getSize());

    EXPECT_TRUE (checkFlacStream (flac, true).isEmpty()) << checkFlacStream (flac, true);
    EXPECT_TRUE (checkFlacStream (flac, false).isEmpty());
    EXPECT_TRUE (checkFlacStream (damagedFile, true).startsWith ("The file is damaged")) << checkFlacStream (damagedFile, true);

    auto processor = test::makeStandaloneProcessor();
    processor->loadAudioFile (damagedFile);
    const auto destination = folder.file ("out.wav");
    // The destination already holds something, so an export that emptied or replaced it before
    // checking the source would be caught by the last line of this test.
    destination.replaceWithText ("keep");
    const auto result = processor->exportCleanFile (destination, 24, 44100.0);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("The source file is damaged")) << result.getErrorMessage();
    EXPECT_EQ (destination.loadFileAsString(), "keep");
}

TEST (AdtsStreams, ALengthFfmpegGuessesFromTheBitrateIsNoClaimToHoldThemTo)
{
    if (! toolExists ("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";

    // Silence first makes the guess from the first packets' bitrate far too long.
    test::TempFolder folder;
    constexpr int rate = 44100, silent = rate * 30, loud = rate * 8;
    juce::AudioBuffer<float> signal (2, silent + loud);
    // A new juce::AudioBuffer holds undefined samples, and the loop below writes only the loud
    // part, so the 30 seconds of silence come from this call.
    signal.clear();
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int i = silent; i < silent + loud; ++i)
            signal.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    const auto encoded = folder.file ("x.aac");
    const auto problem = fixtures::encodeWithFfmpeg (encoded, signal, rate, { "-c:a", "aac", "-b:a", "128k" });
    ASSERT_TRUE (problem.isEmpty()) << problem;

    juce::String decodeProblem;
    const auto reference = decodeWithFfmpeg (encoded, 2, decodeProblem);
    ASSERT_TRUE (decodeProblem.isEmpty()) << decodeProblem;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // ADTS has no header that states a length. Both levels of checking must therefore arrive at
    // the number of samples FFmpeg really decodes, and neither may take the wrong guess for a sign
    // of missing audio.
    for (const auto check : { StreamCheck::quick, StreamCheck::full })
    {
        const auto opened = openAudioFile (formats, encoded, check);
        ASSERT_NE (opened.reader, nullptr) << opened.failure;
        EXPECT_EQ (opened.reader->lengthInSamples, reference.getNumSamples());
        EXPECT_FALSE (opened.isCutShort());
    }

    // Damage is still found, by the decoder.
    auto bytes = test::bytesOf (encoded);
    // Overwriting 4000 bytes in place keeps the file's size, so the damage cannot show as a
    // shortened file. At 128 kbit/s that is about a quarter of a second, or some ten packets.
    for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 4000; ++i)
        static_cast<juce::uint8*> (bytes.getData())[i] = (juce::uint8) random.nextInt (256);

    const auto damaged = folder.file ("damaged.aac");
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto refused = openAudioFile (formats, damaged, StreamCheck::full);
    EXPECT_EQ (refused.reader, nullptr);
    EXPECT_TRUE (refused.failure.contains ("damaged")) << refused.failure;
}
