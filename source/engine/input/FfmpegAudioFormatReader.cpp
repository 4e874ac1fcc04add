#include "engine/input/FfmpegAudioFormatReader.h"
#include "engine/input/CompressedInput.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <dlfcn.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace quorvane
{

namespace
{
    #define QUORVANE_FFMPEG_FUNCTIONS(X) \
        X (avutil, av_log_set_level) X (avutil, av_malloc) X (avutil, av_free) X (avutil, av_freep) \
        X (avutil, av_frame_alloc) X (avutil, av_frame_free) X (avutil, av_sample_fmt_is_planar) \
        X (avutil, av_get_packed_sample_fmt) X (avutil, av_dict_set) X (avutil, av_dict_free) \
        X (avcodec, av_packet_alloc) X (avcodec, av_packet_free) X (avcodec, av_packet_unref) \
        X (avcodec, avcodec_alloc_context3) X (avcodec, avcodec_free_context) X (avcodec, avcodec_parameters_to_context) \
        X (avcodec, avcodec_open2) X (avcodec, av_get_bits_per_sample) X (avcodec, avcodec_send_packet) \
        X (avcodec, avcodec_receive_frame) X (avcodec, avcodec_flush_buffers) \
        X (avformat, avformat_alloc_context) X (avformat, avformat_open_input) X (avformat, avformat_find_stream_info) \
        X (avformat, av_find_best_stream) X (avformat, av_read_frame) X (avformat, av_seek_frame) \
        X (avformat, avformat_close_input) X (avformat, avio_alloc_context) X (avformat, avio_context_free)

    /** FFmpeg's libraries, loaded the first time a file needs them. Linked in, they would be
        loaded, with the hundred libraries they depend on, into every host that loads the
        plug-in and into every start of the renderer, for files that JUCE reads itself. */
    struct Ffmpeg
    {
        #define QUORVANE_FFMPEG_POINTER(library, name) decltype (&::name) name = nullptr;
        QUORVANE_FFMPEG_FUNCTIONS (QUORVANE_FFMPEG_POINTER)
        #undef QUORVANE_FFMPEG_POINTER
    };

    /** The libraries' functions, or nullptr when they are not installed. */
    const Ffmpeg* loadFfmpeg()
    {
        static const auto loaded = []() -> std::unique_ptr<Ffmpeg>
        {
            // The major versions the headers were written for: their structures must match.
            void* const avutil = dlopen ("libavutil.so." AV_STRINGIFY (LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
            void* const avcodec = dlopen ("libavcodec.so." AV_STRINGIFY (LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
            void* const avformat = dlopen ("libavformat.so." AV_STRINGIFY (LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);

            if (avutil == nullptr || avcodec == nullptr || avformat == nullptr)
                return {};

            auto api = std::make_unique<Ffmpeg>();
            bool complete = true;

            #define QUORVANE_FFMPEG_LOOKUP(library, name) \
                api->name = reinterpret_cast<decltype (api->name)> (dlsym (library, #name)); \
                complete = complete && api->name != nullptr;
            QUORVANE_FFMPEG_FUNCTIONS (QUORVANE_FFMPEG_LOOKUP)
            #undef QUORVANE_FFMPEG_LOOKUP

            if (! complete)
                return {};

            // They print to standard error by default; nothing of ours is logged.
            api->av_log_set_level (AV_LOG_QUIET);
            return api;
        }();

        return loaded.get();
    }

    int readFromFile (void* opaque, std::uint8_t* buffer, int size)
    {
        const auto got = static_cast<juce::InputStream*> (opaque)->read (buffer, size);
        return got > 0 ? got : AVERROR_EOF;
    }

    std::int64_t seekInFile (void* opaque, std::int64_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (opaque);
        whence &= ~AVSEEK_FORCE;

        if (whence == AVSEEK_SIZE)
            return in.getTotalLength();

        const auto target = whence == SEEK_SET ? offset
                          : whence == SEEK_CUR ? in.getPosition() + offset
                          : whence == SEEK_END ? in.getTotalLength() + offset
                                               : -1;

        if (target < 0 || ! in.setPosition (target))
            return AVERROR (EINVAL);

        return target;
    }

    // A playlist, a reference movie or a concatenation list names other files or addresses:
    // a file handed to us is read on its own, never as a way to reach others. Demuxers that open
    // the files they name through a context of their own (the concatenation list does) bypass
    // this callback, so the demuxers and protocols are limited as well, below.
    int refuseNestedOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
    {
        return AVERROR (EPERM);
    }

    template <typename Sample, typename Convert>
    void convertSamples (const AVFrame& source, bool planar, juce::AudioBuffer<float>& destination, Convert convert)
    {
        const auto channels = source.ch_layout.nb_channels;

        for (int channel = 0; channel < channels; ++channel)
        {
            auto* out = destination.getWritePointer (channel);

            if (planar)
            {
                const auto* in = reinterpret_cast<const Sample*> (source.extended_data[channel]);

                for (int i = 0; i < source.nb_samples; ++i)
                    out[i] = convert (in[i]);
            }
            else
            {
                const auto* in = reinterpret_cast<const Sample*> (source.extended_data[0]) + channel;

                for (int i = 0; i < source.nb_samples; ++i)
                    out[i] = convert (in[(size_t) i * (size_t) channels]);
            }
        }
    }

    /** The frame's samples as floats, scaled as FFmpeg's own conversion to 32-bit float scales
        them; false for a sample format that is not plain numbers. */
    bool copyFrame (const Ffmpeg& api, const AVFrame& source, juce::AudioBuffer<float>& destination)
    {
        const auto format = static_cast<AVSampleFormat> (source.format);
        const bool planar = api.av_sample_fmt_is_planar (format) != 0;

        destination.setSize (source.ch_layout.nb_channels, source.nb_samples, false, false, true);

        const auto packed = api.av_get_packed_sample_fmt (format);

        if (packed == AV_SAMPLE_FMT_U8)
            convertSamples<std::uint8_t> (source, planar, destination, [] (std::uint8_t x) { return (float) ((int) x - 0x80) * (1.0f / (1 << 7)); });
        else if (packed == AV_SAMPLE_FMT_S16)
            convertSamples<std::int16_t> (source, planar, destination, [] (std::int16_t x) { return (float) x * (1.0f / (1 << 15)); });
        else if (packed == AV_SAMPLE_FMT_S32)
            convertSamples<std::int32_t> (source, planar, destination, [] (std::int32_t x) { return (float) x * (1.0f / 2147483648.0f); });
        else if (packed == AV_SAMPLE_FMT_S64)
            convertSamples<std::int64_t> (source, planar, destination, [] (std::int64_t x) { return (float) x * (1.0f / 9223372036854775808.0f); });
        else if (packed == AV_SAMPLE_FMT_FLT)
            convertSamples<float> (source, planar, destination, [] (float x) { return x; });
        else if (packed == AV_SAMPLE_FMT_DBL)
            convertSamples<double> (source, planar, destination, [] (double x) { return (float) x; });
        else
            return false;

        return true;
    }

    /** The containers read: audio files, each read from its own bytes alone. Playlists, lists
        of files and session descriptions (concat, HLS, DASH, SDP, ...) are not among them. */
    constexpr auto readableContainers = "wav,w64,mov,ogg,matroska,asf,aac,ac3,eac3,dts,truehd,mlp,mp3,flac,"
                                        "aiff,caf,au,wv,ape,tta,tak,mpc,mpc8,dsf,amr,xwma";

    /** Matches no protocol: the file comes through our own stream, and nothing else is opened. */
    constexpr auto noProtocol = "none";

    constexpr auto notAudio = "The file could not be opened as audio.";
    constexpr auto undecodable = "The file's audio is coded in a way that cannot be decoded.";
    constexpr auto damaged = "The file is damaged: its audio could not be decoded to its end.";
}

//==============================================================================
/** One pass of FFmpeg's demuxer and decoder over the file, from its start. */
struct FfmpegAudioFormatReader::Decoding
{
    enum class Step
    {
        frame,
        end,
        failed
    };

    Decoding (const Ffmpeg& libraries, const RegularFileHandle& file)
        : api (libraries), in (file.createInputStream())
    {
    }

    ~Decoding()
    {
        api.av_frame_free (&decoded);
        api.av_packet_free (&packet);
        api.avcodec_free_context (&codec);
        api.avformat_close_input (&format);

        if (io != nullptr)
            api.av_freep (&io->buffer);

        api.avio_context_free (&io);
    }

    /** Empty on success, else why the file cannot be read. */
    juce::String open (const juce::File& file)
    {
        constexpr int ioBufferSize = 1 << 16;
        auto* ioBuffer = static_cast<unsigned char*> (api.av_malloc (ioBufferSize));
        format = api.avformat_alloc_context();
        io = ioBuffer != nullptr ? api.avio_alloc_context (ioBuffer, ioBufferSize, 0, in.get(), readFromFile, nullptr, seekInFile) : nullptr;
        packet = api.av_packet_alloc();
        decoded = api.av_frame_alloc();

        if (io == nullptr)
            api.av_free (ioBuffer);

        if (format == nullptr || io == nullptr || packet == nullptr || decoded == nullptr)
            throw std::bad_alloc();

        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseNestedOpen;

        // Without its limits the file is not opened at all.
        AVDictionary* limits = nullptr;

        if (api.av_dict_set (&limits, "format_whitelist", readableContainers, 0) < 0
            || api.av_dict_set (&limits, "protocol_whitelist", noProtocol, 0) < 0)
        {
            api.av_dict_free (&limits);
            throw std::bad_alloc();
        }

        // The name only helps the probe by its extension; the bytes come from the stream above.
        const auto opened = api.avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, &limits);
        api.av_dict_free (&limits);

        if (opened < 0)
            return notAudio; // the context is freed and nulled on failure

        if (api.avformat_find_stream_info (format, nullptr) < 0)
            return notAudio;

        const AVCodec* decoder = nullptr;
        streamIndex = api.av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);

        if (streamIndex == AVERROR_DECODER_NOT_FOUND)
            return undecodable;

        if (streamIndex < 0 || decoder == nullptr)
            return notAudio;

        for (unsigned int i = 0; i < format->nb_streams; ++i)
            if ((int) i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        codec = api.avcodec_alloc_context3 (decoder);

        if (codec == nullptr)
            throw std::bad_alloc();

        if (api.avcodec_parameters_to_context (codec, stream().codecpar) < 0)
            return undecodable;

        codec->pkt_timebase = stream().time_base;
        codec->thread_count = 1;

        // Damage is to be told, not concealed.
        codec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;

        if (api.avcodec_open2 (codec, decoder, nullptr) < 0)
            return undecodable;

        if (const auto bits = api.av_get_bits_per_sample (codec->codec_id); bits > 0 && bits % 8 == 0)
            pcmFrameBytes = bits / 8 * codec->ch_layout.nb_channels;

        return {};
    }

    AVStream& stream() const noexcept { return *format->streams[streamIndex]; }

    /** Decodes the next frame into `decoded`. */
    Step next()
    {
        for (;;)
        {
            const auto received = api.avcodec_receive_frame (codec, decoded);

            if (received == 0)
                return (decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0) ? Step::failed
                                                                                                          : Step::frame;

            if (received == AVERROR_EOF)
                return Step::end;

            if (received != AVERROR (EAGAIN) || draining)
                return Step::failed;

            const auto read = api.av_read_frame (format, packet);

            if (read == AVERROR_EOF)
            {
                draining = true;

                if (api.avcodec_send_packet (codec, nullptr) < 0)
                    return Step::end;

                continue;
            }

            if (read < 0)
                return Step::failed;

            // FFmpeg's W64 writer pads the data to eight bytes and its reader hands the pad on as
            // a last partial sample, which the decoder calls an error; whole samples are all there is.
            if (packet->stream_index == streamIndex && pcmFrameBytes > 0)
                packet->size -= packet->size % pcmFrameBytes;

            const auto sent = packet->stream_index == streamIndex && packet->size > 0 ? api.avcodec_send_packet (codec, packet) : 0;
            api.av_packet_unref (packet);

            if (sent < 0)
                return Step::failed;
        }
    }

    /** Positions the demuxer at or before the packet with this timestamp. */
    bool seekTo (juce::int64 timestamp)
    {
        if (api.av_seek_frame (format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            return false;

        api.avcodec_flush_buffers (codec);
        draining = false;
        return true;
    }

    const Ffmpeg& api;
    const std::unique_ptr<juce::InputStream> in;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    int streamIndex = -1, pcmFrameBytes = 0;
    bool draining = false;
};

//==============================================================================
FfmpegAudioFormatReader::FfmpegAudioFormatReader (std::shared_ptr<const RegularFileHandle> sourceToRead, const juce::String& name)
    : juce::AudioFormatReader (nullptr, name), source (std::move (sourceToRead))
{
}

FfmpegAudioFormatReader::~FfmpegAudioFormatReader() = default;

std::unique_ptr<FfmpegAudioFormatReader> FfmpegAudioFormatReader::open (std::shared_ptr<const RegularFileHandle> source,
                                                                       juce::int64 maxSamples, juce::String& failure,
                                                                       OpenControl* control)
{
    const auto* api = loadFfmpeg();

    if (api == nullptr)
    {
        failure = notAudio;
        return {};
    }

    auto decoding = std::make_unique<Decoding> (*api, *source);
    failure = decoding->open (source->getFile());

    if (failure.isNotEmpty())
        return {};

    std::unique_ptr<FfmpegAudioFormatReader> reader (new FfmpegAudioFormatReader (source, decoding->format->iformat->name));
    const auto fileBytes = (float) juce::jmax ((juce::int64) 1, source->getSize());

    // The first pass finds the exact length and any damage, and notes where a later jump can resume.
    int channels = 0, rate = 0;
    juce::int64 total = 0, lastTimestamp = AV_NOPTS_VALUE;
    juce::AudioBuffer<float> scratch;

    if (const auto hook = beforeFirstPassForTesting.load(); hook != nullptr)
        hook (source->getFile());

    for (;;)
    {
        if (control != nullptr)
        {
            if (control->stopAsked())
            {
                failure = stoppedReading;
                return {};
            }

            control->progress.store (juce::jlimit (0.0f, 1.0f, (float) decoding->in->getPosition() / fileBytes),
                                     std::memory_order_relaxed);
        }

        const auto step = decoding->next();

        if (step == Decoding::Step::end)
            break;

        const auto& frame = *decoding->decoded;

        if (step == Decoding::Step::failed)
        {
            failure = damaged;
            return {};
        }

        if (channels == 0)
        {
            channels = frame.ch_layout.nb_channels;
            rate = frame.sample_rate;

            if (channels <= 0 || rate <= 0)
            {
                failure = undecodable;
                return {};
            }
        }
        else if (frame.ch_layout.nb_channels != channels || frame.sample_rate != rate)
        {
            failure = "The file's audio changes its channel count or sample rate part-way.";
            return {};
        }

        if (total == 0 && ! copyFrame (*api, frame, scratch))
        {
            failure = undecodable;
            return {};
        }

        const auto timestamp = frame.pts;

        if (timestamp != AV_NOPTS_VALUE && (lastTimestamp == AV_NOPTS_VALUE || timestamp > lastTimestamp)
            && (reader->resumePoints.empty() || total >= reader->resumePoints.back().firstSample + rate))
            reader->resumePoints.push_back ({ timestamp, total });

        if (timestamp != AV_NOPTS_VALUE)
            lastTimestamp = timestamp;

        total += frame.nb_samples;

        if (total > maxSamples)
        {
            failure = "The file decodes to far more samples than its bytes can hold.";
            return {};
        }
    }

    if (total == 0)
    {
        failure = "The file holds no audio.";
        return {};
    }

    const auto& stream = decoding->stream();

    const auto toSamples = [rate] (juce::int64 duration, AVRational unit)
    {
        return (juce::int64) std::llround ((double) duration * unit.num * rate / unit.den);
    };

    // A raw stream (ADTS, say) states no length: FFmpeg guesses one from the bitrate, and a
    // guess is no claim to hold the file to. Damage in such a file is the decoder's to find.
    if (decoding->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        reader->declaredLength = -1;
    else if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        reader->declaredLength = toSamples (stream.duration, stream.time_base);
    else if (decoding->format->duration != AV_NOPTS_VALUE && decoding->format->duration > 0)
        reader->declaredLength = toSamples (decoding->format->duration, AVRational { 1, AV_TIME_BASE });

    // A container states its length to the sample, less whatever priming it trims: ending more
    // than a codec frame or so short of it means the file's end is missing.
    const auto slack = juce::jmax ((juce::int64) 2048, (juce::int64) decoding->codec->frame_size * 2);

    if (reader->declaredLength > total + slack)
    {
        failure = "The file is cut short: its header declares " + juce::String (reader->declaredLength)
                  + " samples per channel, but it holds only " + juce::String (total) + ".";
        return {};
    }

    reader->sampleRate = rate;
    reader->numChannels = (unsigned int) channels;
    reader->bitsPerSample = 32;
    reader->usesFloatingPointData = true;
    reader->lengthInSamples = total;

    if (! reader->restartAt (0))
    {
        failure = notAudio;
        return {};
    }

    return reader;
}

std::unique_ptr<FfmpegAudioFormatReader> FfmpegAudioFormatReader::createSibling() const
{
    std::unique_ptr<FfmpegAudioFormatReader> sibling (new FfmpegAudioFormatReader (source, getFormatName()));
    sibling->sampleRate = sampleRate;
    sibling->numChannels = numChannels;
    sibling->bitsPerSample = bitsPerSample;
    sibling->usesFloatingPointData = usesFloatingPointData;
    sibling->lengthInSamples = lengthInSamples;
    sibling->declaredLength = declaredLength;
    sibling->resumePoints = resumePoints;
    return sibling;
}

bool FfmpegAudioFormatReader::decodeNextFrame()
{
    if (decoding == nullptr || decoding->next() != Decoding::Step::frame)
        return false;

    const auto& decoded = *decoding->decoded;

    if (decoded.ch_layout.nb_channels != (int) numChannels || decoded.sample_rate != (int) sampleRate)
        return false;

    frameStart += frameLength;
    frameLength = decoded.nb_samples;
    return copyFrame (decoding->api, decoded, frame);
}

const FfmpegAudioFormatReader::ResumePoint* FfmpegAudioFormatReader::resumePointFor (juce::int64 sample) const noexcept
{
    // A second or more ahead of the target, so the decoder has settled by then; from the start,
    // a fresh decode needs no seek at all.
    const auto settle = (juce::int64) sampleRate;

    // Asked at every frame boundary: a search, since a long file has a point for every second.
    const auto after = std::upper_bound (resumePoints.begin(), resumePoints.end(), sample - settle,
                                         [] (juce::int64 latest, const ResumePoint& point) { return latest < point.firstSample; });

    if (after == resumePoints.begin() || std::prev (after)->firstSample <= 0)
        return nullptr;

    return &*std::prev (after);
}

bool FfmpegAudioFormatReader::restartAt (juce::int64 sample)
{
    frameStart = frameLength = 0;
    decoding.reset();

    // Loaded once already, since this reader exists.
    const auto* api = loadFfmpeg();
    decoding = std::make_unique<Decoding> (*api, *source);

    if (decoding->open (source->getFile()).isNotEmpty())
    {
        decoding.reset();
        return false;
    }

    const auto* resume = resumePointFor (sample);

    if (resume == nullptr || ! decoding->seekTo (resume->timestamp))
        return true;

    while (decoding->next() == Decoding::Step::frame)
    {
        const auto& decoded = *decoding->decoded;

        if (decoded.pts == resume->timestamp && copyFrame (decoding->api, decoded, frame))
        {
            frameStart = resume->firstSample;
            frameLength = decoded.nb_samples;
            return true;
        }

        if (decoded.pts != AV_NOPTS_VALUE && decoded.pts > resume->timestamp)
            break;
    }

    // The seek did not land where the first pass saw that frame: decode from the start instead.
    return restartAt (0);
}

bool FfmpegAudioFormatReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    auto* const* destination = reinterpret_cast<float* const*> (destSamples);

    const auto fill = [&] (int count, const auto& fillFrom)
    {
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (auto* out = destination[channel])
                fillFrom (channel, out + startOffsetInDestBuffer, count);

        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    };

    const auto silence = [] (int, float* out, int count) { juce::FloatVectorOperations::clear (out, count); };

    if (startSampleInFile < 0)
        fill ((int) juce::jmin ((juce::int64) numSamples, -startSampleInFile), silence);

    // A sibling opens its decoder at its first read, where that read starts.
    if (decoding == nullptr && numSamples > 0 && ! restartAt (startSampleInFile))
    {
        fill (numSamples, silence);
        return false;
    }

    while (numSamples > 0 && startSampleInFile < lengthInSamples)
    {
        const auto frameEnd = frameStart + frameLength;
        bool positioned = true;

        if (startSampleInFile < frameStart)
        {
            positioned = restartAt (startSampleInFile);
        }
        else if (startSampleInFile >= frameEnd)
        {
            // Far ahead, a jump beats decoding all the way there.
            const auto* resume = resumePointFor (startSampleInFile);
            positioned = resume != nullptr && resume->firstSample > frameEnd ? restartAt (startSampleInFile)
                                                                             : decodeNextFrame();
        }

        if (! positioned)
        {
            fill (numSamples, silence);
            return false;
        }

        if (startSampleInFile < frameStart || startSampleInFile >= frameStart + frameLength)
            continue;

        const auto offset = (int) (startSampleInFile - frameStart);
        const auto count = (int) juce::jmin ((juce::int64) numSamples, frameStart + frameLength - startSampleInFile);

        fill (count, [&] (int channel, float* out, int n)
        {
            if (channel < frame.getNumChannels())
                juce::FloatVectorOperations::copy (out, frame.getReadPointer (channel, offset), n);
            else
                juce::FloatVectorOperations::clear (out, n);
        });
    }

    if (numSamples > 0)
        fill (numSamples, silence);

    return true;
}

} // namespace quorvane
