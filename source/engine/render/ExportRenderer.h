#pragma once

#include <atomic>
#include <functional>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/render/FinishingOptions.h"
#include "engine/dsp/RepairChain.h"
#include "engine/dsp/RepairEngine.h"

namespace quorvane
{

/** How one file is rendered: what the app's export dialog and the command-line renderer choose. */
struct ExportOptions
{
    int bitDepth = 24;
    double sampleRate = 44100.0;

    /** Write at the file's own rate, ignoring sampleRate. */
    bool keepSourceRate = false;

    RepairAmounts amounts;
    bool bypassed = false;

    /** Classic writes the chain's exact bytes; Studio runs the Studio engine at the file's rate
        and removes its latency, so the output lines up with the input to the sample and has its
        length. */
    Engine engine = Engine::classic;

    /** Samples per channel taken from the file at a time; 0 picks a size from the channel count.
        Any size gives the same bytes: it only bounds the memory used. */
    int chunkSize = 0;

    /** Threads the export may use: 1 runs everything on the calling thread; more let the chain
        run on a thread of its own beside the reading, interpolation and writing. 0 means as
        many as there are cores. Any number gives the same bytes. */
    int maxThreads = 0;

    /** Called on the exporting thread after each piece written, with the fraction done. */
    std::function<void (double)> onProgress;

    /** Read on the exporting thread between pieces: once it is true the export stops, and
        nothing of the file is kept. */
    const std::atomic<bool>* stopRequested = nullptr;

    /** Rate conversion, dither, file format and measurements of a last render. */
    FinishingOptions finishing;

    /** False: the finished file takes the destination's place only if nothing is there by then
        (another program, or another export, may have made it meanwhile); else the export fails
        with destinationExists. */
    bool replaceExisting = true;

    /** True: a link at the destination is written through, one level, so the file it points to
        is replaced, not the link: what a save dialog's user expects. False: the name itself is
        written and a link there is replaced, so that no folder's contents choose where a batch
        writes. */
    bool writeThroughLinkAtDestination = true;
};

/** The failure of an export, not to replace, that found its destination taken. */
constexpr auto destinationExists = "The destination already exists.";

/** Streams a decoded file through the repair chain and the rate conversion into a writer, a
    piece at a time.

    The bytes written are those of rendering the whole file in one go: the chain runs over the
    file from sample index 0 to its end, and each channel then goes through its own freshly reset
    Lagrange interpolator, with zeros standing in for samples past the channel's end. The chain's
    sample index and each channel's last output carry over from piece to piece, and so does each
    channel's interpolator, which is never handed a piece that ends before the samples it will
    take in.

    With the Studio engine in place of the chain, the engine runs over the file at its own rate
    from its start, as live processing does after a reset (and with denormals flushed as there), is
    fed zeros for its latency past the end, and its first latency samples are dropped: the output
    lines up with the input to the sample and has its length. Bypassed, either engine writes the
    file as decoded.
*/
class ExportRenderer final
{
public:
    enum class Outcome
    {
        written,
        readFailed,
        writeFailed,
        stopped
    };

    /** What an export stopped by ExportOptions::stopRequested fails with. */
    static constexpr const char* stoppedMessage = "The export was cancelled.";

    /** True when the rates differ by more than 1 Hz: closer than that, the samples are written
        unchanged and only the header states the new rate. */
    static bool needsRateConversion (double fileRate, double targetRate) noexcept;

    /** The number of samples per channel written for a file of the given length. */
    static juce::int64 outputLength (juce::int64 length, double fileRate, double targetRate) noexcept;

    /** Renders all of the reader's lengthInSamples (at most 2147483647) into the writer, whose
        rate is targetRate. The reader and the writer are used on the calling thread only. */
    static Outcome render (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                           double targetRate, const ExportOptions& options);
};

/** The cores this process may run on: those its CPU set binds it to (taskset, a container's
    cpuset), not all the machine has, so that workers never outnumber them. At least 1. */
int usableCores() noexcept;

} // namespace quorvane
