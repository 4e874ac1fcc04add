#pragma once

#include <cmath>
#include <cstring>

#include "CommandLine.h"
#include "FuzzHarness.h"

namespace quorvane::fuzz
{

/** Arbitrary bytes as the renderer's command line: the pieces between zero bytes are the
    arguments, as argv hands them over, read in a folder holding a good and a broken preset file.
    Inputs naming paths outside that folder are skipped: reading the machine's files is no test.
    Returns the broken promise, if any; skipped is set for a skipped input. */
inline juce::String parseRendererArguments (const juce::File& folder, const std::uint8_t* data, size_t size, bool& skipped)
{
    skipped = std::memchr (data, '/', size) != nullptr;

    if (skipped)
        return {};

    if (! folder.getChildFile ("preset.xml").existsAsFile())
    {
        auto p = test::makePluginProcessor();
        p->setRepairAmounts (0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f);
        p->savePreset (folder.getChildFile ("preset.xml"));
        folder.getChildFile ("broken.xml").replaceWithText ("<QUORVANE_PRESET repairAmount=\"");
    }

    juce::StringArray arguments;
    const std::string bytes (reinterpret_cast<const char*> (data), size);

    for (size_t start = 0; start <= bytes.size();)
    {
        const auto end = std::min (bytes.find ('\0', start), bytes.size());
        arguments.add (render::argumentText (bytes.c_str() + start)); // stops at the zero, as argv does
        start = end + 1;
    }

    auto settings = test::makePluginProcessor();
    render::Request request;
    const auto parsed = render::parseCommandLine (arguments, folder, *settings, request);

    if (parsed.failed())
    {
        // The bytes as printed: arguments need not be UTF-8, and JUCE reads some broken
        // sequences as a line feed that is not there.
        const auto* message = parsed.getErrorMessage().toRawUTF8();
        return *message == 0 || std::strchr (message, '\n') != nullptr ? "a usage error is not one sentence on one line" : "";
    }

    if (request.action != render::Request::Action::render)
        return {};

    const auto& o = request.options;

    if (request.tasks.empty())
        return "a render request with no files was accepted";

    if (o.bitDepth != 16 && o.bitDepth != 24 && o.bitDepth != 32)
        return "an impossible bit depth was accepted";

    if (! o.keepSourceRate && (o.sampleRate < 8000.0 || o.sampleRate > 384000.0 || o.sampleRate != std::floor (o.sampleRate)))
        return "an impossible rate was accepted";

    if (o.finishing.format == FinishingOptions::Format::flac && o.bitDepth == 32)
        return "32-bit FLAC was accepted";

    if (o.finishing.format == FinishingOptions::Format::flac && ! o.keepSourceRate && ! FinishingOptions::flacHoldsRate (o.sampleRate))
        return "a rate FLAC cannot hold was accepted";

    if (o.finishing.dither == FinishingOptions::Dither::tpdf && o.bitDepth == 32)
        return "dither of floating-point output was accepted";

    if (request.reportFile != juce::File() && ! request.reportFile.getParentDirectory().isDirectory())
        return "a report in a missing folder was accepted";

    const auto& a = o.amounts;

    for (const auto amount : { a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift, a.hfAirSynth,
                               a.tapeNonLinearity, a.roomCoupling })
        if (! (amount >= 0.0f && amount <= 1.0f))
            return "an amount outside 0 to 1 was accepted";

    if (request.jobs < 1)
        return "fewer than one job was accepted";

    for (const auto& task : request.tasks)
        if (request.reportFile == task.input || request.reportFile == task.output)
            return "a report in place of a file the run reads or writes was accepted";

    return {};
}

} // namespace quorvane::fuzz
