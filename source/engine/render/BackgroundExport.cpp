#include "engine/render/BackgroundExport.h"

namespace quorvane
{

BackgroundExport::BackgroundExport (ExportOptions optionsToUse, Job jobToRun)
    : juce::Thread ("Quorvane export"), options (std::move (optionsToUse)), job (std::move (jobToRun))
{
    options.stopRequested = &stopRequested;

    // A caller's own progress callback still hears of every piece.
    options.onProgress = [this, callerProgress = std::move (options.onProgress)] (double fraction)
    {
        progress.store (fraction, std::memory_order_relaxed);

        if (callerProgress != nullptr)
            callerProgress (fraction);
    };

    if (! startThread())
    {
        // No thread to be had: say so as the job's outcome rather than never finishing.
        result = juce::Result::fail ("The export could not be started: the system has no thread to spare.");
        finished.store (true, std::memory_order_release);
    }
}

BackgroundExport::~BackgroundExport()
{
    cancel();
    stopThread (-1);
}

void BackgroundExport::run()
{
    result = job (options);

    if (result.wasOk())
        progress.store (1.0, std::memory_order_relaxed);

    finished.store (true, std::memory_order_release);
}

} // namespace quorvane
