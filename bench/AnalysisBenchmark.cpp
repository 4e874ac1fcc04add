// How long Suggest's analysis of a 3-minute stereo file takes on one core (the analysis runs on
// one thread). The audio is made in memory first, so only the analysis is timed: drum hits,
// chords, a bass line and noise at 44.1 kHz, or the first two channels of a file given on the
// command line. Prints the best of a few runs, in seconds and as a multiple of real time.
//
// Usage: quorvane_bench_analysis [--runs N] [file]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/analysis/Analyser.h"

namespace
{
    constexpr double twoPi = 6.283185307179586;

    /** Three minutes of something like music: a drum pattern with panned pieces, chords that
        change every two seconds, a bass line, and a little noise. */
    juce::AudioBuffer<float> makeMusic (double rate, double seconds)
    {
        const auto frames = (int) (rate * seconds);
        juce::AudioBuffer<float> music (2, frames);
        music.clear();
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        const double roots[] = { 130.8, 110.0, 87.3, 98.0 };

        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / rate;
            const auto root = roots[(int) (t / 2.0) % 4];
            double chord = 0.0;
            for (auto ratio : { 2.0, 2.52, 3.0 })
                for (int h = 1; h <= 4; ++h)
                    chord += std::sin (twoPi * root * ratio * h * t) / h;
            const auto bass = std::sin (twoPi * root / 2.0 * t) * std::exp (-std::fmod (t, 0.5) / 0.3);

            // A hit every eighth of a second at 120 beats a minute: kick, hat or snare in turn.
            const auto step = (int) (t / 0.125), kind = step % 4;
            const auto since = t - step * 0.125;
            const auto hit = kind == 0 ? std::sin (twoPi * 55.0 * since) * std::exp (-since / 0.08)
                                       : noise (random) * std::exp (-since / (kind == 2 ? 0.05 : 0.015)) * (kind == 2 ? 0.5 : 0.2);
            const auto pan = kind == 0 ? 0.5 : kind == 2 ? 0.45 : 0.3;

            const auto common = 0.05 * chord + 0.3 * bass + 0.01 * noise (random);
            music.setSample (0, i, (float) (common * 0.9 + 0.6 * hit * std::cos (pan * twoPi / 4.0)));
            music.setSample (1, i, (float) (common * 1.1 + 0.6 * hit * std::sin (pan * twoPi / 4.0)));
        }
        return music;
    }

    bool readFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return false;
        const auto channels = (int) std::min (reader->numChannels, 2u);
        audio.setSize (channels, (int) reader->lengthInSamples);
        rate = reader->sampleRate;
        return reader->read (&audio, 0, audio.getNumSamples(), 0, true, channels > 1);
    }
}

int main (int argc, char** argv)
{
    int runs = 5;
    juce::String path;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max (1, juce::String (argv[++i]).getIntValue());
        else
            path = arg;
    }

    double rate = 44100.0;
    juce::AudioBuffer<float> audio;
    if (path.isNotEmpty())
    {
        if (! readFile (juce::File::getCurrentWorkingDirectory().getChildFile (path), audio, rate))
        {
            std::fprintf (stderr, "quorvane_bench_analysis: %s could not be read\n", path.toRawUTF8());
            return 1;
        }
    }
    else
    {
        audio = makeMusic (rate, 180.0);
    }

    const auto frames = audio.getNumSamples();
    const auto seconds = frames / rate;
    constexpr int piece = 65536;   // as the file analysis reads
    double best = 1.0e30;
    juce::StringArray lines;

    for (int run = 0; run < runs; ++run)
    {
        const auto started = std::chrono::steady_clock::now();
        quorvane::analysis::Analyser analyser (rate, audio.getNumChannels());
        for (int start = 0; start < frames; start += piece)
        {
            const float* pointers[2] = { audio.getReadPointer (0, start), audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, start) };
            analyser.add (pointers, std::min (piece, frames - start));
        }
        const auto findings = analyser.finish();
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        best = std::min (best, elapsed);
        lines = findings.describe();
    }

    std::printf ("analysis of %.1f s of %d-channel audio at %.0f Hz: %.3f s (best of %d), %.0f times real time\n",
                 seconds, audio.getNumChannels(), rate, best, runs, seconds / best);
    std::printf ("found: %s\n", lines.joinIntoString ("; ").toRawUTF8());
    return 0;
}
