#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <juce_events/juce_events.h>

#include "engine/input/AudioInput.h"

namespace quorvane
{

/** Opens audio files on a thread of its own, so a long first pass (a file read through FFmpeg
    is decoded whole to be checked) never holds the message thread.

    One file at a time, and the latest asked for wins: a new request stops the open in progress,
    whose result is dropped. The finished open is handed over on the message thread. Destroying
    this stops the open in progress and waits for it; nothing is handed over after that.
*/
class BackgroundOpen final : private juce::Thread,
                             private juce::AsyncUpdater
{
public:
    /** Called on the message thread with the file asked for and what opening it gave. */
    using Finished = std::function<void (const juce::File&, OpenedAudioFile)>;

    BackgroundOpen (juce::AudioFormatManager& formatsToUse, Finished onFinished);
    ~BackgroundOpen() override;

    /** Starts opening the file, dropping whatever was being opened. */
    void open (const juce::File& file);

    /** Drops whatever was being opened; nothing is handed over for it. */
    void cancel();

    /** The file being opened, not yet handed over; none when idle. */
    juce::File getFileBeingOpened() const;

    /** How far the open in progress has come, from 0 to 1 (0 where that is not known). */
    float getProgress() const;

    /** Called, when set, on the open's thread once an open has ended and its result was posted
        for hand-over or dropped, with why it gave no reader (empty when it gave one). Lets a test
        wait for an open to end without delivering messages, or tell a stopped open from a
        finished one. */
    static inline std::atomic<void (*) (const juce::File&, const juce::String& failure)> afterOpenForTesting { nullptr };

private:
    struct Request
    {
        juce::File file;
        std::shared_ptr<OpenControl> control;
        juce::uint64 number = 0;
    };

    void run() override;
    void handleAsyncUpdate() override;

    /** The request in force gives way to a new one (or to none). */
    void supersede (const juce::File& next);

    juce::AudioFormatManager& formats;
    const Finished finished;

    mutable std::mutex lock;
    Request wanted;
    juce::uint64 finishedNumber = 0;
    juce::File finishedFile;
    OpenedAudioFile finishedOpen;

    JUCE_DECLARE_NON_COPYABLE (BackgroundOpen)
};

} // namespace quorvane
