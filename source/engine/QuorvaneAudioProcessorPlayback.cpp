#include "engine/QuorvaneAudioProcessor.h"
#include "engine/input/AudioInput.h"
#include "engine/input/FfmpegAudioFormatReader.h"
#include "engine/input/RegularFile.h"

namespace
{
    /** The reader source behind the read-ahead.

        The buffering source reads its source while holding the lock its own audio callback takes
        too, and a reader's seek can decode for a long time (an MP3 reader decodes from the last
        frame it knows). So a new position is read here at once, when the buffering source sets
        it outside that lock, and the read that follows under the lock is served from that.
    */
    class SeekAheadReaderSource final : public juce::AudioFormatReaderSource
    {
    public:
        SeekAheadReaderSource (juce::AudioFormatReader* fileReader, const quorvane::LoopRange& rangeToFollow)
            : juce::AudioFormatReaderSource (fileReader, true),
              range (rangeToFollow),
              seekAhead (2, seekAheadFrames)
        {
        }

        void setNextReadPosition (juce::int64 newPosition) override
        {
            juce::AudioFormatReaderSource::setNextReadPosition (newPosition);
            positionRunOn = newPosition;

            auto& fileReader = *getAudioFormatReader();
            seekAheadStart = newPosition;
            seekAheadLength = (int) juce::jlimit ((juce::int64) 0, (juce::int64) seekAheadFrames, fileReader.lengthInSamples - newPosition);

            // Looping, positions run on past the end and the reader wraps them: nothing is kept.
            if (isLooping())
                seekAheadLength = 0;

            if (seekAheadLength > 0)
                fileReader.read (&seekAhead, 0, seekAheadLength, newPosition, true, true);
        }

        // Switched on the message thread, read where the file is read ahead and on the audio
        // thread: the framework keeps the switch in a plain flag, so it is kept here instead,
        // and the framework's reads are only ever asked for while it is off.
        void setLooping (bool shouldLoop) override   { looping.store (shouldLoop, std::memory_order_relaxed); }
        bool isLooping() const override              { return looping.load (std::memory_order_relaxed); }

        // Looping, the read-ahead asks for positions that run on, and reads on without a seek
        // only when it is told the one it asked for last.
        juce::int64 getNextReadPosition() const override
        {
            return isLooping() ? positionRunOn : juce::AudioFormatReaderSource::getNextReadPosition();
        }

        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            if (isLooping())
            {
                readLooping (info);
                return;
            }

            const auto position = getNextReadPosition();
            const auto ahead = position - seekAheadStart;

            if (info.buffer->getNumChannels() != seekAhead.getNumChannels() || ahead < 0 || ahead >= seekAheadLength)
            {
                juce::AudioFormatReaderSource::getNextAudioBlock (info);
                return;
            }

            const auto numFromAhead = juce::jmin (info.numSamples, seekAheadLength - (int) ahead);

            for (int channel = 0; channel < seekAhead.getNumChannels(); ++channel)
                info.buffer->copyFrom (channel, info.startSample, seekAhead, channel, (int) ahead, numFromAhead);

            // The reader stands just past what was read ahead, so the rest continues from there.
            juce::AudioFormatReaderSource::setNextReadPosition (position + numFromAhead);

            if (numFromAhead < info.numSamples)
                juce::AudioFormatReaderSource::getNextAudioBlock (
                    juce::AudioSourceChannelInfo (info.buffer, info.startSample + numFromAhead, info.numSamples - numFromAhead));
        }

    private:
        /** The framework's looping read takes in only one wrap per block, so a file shorter than
            the read-ahead's chunk came out with silence after its end: wrapped here as often as
            the block needs, at the loop range's end when there is one, else at the file's. The
            range is read once a block, so a block never mixes two ranges. */
        void readLooping (const juce::AudioSourceChannelInfo& info)
        {
            auto& fileReader = *getAudioFormatReader();
            const auto length = fileReader.lengthInSamples;

            if (length <= 0)
            {
                info.clearActiveBufferRegion();
                return;
            }

            const auto start = range.start.load(), end = range.end.load();
            const auto wrapAt = quorvane::isLoopRange (start, end, length) ? end : length;
            auto position = positionRunOn;

            for (int done = 0; done < info.numSamples;)
            {
                const auto from = quorvane::loopedPosition (position, length, start, end);
                const auto count = (int) juce::jmin ((juce::int64) (info.numSamples - done), wrapAt - from);
                fileReader.read (info.buffer, info.startSample + done, count, from, true, true);
                done += count;
                position += count;
            }

            positionRunOn = position;
            juce::AudioFormatReaderSource::setNextReadPosition (quorvane::loopedPosition (position, length, start, end));
        }

        const quorvane::LoopRange& range;
        juce::int64 positionRunOn = 0;
        std::atomic<bool> looping { false };

        // Above the 2048 frames the buffering source reads at a time.
        static constexpr int seekAheadFrames = 4096;

        juce::AudioBuffer<float> seekAhead;
        juce::int64 seekAheadStart = 0;
        int seekAheadLength = 0;
    };

    /** The waveform summary's reader, over the same open file as playback's. It is opened and
        checked only when the summary's thread first reads, not on the thread that loads: a
        file read through FFmpeg is decoded whole to be checked. Its shape is that of the
        playback reader. */
    class DeferredSummaryReader final : public juce::AudioFormatReader
    {
    public:
        DeferredSummaryReader (juce::AudioFormatManager& formatsToUse, std::shared_ptr<const quorvane::RegularFileHandle> fileToRead,
                               const juce::AudioFormatReader& shape)
            : juce::AudioFormatReader (nullptr, shape.getFormatName()),
              formats (formatsToUse),
              source (std::move (fileToRead))
        {
            sampleRate = shape.sampleRate;
            bitsPerSample = shape.bitsPerSample;
            lengthInSamples = shape.lengthInSamples;
            numChannels = shape.numChannels;
            usesFloatingPointData = shape.usesFloatingPointData;
        }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            if (reader == nullptr && ! refused)
            {
                reader = quorvane::openAudioFile (formats, source).reader;

                // Rewritten in place since it was loaded: the summary would not be of what plays.
                refused = reader == nullptr || reader->numChannels != numChannels || reader->lengthInSamples != lengthInSamples
                          || reader->usesFloatingPointData != usesFloatingPointData;
            }

            if (refused)
            {
                for (int channel = 0; channel < numDestChannels; ++channel)
                    if (destSamples[channel] != nullptr)
                        juce::zeromem (destSamples[channel] + startOffsetInDestBuffer, sizeof (int) * (size_t) numSamples);

                return false;
            }

            return reader->readSamples (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        }

    private:
        juce::AudioFormatManager& formats;
        const std::shared_ptr<const quorvane::RegularFileHandle> source;
        std::unique_ptr<juce::AudioFormatReader> reader;
        bool refused = false;
    };

    /** Frames of the file read ahead of the play position: about one and a half seconds. */
    constexpr int readAheadFrames = 65536;
}

juce::Result QuorvaneAudioProcessor::loadAudioFile (const juce::File& file)
{
    // The latest load wins, whichever way it was asked for.
    backgroundOpen->cancel();
    backgroundLoadFinished = nullptr;

    return takeOver (file, quorvane::openAudioFile (formatManager, file));
}

void QuorvaneAudioProcessor::loadAudioFileInBackground (const juce::File& file, std::function<void (const juce::Result&)> onFinished)
{
    backgroundLoadFinished = std::move (onFinished);
    backgroundOpen->open (file);
}

juce::Result QuorvaneAudioProcessor::takeOver (const juce::File& file, quorvane::OpenedAudioFile opened)
{
    if (opened.reader == nullptr)
        return juce::Result::fail (opened.failure.isNotEmpty() ? opened.failure
                                                               : "The file " + file.getFullPathName() + " cannot be read as audio.");

    // The waveform summary reads through a checked reader of its own too: left to open the file
    // itself, JUCE would trust a damaged header there. A file decoded whole to be checked is not
    // decoded whole again for it: the summary's reader shares that first pass.
    std::unique_ptr<juce::AudioFormatReader> summaryReader;

    if (const auto* decoded = dynamic_cast<const quorvane::FfmpegAudioFormatReader*> (opened.reader.get()))
        summaryReader = decoded->createSibling();
    else
        summaryReader = std::make_unique<DeferredSummaryReader> (formatManager, opened.source, *opened.reader);

    const auto fileSampleRate = opened.reader->sampleRate;
    // A range is of the file it was drawn on.
    loopRange.start = 0;
    loopRange.end = 0;

    auto newSource = std::make_unique<SeekAheadReaderSource> (opened.reader.release(), loopRange);
    newSource->setLooping (playbackLooping);

    // The file is read on this thread, ahead of playback, so the audio thread never decodes: a
    // seek far into a long compressed file decodes for a second or more.
    if (! readAheadThread.isThreadRunning())
        readAheadThread.startThread();

    auto newReadAhead = std::make_unique<quorvane::PlaybackReadAhead> (newSource.get(), readAheadThread, readAheadFrames,
                                                                      playbackRestarts, loopRange);
    transportSource.setSource (newReadAhead.get(), 0, nullptr, fileSampleRate, 2);
    transportSource.start();

    // Only now are the old sources out of the transport's hands, so they can go, the read-ahead
    // that reads the reader source first.
    readAhead = std::move (newReadAhead);
    readerSource = std::move (newSource);
    loadedFile = file;
    loadedFileVersion = opened.versionKey;

    // Keyed by what the file is now, not by its path alone: a file rewritten in place (an export
    // over an earlier one) must not show the summary of what was there before.
    thumbnail.setReader (summaryReader.release(), opened.versionKey);

    return juce::Result::ok();
}

bool QuorvaneAudioProcessor::waitForReadAhead (int numSamples, int timeoutMilliseconds)
{
    if (readAhead == nullptr)
        return false;

    juce::AudioBuffer<float> unused (2, numSamples);
    return readAhead->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&unused, 0, numSamples),
                                                  (juce::uint32) juce::jmax (0, timeoutMilliseconds));
}

void QuorvaneAudioProcessor::setLooping (bool shouldLoop)
{
    const auto position = readAhead != nullptr ? readAhead->getNextReadPosition() : (juce::int64) 0;
    playbackLooping = shouldLoop;

    // The read-ahead asks its source at every chunk, and wraps its positions from then on.
    if (readerSource != nullptr)
        readerSource->setLooping (shouldLoop);

    if (readAhead == nullptr)
        return;

    // The read-ahead would drop what it holds once it saw the switch, and its positions may
    // have run on round the loop: a new one plays from where the file is, or from the range's
    // start when looping begins past the range's end.
    const auto range = getLoopRange();
    readAfreshFrom (shouldLoop && ! range.isEmpty() && position >= range.getEnd() ? range.getStart() : position);
}

void QuorvaneAudioProcessor::setLoopRange (juce::Range<juce::int64> newRange)
{
    const auto length = readerSource != nullptr ? readerSource->getTotalLength() : (juce::int64) 0;
    const auto range = newRange.getIntersectionWith ({ 0, length });
    const auto position = readAhead != nullptr ? readAhead->getNextReadPosition() : (juce::int64) 0;

    loopRange.start = range.isEmpty() ? 0 : range.getStart();
    loopRange.end = range.isEmpty() ? 0 : range.getEnd();

    // What is read ahead followed the range before: read afresh from where playback is, or from
    // the range's start when it is past the range's end.
    if (readAhead != nullptr && playbackLooping)
        readAfreshFrom (! range.isEmpty() && position >= range.getEnd() ? range.getStart() : position);
}

void QuorvaneAudioProcessor::readAfreshFrom (juce::int64 position)
{
    // A seek keeps what the read-ahead holds where the new position falls inside it, so a new
    // read-ahead takes over, as playing or stopped as the last.
    const auto wasPlaying = transportSource.isPlaying();
    auto fresh = std::make_unique<quorvane::PlaybackReadAhead> (readerSource.get(), readAheadThread, readAheadFrames,
                                                                playbackRestarts, loopRange);
    transportSource.setSource (fresh.get(), 0, nullptr, readerSource->getAudioFormatReader()->sampleRate, 2);
    fresh->setNextReadPosition (position);
    readAhead = std::move (fresh);

    if (wasPlaying)
        transportSource.start();
}

void QuorvaneAudioProcessor::seekToSample (juce::int64 sample)
{
    if (readAhead == nullptr)
        return;

    // Through the transport first, which drops what its rate converter holds of the old
    // position, then the sample itself to the read-ahead. A block the device takes in between
    // plays from the transport's own landing, at most a sample away.
    transportSource.setPosition ((double) sample / readerSource->getAudioFormatReader()->sampleRate);
    readAhead->setNextReadPosition (sample);
}

juce::Range<juce::int64> QuorvaneAudioProcessor::getLoopRange() const noexcept
{
    const auto start = loopRange.start.load(), end = loopRange.end.load();
    return end > start ? juce::Range<juce::int64> (start, end) : juce::Range<juce::int64>();
}

void QuorvaneAudioProcessor::pausePlayback()
{
    // The transport's stop waits, up to a second, for the audio thread to play the block that
    // fades out, and with no device running none comes. Then the read-ahead is handed to the
    // transport anew instead, which leaves it stopped, and put back where it was.
    const auto sinceLastBlock = juce::Time::getMillisecondCounter() - lastBlockMilliseconds.load();

    if (readAhead == nullptr || (audioPrepared && sinceLastBlock < 250))
    {
        transportSource.stop();
        return;
    }

    const auto position = readAhead->getNextReadPosition();
    transportSource.setSource (readAhead.get(), 0, nullptr, readerSource->getAudioFormatReader()->sampleRate, 2);
    readAhead->setNextReadPosition (position);
}
