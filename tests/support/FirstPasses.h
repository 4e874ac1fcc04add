#pragma once

#include <atomic>

#include <juce_core/juce_core.h>

#include "engine/input/FfmpegAudioFormatReader.h"

namespace quorvane::test
{

/** Counts the passes over the whole file that opens of it through FFmpeg's libraries make, on
    any thread, while this exists. One at a time; made before whatever opens the file on another
    thread, and gone after it. */
class FirstPasses final
{
public:
    explicit FirstPasses (const juce::File& fileToWatch)
    {
        watched = fileToWatch;
        passes = 0;
        FfmpegAudioFormatReader::beforeFirstPassForTesting = record;
    }

    ~FirstPasses()   { FfmpegAudioFormatReader::beforeFirstPassForTesting = nullptr; }

    int count() const   { return passes.load(); }

private:
    static void record (const juce::File& file)
    {
        if (file == watched)
            ++passes;
    }

    static inline juce::File watched;
    static inline std::atomic<int> passes { 0 };

    JUCE_DECLARE_NON_COPYABLE (FirstPasses)
};

} // namespace quorvane::test
