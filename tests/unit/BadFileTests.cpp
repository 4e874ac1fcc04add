// Damaged and hostile audio files through every path that reads audio: none may crash or hang,
// a refusal keeps what was there before.

#include <future>

#include <gtest/gtest.h>

#include "DamagedFiles.h"
#include "FuzzHarness.h"
#include "TestHelpers.h"
#include "engine/render/FileAnalysis.h"

using namespace quorvane;

namespace
{
    /** A hang is a finding too: give up on the case after this long, which no sane file needs. */
    constexpr int secondsBeforeHang = 30;

    /** Runs the operation on a thread of its own and fails the whole test binary if it hangs,
        since a stuck thread cannot be taken back. */
    template <typename Operation>
    void finishesInTime (const juce::String& what, Operation&& operation)
    {
        // The async policy forces a thread at once. Under the default policy the call could be
        // deferred, and wait_for would then answer deferred, which counts as a hang here.
        auto done = std::async (std::launch::async, std::forward<Operation> (operation));

        if (done.wait_for (std::chrono::seconds (secondsBeforeHang)) != std::future_status::ready)
        {
            // The failure is printed and the buffers flushed by hand, because _Exit does neither.
            // Returning instead would block in the destructor of the future, which waits for the
            // stuck thread.
            ADD_FAILURE() << what << " did not finish within " << secondsBeforeHang << " s";
            std::fflush (nullptr);
            std::_Exit (1);
        }

        // Rethrows here whatever the operation threw, so that an exception fails the one test and
        // not the whole binary.
        done.get();
    }

    // Each test of each case gets its own folder, holding the damaged input and one whole WAV
    // beside it.
    class BadFiles : public ::testing::TestWithParam<damaged::Case>
    {
    protected:
        void SetUp() override
        {
            // The case name tells folders apart by eye, and the random number keeps runs side by
            // side from sharing one.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("quorvane-badfiles-" + GetParam().name + "-"
                                        + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
            // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a
            // half-made fixture; TearDown still runs.
            ASSERT_TRUE (folder.createDirectory());

            damaged::CleanFiles clean (folder);
            const auto bytes = GetParam().make (clean);
            input = folder.getChildFile ("input." + GetParam().extension);
            ASSERT_TRUE (input.replaceWithData (bytes.data(), bytes.size()));

            // 4410 samples at 44100 Hz are a tenth of a second, enough to be playing when the
            // damaged file arrives.
            good = folder.getChildFile (damaged::nestedOpenNeighbour);
            const auto problem = fixtures::writeAudioFile (fixtures::Format::wav, good, 2, 4410, 44100.0, 16);
            ASSERT_TRUE (problem.isEmpty()) << problem;
        }

        void TearDown() override { folder.deleteRecursively(); }

        juce::File folder, input, good;
    };
}

TEST_P (BadFiles, LoadingKeepsPlaybackSaneAndNeverHangs)
{
    auto processor = test::makeStandaloneProcessor();
    auto& p = *processor;
    p.prepareToPlay (48000.0, 512);

    // Something playing already, as when the user drops a second file.
    p.loadAudioFile (good);
    // Without this the later checks that playback goes on unchanged would prove nothing.
    ASSERT_TRUE (p.transportSource.isPlaying());
    // Kept as an address to compare, never to read through, since a successful load may have freed
    // what it points to.
    const auto* goodSource = p.readerSource.get();
    const auto goodLength = p.transportSource.getTotalLength();

    // Result has no public default constructor, so it starts as ok; the operation overwrites it
    // before any check reads it.
    juce::Result loaded = juce::Result::ok();

    finishesInTime ("loading and playing " + GetParam().name, [&]
    {
        loaded = p.loadAudioFile (input);

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        // 16 blocks of 512 are 8192 samples, about 0.17 s at 48 kHz, so damage that shows only
        // while reading is met as well.
        for (int i = 0; i < 16; ++i)
            p.processBlock (block, midi);

        // What the editor paints from.
        juce::Image canvas (juce::Image::RGB, 300, 80, true);
        juce::Graphics g (canvas);
        if (p.thumbnail.getNumChannels() > 0)
            p.thumbnail.drawChannels (g, canvas.getBounds(), 0.0, p.thumbnail.getTotalLength(), 1.0f);
    });

    // Refused, nothing changes and the reason is told; the export then reads the file that plays.
    EXPECT_EQ (p.loadedFile, loaded.wasOk() ? input : good);
    // A new reader source must go with success and the old one with refusal; a mix of the two
    // fails.
    EXPECT_EQ (loaded.wasOk(), p.readerSource.get() != goodSource);

    if (loaded.failed())
    {
        EXPECT_TRUE (loaded.getErrorMessage().isNotEmpty() && ! loaded.getErrorMessage().containsAnyOf ("\r\n")) << loaded.getErrorMessage();
    }

    // Other refusal kinds leave loading free to accept or refuse, and the branches below check
    // whichever happened.
    if (GetParam().refusal == damaged::Case::Refusal::everywhere)
    {
        EXPECT_EQ (p.readerSource.get(), goodSource) << "a damaged file was loaded as if whole";
    }

    if (p.readerSource.get() == goodSource)
    {
        // Refused: the file that was playing goes on as it was.
        EXPECT_EQ (p.transportSource.getTotalLength(), goodLength);
    }
    else
    {
        // Accepted: it is what plays now, from a reader that claims a usable format.
        ASSERT_NE (p.readerSource, nullptr);
        const auto* reader = p.readerSource->getAudioFormatReader();
        EXPECT_GT (reader->numChannels, 0u);
        EXPECT_GT (reader->sampleRate, 0.0);
    }
}

TEST_P (BadFiles, ExportEitherWritesAWavOrSaysWhyAndLeavesTheDestination)
{
    auto processor = test::makeStandaloneProcessor();
    juce::String problem;

    finishesInTime ("exporting " + GetParam().name, [&]
    {
        // The result is left unused on purpose: loaded or refused, the export that follows has to
        // give a proper outcome.
        processor->loadAudioFile (input);
        problem = fuzz::checkExport (*processor, folder, 0);
    });

    EXPECT_TRUE (problem.isEmpty()) << problem;

    // Wider than the check for loading: a case that loading may accept must still be refused here
    // unless its refusal is optional.
    if (GetParam().refusal != damaged::Case::Refusal::optional)
    {
        // A file that is not there reads as empty text, so this holds both for no file and for one
        // without a WAV header.
        EXPECT_FALSE (folder.getChildFile ("exported.wav").loadFileAsString().startsWith ("RIFF"))
            << "a damaged file was exported as if whole";
    }
}

TEST_P (BadFiles, AnalysisEitherFindsWithFiniteFiguresOrSaysWhy)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    analysis::Findings findings;
    auto result = juce::Result::ok();

    finishesInTime ("analysing " + GetParam().name, [&] { result = analyseFile (formats, input, findings); });

    if (result.failed())
    {
        // The reason has to fit on one line, so line breaks are refused as well as an empty
        // message.
        EXPECT_TRUE (result.getErrorMessage().isNotEmpty() && ! result.getErrorMessage().containsAnyOf ("\r\n")) << result.getErrorMessage();
        return;
    }

    EXPECT_NE (GetParam().refusal, damaged::Case::Refusal::everywhere) << "a damaged file was analysed as if whole";

    // What Suggest shows and prints: plain lines, every figure a number.
    EXPECT_FALSE (findings.describe().isEmpty());
    const auto json = juce::JSON::toString (findings.toVar(), true);
    // The whole text is searched, names included, so a new property with "inf" or "nan" in its
    // name, such as "info", would fail here too.
    EXPECT_FALSE (json.containsIgnoreCase ("nan") || json.containsIgnoreCase ("inf")) << json;

    for (const auto* finding : { &findings.cutoff, &findings.bleed, &findings.smear, &findings.imageWander, &findings.delay })
        EXPECT_TRUE (std::isfinite (finding->value) && std::isfinite (finding->confidence));

    // Both ends are allowed. NaN fails both comparisons, so it is caught without a check of its
    // own.
    for (const auto amount : { findings.proposal.repairAmount, findings.proposal.transientRestore, findings.proposal.bleedCleanup,
                               findings.proposal.stereoMicroDrift, findings.proposal.hfAirSynth })
        EXPECT_TRUE (amount >= 0.0f && amount <= 1.0f) << amount;
}

#ifdef QUORVANE_RENDER_PATH
TEST_P (BadFiles, RendererEitherWritesAWavOrGivesOneLineAndLeavesTheDestination)
{
    const auto destination = folder.getChildFile ("rendered.wav");
    // An older file at the destination is why --force is passed, and its text shows at the end
    // whether a refusal left it alone.
    destination.replaceWithText ("an earlier rendering");
    // Taken after the destination is made, so that a rendering adds no name and anything new is a
    // leftover.
    const auto namesBefore = fuzz::fileNamesIn (folder);

    juce::ChildProcess renderer;
    ASSERT_TRUE (renderer.start (juce::StringArray { QUORVANE_RENDER_PATH, "-q", "--force", "--bit-depth", "16",
                                                     "-o", destination.getFullPathName(), input.getFullPathName() }));

    // A process can be killed, unlike a thread, so a hang here fails this one case and the run
    // goes on.
    if (! renderer.waitForProcessToFinish (secondsBeforeHang * 1000))
    {
        renderer.kill();
        FAIL() << "the renderer did not finish within " << secondsBeforeHang << " s";
    }

    const auto output = renderer.readAllProcessOutput();
    const auto exitCode = renderer.getExitCode();
    EXPECT_EQ (fuzz::fileNamesIn (folder), namesBefore) << "the renderer left files behind";

    if (exitCode == 0)
    {
        EXPECT_EQ (GetParam().refusal, damaged::Case::Refusal::optional) << "a damaged file was rendered as if whole";
        EXPECT_TRUE (output.isEmpty()) << output;
        juce::WavAudioFormat wav;
        // The reader takes over the stream, and the true makes createReaderFor delete it if
        // opening fails, so release() leaks nothing.
        std::unique_ptr<juce::AudioFormatReader> written (wav.createReaderFor (destination.createInputStream().release(), true));
        ASSERT_NE (written, nullptr);
        EXPECT_EQ (written->bitsPerSample, 16u);
        return;
    }

    EXPECT_EQ (exitCode, 1) << output;
    EXPECT_TRUE (output.startsWith (input.getFullPathName() + ": ")) << output;
    // With the end trimmed no line break may remain: "x\n" passes, "x\ny\n" does not.
    EXPECT_TRUE (output.endsWith ("\n") && output.trimEnd().containsChar ('\n') == false) << "one line: " << output;
    EXPECT_EQ (destination.loadFileAsString(), "an earlier rendering");
}
#endif

// The case name becomes part of the test name, so gtest needs it unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P (Table, BadFiles, ::testing::ValuesIn (damaged::makeCases()),
                          [] (const auto& test) { return test.param.name.toStdString(); });
