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
    /** Threads that each run one lane of the same job, started and awaited together.

        If the system refuses a thread, the lanes left without one run on the caller in wait(),
        so the work is done either way.
    */
    class LaneThreads final
    {
    public:
        LaneThreads (int numLanesToUse, std::function<void (int)> jobToRun)
            : numLanes (numLanesToUse), job (std::move (jobToRun))
        {
            try
            {
                for (int lane = 0; lane < numLanes; ++lane)
                    threads.emplace_back ([this, lane] { run (lane); });
            }
            catch (const std::system_error&)
            {
            }
        }

        ~LaneThreads()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                quitting = true;
            }

            wake.notify_all();

            for (auto& thread : threads)
                thread.join();
        }

        void start()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++generation;
                remaining = (int) threads.size();
            }

            wake.notify_all();
        }

        void wait()
        {
            for (auto lane = (int) threads.size(); lane < numLanes; ++lane)
                job (lane);

            std::unique_lock<std::mutex> lock (mutex);
            finished.wait (lock, [this] { return remaining == 0; });
        }

    private:
        void run (int lane)
        {
            std::uint64_t seen = 0;

            for (;;)
            {
                {
                    std::unique_lock<std::mutex> lock (mutex);
                    wake.wait (lock, [&] { return quitting || generation != seen; });

                    if (quitting)
                        return;

                    seen = generation;
                }

                job (lane);

                const std::lock_guard<std::mutex> lock (mutex);

                if (--remaining == 0)
                    finished.notify_one();
            }
        }

        const int numLanes;
        const std::function<void (int)> job;
        std::vector<std::thread> threads;
        std::mutex mutex;
        std::condition_variable wake, finished;
        std::uint64_t generation = 0;
        int remaining = 0;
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
    };

    /** Picks, piece by piece, between giving each channel a thread of its own and interleaving
        all channels on one thread. A channel's chain is a recurrence bound by the latency of
        tanhf, so separate threads finish soonest while cores are free; interleaving overlaps
        the channels on one core for less work in all, which wins when other work keeps the
        cores busy. Both are timed now and then, and the faster is kept; the bytes are the same.
    */
    class LaneChoice final
    {
    public:
        explicit LaneChoice (int maxLanes) noexcept : candidates { maxLanes, 1 }, tuning (maxLanes > 1) {}

        int lanes() const noexcept  { return candidates[chosen]; }

        void pieceTook (double milliseconds, int numSamples) noexcept
        {
            if (! tuning || numSamples <= 0)
                return;

            if (std::exchange (warmingUp, false))
                return;  // thread start-up and the first reads

            if (step < 2 * trialPieces)
            {
                cost[chosen] += milliseconds / numSamples;
                ++step;

                if (step == trialPieces)
                    chosen = 1;
                else if (step == 2 * trialPieces)
                    chosen = cost[0] <= cost[1] ? 0 : 1;
            }
            else if (++step == 2 * trialPieces + keptPieces)
            {
                step = 0;
                chosen = 0;
                cost[0] = cost[1] = 0.0;
            }
        }

    private:
        static constexpr int trialPieces = 2, keptPieces = 24;

        const int candidates[2];
        const bool tuning;
        bool warmingUp = true;
        int chosen = 0, step = 0;
        double cost[2] {};
    };

    int chooseChunkSize (int requested, int numChannels)
    {
        if (requested > 0)
            return requested;

        // About a megabyte of input per piece, whatever the channel count.
        return juce::jlimit (4096, 65536, (1 << 18) / juce::jmax (1, numChannels));
    }

    /** One export's pieces on their way from the reader to the writer.

        Two pieces take turns: while the lanes run the chain over one, this thread interpolates
        and writes the one before and reads the next into its place.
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
              numLanes (options.bypassed ? 1
                                         : juce::jlimit (1, numChannels, options.maxThreads > 0 ? options.maxThreads
                                                                                                : juce::SystemStats::getNumCpus())),
              previousOutputs ((size_t) numChannels, 0.0f),
              interpolator (numChannels),
              lanePointers ((size_t) numLanes),
              laneChoice (numLanes)
        {
            jassert (numChannels > 0 && length >= 0 && length <= std::numeric_limits<int>::max() && reader.sampleRate > 0.0);

            for (auto& piece : pieces)
                piece.input.setSize (numChannels, inputCapacity);

            output.setSize (numChannels, outputCapacity);

            for (auto& pointers : lanePointers)
                pointers.reserve ((size_t) numChannels);

            lanes = std::make_unique<LaneThreads> (numLanes, [this] (int lane) { runChain (lane); });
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

                activeLanes = laneChoice.lanes();

                // Taken here, once: asking the buffer for write pointers marks it as not clear, a
                // write that lanes asking side by side would race on.
                currentChannels = current->input.getArrayOfWritePointers();

                const auto started = juce::Time::getMillisecondCounterHiRes();
                lanes->start();

                const bool wroteWaiting = waiting == nullptr || emit (*waiting);
                next->carry = convert ? current->available - current->consumed : 0;
                const bool readNext = last || ! wroteWaiting || readFresh (*next);

                lanes->wait();
                laneChoice.pieceTook (juce::Time::getMillisecondCounterHiRes() - started, current->fresh);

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

        /** Runs on the lanes: the chain over the fresh samples of this lane's channels. */
        void runChain (int lane)
        {
            const Piece& piece = *current;

            if (lane >= activeLanes || options.bypassed || piece.fresh <= 0)
                return;

            const int first = lane * numChannels / activeLanes;
            const int end = (lane + 1) * numChannels / activeLanes;
            auto& pointers = lanePointers[(size_t) lane];
            pointers.clear();

            for (int c = first; c < end; ++c)
                pointers.push_back (currentChannels[c] + piece.carry);

            chain.process (pointers.data(), end - first, piece.fresh, options.amounts, piece.firstIndex,
                           previousOutputs.data() + first, first);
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
        const int chunkSize, inputCapacity, outputCapacity, numLanes;

        Piece pieces[2];
        Piece* current = &pieces[0];
        float* const* currentChannels = nullptr;
        juce::AudioBuffer<float> output;

        RepairChain chain;
        std::vector<float> previousOutputs;
        MultiChannelLagrange interpolator;
        double interpolatorPosition = 1.0;
        juce::int64 readPosition = 0, planned = 0, written = 0;

        std::vector<std::vector<float*>> lanePointers;
        LaneChoice laneChoice;
        int activeLanes = 1;
        std::unique_ptr<LaneThreads> lanes;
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
