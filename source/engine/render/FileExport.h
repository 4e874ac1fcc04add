#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/render/ExportRenderer.h"

namespace quorvane
{

/** The export of one audio file with explicit settings, into a WAV or FLAC file: the one export
    that the app's Export, its batch, the command-line renderer and any other front end call.

    The source is opened through the format manager and checked whole; the destination is written
    through a temporary file beside it and takes its place only once complete, so a failure leaves
    an existing file as it was. Fails with one plain sentence when nothing was written.

    Touches nothing but the format manager, which it only reads through, so it may run on any
    thread; exports side by side each want a format manager of their own.
*/
juce::Result exportFile (juce::AudioFormatManager& formatManager, const juce::File& source,
                         const juce::File& destination, const ExportOptions& options);

} // namespace quorvane
