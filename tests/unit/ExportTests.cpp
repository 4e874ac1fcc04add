/*
 * Checks that exporting an audio file as WAV gives the right bytes, and that a failed or
 * interrupted export leaves the folder as it was. The byte tests compare the export with a plain
 * whole-file rendition, or with the decoded samples. The failure tests build a scene with an
 * earlier export in place, provoke one error, and compare both the message and what is left in the
 * folder. Limits on permissions, file size or memory are set in a forked child after it has loaded
 * the source, so that only the export meets them. The last tests run code at the moment a
 * temporary file is claimed, through a global hook that is set just before an export and cleared
 * after it.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "ChildProcess.h"
#include "engine/render/PendingFiles.h"
#include "ReferenceChain.h"
#include "TestHelpers.h"

using namespace quorvane::test;
using quorvane::ExportOptions;
using quorvane::RepairAmounts;

namespace
{
    /** The export as one whole-file pass, written plainly: decode everything, run the chain once
        over all of it, then give each channel its own fresh interpolator that reads zeros past
        the channel's end. The streamed export must give exactly these bytes. */
    juce::MemoryBlock wholeFileRendition (const juce::File& source, int bitDepth, double targetRate,
                                          const RepairAmounts& amounts, bool bypassed)
    {
        auto decoded = decode (source);
        auto& rendered = decoded.samples;
        const int numChannels = rendered.getNumChannels();
        const int length = rendered.getNumSamples();

        // The chain works in place and at the file's own rate, so it has to come before the
        // interpolation below. Swapping the two would feed it other samples and change every
        // resampled case.
        if (! bypassed)
            referenceRepairChain (rendered.getArrayOfWritePointers(), numChannels, length, amounts);

        juce::AudioBuffer<float> output;

        // A difference of exactly 1 Hz still counts as the same rate: 44101 to 44100 copies the
        // samples and only the header names the new rate.
        if (std::abs (decoded.sampleRate - targetRate) > 1.0)
        {
            // The ratio is input samples per output sample, the inverse of the factor used for the
            // length. From 22050 to 44100 Hz it is 0.5, and 12345 samples become llround (2 *
            // 12345) = 24690.
            const auto speedRatio = decoded.sampleRate / targetRate;
            const auto outputLength = (int) std::llround ((targetRate / decoded.sampleRate) * length);
            output.setSize (numChannels, outputLength);

            for (int c = 0; c < numChannels; ++c)
            {
                // An interpolator remembers the last samples it read, so one shared between
                // channels would start the second channel with the tail of the first.
                juce::LagrangeInterpolator interpolator;
                interpolator.process (speedRatio, rendered.getReadPointer (c), output.getWritePointer (c),
                                      outputLength, length, 0);
            }
        }
        else
        {
            output.makeCopyOf (rendered);
        }

        // The inner scope matters: the writer owns the stream, and destroying it completes the
        // header and trims the block to the bytes written. Returning from inside the scope would
        // copy the block too early.
        juce::MemoryBlock bytes;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (bytes, false),
                                                                                targetRate, (unsigned int) numChannels,
                                                                                bitDepth, {}, 0));
            EXPECT_NE (writer, nullptr);

            // The expectation above doesn't stop the function, and a fatal assertion can't be used
            // where a value is returned, so a null writer has to be skipped here. The result is
            // then an empty block, which fails the comparison.
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples());
        }

        return bytes;
    }

    // Sets only the four choices the tests vary. Chunk size, thread count and progress callback
    // keep their defaults unless the caller changes them afterwards.
    ExportOptions optionsFor (int bitDepth, double sampleRate, bool bypassed = false,
                              const RepairAmounts& amounts = {})
    {
        ExportOptions options;
        options.bitDepth = bitDepth;
        options.sampleRate = sampleRate;
        options.bypassed = bypassed;
        options.amounts = amounts;
        return options;
    }

    ::testing::AssertionResult sameBytes (const juce::MemoryBlock& expected, const juce::MemoryBlock& actual)
    {
        if (expected == actual)
            return ::testing::AssertionSuccess();

        // The search stops at the end of the shorter block. If one block is a prefix of the other,
        // the index reported is the shorter size, and the two sizes in the message show that only
        // the length differs.
        size_t firstDifference = 0;

        while (firstDifference < juce::jmin (expected.getSize(), actual.getSize())
               && expected[firstDifference] == actual[firstDifference])
            ++firstDifference;

        return ::testing::AssertionFailure() << "sizes " << expected.getSize() << " and " << actual.getSize()
                                             << ", first difference at byte " << firstDifference;
    }

    // Seven different non-zero amounts, so that none of them is left out unnoticed as a zero and
    // no two could be exchanged without changing what the chain receives.
    const RepairAmounts strongAmounts { 0.9f, 0.85f, 0.75f, 0.2f, 0.4f, 0.5f, 0.15f };
}

TEST (Export, StreamedPiecesGiveTheBytesOfTheWholeFileRendition)
{
    TempFolder folder;
    auto processor = makeStandaloneProcessor();
    const int chunkSize = 1000;
    // Chosen around the chunk size of 1000: empty, a single sample, one short of a chunk, exactly
    // one, one over, two whole chunks, and three chunks with 517 samples left.
    const int lengths[] = { 0, 1, 999, 1000, 1001, 2000, 3517 };
    const int bitDepths[] = { 16, 24, 32 };
    int caseNumber = 0;

    for (const double fileRate : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (const int numChannels : { 1, 2, 6 })
            for (const int length : lengths)
            {
                const auto source = folder.file ("in.wav");
                writeWav (source, randomSignal (numChannels, length, (unsigned) (length + numChannels), 1.2f), fileRate);

                for (const double targetRate : { 44100.0, 48000.0 })
                    for (const bool bypassed : { false, true })
                    {
                        // Bit depth and thread count both follow the case number modulo 3, so 16
                        // bits goes with one thread, 24 with two and 32 with three. Each length
                        // runs four consecutive cases, two rates by two bypass states, and so
                        // meets all three pairs.
                        auto options = optionsFor (bitDepths[caseNumber % 3], targetRate, bypassed, strongAmounts);
                        options.chunkSize = chunkSize;
                        options.maxThreads = 1 + caseNumber % 3;
                        ++caseNumber;

                        const auto destination = folder.file ("out.wav");
                        const auto result = processor->exportFile (source, destination, options);
                        // A failed export ends the whole test, since there would be no file to
                        // compare. Differing bytes are only recorded, so one run lists every
                        // combination that is wrong.
                        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

                        EXPECT_TRUE (sameBytes (wholeFileRendition (source, options.bitDepth, targetRate, strongAmounts, bypassed),
                                                bytesOf (destination)))
                            << fileRate << " Hz to " << targetRate << " Hz, " << numChannels << " channels, "
                            << length << " samples, " << options.bitDepth << " bits, bypass " << bypassed
                            << ", " << options.maxThreads << " threads";
                    }
            }
}

TEST (Export, DefaultPiecesOnALongerFileMatchAndReportProgressToTheEnd)
{
    TempFolder folder;
    const auto source = folder.file ("long.wav");
    writeWav (source, randomSignal (2, 200003, 9), 44100.0, 16);

    auto processor = makeStandaloneProcessor();
    // Chunk size and thread count are left alone here, unlike in the test above, so this covers
    // the values an ordinary export uses.
    auto options = optionsFor (24, 48000.0);
    std::vector<double> progress;
    // The vector is filled without a lock, which relies on the callback not being entered from two
    // threads at once and not after the export has returned.
    options.onProgress = [&progress] (double fraction) { progress.push_back (fraction); };

    const auto destination = folder.file ("out.wav");
    ASSERT_TRUE (processor->exportFile (source, destination, options).wasOk());
    EXPECT_TRUE (sameBytes (wholeFileRendition (source, 24, 48000.0, {}, false), bytesOf (destination)));

    // At least three reports show that progress arrives along the way and not only at the end.
    // Equal neighbours pass the sorted check, but the last value has to be exactly 1.0.
    ASSERT_GE (progress.size(), 3u);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    EXPECT_EQ (progress.back(), 1.0);
}

TEST (Export, LengthsRatesAndChannelCounts)
{
    TempFolder folder;
    auto processor = makeStandaloneProcessor();

    // Beyond 1 Hz the expected length is length * targetRate / fileRate, rounded: 4300 samples
    // from 43000 to 44100 Hz give 4410. Within 1 Hz it is the source length.
    const struct { double fileRate; int length; int numChannels; double targetRate; int expectedLength; } cases[] = {
        { 48000.0, 48000, 2, 44100.0, 44100 },
        { 22050.0, 12345, 1, 44100.0, 24690 },
        { 44100.0, 777, 6, 44100.0, 777 },
        { 44101.0, 5000, 2, 44100.0, 5000 },   // within 1 Hz: samples kept, header says 44100
        { 47999.0, 5000, 1, 48000.0, 5000 },
        { 43000.0, 4300, 1, 44100.0, 4410 },
        { 44100.0, 0, 2, 48000.0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto source = folder.file ("in.wav");
        const auto samples = randomSignal (c.numChannels, c.length, 11);
        writeWav (source, samples, c.fileRate);

        // Bypass keeps the repair chain out and 32 bits stores floats, so the samples can be
        // compared bit for bit with the source further down.
        processor->isBypassed = true;
        processor->loadAudioFile (source);
        const auto destination = folder.file ("out.wav");
        ASSERT_TRUE (processor->exportCleanFile (destination, 32, c.targetRate).wasOk());

        const auto written = decode (destination);
        ASSERT_TRUE (written.opened);
        EXPECT_EQ (written.samples.getNumSamples(), c.expectedLength) << c.fileRate << " to " << c.targetRate;
        EXPECT_EQ (written.samples.getNumChannels(), c.numChannels);
        EXPECT_EQ (written.sampleRate, c.targetRate);

        // The length can't show whether interpolation was skipped: resampling 5000 samples from
        // 44101 to 44100 Hz would give 4999.89, which also rounds to 5000. Only the samples
        // themselves tell the two apart.
        if (std::abs (c.fileRate - c.targetRate) <= 1.0)
        {
            EXPECT_TRUE (sameBits (samples, written.samples)) << "no interpolation within 1 Hz";
        }
    }
}

TEST (Export, BitDepthsAndBypassedFloatsAsDecoded)
{
    TempFolder folder;
    const auto source = folder.file ("hot.wav");
    auto samples = randomSignal (2, 3000, 12, 1.8f);
    // One known sample beyond full scale, in channel 0 at index 10, gives the integer formats
    // something certain to clip. The check in the loop reads this same position.
    samples.setSample (0, 10, 1.5f);
    writeWav (source, samples, 44100.0);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);
    processor->isBypassed = true;

    const struct { int bits; bool floatingPoint; } cases[] = { { 16, false }, { 24, false }, { 32, true } };

    for (const auto& c : cases)
    {
        const auto destination = folder.file (juce::String (c.bits) + ".wav");
        ASSERT_TRUE (processor->exportCleanFile (destination, c.bits, 44100.0).wasOk());

        const auto written = decode (destination);
        EXPECT_EQ (written.bitsPerSample, (unsigned) c.bits);
        EXPECT_EQ (written.floatingPoint, c.floatingPoint);

        if (c.floatingPoint)
            EXPECT_TRUE (sameBits (samples, written.samples)) << "32-bit float keeps every decoded value, beyond 1.0 too";
        else
            EXPECT_LE (written.samples.getSample (0, 10), 1.0f) << "integers clip";
    }

    // With the chain back on, the expected samples come from the originals and not from an
    // exported file, so an error in the bypassed exports can't hide one here. The amounts are the
    // defaults on both sides.
    processor->isBypassed = false;
    ASSERT_TRUE (processor->exportCleanFile (folder.file ("repaired.wav"), 32, 44100.0).wasOk());
    auto expected = samples;
    referenceRepairChain (expected.getArrayOfWritePointers(), 2, expected.getNumSamples(), {});
    EXPECT_TRUE (sameBits (expected, decode (folder.file ("repaired.wav")).samples))
        << "the chain runs once over the whole file, its sample index never restarting";
}

TEST (Export, LeavesTheProcessorAndItsPlaybackAsTheyWere)
{
    TempFolder folder;
    const auto source = folder.file ("in.wav");
    writeWav (source, randomSignal (2, 44100, 13), 44100.0);

    auto processor = makeStandaloneProcessor();
    processor->prepareToPlay (44100.0, 512);
    processor->loadAudioFile (source);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // One block is played so that the transport is in use when the export starts. No further block
    // is processed before the position is read again, so the two readings can be compared exactly.
    processor->processBlock (block, midi);

    const auto position = processor->transportSource.getCurrentPosition();
    ASSERT_TRUE (processor->exportCleanFile (folder.file ("out.wav"), 24, 48000.0).wasOk());

    EXPECT_TRUE (processor->transportSource.isPlaying());
    EXPECT_EQ (processor->transportSource.getCurrentPosition(), position);
    EXPECT_EQ (processor->loadedFile, source);
    EXPECT_EQ (processor->repairAmount, 0.5f);
    processor->releaseResources();
}

TEST (Export, ReplacesAnExistingFileWholeAndWritesThroughALink)
{
    TempFolder folder;
    const auto source = folder.file ("in.wav");
    writeWav (source, randomSignal (1, 100, 14), 44100.0);

    const auto destination = folder.file ("out.wav");
    // 400,000 bytes of old text are far longer than the new file of 100 mono 16-bit samples, so an
    // export that overwrote the start without replacing the whole would leave a tail and differ
    // from the target's bytes.
    destination.replaceWithText (juce::String::repeatedString ("old ", 100000));
    const auto target = folder.file ("target.wav");
    target.replaceWithText ("old target");
    const auto link = folder.file ("link.wav");
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);
    ASSERT_TRUE (processor->exportCleanFile (destination, 16, 44100.0).wasOk());
    ASSERT_TRUE (processor->exportCleanFile (link, 16, 44100.0).wasOk());

    EXPECT_EQ (decode (destination).samples.getNumSamples(), 100);
    EXPECT_TRUE (bytesOf (destination) == bytesOf (target));
    EXPECT_TRUE (link.isSymbolicLink());
    // The exact list of names also proves that neither export left a temporary file behind.
    EXPECT_EQ (folder.names(), juce::StringArray ("in.wav", "link.wav", "out.wav", "target.wav"));
}

TEST (Export, TheAppsExportWritesThroughOneLinkAtItsDestination)
{
    // Choosing a link in the save dialog means the file it points to: that file is written and
    // the link kept, one level followed as ever, and one leading nowhere makes the file where it
    // points. Only a batch writes a link's own name instead.
    struct Link { const char* name; const char* target; };
    // Here earlier lists the files that exist beforehand, links the links to make, and written the
    // one path that may change. In the third case out.wav leads to hop.wav, itself a link: hop.wav
    // becomes the file and sub/take.wav keeps its old text.
    struct Case { const char* what; std::vector<const char*> earlier; std::vector<Link> links; const char* written; };
    const Case cases[] {
        { "a link to an existing file in a folder", { "sub/take.wav" }, { { "out.wav", "sub/take.wav" } }, "sub/take.wav" },
        { "a link to no file yet in a folder", {}, { { "out.wav", "sub/take.wav" } }, "sub/take.wav" },
        { "a link to a link, one level followed", { "sub/take.wav" },
          { { "out.wav", "hop.wav" }, { "hop.wav", "sub/take.wav" } }, "hop.wav" },
    };

    TempFolder sources;
    const auto source = sources.file ("in.wav");
    writeWav (source, randomSignal (2, 3000, 19), 44100.0, 24);

    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (source);
    processor->setRepairAmounts (0.7f, 0.5f, 0.6f, 0.2f, 0.4f, 0.3f, 0.1f);
    // A plain export to an unlinked name gives the bytes that every linked case has to reproduce.
    // It is made after the amounts are set, so both sides use the same ones.
    ASSERT_TRUE (processor->exportCleanFile (sources.file ("plain.wav"), 24, 44100.0).wasOk());
    const auto plain = bytesOf (sources.file ("plain.wav"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder folder;
        ASSERT_TRUE (folder.file ("sub").createDirectory());

        for (const auto* name : c.earlier)
            ASSERT_TRUE (folder.file (name).replaceWithText (juce::String ("earlier ") + name));

        // The target is passed on as written, so it stays relative and is resolved from the link's
        // own folder. The system call also accepts a target that doesn't exist yet, which the
        // second case needs.
        for (const auto& link : c.links)
            ASSERT_EQ (::symlink (link.target, folder.file (link.name).getFullPathName().toRawUTF8()), 0) << link.name;

        // Taken after the folder, the earlier files and the links are in place, so that whatever
        // differs afterwards is the export's doing.
        const auto before = entriesUnder (folder.getFolder());

        // As the editor's Export hands the save dialog's file over.
        ExportOptions options;
        options.bitDepth = 24;
        options.sampleRate = 44100.0;
        // The options name no repair amounts. The bytes can match the plain export only if the job
        // runs with those set on the processor.
        const auto job = processor->startExport (folder.file ("out.wav"), std::move (options));
        ASSERT_TRUE (finishes (*job));
        ASSERT_TRUE (job->getResult().wasOk()) << job->getResult().getErrorMessage();

        expectOnlyWritten (folder.getFolder(), before, { { c.written, 3000 } });
        EXPECT_TRUE (bytesOf (folder.file (c.written)) == plain);
    }
}

//==============================================================================
namespace
{
    const juce::String oldContent = "the user's earlier export, which must survive";

    /** A folder with a source file and an existing destination, checked after a failed export. */
    struct FailureScene
    {
        FailureScene()
        {
            writeWav (source, randomSignal (2, 88200, 15), 44100.0, 16);
            destination.replaceWithText (oldContent);
        }

        void expectUntouched (const char* what) const
        {
            EXPECT_EQ (destination.loadFileAsString(), oldContent) << what;
            auto names = folder.names();
            // These three names belong to the scene or to a case that makes a folder. Anything
            // else still listed was left by the export and is named in the failure.
            names.removeString ("in.wav");
            names.removeString ("out.wav");
            names.removeString ("sub");
            EXPECT_TRUE (names.isEmpty()) << what << ": left behind " << names.joinIntoString (", ");
        }

        // The folder has to be declared before the two files: members are initialised in this
        // order, and both paths are built from it.
        TempFolder folder;
        juce::File source = folder.file ("in.wav");
        juce::File destination = folder.file ("out.wav");
    };

    // An exit code the child uses for this one purpose. It lets the parent tell a run that
    // couldn't be set up from an export that failed.
    constexpr int cannotDropRoot = 3;

    /** Loads the source and exports it in a child process, so that limits set for it stay there.
        The child makes its own processor: forked, it holds none of the threads a loaded one runs. */
    std::string exportInChild (const juce::File& source, const juce::File& destination, const std::function<void()>& restrict)
    {
        const auto outcome = runInChild ([&]
        {
            auto processor = makeStandaloneProcessor();

            if (const auto loaded = processor->loadAudioFile (source); loaded.failed())
                return "not loaded: " + loaded.getErrorMessage().toStdString();

            // The threads a load starts finish what it gave them first: limits that come while
            // they allocate would end the child there, not in the export.
            for (int waited = 0; ! processor->thumbnail.isFullyLoaded() && waited < 10000; waited += 5)
                juce::Thread::sleep (5);

            // The loop above watches only the thumbnail and gives up after about ten seconds of
            // waiting. This pause gives other threads started by the load time to settle before
            // the limits apply.
            juce::Thread::sleep (100);
            restrict();
            const auto result = processor->exportCleanFile (destination, 24, 48000.0);
            return result.wasOk() ? std::string ("ok") : result.getErrorMessage().toStdString();
        }, 120);

        // Checked first because a child that leaves through _exit here has returned no report, and
        // would otherwise be described as having died.
        if (outcome.exitCode == cannotDropRoot)
            return "cannot drop root";

        return outcome.exited ? outcome.report : "child died: " + outcome.describe();
    }

    // The group has to change first, since after setuid the process no longer has the right to
    // call setgid. Leaving with _exit skips the exit handlers the child inherited from the test
    // program.
    void dropRootPrivileges()
    {
        // Root writes anywhere: become nobody so the folder's permissions count.
        if (geteuid() == 0 && (setgid (65534) != 0 || setuid (65534) != 0))
            _exit (cannotDropRoot);
    }
}

TEST (ExportFailure, EachIsToldAndLeavesTheDestinationAsItWas)
{
    const struct { const char* what; const char* message; } cases[] = {
        { "nothing loaded", "No audio file is loaded." },
        { "source deleted after loading", "The source file does not exist." },
        { "source no format can open", "The source file could not be opened as audio." },
        { "destination is a folder", "The destination is a folder." },
        { "destination folder missing", "The destination folder does not exist." },
        { "bit depth", "WAV files cannot be written at 12 bits; choose 16, 24 or 32." },
        { "source too long", "The source file is too long to export: it has more than 2147483647 samples per channel." },
    };

    for (const auto& c : cases)
    {
        FailureScene scene;
        auto processor = makeStandaloneProcessor();
        // The description also selects the set-up below, so a text changed in the table has to be
        // changed in the matching comparison too, or the case runs without its fault.
        const juce::String what (c.what);
        auto destination = scene.destination;
        int bitDepth = 24;

        if (what != "nothing loaded")
            processor->loadAudioFile (scene.source);

        if (what == "source deleted after loading")
            scene.source.deleteFile();

        if (what == "source no format can open")
        {
            scene.folder.file ("in.wav").replaceWithText ("not audio");
            // The result of this load is ignored on purpose: what counts is that the export names
            // the unreadable source as the reason.
            processor->loadAudioFile (scene.source);
        }

        if (what == "destination is a folder")
        {
            destination = scene.folder.file ("sub");
            destination.createDirectory();
            // A file inside shows afterwards that the folder was neither replaced nor emptied.
            destination.getChildFile ("keep").replaceWithText ("x");
        }

        if (what == "destination folder missing")
            destination = scene.folder.file ("missing").getChildFile ("out.wav");

        if (what == "bit depth")
            bitDepth = 12;

        if (what == "source too long")
        {
            // An 8-bit mono WAV header that declares 2^31 samples.
            juce::MemoryOutputStream header;
            header.write ("RIFF", 4);
            // The RIFF size counts everything after its own eight bytes: 36 bytes of header and
            // 2^31 of data, which is 0x80000024. The cast only passes the bit pattern through a
            // signed parameter.
            header.writeInt ((int) 0x80000024u);
            header.write ("WAVEfmt ", 8);
            header.writeInt (16);
            header.writeShort (1);
            header.writeShort (1);
            header.writeInt (44100);
            header.writeInt (44100);
            header.writeShort (1);
            header.writeShort (8);
            header.write ("data", 4);
            // At one byte per sample the 2^31 data bytes are 2147483648 samples, one more than the
            // largest int and so the smallest length that must be refused. The header up to here
            // is 44 bytes, which the resize below adds to the data.
            header.writeInt ((int) 0x80000000u);
            header.writeRepeatedByte (128, 1000);
            scene.source.replaceWithData (header.getData(), header.getDataSize());

            // Sparse up to the declared length: a file cut short is refused for that reason instead.
            std::filesystem::resize_file (scene.source.getFullPathName().toStdString(), 44 + 0x80000000ull);
            processor->loadAudioFile (scene.source);
        }

        const auto result = processor->exportCleanFile (destination, bitDepth, 44100.0);
        EXPECT_TRUE (result.failed()) << c.what;
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.what;

        scene.expectUntouched (c.what);

        if (what == "destination is a folder")
        {
            EXPECT_TRUE (destination.getChildFile ("keep").existsAsFile());
        }
    }
}

TEST (ExportFailure, ReadOnlyFolder)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    FailureScene scene;
    // Only the folder itself is made read-only, not its contents, so the refusal has to come from
    // being unable to create files in it.
    scene.folder.getFolder().setReadOnly (true, false);

    const auto message = exportInChild (scene.source, scene.destination, dropRootPrivileges);

    // Restored before the skip or any check can leave the test, because files can't be removed
    // from a folder that denies writing.
    scene.folder.getFolder().setReadOnly (false, false);

    if (message == "cannot drop root")
        GTEST_SKIP() << "running as root, which ignores permissions, and unable to become another user";

    EXPECT_EQ (message, "The destination folder cannot be written to.");
    scene.expectUntouched ("read-only folder");
}

TEST (ExportFailure, DiskFullPartWayLeavesNoPartialFile)
{
    QUORVANE_FORK_ONLY_WHEN_ALONE();

    FailureScene scene;

    // The finished file would be about 550 kB; the system lets the export write 100 kB.
    const auto message = exportInChild (scene.source, scene.destination, []
    {
        // By default this signal ends the process when a write passes the limit. Ignored, the
        // write fails with an error instead, which the export can report.
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { 100000, 100000 };
        setrlimit (RLIMIT_FSIZE, &limit);
    });

    EXPECT_EQ (message, "The file grew larger than this system allows.");
    scene.expectUntouched ("file size limit");

    // The same export without the limit succeeds, so the limit was what stopped it.
    EXPECT_EQ (exportInChild (scene.source, scene.destination, [] {}), "ok");
    // The two seconds of source, 88200 samples at 44100 Hz, become 96000 at 48000 Hz. This run
    // replaces the old destination, so it has to follow the untouched check.
    EXPECT_EQ (decode (scene.destination).samples.getNumSamples(), 96000);
}

TEST (ExportFailure, SourceCutShortAfterLoading)
{
    FailureScene scene;
    auto processor = makeStandaloneProcessor();
    processor->loadAudioFile (scene.source);

    // Another program rewrites the file meanwhile and it loses its second half.
    std::filesystem::resize_file (scene.source.getFullPathName().toStdString(), (std::uintmax_t) scene.source.getSize() / 2);

    // The source was whole when loaded, so the failure can be noticed only if the export reads the
    // file again. Only the start of the message is compared.
    const auto result = processor->exportCleanFile (scene.destination, 24, 48000.0);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("The source file is cut short")) << result.getErrorMessage();
    scene.expectUntouched ("source cut short after loading");
}

TEST (ExportFailure, NotEnoughMemoryIsToldAndLeavesNoPartialFile)
{
    if (builtWithSanitizer())
        GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit leaves";

    QUORVANE_FORK_ONLY_WHEN_ALONE();

    FailureScene scene;

    // The child may map little more than it has, and then takes all that is left for itself,
    // large blocks first, so that the export finds no room for its buffers; a little is handed
    // back, so that it can still say what went wrong.
    const auto message = exportInChild (scene.source, scene.destination, []
    {
        // The first number in statm is the process's total mapped size in pages. If it can't be
        // read it stays 0, and the limit below is then just the 32 MiB allowance.
        long pages = 0;

        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;

            std::fclose (statm);
        }

        const auto limit = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + (32u << 20);
        const rlimit addressSpace { limit, limit };
        setrlimit (RLIMIT_AS, &addressSpace);

        // Static storage, so that the table of 65536 pointers needs neither heap nor stack once
        // the limit holds.
        static void* taken[1 << 16];
        size_t numTaken = 0;

        // Sizes fall by a factor of four, from 1 MiB through 256 KiB down to 64 bytes, each taken
        // until malloc fails, so smaller blocks fill the gaps the larger ones leave. The bound is
        // tested first because the assignment writes to that slot.
        for (size_t size = 1u << 20; size >= 64; size /= 4)
            while (numTaken < std::size (taken) && (taken[numTaken] = std::malloc (size)) != nullptr)
                ++numTaken;

        // The blocks taken last are the smallest, so handing back up to 64 of them makes room for
        // a message but not for audio buffers.
        for (size_t i = 0; i < 64 && numTaken > 0; ++i)
            std::free (taken[--numTaken]);
    });

    EXPECT_EQ (message, "There is not enough memory to export the file.");
    scene.expectUntouched ("address-space limit");
}

TEST (PendingFiles, AnInterruptionWhileEntriesComeAndGoDeletesNoMixOfTheirPaths)
{
    TempFolder folder;
    constexpr int length = 250;
    // Builds a name of count copies of front followed by back up to 250 characters. With count
    // equal to length it is one letter throughout, which gives the two real paths.
    const auto mixOf = [&folder] (const char* front, int count, const char* back)
    {
        return folder.file (juce::String::repeatedString (front, count) + juce::String::repeatedString (back, length - count));
    };

    // Two paths that take turns in one place, and every name a read of one half-replaced by
    // the other could give: only the two may ever be deleted.
    juce::Array<juce::File> mixes;

    // Counts 1 to 249 leave out the two pure names, which may be deleted. With both letter orders
    // that makes 498 files.
    for (int count = 1; count < length; ++count)
        mixes.addArray ({ mixOf ("y", count, "x"), mixOf ("x", count, "y") });

    // The files have to exist before the race starts, since a wrong deletion shows only as a file
    // that has gone.
    for (const auto& mix : mixes)
        ASSERT_TRUE (mix.create().wasOk());

    std::atomic<bool> stop { false };
    std::thread turns ([&]
    {
        const auto first = mixOf ("x", length, "y"), second = mixOf ("y", length, "x");

        while (! stop.load())
        {
            { const quorvane::PendingFiles::Entry entry (first); }
            { const quorvane::PendingFiles::Entry entry (second); }
        }
    });

    // For one second this thread deletes whatever is registered while the other keeps registering
    // and withdrawing its two paths, so that many reads fall in the middle of a change.
    for (const auto until = juce::Time::getMillisecondCounter() + 1000; juce::Time::getMillisecondCounter() < until;)
        quorvane::PendingFiles::removeAll();

    // Nothing between starting the thread and joining it may leave the test early: destroying a
    // joinable std::thread ends the program, and the thread uses locals by reference.
    stop = true;
    turns.join();

    for (const auto& mix : mixes)
        EXPECT_TRUE (mix.existsAsFile()) << mix.getFileName();
}

namespace
{
    // The hook passes its function nothing but the temporary file, so the link's target has to
    // reach it through this variable. The test sets it before each export.
    juce::File canaryToLinkTo;

    /** Another program, able to write to the folder, puts a link to one of the user's files in
        place of the temporary file. */
    void swapTheTemporaryFileForALink (const juce::File& temporary)
    {
        // The hook clears itself first, so that it acts on one claim only.
        quorvane::afterTemporaryClaimedForTesting = nullptr;
        const auto path = temporary.getFullPathName().toStdString();
        // The claimed file is renamed, not deleted, which frees its name for the link. The test
        // therefore accepts a leftover ending in .tmp.moved.
        std::rename (path.c_str(), (path + ".moved").c_str());
        [[maybe_unused]] const auto linked = ::symlink (canaryToLinkTo.getFullPathName().toRawUTF8(), path.c_str());
    }
}

TEST (PendingFiles, ATemporaryFileSwappedForALinkIsNeitherWrittenThroughNorMovedIntoPlace)
{
    for (const auto replacing : { true, false })
    {
        SCOPED_TRACE (replacing ? "replacing" : "keeping");
        TempFolder folder, elsewhere;
        writeWav (folder.file ("in.wav"), randomSignal (2, 4000, 3), 44100.0, 16);
        canaryToLinkTo = elsewhere.file ("notes.txt");
        ASSERT_TRUE (canaryToLinkTo.replaceWithText ("the user's own file"));

        auto processor = makeStandaloneProcessor();
        ASSERT_TRUE (processor->loadAudioFile (folder.file ("in.wav")).wasOk());

        quorvane::ExportOptions options;
        options.bitDepth = 16;
        options.sampleRate = 44100.0;
        options.replaceExisting = replacing;
        quorvane::afterTemporaryClaimedForTesting = swapTheTemporaryFileForALink;
        const auto result = processor->exportFile (folder.file ("in.wav"), folder.file ("out.wav"), options);
        // Cleared again in case the export ended without reaching the hook, which would otherwise
        // fire in a later test.
        quorvane::afterTemporaryClaimedForTesting = nullptr;

        EXPECT_EQ (result.getErrorMessage(), "The finished file was replaced by another program before it could be moved into place.");
        EXPECT_EQ (canaryToLinkTo.loadFileAsString(), "the user's own file") << "written through the link";
        // A link is asked about separately because exists follows it to its target and would miss
        // one that leads nowhere.
        EXPECT_FALSE (folder.file ("out.wav").exists() || folder.file ("out.wav").isSymbolicLink()) << "something was moved into place";

        for (const auto& name : folder.names())
        {
            EXPECT_TRUE (name == "in.wav" || name.endsWith (".tmp.moved")) << "left behind: " << name;
        }
    }
}

namespace
{
    bool temporaryOutlivedTheSignal = false;

    /** What an interrupt's handler does, the moment the temporary file has appeared: the one
        moment a renderer killed as soon as the file shows is most likely to be stopped in. */
    void interruptAsTheTemporaryFileAppears (const juce::File& temporary)
    {
        quorvane::afterTemporaryClaimedForTesting = nullptr;
        quorvane::PendingFiles::removeAll();
        // Read straight after the removal, inside the hook, so that the export's own tidying up
        // later can't be mistaken for the handler's work.
        temporaryOutlivedTheSignal = temporary.exists();
    }
}

TEST (PendingFiles, ATemporaryFileIsKeptForTheSignalFromTheMomentItExists)
{
    // The name was kept only after the file was made: interrupted in between, the renderer left
    // its hidden temporary file behind.
    for (const auto replacing : { true, false })
    {
        SCOPED_TRACE (replacing ? "replacing" : "keeping");
        TempFolder folder;
        writeWav (folder.file ("in.wav"), randomSignal (2, 4000, 3), 44100.0, 16);

        ExportOptions options;
        options.bitDepth = 16;
        options.sampleRate = 44100.0;
        options.replaceExisting = replacing;

        auto processor = makeStandaloneProcessor();
        // Starts as true so that the test also fails if the hook is never called.
        temporaryOutlivedTheSignal = true;
        quorvane::afterTemporaryClaimedForTesting = interruptAsTheTemporaryFileAppears;
        // The result is ignored, since the file has been deleted under the running export. What
        // matters is the flag and that no .tmp name remains.
        processor->exportFile (folder.file ("in.wav"), folder.file ("out.wav"), options);
        quorvane::afterTemporaryClaimedForTesting = nullptr;

        EXPECT_FALSE (temporaryOutlivedTheSignal) << "the signal's handler did not know the file";

        for (const auto& name : folder.names())
            EXPECT_FALSE (name.endsWith (".tmp")) << "left behind: " << name;
    }
}

TEST (PendingFiles, ExportsSideBySideInOneFolderNeverShareATemporaryFile)
{
    // A batch's workers each claim a temporary file in the same folder at the same moment.
    TempFolder folder;
    constexpr int numThreads = 8, claimsEach = 400;
    std::vector<std::vector<juce::File>> claimed (numThreads);
    std::vector<std::thread> threads;
    std::atomic<bool> go { false };

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
        {
            // The threads wait here until all have been started, so that their claims really
            // overlap and the first ones don't finish before the last begin.
            while (! go.load())
                std::this_thread::yield();

            for (int i = 0; i < claimsEach; ++i)
            {
                // The claim hands over an open descriptor that the caller has to close. Kept open,
                // 3200 of them could exceed the process's limit and make later claims fail.
                const auto claim = quorvane::claimTemporarySibling (folder.file ("out.wav"));
                EXPECT_GE (claim.descriptor, 0);
                ::close (claim.descriptor);
                // No lock is needed: the outer vector has its full size before the threads start,
                // and each thread appends only to its own element. The lists are read after the
                // joins.
                claimed[(size_t) t].push_back (claim.file);
            }
        });

    go = true;

    for (auto& thread : threads)
        thread.join();

    std::set<juce::String> names;

    for (const auto& files : claimed)
    {
        for (const auto& file : files)
        {
            EXPECT_EQ (file.getParentDirectory(), folder.file ("out.wav").getParentDirectory());
            EXPECT_TRUE (file.getFileName().startsWith (".")) << "a temporary file is hidden: " << file.getFileName();
            // An empty file on disk shows that the name was reserved by creating it. A name merely
            // found free could be picked by two threads at once.
            EXPECT_TRUE (file.existsAsFile() && file.getSize() == 0) << "claimed, not only named: " << file.getFileName();
            EXPECT_TRUE (names.insert (file.getFileName()).second) << "handed out twice: " << file.getFileName();
        }
    }

    // All 8 * 400 = 3200 claims have to give different names. The total also catches a thread that
    // stored fewer than its share.
    EXPECT_EQ (names.size(), (size_t) (numThreads * claimsEach));
}
