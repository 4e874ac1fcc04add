// How long loading a file holds the message thread: the longest single stretch, from the call
// that starts the load to the message that hands the file over, against the time a load at once
// holds it. Run by bench/ffmpeg-read-benchmark.sh on 10 minutes of Opus, not by the tests.

#include <cstdio>

#include "engine/QuorvaneAudioProcessor.h"

namespace juce
{
    // The message loop's single step (juce_events, Linux).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    double nowMs()   { return juce::Time::getMillisecondCounterHiRes(); }

    std::unique_ptr<QuorvaneAudioProcessor> makeApp()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        auto processor = std::make_unique<QuorvaneAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s FILE [runs]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto runs = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 3;

    std::printf ("%-6s %22s %22s %20s\n", "run", "at once: held (ms)", "background: held (ms)", "until it plays (ms)");

    for (int run = 1; run <= runs; ++run)
    {
        double atOnce = 0.0;

        {
            auto app = makeApp();
            const auto start = nowMs();

            if (app->loadAudioFile (file).failed())
            {
                std::fprintf (stderr, "%s cannot be loaded\n", argv[1]);
                return 1;
            }

            atOnce = nowMs() - start;
        }

        auto app = makeApp();
        bool finished = false;
        const auto start = nowMs();
        app->loadAudioFileInBackground (file, [&finished] (const juce::Result&) { finished = true; });
        auto longest = nowMs() - start;

        // Every message delivered in the meantime is a stretch the window could not answer in.
        while (! finished)
        {
            const auto before = nowMs();

            if (! juce::dispatchNextMessageOnSystemQueue (true))
            {
                juce::Thread::sleep (1);
                continue;
            }

            longest = juce::jmax (longest, nowMs() - before);
        }

        std::printf ("%-6d %22.1f %22.1f %20.1f\n", run, atOnce, longest, nowMs() - start);
    }

    return 0;
}
