#include "ExportRenderer.h"
#include "MultiChannelLagrange.h"

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane
{

namespace
{
    /** The chain's own thread, handed one piece at a time: start() lets it run the job, wait()
        returns once it has. If the system refuses the thread, wait() runs the job itself.
    */
    class ChainThread final
    {
    public:
        explicit ChainThread (std::function<void()> jobToRun) : job (std::move (jobToRun))
        {
            try
            {
                thread = std::thread ([this] { run(); });
            }
            catch (const std::system_error&)
            {
            }
        }

        ~ChainThread()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                quitting = true;
            }

            wake.notify_one();

            if (thread.joinable())
                thread.join();
        }

        void start()
        {
            if (! thread.joinable())
                return;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                pending = true;
            }

            wake.notify_one();
        }

        void wait()
        {
            if (! thread.joinable())
            {
                job();
                return;
            }

            std::unique_lock<std::mutex> lock (mutex);
            finished.wait (lock, [this] { return ! pending; });
        }

    private:
        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);

            for (;;)
            {
                wake.wait (lock, [this] { return quitting || pending; });

                if (quitting)
                    return;

                lock.unlock();
                job();
                lock.lock();

                pending = false;
                finished.notify_one();
            }
        }

        const std::function<void()> job;
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake, finished;
        bool pending = false, quitting = false;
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
    };

    int chooseChunkSize (int requested, int numChannels)
    {
        if (requested > 0)
            return requested;

        // About a megabyte of input per piece, whatever the channel count.
        return juce::jlimit (4096, 65536, (1 << 18) / juce::jmax (1, numChannels));
    }

    /** One export's pieces on their way from the reader to the writer.

        Two pieces take turns: while the chain's thread runs the chain over one, this thread
        interpolates and writes the one before and reads the next into its place. The chain is
        a recurrence that waits on tanhf's latency, and pairs channels to overlap them; given
        more threads it would only take the core that reading and writing need.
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

            const auto threads = options.maxThreads > 0 ? options.maxThreads : juce::SystemStats::getNumCpus();

            if (! options.bypassed && threads > 1)
                chainThread = std::make_unique<ChainThread> ([this] { runChain(); });
        }

        ExportRenderer::Outcome run()
        {
            if (! readFresh (*current))
                return ExportRenderer::Outcome::readFailed;

            const Piece* waiting = nullptr;

            for (;;)
            {
                plan (*current);

                const bool last = convert ? planned == totalOutputs : readPosition == length;
                Piece* next = current == &pieces[0] ? &pieces[1] : &pieces[0];

                // Taken here: asking the buffer for write pointers marks it as not clear, a
                // write that must not race with this thread's reads of the buffer.
                currentChannels = current->input.getArrayOfWritePointers();

                if (chainThread != nullptr)
                    chainThread->start();

                const bool wroteWaiting = waiting == nullptr || emit (*waiting);
                next->carry = convert ? current->available - current->consumed : 0;
                const bool readNext = last || ! wroteWaiting || readFresh (*next);

                if (chainThread != nullptr)
                    chainThread->wait();
                else
                    runChain();

                if (! wroteWaiting)
                    return ExportRenderer::Outcome::writeFailed;

                if (! readNext)
                    return ExportRenderer::Outcome::readFailed;

                if (waiting != nullptr)
                    reportProgress();

                if (last)
                    break;

                for (int c = 0; c < numChannels; ++c)
                    next->input.copyFrom (c, 0, current->input, c, current->consumed, next->carry);

                waiting = current;
                current = next;
            }

            if (! emit (*current))
                return ExportRenderer::Outcome::writeFailed;

            reportProgress();
            return ExportRenderer::Outcome::written;
        }

    private:
        bool readFresh (Piece& piece)
        {
            piece.fresh = (int) juce::jmin ((juce::int64) (inputCapacity - piece.carry), length - readPosition);
            piece.firstIndex = (int) readPosition;

            if (piece.fresh > 0 && ! reader.read (&piece.input, piece.carry, piece.fresh, readPosition, true, true))
                return false;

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

        /** The chain over the fresh samples of the current piece. */
        void runChain()
        {
            const Piece& piece = *current;

            if (options.bypassed || piece.fresh <= 0)
                return;

            for (int c = 0; c < numChannels; ++c)
                chainPointers[(size_t) c] = currentChannels[c] + piece.carry;

            chain.process (chainPointers.data(), numChannels, piece.fresh, options.amounts, piece.firstIndex,
                           previousOutputs.data());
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

        Piece pieces[2];
        Piece* current = &pieces[0];
        float* const* currentChannels = nullptr;
        juce::AudioBuffer<float> output;

        RepairChain chain;
        std::vector<float> previousOutputs;
        std::vector<float*> chainPointers;
        MultiChannelLagrange interpolator;
        double interpolatorPosition = 1.0;
        juce::int64 readPosition = 0, planned = 0, written = 0;
        std::unique_ptr<ChainThread> chainThread;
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

} // namespace quorvane
