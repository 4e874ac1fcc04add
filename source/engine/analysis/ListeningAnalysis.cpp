#include "engine/analysis/ListeningAnalysis.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorvane::analysis
{

class ListeningAnalysis::Worker final : public juce::Thread
{
public:
    Worker (ListeningAnalysis& ownerToUse, double seconds)
        : juce::Thread ("QuORVANE listening"), owner (ownerToUse),
          framesToHear ((juce::int64) std::ceil (seconds * ownerToUse.sampleRate)),
          analyser (std::make_unique<Analyser> (ownerToUse.sampleRate, ownerToUse.channels))
    {
    }

    ~Worker() override { stopThread (2000); }

    void run() override
    {
        std::vector<float> piece;
        std::vector<const float*> pointers ((size_t) owner.channels);
        const auto stride = owner.capacity;

        while (! threadShouldExit() && heard < framesToHear)
        {
            auto& fifo = *owner.fifo;
            const auto ready = fifo.getNumReady();

            if (ready == 0)
            {
                wait (20);
                continue;
            }

            // No more than is left to hear, so that the findings are of exactly that much.
            const auto wanted = (int) std::min<juce::int64> (ready, framesToHear - heard);
            int start1, size1, start2, size2;
            fifo.prepareToRead (wanted, start1, size1, start2, size2);
            piece.resize ((size_t) (owner.channels * wanted));

            for (int c = 0; c < owner.channels; ++c)
            {
                const auto* channel = owner.storage.get() + (size_t) (c * stride);
                std::copy (channel + start1, channel + start1 + size1, piece.data() + (size_t) (c * wanted));
                std::copy (channel + start2, channel + start2 + size2, piece.data() + (size_t) (c * wanted + size1));
                pointers[(size_t) c] = piece.data() + (size_t) (c * wanted);
            }

            fifo.finishedRead (size1 + size2);
            analyser->add (pointers.data(), wanted);
            heard += wanted;
            owner.progress.store ((float) std::min (1.0, (double) heard / (double) framesToHear), std::memory_order_relaxed);
        }

        if (heard >= framesToHear)
        {
            auto findings = analyser->finish();
            const std::lock_guard<std::mutex> guard (lock);
            result = std::move (findings);
        }

        // What the analysis kept of every hop is of no more use once the findings are made.
        analyser.reset();

        owner.listening.store (false, std::memory_order_relaxed);
    }

    std::optional<Findings> take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto taken = std::move (result);
        result.reset();
        return taken;
    }

private:
    ListeningAnalysis& owner;
    const juce::int64 framesToHear;
    juce::int64 heard = 0;
    std::unique_ptr<Analyser> analyser;

    std::mutex lock;
    std::optional<Findings> result;
};

ListeningAnalysis::ListeningAnalysis() = default;

ListeningAnalysis::~ListeningAnalysis()
{
    cancel();
}

void ListeningAnalysis::cancel()
{
    const std::lock_guard<std::mutex> guard (control);
    cancelLocked();
}

void ListeningAnalysis::prepare (double newSampleRate, int numChannels)
{
    const std::lock_guard<std::mutex> guard (control);
    cancelLocked();
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    channels = std::clamp (numChannels, 1, 2);
    makeQueue();
}

void ListeningAnalysis::makeQueue()
{
    // Half a second of room: the worker drains it every 20 ms.
    capacity = std::max (4096, (int) (sampleRate * 0.5));
    storage.allocate ((size_t) (capacity * channels), true);
    fifo = std::make_unique<juce::AbstractFifo> (capacity);
}

void ListeningAnalysis::start (double secondsToHear)
{
    const std::lock_guard<std::mutex> guard (control);
    cancelLocked();

    if (fifo == nullptr)
        makeQueue();

    // What an earlier listening left is discarded from the reading side, the only side this thread
    // may move (no worker reads now): resetting the queue would race with a block the audio thread
    // began writing before it saw the listening stop.
    fifo->finishedRead (fifo->getNumReady());
    progress.store (0.0f, std::memory_order_relaxed);
    worker = std::make_unique<Worker> (*this, std::min (longestListening, std::max (0.5, secondsToHear)));

    // Release: the audio thread that sees the listening on sees the queue made and emptied.
    listening.store (true, std::memory_order_release);

    if (! worker->startThread())
    {
        listening.store (false, std::memory_order_relaxed);
        worker.reset();
    }
}

void ListeningAnalysis::cancelLocked()
{
    // Stopped before the queue goes: the worker reads it.
    listening.store (false, std::memory_order_relaxed);
    worker.reset();
}

void ListeningAnalysis::push (const float* const* data, int numChannels, int numSamples) noexcept
{
    // Acquire: the queue start() may just have made is seen whole.
    if (! listening.load (std::memory_order_acquire) || fifo == nullptr || numSamples <= 0 || numChannels <= 0)
        return;

    // Silence teaches nothing: a stopped transport must not finish the listening. A NaN or an
    // infinity (a faulty plug-in before this one) would leave every figure NaN: not heard either.
    bool anySound = false, allFinite = true;
    for (int c = 0; c < std::min (numChannels, channels); ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[c][i];
            anySound = anySound || x != 0.0f;
            allFinite = allFinite && std::isfinite (x);
        }

    // A block larger than the room left gives what fits, so that a host's largest blocks are
    // heard too, in part.
    const auto toWrite = std::min (numSamples, fifo->getFreeSpace());

    if (! anySound || ! allFinite || toWrite <= 0)
        return;

    int start1, size1, start2, size2;
    fifo->prepareToWrite (toWrite, start1, size1, start2, size2);

    for (int c = 0; c < channels; ++c)
    {
        // A mono block feeds both channels of a stereo listening alike.
        const auto* source = data[std::min (c, numChannels - 1)];
        auto* channel = storage.get() + (size_t) (c * capacity);
        std::copy (source, source + size1, channel + start1);
        std::copy (source + size1, source + size1 + size2, channel + start2);
    }

    fifo->finishedWrite (size1 + size2);
}

std::optional<Findings> ListeningAnalysis::takeFindings()
{
    const std::lock_guard<std::mutex> guard (control);

    if (worker == nullptr || listening.load (std::memory_order_relaxed))
        return std::nullopt;

    auto findings = worker->take();
    if (findings.has_value())
        worker.reset();
    return findings;
}

} // namespace quorvane::analysis
