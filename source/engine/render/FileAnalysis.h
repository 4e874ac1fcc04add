#pragma once

#include <atomic>
#include <functional>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/analysis/Analyser.h"

namespace quorvane
{

/** Reads a file through the checked open and analyses all of it, on the calling thread.

    Fails with one sentence, leaving findings as they were, for a file that cannot be read to its
    end or when stop becomes true (the failure is then ExportRenderer's stoppedMessage).
    onProgress, when given, is called between pieces with the fraction read.
*/
juce::Result analyseFile (juce::AudioFormatManager& formats, const juce::File& file, analysis::Findings& findings,
                          const std::function<void (double)>& onProgress = {},
                          const std::atomic<bool>* stop = nullptr);

} // namespace quorvane
