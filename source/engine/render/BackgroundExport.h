#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "engine/render/ExportRenderer.h"

namespace quorvane
{

/** One export on a thread of its own, watched and stopped from another thread.

    The job is any export that honours its options' progress and stop fields (the processor's
    exportFile does), so a window can show its progress and offer to stop it without waiting on
    it, and a batch can hand one file after another to jobs like this.

    The thread starts at construction. Every member may be called from any thread; the result
    is there once isFinished() answers true. Destroying the object stops the job and waits for it.
*/
class BackgroundExport final : private juce::Thread
{
public:
    using Job = std::function<juce::Result (const ExportOptions&)>;

    BackgroundExport (ExportOptions options, Job job);
    ~BackgroundExport() override;

    /** The fraction done, 0 to 1. */
    double getProgress() const noexcept          { return progress.load (std::memory_order_relaxed); }

    /** Asks the job to stop at its next piece; it then fails and leaves nothing behind. */
    void cancel() noexcept                       { stopRequested.store (true, std::memory_order_relaxed); }
    bool isCancelling() const noexcept           { return stopRequested.load (std::memory_order_relaxed); }

    bool isFinished() const noexcept             { return finished.load (std::memory_order_acquire); }

    /** The job's outcome; only meaningful once isFinished() is true. */
    juce::Result getResult() const               { return isFinished() ? result : juce::Result::fail ("The export is still running."); }

    /** True when the job ended because it was asked to stop. */
    bool wasCancelled() const                    { return isFinished() && result.getErrorMessage() == ExportRenderer::stoppedMessage; }

private:
    void run() override;

    ExportOptions options;
    const Job job;
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> stopRequested { false }, finished { false };
    juce::Result result { juce::Result::ok() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundExport)
};

} // namespace quorvane
