// Test helper for a host's render of a file against the renderer's.
//
//   quorvane_host_render_compare make OUT.wav [RATE]
//       writes a short stereo piece, 1.5 s at RATE (48000 unless given), 32-bit float: plucked notes with sharp attacks,
//       a click at 0.5 s on both channels, quiet gaps for the bleed stage, a top end that stops
//       at 16 kHz and the right channel a few samples behind the left, so each Studio stage has
//       something to act on.
//   quorvane_host_render_compare split IN.wav OUT.wav...
//       writes each channel of IN.wav, as it is, to its own file (32-bit float WAV), as a DAW
//       keeps a region's channels.
//   quorvane_host_render_compare join OUT.wav IN.wav...
//       the other way: one file whose channels are the files given, each a single channel.
//   quorvane_host_render_compare compare EXPECTED.wav ACTUAL.wav
//       prints LAG (how far ACTUAL sits behind EXPECTED, from the peak of their cross-correlation
//       within 4096 samples), MAX_ABS_DIFF (the largest difference of any sample of any channel,
//       lined up as they are, lag 0), FIRST_DIFF (the first frame that differs, -1 for none) and
//       PEAK (EXPECTED's). Exits 0 when both files read and have one shape.

#include <cmath>
#include <iostream>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return false;

        rate = reader->sampleRate;
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        return reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
    {
        file.deleteFile();
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(),
                                                                              32, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::AudioBuffer<float> makePiece (double rate)
    {
        const int length = (int) rate * 3 / 2;
        juce::AudioBuffer<float> piece (2, length);
        piece.clear();
        juce::Random random (27);

        // Notes of a second-order resonance struck by a short noise burst, each followed by a gap.
        const double notes[] = { 110.0, 164.8, 220.0, 329.6, 146.8, 196.0 };
        const int spacing = length / 6;

        for (int n = 0; n < 6; ++n)
        {
            const int start = n * spacing + 400;
            const auto frequency = notes[n];

            for (int i = 0; i < spacing * 2 / 3 && start + i < length; ++i)
            {
                const auto t = i / rate;
                const auto envelope = std::exp (-t * 9.0);
                const auto burst = i < 96 ? (random.nextFloat() * 2.0f - 1.0f) * 0.5f : 0.0f;
                double value = burst;

                for (int h = 1; h <= 12; ++h)
                    value += envelope * std::sin (juce::MathConstants<double>::twoPi * frequency * h * t) * 0.25 / h;

                piece.addSample (0, start + i, (float) value);
            }
        }

        // A quiet floor all through, like bleed from another stem.
        for (int i = 0; i < length; ++i)
            piece.addSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * 0.003f);

        // Little above 16 kHz, as a generator's output: a low-pass run four times over.
        juce::IIRFilter forward;
        const auto coefficients = juce::IIRCoefficients::makeLowPass (rate, 15000.0, 0.7);

        for (int pass = 0; pass < 4; ++pass)
        {
            forward.setCoefficients (coefficients);
            forward.reset();
            forward.processSamples (piece.getWritePointer (0), length);
        }

        // The click, after the filtering so that it stays one sample.
        piece.setSample (0, length / 3, 0.5f);

        // The right channel is the left 7 samples later, at a slightly different level.
        for (int i = 0; i < length; ++i)
            piece.setSample (1, i, i >= 7 ? 0.8f * piece.getSample (0, i - 7) : 0.0f);

        piece.setSample (1, length / 3, 0.5f);
        return piece;
    }

    int lagOf (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
    {
        const int length = expected.getNumSamples();
        int bestLag = 0;
        double best = -1.0;

        for (int lag = -4096; lag <= 4096; ++lag)
        {
            double sum = 0.0;

            for (int c = 0; c < expected.getNumChannels(); ++c)
            {
                const auto* e = expected.getReadPointer (c);
                const auto* a = actual.getReadPointer (c);

                for (int i = juce::jmax (0, -lag); i < juce::jmin (length, length - lag); ++i)
                    sum += (double) e[i] * a[i + lag];
            }

            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }

        return bestLag;
    }

    float maxDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual, int& firstDifference)
    {
        float largest = 0.0f;
        firstDifference = -1;

        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            for (int c = 0; c < expected.getNumChannels(); ++c)
            {
                const auto difference = std::abs (expected.getSample (c, i) - actual.getSample (c, i));

                if (difference != 0.0f && firstDifference < 0)
                    firstDifference = i;

                largest = juce::jmax (largest, difference);
            }
        }

        return largest;
    }
}

int main (int argc, char** argv)
{
    const juce::String mode (argc > 1 ? argv[1] : "");

    if (mode == "make" && (argc == 3 || argc == 4))
    {
        const auto rate = argc == 4 ? juce::String (argv[3]).getDoubleValue() : 48000.0;

        if (rate < 8000.0 || rate > 384000.0)
        {
            std::cerr << "the rate must be from 8000 to 384000 Hz\n";
            return 2;
        }

        return writeWav (juce::File (argv[2]), makePiece (rate), rate) ? 0 : 1;
    }

    juce::AudioBuffer<float> expected, actual;

    if (mode == "split" && argc >= 4)
    {
        double rate = 0.0;

        if (! readWav (juce::File (argv[2]), expected, rate) || expected.getNumChannels() != argc - 3)
        {
            std::cerr << "cannot read " << argv[2] << ", or it has not " << (argc - 3) << " channels\n";
            return 2;
        }

        for (int c = 0; c < expected.getNumChannels(); ++c)
        {
            juce::AudioBuffer<float> channel (1, expected.getNumSamples());
            channel.copyFrom (0, 0, expected, c, 0, expected.getNumSamples());

            if (! writeWav (juce::File (argv[3 + c]), channel, rate))
                return 1;
        }

        return 0;
    }

    if (mode == "join" && argc >= 4)
    {
        juce::AudioBuffer<float> joined;
        double rate = 0.0;

        for (int i = 3; i < argc; ++i)
        {
            if (! readWav (juce::File (argv[i]), expected, rate) || expected.getNumChannels() != 1
                || (i > 3 && expected.getNumSamples() != joined.getNumSamples()))
            {
                std::cerr << "cannot read " << argv[i] << ", or it is not one channel of the others' length\n";
                return 2;
            }

            joined.setSize (argc - 3, expected.getNumSamples(), true, true);
            joined.copyFrom (i - 3, 0, expected, 0, 0, expected.getNumSamples());
        }

        return writeWav (juce::File (argv[2]), joined, rate) ? 0 : 1;
    }

    if (mode != "compare" || argc != 4)
    {
        std::cerr << "usage: quorvane_host_render_compare make OUT.wav | split IN.wav OUT.wav... | join OUT.wav IN.wav... | compare EXPECTED.wav ACTUAL.wav\n";
        return 2;
    }

    double expectedRate = 0.0, actualRate = 0.0;

    if (! readWav (juce::File (argv[2]), expected, expectedRate) || ! readWav (juce::File (argv[3]), actual, actualRate)
        || expectedRate != actualRate || expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
    {
        std::cerr << "the two files cannot be read or differ in shape or rate\n";
        return 2;
    }

    int first = -1;
    const auto difference = maxDifference (expected, actual, first);
    std::cout << "LAG " << lagOf (expected, actual) << "\n"
              << "MAX_ABS_DIFF " << juce::String (difference, 9) << "\n"
              << "FIRST_DIFF " << first << "\n"
              << "PEAK " << juce::String (expected.getMagnitude (0, expected.getNumSamples()), 6) << "\n";
    return 0;
}
