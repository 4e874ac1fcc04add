#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/AudioInput.h"

#include <atomic>
#include <limits>

namespace
{
    /** The reader source the transport plays.

        AudioTransportSource::setPosition hands the seek to its source on the message thread
        without the lock it holds while the audio thread renders, so the two threads would write
        the read position at once, and a seek could be lost to the audio thread's own advance.
        Here a seek is only noted, atomically, and the audio thread takes it up at its next block.
    */
    class SeekNotingReaderSource final : public juce::AudioFormatReaderSource
    {
    public:
        using juce::AudioFormatReaderSource::AudioFormatReaderSource;

        void setNextReadPosition (juce::int64 newPosition) override
        {
            pendingPosition.store (newPosition);
        }

        juce::int64 getNextReadPosition() const override
        {
            const auto pending = pendingPosition.load();
            return pending != none ? pending : juce::AudioFormatReaderSource::getNextReadPosition();
        }

        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            if (const auto pending = pendingPosition.exchange (none); pending != none)
                juce::AudioFormatReaderSource::setNextReadPosition (pending);

            juce::AudioFormatReaderSource::getNextAudioBlock (info);
        }

    private:
        static constexpr juce::int64 none = std::numeric_limits<juce::int64>::min();
        std::atomic<juce::int64> pendingPosition { none };
        static_assert (std::atomic<juce::int64>::is_always_lock_free, "the audio thread must never block on a seek");
    };
}

void QuorvaneAudioProcessor::loadAudioFile (const juce::File& file)
{
    // The export reads the latest file asked for, even one that cannot be opened.
    loadedFile = file;

    auto opened = quorvane::openAudioFile (formatManager, file);

    if (opened.reader == nullptr)
        return;

    // The waveform summary reads through a checked reader of its own too: left to open the file
    // itself, JUCE would trust a damaged header there.
    auto summaryReader = quorvane::openAudioFile (formatManager, file).reader;

    const auto fileSampleRate = opened.reader->sampleRate;
    std::unique_ptr<juce::AudioFormatReaderSource> newSource = std::make_unique<SeekNotingReaderSource> (opened.reader.release(), true);

    // No read-ahead: the audio thread reads the file itself, block by block.
    transportSource.setSource (newSource.get(), 0, nullptr, fileSampleRate, 2);
    transportSource.start();

    // Only now is the old source out of the transport's hands, so it can go.
    readerSource = std::move (newSource);

    // Under the key a FileInputSource gives the path, so the cache is shared with one.
    if (summaryReader != nullptr)
        thumbnail.setReader (summaryReader.release(), juce::FileInputSource (file, false).hashCode());
    else
        thumbnail.clear();
}
