#include "engine/render/ExportRenderer.h"
#include "engine/dsp/MultiChannelLagrange.h"
#include "engine/dsp/studio/StudioEngine.h"

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sched.h>
#include <unistd.h>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace quorvane
{

namespace
{
    /** The chain's own thread, handed the pieces in order: submit() hands it the next one,
        waitFor (n) returns once it is through the first n. If the system refuses the thread,
        submit() runs the job itself.
    */
    class ChainWorker final
    {
    public:
        explicit ChainWorker (std::function<void (int)> jobToRun) : job (std::move (jobToRun))
        {
            try
            {
                thread = std::thread ([this] { run(); });
            }
            catch (const std::system_error&)
            {
            }
        }

        ~ChainWorker()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                quitting = true;
            }

            wake.notify_one();

            if (thread.joinable())
                thread.join();
        }

        void submit()
        {
            if (! thread.joinable())
            {
                job (done++);
                return;
            }

            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++submitted;
            }

            wake.notify_one();
        }

        void waitFor (int count)
        {
            std::unique_lock<std::mutex> lock (mutex);
            finished.wait (lock, [this, count] { return done >= count; });
        }

    private:
        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                wake.wait (lock, [this] { return quitting || done < submitted; });

                if (quitting)
                    return;

                const int index = done;
                lock.unlock();
                job (index);
                lock.lock();

                ++done;
                finished.notify_one();
            }
        }

        const std::function<void (int)> job;
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake, finished;
        int submitted = 0, done = 0;
        bool quitting = false;
    };

    /** One piece of the file on its way through: the input holds first the samples that the
        interpolators have not taken in yet (the carry), then the fresh samples read for this
        piece, then, at the end of the file, the zeros that stand in for samples past it. */
    struct Piece
    {
        juce::AudioBuffer<float> input;
        int carry = 0, fresh = 0, available = 0;
        int firstIndex = 0;
        int numOutputs = 0, consumed = 0;
        bool last = false;
        float* const* channels = nullptr;   // write pointers for the chain, taken on the reading thread
    };

    int chooseChunkSize (int requested, int numChannels)
    {
        if (requested > 0)
            return requested;

        // About a megabyte of input per piece, whatever the channel count.
        return juce::jlimit (4096, 65536, (1 << 18) / juce::jmax (1, numChannels));
    }

    /** One export's pieces on their way from the reader to the writer.

        The chain's thread takes the pieces in order, while this thread reads the ones after and
        interpolates and writes the ones before. The chain is a recurrence that waits on tanhf's
        latency, and pairs channels to overlap them; it sets the pace, so a few pieces are read
        ahead for it, and a write that stalls this thread for a moment does not stall the chain.
        Given more threads the chain would only take the core that reading and writing need.
    */
    class Rendering final
    {
    public:
        Rendering (juce::AudioFormatReader& readerToUse, juce::AudioFormatWriter& writerToUse,
                   double targetRate, const ExportOptions& optionsToUse)
            : reader (readerToUse),
              writer (writerToUse),
              options (optionsToUse),
              numChannels ((int) reader.numChannels),
              length (reader.lengthInSamples),
              convert (ExportRenderer::needsRateConversion (reader.sampleRate, targetRate)),
              speedRatio (reader.sampleRate / targetRate),
              totalOutputs (ExportRenderer::outputLength (length, reader.sampleRate, targetRate)),
              chunkSize (chooseChunkSize (options.chunkSize, numChannels)),
              // Room behind the fresh samples for those an interpolator has yet to take in, and
              // for the zeros after the end of the file.
              inputCapacity (chunkSize + (convert ? (int) std::ceil (speedRatio) + 8 : 0)),
              outputCapacity (convert ? (int) juce::jlimit (16.0, 8.0 * chunkSize, std::ceil (inputCapacity / speedRatio) + 2.0) : 0),
              previousOutputs ((size_t) numChannels, 0.0f),
              chainPointers ((size_t) numChannels),
              interpolator (numChannels)
        {
            jassert (numChannels > 0 && length >= 0 && length <= std::numeric_limits<int>::max() && reader.sampleRate > 0.0);

            for (auto& piece : pieces)
                piece.input.setSize (numChannels, inputCapacity);

            output.setSize (numChannels, outputCapacity);

            if (runsStudio)
            {
                // Prepared here, on the export's own thread, at the file's rate.
                studioEngine = std::make_unique<studio::StudioEngine>();
                studioEngine->prepare (reader.sampleRate, numChannels);
                latency = studioEngine->getLatencySamples();
                priming.setSize (numChannels, juce::jmax (1, latency));
                priming.clear();
            }

            const auto threads = options.maxThreads > 0 ? options.maxThreads : usableCores();

            if (! options.bypassed && threads > 1)
                chainWorker = std::make_unique<ChainWorker> ([this] (int index) { runChain (pieceNumber (index)); });
        }

        ExportRenderer::Outcome run()
        {
            int numRead = 0, numWritten = 0;
            bool allRead = false;

            // What the Studio engine takes in before its output reaches the file's first sample:
            // read first, so the reader still sees the file in order.
            if (runsStudio && latency > 0)
            {
                const auto numPriming = (int) juce::jmin ((juce::int64) latency, length);

                if (numPriming > 0 && ! reader.read (&priming, 0, numPriming, 0, true, true))
                    return ExportRenderer::Outcome::readFailed;
            }

            for (;;)
            {
                // A piece's buffer is free again once the piece after it has been written, since
                // that one takes its first samples (the carry) from it just before.
                while (! allRead && numRead - numWritten < numPieces - 1)
                {
                    Piece& piece = pieceNumber (numRead);
                    const Piece* previous = numRead > 0 ? &pieceNumber (numRead - 1) : nullptr;
                    piece.carry = convert && previous != nullptr ? previous->available - previous->consumed : 0;

                    if (! readFresh (piece))
                        return ExportRenderer::Outcome::readFailed;

                    plan (piece);
                    piece.last = allRead = convert ? planned == totalOutputs : readPosition == length;

                    // Taken here: asking the buffer for write pointers marks it as not clear, a
                    // write that must not race with this thread's reads of the buffer.
                    piece.channels = piece.input.getArrayOfWritePointers();
                    ++numRead;

                    if (chainWorker != nullptr)
                        chainWorker->submit();
                    else
                        runChain (piece);
                }

                Piece& piece = pieceNumber (numWritten);

                if (chainWorker != nullptr)
                    chainWorker->waitFor (numWritten + 1);

                if (numWritten > 0)
                {
                    const Piece& previous = pieceNumber (numWritten - 1);

                    for (int c = 0; c < numChannels; ++c)
                        piece.input.copyFrom (c, 0, previous.input, c, previous.consumed, piece.carry);
                }

                if (! emit (piece))
                    return ExportRenderer::Outcome::writeFailed;

                ++numWritten;
                reportProgress();

                if (piece.last)
                    return ExportRenderer::Outcome::written;

                if (options.stopRequested != nullptr && options.stopRequested->load (std::memory_order_relaxed))
                    return ExportRenderer::Outcome::stopped;
            }
        }

    private:
        bool readFresh (Piece& piece)
        {
            piece.fresh = (int) juce::jmin ((juce::int64) (inputCapacity - piece.carry), length - readPosition);
            piece.firstIndex = (int) readPosition;

            // The Studio engine is fed the file's samples latency ahead of the output they give,
            // and zeros past the file's end, so its output lines up with the input.
            const auto sourcePosition = readPosition + latency;
            const auto fromFile = (int) juce::jlimit ((juce::int64) 0, (juce::int64) piece.fresh, length - sourcePosition);

            if (fromFile > 0 && ! reader.read (&piece.input, piece.carry, fromFile, sourcePosition, true, true))
                return false;

            for (int c = 0; c < numChannels && fromFile < piece.fresh; ++c)
                piece.input.clear (c, piece.carry + fromFile, piece.fresh - fromFile);

            readPosition += piece.fresh;
            return true;
        }

        /** Decides how many output samples the piece yields and how many input samples that
            takes, following the interpolator's own position arithmetic exactly. Every channel's
            interpolator starts alike and is handed the same counts, so one copy of that
            arithmetic serves them all. */
        void plan (Piece& piece)
        {
            piece.available = piece.carry + piece.fresh;

            if (! convert)
            {
                piece.numOutputs = piece.fresh;
                piece.consumed = piece.available;
                planned += piece.numOutputs;
                return;
            }

            if (readPosition == length)
            {
                // Past the end each channel takes in zeros, never another channel's samples.
                for (int c = 0; c < numChannels; ++c)
                    piece.input.clear (c, piece.available, inputCapacity - piece.available);

                piece.available = inputCapacity;
            }

            const auto wanted = (int) juce::jmin ((juce::int64) outputCapacity, totalOutputs - planned);
            double position = interpolatorPosition;
            int taken = 0, outputs = 0;

            while (outputs < wanted)
            {
                double next = position;
                int needed = taken;

                while (next >= 1.0)
                {
                    ++needed;
                    next -= 1.0;
                }

                if (needed > piece.available)
                    break;

                taken = needed;
                position = next + speedRatio;
                ++outputs;
            }

            interpolatorPosition = position;
            piece.numOutputs = outputs;
            piece.consumed = taken;
            planned += outputs;
        }

        Piece& pieceNumber (int index) noexcept  { return pieces[index % numPieces]; }

        /** The chain over the fresh samples of a piece, the pieces taken in order. */
        void runChain (const Piece& piece)
        {
            if (options.bypassed || piece.fresh <= 0)
                return;

            for (int c = 0; c < numChannels; ++c)
                chainPointers[(size_t) c] = piece.channels[c] + piece.carry;

            if (runsStudio)
            {
                runStudio (piece.fresh);
                return;
            }

            chain.process (chainPointers.data(), numChannels, piece.fresh, options.amounts, piece.firstIndex,
                           previousOutputs.data());
        }

        /** The Studio engine over the chain's pointers, after the samples that prime it. Under
            the same flush of denormals as live processing, so that the export writes exactly what
            a host hears. */
        void runStudio (int numSamples)
        {
            const juce::ScopedNoDenormals noDenormals;

            if (! primed)
            {
                primed = true;

                if (latency > 0)
                    studioEngine->process (priming.getArrayOfWritePointers(), numChannels, latency, options.amounts, false);
            }

            studioEngine->process (chainPointers.data(), numChannels, numSamples, options.amounts, false);
        }

        /** Interpolates a piece whose chain has run, and writes it. */
        bool emit (const Piece& piece)
        {
            written += piece.numOutputs;

            if (! convert)
                return writer.writeFromAudioSampleBuffer (piece.input, 0, piece.numOutputs);

            [[maybe_unused]] const auto used = interpolator.process (speedRatio, piece.input.getArrayOfReadPointers(),
                                                                     output.getArrayOfWritePointers(), piece.numOutputs);
            jassert (used == piece.consumed);

            return writer.writeFromAudioSampleBuffer (output, 0, piece.numOutputs);
        }

        void reportProgress()
        {
            if (options.onProgress != nullptr)
                options.onProgress (totalOutputs > 0 ? (double) written / (double) totalOutputs : 1.0);
        }

        juce::AudioFormatReader& reader;
        juce::AudioFormatWriter& writer;
        const ExportOptions& options;

        const int numChannels;
        const juce::int64 length;
        const bool convert;
        const double speedRatio;
        const juce::int64 totalOutputs;
        const int chunkSize, inputCapacity, outputCapacity;

        static constexpr int numPieces = 4;
        Piece pieces[numPieces];
        juce::AudioBuffer<float> output;

        RepairChain chain;
        const bool runsStudio = options.engine == Engine::studio && ! options.bypassed;
        std::unique_ptr<studio::StudioEngine> studioEngine;
        int latency = 0;
        juce::AudioBuffer<float> priming;
        bool primed = false;
        std::vector<float> previousOutputs;
        std::vector<float*> chainPointers;
        MultiChannelLagrange interpolator;
        double interpolatorPosition = 1.0;
        juce::int64 readPosition = 0, planned = 0, written = 0;
        std::unique_ptr<ChainWorker> chainWorker;   // last, so that it stops before anything it uses goes
    };
}

bool ExportRenderer::needsRateConversion (double fileRate, double targetRate) noexcept
{
    return std::abs (fileRate - targetRate) > 1.0;
}

juce::int64 ExportRenderer::outputLength (juce::int64 length, double fileRate, double targetRate) noexcept
{
    if (! needsRateConversion (fileRate, targetRate))
        return length;

    // std::llround rounds halves away from zero.
    return (juce::int64) std::llround ((targetRate / fileRate) * (double) length);
}

ExportRenderer::Outcome ExportRenderer::render (juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                                                double targetRate, const ExportOptions& options)
{
    return Rendering (reader, writer, targetRate, options).run();
}

int usableCores() noexcept
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);

    // The system's own count, not JUCE's, which reads /proc/cpuinfo into strings: under a tight
    // memory limit that allocation threw before any export could say there is not enough memory.
    const auto online = juce::jmax (1L, ::sysconf (_SC_NPROCESSORS_ONLN));

    if (sched_getaffinity (0, sizeof (allowed), &allowed) == 0 && CPU_COUNT (&allowed) > 0)
        return (int) juce::jmin ((long) CPU_COUNT (&allowed), online);

    return (int) online;
}

} // namespace quorvane
