#pragma once

#include <cmath>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

/** Small, valid audio files of every format the app opens, written by the project itself, as
    seeds for the fuzzers and as the starting point of the damaged files the tests make. */
namespace quorvane::fixtures
{

/** A few tones and a little noise, so that every codec has something to code. */
inline juce::AudioBuffer<float> makeSignal (int channels, int frames, double sampleRate, unsigned seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    juce::Random random ((juce::int64) seed);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto tone = 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 * (c + 1)) * t)
                            + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 3100.0 * t);
            buffer.setSample (c, i, (float) tone + 0.05f * (random.nextFloat() - 0.5f));
        }

    return buffer;
}

/** Writes the buffer with one of JUCE's writers. False when the format refuses the settings. */
inline bool writeWithFormat (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                             double sampleRate, int bitDepth, int qualityIndex = 0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                             (unsigned int) buffer.getNumChannels(),
                                                                             bitDepth, {}, qualityIndex));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

enum class Format { wav, aiff, flac, ogg, mp3, m4a, opus };

inline juce::String extensionOf (Format format)
{
    switch (format)
    {
        case Format::wav:  return "wav";
        case Format::aiff: return "aiff";
        case Format::flac: return "flac";
        case Format::ogg:  return "ogg";
        case Format::mp3:  return "mp3";
        case Format::m4a:  return "m4a";
        case Format::opus: return "opus";
    }

    return {};
}

/** Runs ffmpeg to make `file` from a WAV of the signal, with the given codec options.
    Returns an empty string or the reason it failed. */
inline juce::String encodeWithFfmpeg (const juce::File& file, const juce::AudioBuffer<float>& signal, double sampleRate,
                                      const juce::StringArray& codecOptions)
{
    const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + "-source.wav");
    juce::WavAudioFormat wavFormat;

    if (! writeWithFormat (wavFormat, wav, signal, sampleRate, 16))
        return "the WAV writer refused";

    juce::StringArray args { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.getFullPathName() };
    args.addArray (codecOptions);
    args.add (file.getFullPathName());

    juce::ChildProcess ffmpeg;
    const bool ran = ffmpeg.start (args) && ffmpeg.waitForProcessToFinish (60000);
    const auto exitCode = ffmpeg.getExitCode();
    wav.deleteFile();

    if (! ran || exitCode != 0 || ! file.existsAsFile())
        return "ffmpeg could not encode " + file.getFileName();

    return {};
}

/** Writes a short valid file. JUCE has no writer for MP3, M4A or Opus, so ffmpeg encodes those
    from a WAV. Returns an empty string or the reason it failed. */
inline juce::String writeAudioFile (Format format, const juce::File& file, int channels, int frames,
                                    double sampleRate, int bitDepth, unsigned seed = 1)
{
    const auto signal = makeSignal (channels, frames, sampleRate, seed);

    auto written = [&] (juce::AudioFormat&& f, int bits)
    {
        return writeWithFormat (f, file, signal, sampleRate, bits) ? juce::String()
                                                                    : "the " + f.getFormatName() + " writer refused";
    };

    switch (format)
    {
        case Format::wav:  return written (juce::WavAudioFormat(), bitDepth);
        case Format::aiff: return written (juce::AiffAudioFormat(), bitDepth);
        case Format::flac: return written (juce::FlacAudioFormat(), bitDepth);
        case Format::ogg:  return written (juce::OggVorbisAudioFormat(), 32);
        case Format::mp3:  return encodeWithFfmpeg (file, signal, sampleRate, { "-codec:a", "libmp3lame", "-b:a", "32k" });
        // The index up front, as most downloads have it, so a cut file still opens.
        case Format::m4a:  return encodeWithFfmpeg (file, signal, sampleRate, { "-codec:a", "aac", "-b:a", "96k", "-movflags", "+faststart" });
        case Format::opus: return encodeWithFfmpeg (file, signal, sampleRate, { "-codec:a", "libopus", "-b:a", "64k" });
    }

    return "unknown format";
}

} // namespace quorvane::fixtures
