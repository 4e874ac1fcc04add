/*
 * Keeps two mono signals in step, one mixed from the block given to writeSource and one from the
 * block given to writeOutput, and hands them to a reader as aligned pairs. Both storages share one
 * fifo's positions: writeSource reserves a region, and writeOutput fills the same region and
 * publishes it. The lock covers prepare and the reading methods but not the writes, so prepare
 * must not overlap a write.
 */
#include "engine/SpectrumTap.h"

namespace quorvane
{

void SpectrumTap::prepare (double sampleRate)
{
    const auto validRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    // Half a second, at least 4096, rounded up: 48000 Hz gives 24000, so 32768.
    const auto capacity = juce::nextPowerOfTwo (juce::jmax (4096, (int) (validRate * 0.5)));

    const std::lock_guard<std::mutex> guard (storageLock);
    fifo = std::make_unique<juce::AbstractFifo> (capacity);
    sourceStorage.allocate ((size_t) capacity, true);
    outputStorage.allocate ((size_t) capacity, true);
    // A region reserved in the old fifo means nothing in the new storage.
    pending = false;
    rate.store (validRate, std::memory_order_relaxed);
}

void SpectrumTap::setListening (bool shouldListen) noexcept
{
    listening.store (shouldListen, std::memory_order_relaxed);
}

void SpectrumTap::mixInto (float* destination, const juce::AudioBuffer<float>& block, int offset, int count) noexcept
{
    const auto numChannels = block.getNumChannels();

    if (numChannels == 0)
    {
        juce::FloatVectorOperations::clear (destination, count);
        return;
    }

    juce::FloatVectorOperations::copy (destination, block.getReadPointer (0, offset), count);

    for (int c = 1; c < numChannels; ++c)
        juce::FloatVectorOperations::add (destination, block.getReadPointer (c, offset), count);

    if (numChannels > 1)
        juce::FloatVectorOperations::multiply (destination, 1.0f / (float) numChannels, count);
}

void SpectrumTap::writeSource (const juce::AudioBuffer<float>& block) noexcept
{
    pending = false;

    const auto numSamples = block.getNumSamples();

    if (! isListening() || fifo == nullptr || numSamples <= 0)
        return;

    // This only reserves. Near the end the region splits: from position 32700 of 32768, 512
    // samples become 68 and 444.
    fifo->prepareToWrite (numSamples, pendingStart1, pendingSize1, pendingStart2, pendingSize2);

    // Whole blocks or nothing: a part would put a seam into what the reader analyses.
    if (pendingSize1 + pendingSize2 < numSamples)
        return;

    mixInto (sourceStorage + pendingStart1, block, 0, pendingSize1);

    if (pendingSize2 > 0)
        mixInto (sourceStorage + pendingStart2, block, pendingSize1, pendingSize2);

    pending = true;
}

void SpectrumTap::writeOutput (const juce::AudioBuffer<float>& block) noexcept
{
    // Taking the flag down here lets each reservation be published once at most. The sizes must
    // match, as the mixing below reads as many samples as were reserved.
    if (! std::exchange (pending, false) || block.getNumSamples() != pendingSize1 + pendingSize2)
        return;

    mixInto (outputStorage + pendingStart1, block, 0, pendingSize1);

    if (pendingSize2 > 0)
        mixInto (outputStorage + pendingStart2, block, pendingSize1, pendingSize2);

    fifo->finishedWrite (pendingSize1 + pendingSize2);
}

int SpectrumTap::getNumReady() const
{
    const std::lock_guard<std::mutex> guard (storageLock);
    return fifo != nullptr ? fifo->getNumReady() : 0;
}

int SpectrumTap::read (float* source, float* output, int maxSamples)
{
    const std::lock_guard<std::mutex> guard (storageLock);

    if (fifo == nullptr || maxSamples <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo->prepareToRead (maxSamples, start1, size1, start2, size2);

    if (source != nullptr)
    {
        std::copy_n (sourceStorage + start1, size1, source);
        std::copy_n (sourceStorage + start2, size2, source + size1);
    }

    if (output != nullptr)
    {
        std::copy_n (outputStorage + start1, size1, output);
        std::copy_n (outputStorage + start2, size2, output + size1);
    }

    // Both signals move on together, even when one pointer was null.
    fifo->finishedRead (size1 + size2);
    return size1 + size2;
}

} // namespace quorvane
