/*
 * Decodes a file in order through one reused buffer and feeds each piece to a single analyser,
 * whose result is assigned to findings only after the last piece, past every failing return.
 */
#include "engine/render/FileAnalysis.h"

#include "engine/input/AudioInput.h"
#include "engine/render/ExportRenderer.h"

namespace quorvane
{

juce::Result analyseFile (juce::AudioFormatManager& formats, const juce::File& file, analysis::Findings& findings,
                          const std::function<void (double)>& onProgress, const std::atomic<bool>* stop)
{
    OpenControl control;
    control.stopAlsoWhen = stop;
    auto opened = openAudioFile (formats, file, StreamCheck::quick, &control);

    const auto stopped = [stop] { return stop != nullptr && stop->load (std::memory_order_relaxed); };

    // The flag is read again to tell a cancel from a bad file; once it is set, the open's own
    // reason is dropped.
    if (opened.reader == nullptr)
        return juce::Result::fail (stopped() ? juce::String (ExportRenderer::stoppedMessage) : opened.failure);

    auto& reader = *opened.reader;
    const auto channels = (int) std::min (reader.numChannels, 2u);
    const auto length = reader.lengthInSamples;
    constexpr int piece = 65536;

    // What plays is the first two channels; the rest of a surround file is not heard.
    analysis::Analyser analyser (reader.sampleRate, channels);
    juce::AudioBuffer<float> buffer (channels, piece);

    for (juce::int64 start = 0; start < length; start += piece)
    {
        if (stopped())
            return juce::Result::fail (ExportRenderer::stoppedMessage);

        // The last piece may be short: 150000 samples go as 65536, 65536 and 18928.
        const auto n = (int) std::min<juce::int64> (piece, length - start);
        if (! reader.read (&buffer, 0, n, start, true, channels > 1))
            return juce::Result::fail ("The file could not be read to its end.");

        // Checked before the analyser sees the piece, and only up to n, since a short piece leaves
        // older samples behind it.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    return juce::Result::fail ("The file holds samples that are not finite numbers.");

        analyser.add (buffer.getArrayOfReadPointers(), n);

        // The loop never runs for a length of 0, so this cannot divide by zero; the last call
        // gives exactly 1.
        if (onProgress)
            onProgress ((double) (start + n) / (double) length);
    }

    findings = analyser.finish();
    return juce::Result::ok();
}

} // namespace quorvane
