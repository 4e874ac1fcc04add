#pragma once

#include "engine/render/ExportRenderer.h"

namespace quorvane
{

/** Renders audio held in memory as the export renders a file: the samples that the export writes
    as 32-bit float at the source's own rate (options.bitDepth, sampleRate and keepSourceRate are
    ignored; the rest of the options count as they do for a file).

    input and output: numChannels pointers to numFrames samples each; output may be input. Fails
    with the reason, leaving output unspecified, for a channel count or rate JUCE cannot render or
    a render that was stopped. Takes no lock of its own; several renders may run at once.
*/
juce::Result renderInMemory (const float* const* input, float* const* output, int numChannels,
                             juce::int64 numFrames, double sampleRate, ExportOptions options);

} // namespace quorvane
