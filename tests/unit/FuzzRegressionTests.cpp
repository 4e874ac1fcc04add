// Every input a fuzzer once failed on, replayed through exactly what the fuzzer did with it.
// The folders under tests/regressions are named after the fuzzers.

#include <gtest/gtest.h>

#include "FuzzHarness.h"
#include "RendererOptionsHarness.h"

using namespace quorvane;

namespace
{
    struct Regression
    {
        // Name of the folder the file lies in. replay picks the fuzzer's entry point by it and,
        // for audio, passes it on to the loader.
        juce::String kind;
        juce::File file;
    };

    std::vector<Regression> allRegressions()
    {
        std::vector<Regression> found;
        const juce::File root (QUORVANE_REGRESSIONS_DIR);

        // Goes exactly one level deep: a file directly under the root has no folder to name its
        // kind and is skipped, as is one in a nested folder.
        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
                found.push_back ({ folder.getFileName(), file });

        // The directory search promises no order, so sorting by path keeps the tests in the same
        // order between runs.
        std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.file < b.file; });
        return found;
    }

    juce::String replay (const Regression& r, const juce::File& scratch)
    {
        juce::MemoryBlock bytes;
        r.file.loadFileAsData (bytes);
        const auto* data = static_cast<const std::uint8_t*> (bytes.getData());

        if (r.kind == "state" || r.kind == "preset")
        {
            auto p = test::makePluginProcessor();
            auto other = test::makePluginProcessor();
            return r.kind == "state" ? fuzz::applyStateBlob (*p, *other, data, bytes.getSize())
                                     : fuzz::loadPresetBytes (*p, *other, scratch, data, bytes.getSize());
        }

        if (r.kind == "render_options")
        {
            bool skipped = false;
            return fuzz::parseRendererArguments (scratch, data, bytes.getSize(), skipped);
        }

        // Any other folder name ends up here, so a new folder for something that is not audio
        // needs its own branch above.
        return fuzz::loadAudioBytes (scratch, r.kind, data, bytes.getSize());
    }

    // Names the input in the test's name instead of its bytes.
    void PrintTo (const Regression& r, std::ostream* out)
    {
        *out << r.kind << "/" << r.file.getFileName();
    }

    class FuzzRegressions : public ::testing::TestWithParam<Regression> {};
}

TEST (FuzzRegressionsFolder, HoldsAnInputForEveryFuzzerThatFoundOne)
{
    // Guards the replay below against a moved folder, which would make it pass by running nothing.
    EXPECT_TRUE (juce::File (QUORVANE_REGRESSIONS_DIR).getChildFile ("state").isDirectory());
    EXPECT_FALSE (allRegressions().empty());
}

TEST_P (FuzzRegressions, ReplaysCleanly)
{
    const auto scratch = fuzz::makeScratchFolder ("regression");
    const auto problem = replay (GetParam(), scratch);
    // The result is already held as text, so the folder can go before the check, and a replay that
    // reports a problem is tidied up too.
    scratch.deleteRecursively();
    EXPECT_TRUE (problem.isEmpty()) << problem;
}

INSTANTIATE_TEST_SUITE_P (Inputs, FuzzRegressions, ::testing::ValuesIn (allRegressions()),
                          [] (const auto& test)
                          {
                              // GoogleTest wants letters, digits and underscores here and rejects
                              // duplicates, so other characters are dropped: wav and crash-1a.bin
                              // give wav_crash1abin. Two files of one kind must differ in more
                              // than the dropped characters.
                              auto name = test.param.kind + "_" + test.param.file.getFileName();
                              return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_").toStdString();
                          });
