// The app's batch export of the files given, as the window's Start runs it: one engine, as many
// files at once as there are cores. Prints the wall time.
//
// quorvane_bench_batch OUT_FOLDER FILE...

#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/QuorvaneAudioProcessor.h"

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fputs ("usage: quorvane_bench_batch OUT_FOLDER FILE...\n", stderr);
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    std::vector<quorvane::BatchTask> tasks;

    for (int i = 2; i < argc; ++i)
    {
        const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]);
        tasks.push_back ({ input, folder.getChildFile (input.getFileNameWithoutExtension() + "_cleaned.wav") });
    }

    QuorvaneAudioProcessor processor;
    quorvane::ExportOptions options;
    options.bitDepth = 24;
    options.sampleRate = 48000.0;

    const auto start = std::chrono::steady_clock::now();
    const auto batch = processor.startBatchExport (tasks, options);

    while (! batch->isFinished())
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto written = batch->countOf (quorvane::BatchExport::State::written);
    std::printf ("app engine: %d of %d files in %.3f s\n", written, (int) tasks.size(), elapsed.count());
    return written == (int) tasks.size() ? 0 : 1;
}
