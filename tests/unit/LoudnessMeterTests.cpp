// The report's loudness is K-weighted, summed and gated by the meter itself; it must be the figure
// libebur128 gives for the same samples, the library standing as the reference.

#include <cmath>
#include <limits>
#include <random>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "engine/render/KWeighting.h"
#include "engine/render/LoudnessMeter.h"

using quorvane::LoudnessMeter;

namespace
{
    /** A signal whose gating matters: a loud passage, one 25 dB down (under the relative gate),
        one 6 dB down (over it), and silence (under the absolute gate). */
    juce::AudioBuffer<float> passages (int numChannels, int rate, double seconds)
    {
        const auto length = (int) (seconds * rate);
        juce::AudioBuffer<float> buffer (numChannels, length);
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.1f);

        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / length;
            const float gain = t < 0.3 ? 1.0f : t < 0.5 ? 0.056f : t < 0.8 ? 0.5f : 0.0f;

            for (int c = 0; c < numChannels; ++c)
            {
                const auto tone = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 * (c + 1)) * i / rate);
                buffer.setSample (c, i, gain * (float) (tone + noise (rng)));
            }
        }

        return buffer;
    }

    /** A signal with a loudness range: a second of silence, then a loud passage led by a low
        tone (where the high-pass acts) with two seconds 30 dB down (under the relative gate)
        and one of silence inside it, then to the end a passage 8 dB down led by a high tone
        (where the shelf lifts). Each channel has its own tones, noise and level, so a wrong
        channel weight shows. The short-term loudness then has long steady stretches at both
        ends of its range and few values below the quiet one, so the 10th and 95th percentiles
        fall where neighbouring values agree and no way of rounding a rank moves them. */
    juce::AudioBuffer<float> rangeSignal (int numChannels, int rate, double seconds)
    {
        const auto length = (int) (seconds * rate);
        juce::AudioBuffer<float> buffer (numChannels, length);
        std::mt19937 rng (17);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
        const auto twoPi = juce::MathConstants<double>::twoPi;
        const auto quietFrom = 1.0 + 0.5 * (seconds - 1.0);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* samples = buffer.getWritePointer (c);
            const auto channelGain = 1.0 - 0.1 * c;

            for (int i = 0; i < length; ++i)
            {
                const auto t = (double) i / rate;
                double value = 0.0;

                if (t >= quietFrom)
                    value = 0.4 * (0.3 * std::sin (twoPi * (6000.0 + 300.0 * c) * t) + 0.5 * noise (rng));
                else if (t >= 1.0)
                    value = (0.4 * std::sin (twoPi * (45.0 + 7.0 * c) * t) + noise (rng))
                          * (t >= 5.0 && t < 7.0 ? 0.03 : t >= 9.0 && t < 10.0 ? 0.0 : 1.0);

                samples[i] = (float) (channelGain * value);
            }
        }

        return buffer;
    }

    std::vector<float> interleave (const juce::AudioBuffer<float>& signal, int firstFrame)
    {
        const auto numChannels = signal.getNumChannels();
        const auto numFrames = signal.getNumSamples() - firstFrame;
        std::vector<float> frames ((size_t) numChannels * (size_t) numFrames);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto* in = signal.getReadPointer (c, firstFrame);

            for (int i = 0; i < numFrames; ++i)
                frames[(size_t) i * (size_t) numChannels + (size_t) c] = in[i];
        }

        return frames;
    }

    double libraryIntegrated (const juce::AudioBuffer<float>& signal, int rate)
    {
        const auto numChannels = signal.getNumChannels();
        auto* state = ebur128_init ((unsigned) numChannels, (unsigned long) rate, EBUR128_MODE_I);
        const auto frames = interleave (signal, 0);
        ebur128_add_frames_float (state, frames.data(), (size_t) signal.getNumSamples());
        double loudness = 0.0;
        ebur128_loudness_global (state, &loudness);
        ebur128_destroy (&state);
        return loudness;
    }

    /** libebur128's loudness range with its 3 s windows every 100 ms, as the meter (and EBU
        Tech 3342) steps them; the library itself steps them by a second. A signal that starts
        with at least 0.9 s of digital silence leaves the filter at rest through it, so ten
        measurements started 0, 100, ... 900 ms in see the same K-weighted signal, and between
        them their one-second steps fall on every 100 ms. The library gates and ranks them as
        one. */
    double libraryRange (const juce::AudioBuffer<float>& signal, int rate)
    {
        const auto numChannels = signal.getNumChannels();
        std::vector<ebur128_state*> states;

        for (int k = 0; k < 10; ++k)
        {
            const auto first = k * ((rate + 5) / 10);   // the library's 100 ms, rounded to the nearest frame
            const auto frames = interleave (signal, first);
            states.push_back (ebur128_init ((unsigned) numChannels, (unsigned long) rate, EBUR128_MODE_LRA));
            ebur128_add_frames_float (states.back(), frames.data(), (size_t) (signal.getNumSamples() - first));
        }

        double range = 0.0;
        EXPECT_EQ (ebur128_loudness_range_multiple (states.data(), states.size(), &range), EBUR128_SUCCESS);

        for (auto* state : states)
            ebur128_destroy (&state);

        return range;
    }

    /** Fed in pieces of random sizes, from single frames to more than half a second, as a
        render hands them over. */
    std::unique_ptr<LoudnessMeter> measure (const juce::AudioBuffer<float>& signal, int rate, unsigned seed = 9)
    {
        auto meter = std::make_unique<LoudnessMeter> (signal.getNumChannels(), rate, LoudnessMeter::Scope::everything);
        EXPECT_TRUE (meter->isValid());
        std::mt19937 rng (seed);
        std::vector<const float*> pointers ((size_t) signal.getNumChannels());

        for (int start = 0; start < signal.getNumSamples();)
        {
            const auto largest = 1 << std::uniform_int_distribution<int> (0, 15) (rng);
            const auto count = juce::jmin (signal.getNumSamples() - start, std::uniform_int_distribution<int> (1, largest) (rng));

            for (int c = 0; c < signal.getNumChannels(); ++c)
                pointers[(size_t) c] = signal.getReadPointer (c, start);

            meter->add (pointers.data(), count);
            start += count;
        }

        meter->finish();
        return meter;
    }

    double meterIntegrated (const juce::AudioBuffer<float>& signal, int rate)
    {
        return measure (signal, rate)->getIntegratedLoudness();
    }
}

TEST (LoudnessMeter, IntegratedLoudnessIsTheLibrarysOwn)
{
    struct Case { int channels, rate; double seconds, tolerance; };

    const Case cases[] = {
        { 2, 48000, 12.0, 1.0e-6 },
        { 1, 44100, 9.0, 1.0e-6 },
        { 6, 48000, 6.0, 1.0e-6 },    // 5.1: the surround channels weigh 1.41, the LFE nothing
        { 2, 96000, 5.0, 1.0e-6 },
        { 4, 44100, 5.0, 1.0e-6 },    // left, right and the two surrounds
        { 5, 48000, 5.0, 1.0e-6 },    // no LFE
        { 8, 44100, 5.0, 1.0e-6 },    // the library measures no channel past the sixth
        // Odd channel counts, where the last two-channel vector has one channel only, at the
        // rates at the ends of what a file may have.
        { 3, 8000, 5.0, 1.0e-6 },
        { 7, 384000, 3.0, 1.0e-6 },
        { 33, 22050, 3.0, 1.0e-6 },
        // Where 100 ms is not a whole number of frames: rounded to the nearest.
        { 2, 11025, 10.0, 1.0e-6 },
    };

    for (const auto& c : cases)
    {
        const auto signal = passages (c.channels, c.rate, c.seconds);
        const auto expected = libraryIntegrated (signal, c.rate);
        ASSERT_TRUE (std::isfinite (expected));
        EXPECT_NEAR (meterIntegrated (signal, c.rate), expected, c.tolerance)
            << c.channels << " channels at " << c.rate << " Hz";
    }
}

TEST (LoudnessMeter, IntegratedLoudnessAndRangeAreTheLibrarysOwnAtEveryRate)
{
    struct Case { int channels, rate; };

    // Rates where 100 ms is a whole number of frames and, rounded to the nearest, where it is not.
    const Case cases[] = {
        { 2, 8000 }, { 2, 11025 }, { 2, 16005 }, { 1, 22050 }, { 2, 22050 }, { 2, 44100 }, { 2, 44105 },
        { 2, 48000 }, { 6, 48000 }, { 2, 88200 }, { 2, 96000 }, { 2, 192000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels at " << c.rate << " Hz");
        const auto signal = rangeSignal (c.channels, c.rate, 32.0);
        const auto meter = measure (signal, c.rate, (unsigned) c.rate + (unsigned) c.channels);

        const auto integrated = libraryIntegrated (signal, c.rate);
        const auto range = libraryRange (signal, c.rate);
        ASSERT_TRUE (std::isfinite (integrated));
        ASSERT_GT (range, 3.0) << "the signal has a range to compare";

        EXPECT_NEAR (meter->getIntegratedLoudness(), integrated, 0.001);
        EXPECT_NEAR (meter->getLoudnessRange(), range, 0.01);
    }
}

TEST (LoudnessMeter, FullScaleToneReadsAsBS1770Calibrates)
{
    // A 997 Hz sine at full scale in one front channel reads -3.01 LUFS; in a surround channel
    // 1.41 times the energy; in the LFE channel, or past the sixth, nothing.
    struct Case { int channels, toneChannel; double expected; };

    const Case cases[] = {
        { 1, 0, -3.01 }, { 2, 1, -3.01 }, { 6, 2, -3.01 }, { 6, 4, -3.01 + 10.0 * std::log10 (1.41) },
        { 6, 3, -std::numeric_limits<double>::infinity() }, { 8, 7, -std::numeric_limits<double>::infinity() },
    };

    for (const auto rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            juce::AudioBuffer<float> signal (c.channels, rate * 3);
            signal.clear();

            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (c.toneChannel, i, (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * i / rate));

            const auto loudness = meterIntegrated (signal, rate);

            if (std::isinf (c.expected))
                EXPECT_EQ (loudness, c.expected) << "channel " << c.toneChannel << " of " << c.channels;
            else
                EXPECT_NEAR (loudness, c.expected, 0.01) << "channel " << c.toneChannel << " of " << c.channels << " at " << rate;
        }
}

TEST (LoudnessMeter, KWeightingDoesNotDependOnHowTheSignalIsCut)
{
    // One pass over the whole signal, and the same signal one frame at a time then in odd
    // pieces: the filter and the sums run on across pieces, so the energies are the same bits.
    const auto signal = passages (3, 44100, 1.0);
    quorvane::KWeighting whole (3, 44100.0), cut (3, 44100.0);
    const float* const* channels = signal.getArrayOfReadPointers();

    whole.process (channels, 0, signal.getNumSamples());

    for (int start = 0, size = 1; start < signal.getNumSamples(); start += size, size = size * 3 + 1)
        cut.process (channels, start, juce::jmin (size, signal.getNumSamples() - start));

    const auto energy = whole.takeEnergy();
    EXPECT_GT (energy, 0.0);
    EXPECT_EQ (cut.takeEnergy(), energy);
    EXPECT_EQ (whole.takeEnergy(), 0.0) << "each sum starts again from zero";
}

TEST (LoudnessMeter, ChannelCountsAndRatesTheLibraryRefusesAreNotMeasured)
{
    struct Case { int channels; double rate; };

    for (const auto& [channels, rate] : { Case { 0, 48000.0 }, Case { 65, 48000.0 }, Case { 2, 15.0 }, Case { 2, 3.0e6 } })
    {
        LoudnessMeter meter (channels, rate, LoudnessMeter::Scope::everything);
        EXPECT_FALSE (meter.isValid()) << channels << " channels at " << rate << " Hz";
        EXPECT_EQ (meter.getIntegratedLoudness(), -std::numeric_limits<double>::infinity());
        EXPECT_EQ (ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_M), nullptr);
    }

    EXPECT_TRUE (LoudnessMeter (64, 8000.0, LoudnessMeter::Scope::everything).isValid());
}

TEST (LoudnessMeter, SilenceAndSignalsShorterThanAGatingBlockHaveNoLoudness)
{
    juce::AudioBuffer<float> silence (2, 48000 * 3);
    silence.clear();
    EXPECT_EQ (meterIntegrated (silence, 48000), -std::numeric_limits<double>::infinity());

    // 390 ms of a loud tone: no 400 ms block is complete.
    const auto shortSignal = passages (2, 48000, 0.39);
    EXPECT_EQ (meterIntegrated (shortSignal, 48000), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (libraryIntegrated (shortSignal, 48000), -std::numeric_limits<double>::infinity());
}

TEST (LoudnessMeter, TruePeakIsTheSameBitsWithAndWithoutAvx2)
{
    if (! LoudnessMeter::processorHasWideSums())
        GTEST_SKIP() << "the processor has no AVX2";

    struct AllowWideSums
    {
        explicit AllowWideSums (bool allowed)  { LoudnessMeter::setWideSumsAllowed (allowed); }
        ~AllowWideSums()                       { LoudnessMeter::setWideSumsAllowed (true); }
    };

    // Short signals of noise with a burst of near full-scale alternation (whose peaks fall
    // between the samples) somewhere in each, fed in pieces of odd sizes: the peak then comes
    // from wherever the burst falls among the eight-wide, four-wide and single sums.
    for (const auto rate : { 44100, 96000 })   // four branches, then two
        for (unsigned trial = 0; trial < 24; ++trial)
        {
            std::mt19937 rng (trial + (unsigned) rate);
            juce::AudioBuffer<float> signal (3, 1500 + (int) (rng() % 700));
            std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

            for (int c = 0; c < signal.getNumChannels(); ++c)
            {
                const auto burst = (int) (rng() % (unsigned) (signal.getNumSamples() - 40));

                for (int i = 0; i < signal.getNumSamples(); ++i)
                    signal.setSample (c, i, i >= burst && i < burst + 1 + c * 5 ? ((i & 1) != 0 ? 0.93f : -0.95f) : noise (rng));
            }

            double peaks[2], samplePeaks[2];

            for (const auto wide : { false, true })
            {
                const AllowWideSums allow (wide);
                const auto meter = measure (signal, rate, trial);
                peaks[wide] = meter->getTruePeak();
                samplePeaks[wide] = meter->getSamplePeak();
            }

            EXPECT_GT (peaks[0], samplePeaks[0]) << "the peak falls between samples";
            EXPECT_EQ (peaks[1], peaks[0]) << trial << " at " << rate << " Hz";
            EXPECT_EQ (samplePeaks[1], samplePeaks[0]) << trial << " at " << rate << " Hz";
        }
}

TEST (LoudnessMeter, ASampleThatIsNotAFiniteNumberLeavesNoFigures)
{
    // One such sample anywhere: in a loud passage, after the last whole 100 ms, or in a channel
    // whose loudness is not measured (the LFE of six), where only the peaks are spoilt.
    // Otherwise the gating would pass over the blocks it spoilt and give a figure of the rest.
    struct Case { float value; double at; int channel; bool loudnessSpoilt; };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    const Case cases[] = {
        { nan, 0.2, 0, true }, { inf, 0.2, 1, true }, { -inf, 0.2, 4, true },
        { nan, 0.999, 2, true }, { inf, 0.999, 0, true },
        { nan, 0.5, 3, false }, { -inf, 0.5, 3, false },
    };

    for (const auto rate : { 48000, 96000, 192000 })   // the true peak four, two and one times over
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.value << " at " << c.at << " in channel " << c.channel << " at " << rate << " Hz");
            auto signal = passages (6, rate, 4.0);
            signal.setSample (c.channel, (int) (c.at * signal.getNumSamples()), c.value);

            const auto meter = measure (signal, rate);
            EXPECT_TRUE (std::isnan (meter->getSamplePeak()));
            EXPECT_TRUE (std::isnan (meter->getTruePeak()));
            EXPECT_EQ (std::isnan (meter->getIntegratedLoudness()), c.loudnessSpoilt) << meter->getIntegratedLoudness();
            EXPECT_EQ (std::isnan (meter->getLoudnessRange()), c.loudnessSpoilt) << meter->getLoudnessRange();

            if (! c.loudnessSpoilt)
            {
                EXPECT_TRUE (std::isfinite (meter->getIntegratedLoudness()));
            }

            // The source's meter measures loudness only.
            LoudnessMeter source (6, rate, LoudnessMeter::Scope::integratedOnly);
            source.add (signal.getArrayOfReadPointers(), signal.getNumSamples());
            source.finish();
            EXPECT_EQ (std::isnan (source.getIntegratedLoudness()), c.loudnessSpoilt);
        }
}
