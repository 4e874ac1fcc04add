#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/input/AudioInput.h"
#include "engine/input/RegularFile.h"

namespace quorvane
{

/** Reads, through FFmpeg's libraries, the files that JUCE's own readers refuse: 64-bit float
    WAV, W64, M4A/MP4 (AAC, ALAC), Opus and whatever else those libraries decode.

    Opening decodes the whole file once, so the length is exact (the encoder's delay and padding
    that the container states already trimmed, as FFmpeg's own tools trim them) and a damaged or
    cut-short file is refused before anything plays. The samples come out as 32-bit floats.

    The file is read through the descriptor opened for it only: no protocol, no playlist and no second file
    that its contents might name is ever opened.

    Reading from the start to the end decodes exactly as a fresh decode would. A jump backwards
    resumes from a point recorded by the first pass, a second of audio or more before the
    target, so the decoder has settled again by then.
*/
class FfmpegAudioFormatReader final : public juce::AudioFormatReader
{
public:
    /** The reader, or nullptr with failure set to one sentence. Decoding stops, as damage,
        once it would give more than maxSamples samples per channel. The first pass reports its
        progress to the control, and gives up when told to. */
    static std::unique_ptr<FfmpegAudioFormatReader> open (std::shared_ptr<const RegularFileHandle> source, juce::int64 maxSamples,
                                                           juce::String& failure, OpenControl* control = nullptr);

    ~FfmpegAudioFormatReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** A second reader of the same file that shares this one's first pass: it decodes only
        what is read from it, and opens nothing until then. */
    std::unique_ptr<FfmpegAudioFormatReader> createSibling() const;

    /** Called, when set, as an open starts its pass over the whole file. Lets a test count the
        passes made over a file. */
    static inline std::atomic<void (*) (const juce::File&)> beforeFirstPassForTesting { nullptr };

    /** Samples per channel that the container declares, where it declares any; else -1. */
    juce::int64 getDeclaredLength() const noexcept { return declaredLength; }

    struct Decoding;

private:
    struct ResumePoint
    {
        juce::int64 timestamp, firstSample;
    };

    FfmpegAudioFormatReader (std::shared_ptr<const RegularFileHandle>, const juce::String& formatName);

    const ResumePoint* resumePointFor (juce::int64 sample) const noexcept;
    bool restartAt (juce::int64 sample);
    bool decodeNextFrame();

    std::shared_ptr<const RegularFileHandle> source;
    std::unique_ptr<Decoding> decoding;
    std::vector<ResumePoint> resumePoints;
    juce::int64 declaredLength = -1;

    /** The latest decoded frame, as floats per channel, and the samples it covers. */
    juce::AudioBuffer<float> frame;
    juce::int64 frameStart = 0, frameLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FfmpegAudioFormatReader)
};

} // namespace quorvane
