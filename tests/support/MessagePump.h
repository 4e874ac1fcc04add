#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
    // The message loop's single step (juce_events, Linux): lets a test deliver pending
    // asynchronous messages as often as it likes, which runDispatchLoop allows only once.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quorvane::test
{

/** Delivers the messages that arrive within the given time: async updates, timers, clicks. */
inline void pumpMessages (int milliseconds = 100)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    // What is already queued is delivered however late this thread gets to run.
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}

    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

} // namespace quorvane::test
