#include "engine/input/BackgroundOpen.h"

namespace quorvane
{

BackgroundOpen::BackgroundOpen (juce::AudioFormatManager& formatsToUse, Finished onFinished)
    : juce::Thread ("QuORVANE file open"), formats (formatsToUse), finished (std::move (onFinished))
{
}

BackgroundOpen::~BackgroundOpen()
{
    {
        const std::lock_guard<std::mutex> guard (lock);

        if (wanted.control != nullptr)
            wanted.control->shouldStop = true;
    }

    signalThreadShouldExit();
    notify();

    // The open checks its stop flag between frames, so this does not wait long.
    stopThread (-1);
    cancelPendingUpdate();
}

void BackgroundOpen::supersede (const juce::File& next)
{
    if (wanted.control != nullptr)
        wanted.control->shouldStop = true;

    wanted.file = next;
    wanted.control = next == juce::File() ? nullptr : std::make_shared<OpenControl>();
    ++wanted.number;

    // A finished open not yet handed over is stale now; dropped outside the lock.
    finishedFile = juce::File();
}

void BackgroundOpen::open (const juce::File& file)
{
    OpenedAudioFile stale;

    {
        const std::lock_guard<std::mutex> guard (lock);
        supersede (file);
        stale = std::move (finishedOpen);
    }

    if (isThreadRunning() || startThread())
    {
        notify();
        return;
    }

    // No thread to read on: the request fails like any open, so the caller hears of it.
    {
        const std::lock_guard<std::mutex> guard (lock);
        finishedNumber = wanted.number;
        finishedFile = file;
        finishedOpen = {};
        finishedOpen.failure = "The file could not be read: no thread could be started to read it.";
    }

    triggerAsyncUpdate();
}

void BackgroundOpen::cancel()
{
    OpenedAudioFile stale;

    const std::lock_guard<std::mutex> guard (lock);

    if (wanted.control == nullptr)
        return;

    supersede ({});
    stale = std::move (finishedOpen);
}

juce::File BackgroundOpen::getFileBeingOpened() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return wanted.file;
}

float BackgroundOpen::getProgress() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return wanted.control != nullptr ? wanted.control->progress.load (std::memory_order_relaxed) : 0.0f;
}

void BackgroundOpen::run()
{
    juce::uint64 lastOpened = 0;

    while (! threadShouldExit())
    {
        Request request;

        {
            const std::lock_guard<std::mutex> guard (lock);
            request = wanted;
        }

        if (request.control == nullptr || request.number == lastOpened)
        {
            wait (-1);
            continue;
        }

        lastOpened = request.number;
        auto opened = openAudioFile (formats, request.file, StreamCheck::quick, request.control.get());
        const auto failure = opened.failure;
        bool current = false;

        {
            const std::lock_guard<std::mutex> guard (lock);

            // Superseded, the reader goes at the end of this pass, on this thread.
            if (request.number == wanted.number)
            {
                current = true;
                finishedNumber = request.number;
                finishedFile = request.file;
                std::swap (finishedOpen, opened);
            }
        }

        if (current)
            triggerAsyncUpdate();

        if (const auto hook = afterOpenForTesting.load(); hook != nullptr)
            hook (request.file, failure);
    }
}

void BackgroundOpen::handleAsyncUpdate()
{
    juce::File file;
    OpenedAudioFile opened;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (finishedFile == juce::File() || finishedNumber != wanted.number)
            return;

        file = finishedFile;
        opened = std::move (finishedOpen);
        finishedFile = juce::File();

        // Idle again: the file is no longer being opened, whatever the caller makes of it.
        wanted.file = juce::File();
        wanted.control = nullptr;
    }

    finished (file, std::move (opened));
}

} // namespace quorvane
