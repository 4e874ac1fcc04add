#pragma once

#include <optional>

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvane
{

struct OpenControl;

/** What a check says when its OpenControl asked it to stop. */
inline constexpr const char* stoppedReading = "The file's reading was stopped.";

/** What an MP3's Xing or Info frame says, with LAME's extension, about the audio it codes. */
struct Mp3EncoderGap
{
    /** Decoded samples to drop at the start: the encoder's delay and the decoder's own 529. */
    juce::int64 skip = 0;

    /** Samples per channel of the source, or -1 where the frame count is not given. */
    juce::int64 length = -1;

    /** Bytes of the MP3 stream that the tag declares, and how many the file holds from the
        tag's frame on; -1 where the tag declares none. */
    juce::int64 declaredBytes = -1, availableBytes = -1;
};

// Each reads the stream it is handed from its start: the file already opened and judged for
// the reader, never the path again, which may name something else by now.

/** The gap of a LAME-made MP3, or nothing where the file carries no such tag (its decoded
    output is then taken as it is). */
std::optional<Mp3EncoderGap> readMp3EncoderGap (juce::InputStream& in);
std::optional<Mp3EncoderGap> readMp3EncoderGap (const juce::File& file);

/** Empty, or one sentence on why the FLAC file is not whole. Quickly: its last sample, as its
    header declares it, must decode. In full: every frame decodes with its checksum, the file
    holds exactly the samples its header declares, and their MD5 matches the header's. */
juce::String checkFlacStream (juce::InputStream& in, bool inFull, const OpenControl* control = nullptr);
juce::String checkFlacStream (const juce::File& file, bool inFull);

/** Empty, or one sentence: an Ogg file ends with a page that closes its stream, or it was cut. */
juce::String checkOggEnd (juce::InputStream& in);

/** Empty, or one sentence: every packet of the Ogg Vorbis file decodes, with no hole. */
juce::String checkVorbisStream (juce::InputStream& in, const OpenControl* control = nullptr);

} // namespace quorvane
