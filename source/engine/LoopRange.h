#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/RelaxedAtomic.h"

namespace quorvane
{

/** Whether [start, end) is a loop range of a file of length samples: not empty, and inside it. */
inline bool isLoopRange (juce::int64 start, juce::int64 end, juce::int64 length) noexcept
{
    return 0 <= start && start < end && end <= length;
}

/** Where looping playback that has run on to position, counted in samples from where it last
    started, plays from in a file of length samples. Past a loop range's end it goes round the
    range [start, end), the sample after its last being its first; before the end it plays as it
    is, so playback started ahead of the range runs into it. With no range the whole file goes
    round. */
inline juce::int64 loopedPosition (juce::int64 position, juce::int64 length, juce::int64 start, juce::int64 end) noexcept
{
    if (length <= 0 || position <= 0)
        return juce::jmax ((juce::int64) 0, position);

    if (! isLoopRange (start, end, length))
        return position % length;

    return position < end ? position : start + (position - end) % (end - start);
}

/** The part of the file that looping goes round: set on the message thread, read where the
    file is read ahead and where its position is shown. Each bound is a relaxed atomic; a pair
    read while it changes is taken for what it is, a range if it is one, else the whole file. */
struct LoopRange
{
    RelaxedAtomic<juce::int64> start { 0 }, end { 0 };

    juce::int64 map (juce::int64 position, juce::int64 length) const noexcept
    {
        return loopedPosition (position, length, start.load(), end.load());
    }
};

/** The read-ahead of playback. It counts every play position it is handed, a seek or the file
    handed to the transport anew, and while its source loops shows the position that plays,
    wrapped by the loop range, though its own positions run on. */
class PlaybackReadAhead final : public juce::BufferingAudioSource
{
public:
    PlaybackReadAhead (juce::PositionableAudioSource* sourceToRead, juce::TimeSliceThread& thread, int framesAhead,
                       std::atomic<juce::uint32>& restartCount, const LoopRange& rangeToFollow)
        : juce::BufferingAudioSource (sourceToRead, thread, false, framesAhead, 2),
          restarts (restartCount),
          range (rangeToFollow)
    {
    }

    void setNextReadPosition (juce::int64 newPosition) override
    {
        juce::BufferingAudioSource::setNextReadPosition (newPosition);
        played.store (newPosition, std::memory_order_relaxed);
        restarts.fetch_add (1, std::memory_order_relaxed);
    }

    // The framework keeps its own count but wraps it by the file's length while looping, so it
    // is kept again here, unwrapped. A seek landing between the two additions leaves this one a
    // block ahead: the framework's own count has the same window within its block.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        juce::BufferingAudioSource::getNextAudioBlock (info);
        played.fetch_add (info.numSamples, std::memory_order_relaxed);
    }

    juce::int64 getNextReadPosition() const override
    {
        return isLooping() ? range.map (played.load (std::memory_order_relaxed), getTotalLength())
                           : juce::BufferingAudioSource::getNextReadPosition();
    }

private:
    std::atomic<juce::uint32>& restarts;
    const LoopRange& range;
    std::atomic<juce::int64> played { 0 };
};

} // namespace quorvane
