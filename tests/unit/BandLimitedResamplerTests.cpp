/*
 * Runs whole signals through a sample-rate converter and measures what comes out: the level of
 * wanted and unwanted tones, the exact length, where clicks land, and whether two runs agree bit
 * for bit. The tests share one helper that feeds the input in pieces, gathers the frames handed to
 * a callback, flushes the end and returns a single buffer. Levels are taken from the middle half
 * of a buffer, where the filter's run-in and run-out do not disturb them.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "AudioFiles.h"
#include "engine/dsp/BandLimitedResampler.h"
#include "TestHelpers.h"

using namespace quorvane::test;
using quorvane::BandLimitedResampler;

namespace
{
    /** The whole signal through the resampler, fed in pieces of the given size. */
    juce::AudioBuffer<float> convert (const juce::AudioBuffer<float>& input, double inputRate, double outputRate,
                                      int pieceSize = 4096)
    {
        const int numChannels = input.getNumChannels();
        // The total input length is announced here, and the pieces fed below add up to exactly
        // that number.
        BandLimitedResampler resampler (inputRate, outputRate, numChannels, input.getNumSamples());
        EXPECT_TRUE (resampler.isValid()) << resampler.getError();

        std::vector<std::vector<float>> out ((size_t) numChannels);
        // Appending makes no assumption about how many frames a call delivers, so the output's
        // length is known only once finish has returned.
        const auto collect = [&] (const float* const* frames, int numFrames)
        {
            for (int c = 0; c < numChannels; ++c)
                out[(size_t) c].insert (out[(size_t) c].end(), frames[c], frames[c] + numFrames);

            return true;
        };

        std::vector<const float*> pointers ((size_t) numChannels);

        for (int start = 0; start < input.getNumSamples(); start += pieceSize)
        {
            for (int c = 0; c < numChannels; ++c)
                pointers[(size_t) c] = input.getReadPointer (c, start);

            // The last piece takes what is left: 9001 samples in pieces of 4096 go in as 4096,
            // 4096 and 809. An empty input skips the loop, and only finish is called.
            EXPECT_TRUE (resampler.process (pointers.data(), juce::jmin (pieceSize, input.getNumSamples() - start), collect));
        }

        EXPECT_TRUE (resampler.finish (collect));

        juce::AudioBuffer<float> result (numChannels, (int) out[0].size());

        for (int c = 0; c < numChannels; ++c)
        {
            // The copy below reads as many samples from each channel as channel 0 has, so the
            // channels must agree in length.
            EXPECT_EQ (out[(size_t) c].size(), out[0].size());
            result.copyFrom (c, 0, out[(size_t) c].data(), (int) out[0].size());
        }

        return result;
    }

    /** RMS level of the middle half of channel 0, away from the start and end of the tone. */
    double middleRms (const juce::AudioBuffer<float>& buffer)
    {
        // For 96000 samples this is 24000 up to 72000. At least two samples are needed; with one,
        // both bounds are 0 and the mean divides by zero.
        const int start = buffer.getNumSamples() / 4, end = 3 * buffer.getNumSamples() / 4;
        double sum = 0.0;

        for (int i = start; i < end; ++i)
            sum += (double) buffer.getSample (0, i) * buffer.getSample (0, i);

        return std::sqrt (sum / (end - start));
    }

    // The ratio is one of amplitudes, hence 20 and not 10: a millionth of the level is -120 dB.
    double decibels (double ratio)  { return 20.0 * std::log10 (ratio); }

    /** Level of one frequency in the middle half, relative to a full-scale sine. */
    double levelAt (const juce::AudioBuffer<float>& buffer, double frequency, double sampleRate)
    {
        const int start = buffer.getNumSamples() / 4, end = 3 * buffer.getNumSamples() / 4;
        double re = 0.0, im = 0.0, windowSum = 0.0;

        for (int i = start; i < end; ++i)
        {
            // A Blackman-Harris window keeps the strong tone's leakage out of a weak one's bin.
            const auto x = juce::MathConstants<double>::twoPi * (i - start) / (end - start);
            const auto w = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
            // Correlating with both cosine and sine makes the result independent of the tone's
            // phase, so counting from the buffer's start rather than the window's does no harm.
            const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
            re += w * buffer.getSample (0, i) * std::cos (phase);
            im += w * buffer.getSample (0, i) * std::sin (phase);
            windowSum += w;
        }

        // A sine of amplitude A correlates to A / 2 times the window's sum, so this scaling gives
        // back A.
        return 2.0 * std::hypot (re, im) / windowSum;
    }
}

TEST (BandLimitedResampler, RemovesWhatLiesAboveTheNewNyquistFrequencyAndKeepsThePassband)
{
    const auto input23k = sineSignal (1, 96000, 23000.0, 48000.0);
    // 23 kHz lies above the new limit of 22.05 kHz and would fold to 21.1 kHz, so whatever level
    // is left in the output is residue.
    const auto aliasLevel = decibels (middleRms (convert (input23k, 48000.0, 44100.0)) / middleRms (input23k));
    EXPECT_LT (aliasLevel, -120.0) << "a 23 kHz tone taken to 44.1 kHz";

    for (const auto& [inputRate, outputRate, frequency] : { std::tuple { 48000.0, 44100.0, 18000.0 },
                                                            std::tuple { 44100.0, 48000.0, 18000.0 },
                                                            std::tuple { 44100.0, 96000.0, 20000.0 },
                                                            std::tuple { 96000.0, 44100.0, 1000.0 } })
    {
        const auto input = sineSignal (1, (int) inputRate * 2, frequency, inputRate);
        const auto gain = decibels (middleRms (convert (input, inputRate, outputRate)) / middleRms (input));
        EXPECT_NEAR (gain, 0.0, 0.05) << frequency << " Hz from " << inputRate << " to " << outputRate;
    }

    // Going up, the images of a high tone above the old Nyquist frequency are gone too.
    const auto input20k = sineSignal (1, 88200, 20000.0, 44100.0);
    const auto output = convert (input20k, 44100.0, 48000.0);
    // The image at 24100 Hz is 100 Hz above the new Nyquist frequency and folds to 100 Hz below
    // it, hence the 200. It is measured by frequency because the 20 kHz tone would drown it in an
    // RMS.
    EXPECT_LT (decibels (levelAt (output, 24100.0 - 200.0, 48000.0) / levelAt (output, 20000.0, 48000.0)), -120.0)
        << "the image at 44.1 kHz - 20 kHz, folded back to 23.9 kHz";
}

TEST (BandLimitedResampler, ExactLengthAlignedClicksAndTheSameFramesForAnyPieceSize)
{
    const struct { double inputRate, outputRate; } pairs[] = {
        { 48000.0, 44100.0 }, { 44100.0, 48000.0 }, { 22050.0, 44100.0 }, { 96000.0, 44100.0 },
        { 44100.0, 8000.0 }, { 8000.0, 384000.0 }, { 44100.0, 44101.5 },
    };

    for (const auto& p : pairs)
    {
        SCOPED_TRACE (juce::String (p.inputRate) + " Hz to " + juce::String (p.outputRate) + " Hz");
        const auto ratio = p.outputRate / p.inputRate;

        for (const int length : { 0, 1, 2, 7, 4095, 4096, 4097, 30011 })
        {
            const juce::AudioBuffer<float> silence (2, length);
            // Lengths round to the nearest frame: one sample from 48 kHz to 44.1 kHz gives 0.92,
            // so 1 frame, but to 8 kHz from 44.1 kHz 0.18, so none.
            EXPECT_EQ (convert (silence, p.inputRate, p.outputRate).getNumSamples(), (int) std::llround (length * ratio)) << length;
        }

        // A click far from both ends, one near the start and one near the end.
        const int length = 20000;

        for (const int click : { 1500, 3, length - 4 })
        {
            juce::AudioBuffer<float> input (1, length);
            input.clear();
            input.setSample (0, click, 1.0f);

            const auto output = convert (input, p.inputRate, p.outputRate);
            const auto* samples = output.getReadPointer (0);
            const auto peak = std::max_element (samples, samples + output.getNumSamples(),
                                                [] (float a, float b) { return std::abs (a) < std::abs (b); }) - samples;

            // The filter's delay must be fully compensated: from 48 kHz to 44.1 kHz the click at
            // 1500 belongs at 1378.125, so at frame 1378.
            EXPECT_EQ (peak, std::llround (click * ratio)) << "click at " << click;
        }

        // However the input is cut into pieces, the same frames come out.
        const auto noise = randomSignal (3, 9001, 5, 0.7f);
        // One single piece is the reference. The comparison is of bits, so even a different order
        // of additions at a piece boundary would show.
        const auto whole = convert (noise, p.inputRate, p.outputRate, 9001);

        for (const int pieceSize : { 1, 17, 1000, 4096 })
            EXPECT_TRUE (sameBits (whole, convert (noise, p.inputRate, p.outputRate, pieceSize))) << "pieces of " << pieceSize;
    }
}

// Each channel carries its own tone, from 500 Hz to 15.5 kHz, so a leak or a swap between channels
// changes the bits against the same channel converted alone.
TEST (BandLimitedResampler, ChannelsStayApartWhateverTheirCount)
{
    juce::AudioBuffer<float> six (6, 12000);

    for (int c = 0; c < 6; ++c)
        six.copyFrom (c, 0, sineSignal (1, 12000, 500.0 + 3000.0 * c, 48000.0), 0, 0, 12000);

    const auto together = convert (six, 48000.0, 44100.0);
    ASSERT_EQ (together.getNumChannels(), 6);

    for (int c = 0; c < 6; ++c)
    {
        juce::AudioBuffer<float> alone (1, 12000);
        alone.copyFrom (0, 0, six, c, 0, 12000);
        const auto expected = convert (alone, 48000.0, 44100.0);

        juce::AudioBuffer<float> channel (1, together.getNumSamples());
        channel.copyFrom (0, 0, together, c, 0, together.getNumSamples());
        EXPECT_TRUE (sameBits (expected, channel)) << "channel " << c;
    }
}
