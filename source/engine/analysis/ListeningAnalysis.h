#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <juce_core/juce_core.h>

#include "engine/analysis/Analyser.h"

namespace quorvane::analysis
{

/** Analyses what plays through a plug-in: the audio thread hands its blocks over through a
    lock-free queue without waiting, and a thread of this object's own analyses them until it has
    heard enough.

    prepare, start, cancel and takeFindings may come from the message thread and a host's preparing
    thread at once (they take a lock of their own); push belongs to the audio thread,
    where it never allocates, locks or waits (what does not fit the queue is dropped, and the
    listening takes correspondingly longer). Silence is not counted as heard, nor a block holding
    a sample that is not a finite number.

    The analysis keeps a few figures for every hop of what it is given, so a listening is never
    longer than longestListening seconds, whatever start is asked for, and what it kept is let go
    once the findings are made.
*/
class ListeningAnalysis final
{
public:
    ListeningAnalysis();
    ~ListeningAnalysis();

    /** Sizes the queue for the rate; call while no audio is pushed (prepareToPlay). Cancels a
        listening under way. */
    void prepare (double sampleRate, int numChannels);

    /** The most a listening hears: ten seconds are enough for every finding, and its memory
        grows with what it hears. */
    static constexpr double longestListening = 30.0;

    /** Starts listening for the given seconds of audio (from half a second to longestListening);
        any earlier listening is dropped. */
    void start (double secondsToHear = 10.0);
    void cancel();

    /** From the audio thread: the block as it came in, before any processing. */
    void push (const float* const* channels, int numChannels, int numSamples) noexcept;

    bool isListening() const noexcept      { return listening.load (std::memory_order_relaxed); }

    /** How much of the audio to hear has been heard, 0 to 1. */
    float getProgress() const noexcept     { return progress.load (std::memory_order_relaxed); }

    /** The findings once the listening is done, once; none before. */
    std::optional<Findings> takeFindings();

private:
    class Worker;

    double sampleRate = 44100.0;
    int channels = 2;
    int capacity = 0;

    // One queue for every channel, in step: the audio thread writes, the worker reads.
    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::HeapBlock<float> storage;

    std::atomic<bool> listening { false };
    std::atomic<float> progress { 0.0f };

    // prepare comes from the host's thread, the rest from the message thread: the worker and the
    // queue they replace are theirs under this lock. Never taken by push.
    std::mutex control;
    std::unique_ptr<Worker> worker;

    void cancelLocked();
    void makeQueue();
};

} // namespace quorvane::analysis
