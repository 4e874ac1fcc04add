#pragma once

#include <atomic>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvane
{

/** What a file may claim and still be read: more channels than this, or a rate outside these
    bounds, is no recording but a damaged or hostile header. JUCE's readers misbehave past them:
    the WAV reader turns 32768 channels or more into a negative count and indexes memory with
    it, and reads nothing at all, forever, once a frame outgrows its 5760-byte read buffer. Its
    writers keep 256 channel pointers, the last one the null that ends them, so an export of 256
    channels would write past them. */
constexpr unsigned int maxAudioFileChannels = 255;
constexpr double minAudioFileRate = 1000.0, maxAudioFileRate = 768000.0;

/** Compressed formats state their length in a header field too (FLAC's total samples, Ogg's last
    granule), and their readers fill whatever the stream lacks with silence. Nothing codes digital
    silence tighter than FLAC's largest constant blocks, some 5000 samples per channel per byte;
    a header claiming more per byte than this is lying. */
constexpr juce::int64 maxSamplesPerByte = 1 << 15;

class RegularFileHandle;

/** A file opened for reading, with what its header claimed beside what it holds. */
struct OpenedAudioFile
{
    /** The file as opened: a second reader of it reads the same file, whatever its path names now. */
    std::shared_ptr<const RegularFileHandle> source;

    std::unique_ptr<juce::AudioFormatReader> reader;

    /** Samples per channel that the header declares; above the reader's lengthInSamples when
        the file was cut short, which lengthInSamples then no longer counts. */
    juce::int64 declaredLength = 0;

    /** Why there is no reader: one sentence. */
    juce::String failure;

    /** Changes whenever the file is written anew; of the file as it was opened. */
    juce::int64 versionKey = 0;

    bool isCutShort() const noexcept { return reader != nullptr && declaredLength > reader->lengthInSamples; }
};

/** How much of a compressed file is checked before it is read. */
enum class StreamCheck
{
    /** What is cheap enough for every load: the end its header declares is there. */
    quick,

    /** Everything the format can check, decoding the whole file: before an export, so a
        damaged file is never written out as if whole. */
    full
};

/** Lets another thread watch a long open and stop it. */
struct OpenControl
{
    /** Set to make the open give up soon, with no reader. */
    std::atomic<bool> shouldStop { false };

    /** A flag owned elsewhere that stops the open as well: an export's stop, say. */
    const std::atomic<bool>* stopAlsoWhen = nullptr;

    bool stopAsked() const noexcept
    {
        return shouldStop.load (std::memory_order_relaxed)
            || (stopAlsoWhen != nullptr && stopAlsoWhen->load (std::memory_order_relaxed));
    }

    /** How far the longest pass over the file has come, from 0 to 1; stays 0 where there is none. */
    std::atomic<float> progress { 0.0f };
};

/** Opens the file with the first registered format that reads it, or else through FFmpeg's
    libraries, and refuses what no format should have accepted: anything but a regular file (a
    FIFO would block the caller for good), no channels or too many, a rate
    that is not a plausible number, a negative length, a WAV metadata chunk larger than the file.

    WAV and AIFF headers state their length in bytes, and JUCE's readers believe them, giving
    zeros, for as long as the header says, for data the file does not hold; here the length is cut
    to what the file can hold, and the claim kept in declaredLength. Other formats are refused
    when they claim more than maxSamplesPerByte allows.

    Compressed files are refused, with the reason, when they end before the length their header
    declares or fail to decode, since their readers would fill the gap with silence. An MP3 that
    states its encoder's delay and padding is trimmed to the source's own samples.

    The path is opened once, without blocking, and judged by what was opened; every check and
    the reader then read through that same open file, whatever the path names meanwhile.
*/
OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                               StreamCheck check = StreamCheck::quick, OpenControl* control = nullptr);

/** The same, for a file already open: a second reader of it reads exactly what the first does. */
OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const std::shared_ptr<const RegularFileHandle>& source,
                               StreamCheck check = StreamCheck::quick, OpenControl* control = nullptr);

} // namespace quorvane
