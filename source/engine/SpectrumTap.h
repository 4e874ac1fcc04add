#pragma once

#include <atomic>
#include <mutex>

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvane
{

/** Hands what the processor hears and what it plays to a spectrum view, without the audio thread
    ever waiting: each block's source (before the repair) and output (after it), each mixed down to
    one channel, go into a lock-free queue that a reader on another thread empties.

    Nothing is written unless a reader listens (setListening), so a closed window costs the audio
    thread one relaxed load per block. A block that does not fit the queue is dropped whole, source
    and output alike, so the two always stay in step.

    prepare belongs to the thread that prepares the processor (never the audio thread); the writes
    to the audio thread; setListening and read to one reader thread (the message thread).
*/
class SpectrumTap final
{
public:
    SpectrumTap() = default;

    /** Sizes the queue for about half a second at the rate; empties it. Call while no audio runs. */
    void prepare (double sampleRate);

    double getSampleRate() const noexcept        { return rate.load (std::memory_order_relaxed); }

    void setListening (bool shouldListen) noexcept;
    bool isListening() const noexcept            { return listening.load (std::memory_order_relaxed); }

    /** Audio thread: the block as it came, then the same block as it goes out. Only a source
        followed by its output is queued; another source first drops the one pending. */
    void writeSource (const juce::AudioBuffer<float>& block) noexcept;
    void writeOutput (const juce::AudioBuffer<float>& block) noexcept;

    /** Takes the source of the current block at once and its output when it goes out of scope, at
        whichever return the processing leaves by. */
    class Block final
    {
    public:
        Block (SpectrumTap& tapToUse, juce::AudioBuffer<float>& blockToTap) noexcept
            : tap (tapToUse), block (blockToTap)         { tap.writeSource (block); }
        ~Block()                                         { tap.writeOutput (block); }

        Block (const Block&) = delete;
        Block& operator= (const Block&) = delete;

    private:
        SpectrumTap& tap;
        juce::AudioBuffer<float>& block;
    };

    /** Reader: moves up to maxSamples of source and output, in step, into the two arrays;
        answers how many. */
    int read (float* source, float* output, int maxSamples);

    int getNumReady() const;

private:
    static void mixInto (float* destination, const juce::AudioBuffer<float>& block, int offset, int count) noexcept;

    std::atomic<double> rate { 44100.0 };
    std::atomic<bool> listening { false };

    // The reader and prepare both touch the storage; the audio thread never takes this.
    mutable std::mutex storageLock;
    std::unique_ptr<juce::AbstractFifo> fifo;
    juce::HeapBlock<float> sourceStorage, outputStorage;

    // Audio thread only: where the pending block's source went.
    int pendingStart1 = 0, pendingSize1 = 0, pendingStart2 = 0, pendingSize2 = 0;
    bool pending = false;
};

} // namespace quorvane
