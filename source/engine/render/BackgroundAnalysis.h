#pragma once

#include <atomic>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/analysis/Analyser.h"

namespace quorvane
{

/** The analysis of one file (analyseFile) on a thread of its own, watched and stopped from
    another thread, as a window shows its progress and offers to stop it without waiting on it.

    The thread starts at construction and reads through the given format manager, which must
    outlive the object. Every member may be called from any thread; the result and the findings
    are there once isFinished() answers true. Destroying the object stops the analysis and waits
    for it.
*/
class BackgroundAnalysis final : private juce::Thread
{
public:
    BackgroundAnalysis (juce::AudioFormatManager& formats, const juce::File& file);
    ~BackgroundAnalysis() override;

    const juce::File& getFile() const noexcept    { return file; }

    /** The fraction of the file read, 0 to 1. */
    double getProgress() const noexcept           { return progress.load (std::memory_order_relaxed); }

    /** Asks the analysis to stop at its next piece; it then fails with ExportRenderer's stoppedMessage. */
    void cancel() noexcept                        { stopRequested.store (true, std::memory_order_relaxed); }

    bool isFinished() const noexcept              { return finished.load (std::memory_order_acquire); }

    /** The outcome: why the file could not be analysed, or ok; only meaningful once finished. */
    juce::Result getResult() const;

    /** True when the analysis ended because it was asked to stop. */
    bool wasCancelled() const;

    /** What was found; only meaningful once finished with an ok result. */
    const analysis::Findings& getFindings() const noexcept  { return findings; }

private:
    void run() override;

    juce::AudioFormatManager& formats;
    const juce::File file;
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> stopRequested { false }, finished { false };
    juce::Result result { juce::Result::ok() };
    analysis::Findings findings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundAnalysis)
};

} // namespace quorvane
