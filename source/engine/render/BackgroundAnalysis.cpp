/*
 * Runs one analyseFile call on a worker thread while other threads poll its progress and outcome.
 * The result is written first and the finished flag set after it, so that flag guards the plain,
 * unlocked members. Cancelling only raises a flag handed to the analysis.
 */
#include "engine/render/BackgroundAnalysis.h"

#include "engine/render/ExportRenderer.h"
#include "engine/render/FileAnalysis.h"

namespace quorvane
{

BackgroundAnalysis::BackgroundAnalysis (juce::AudioFormatManager& formatsToUse, const juce::File& fileToAnalyse)
    : juce::Thread ("QuORVANE analysis"), formats (formatsToUse), file (fileToAnalyse)
{
    if (! startThread())
    {
        // No thread to be had: say so as the outcome rather than never finishing.
        result = juce::Result::fail ("The analysis could not be started: the system has no thread to spare.");
        finished.store (true, std::memory_order_release);
    }
}

BackgroundAnalysis::~BackgroundAnalysis()
{
    cancel();
    // -1 waits without a time limit: run() still uses this object's members.
    stopThread (-1);
}

juce::Result BackgroundAnalysis::getResult() const
{
    return isFinished() ? result : juce::Result::fail ("The analysis is still running.");
}

bool BackgroundAnalysis::wasCancelled() const
{
    // A cancel that comes too late to stop the analysis leaves its result, so this stays false.
    return isFinished() && result.getErrorMessage() == ExportRenderer::stoppedMessage;
}

void BackgroundAnalysis::run()
{
    result = analyseFile (formats, file, findings,
                          [this] (double fraction) { progress.store (fraction, std::memory_order_relaxed); },
                          &stopRequested);

    if (result.wasOk())
        progress.store (1.0, std::memory_order_relaxed);

    // Must stay last: this release pairs with the acquire in isFinished().
    finished.store (true, std::memory_order_release);
}

} // namespace quorvane
