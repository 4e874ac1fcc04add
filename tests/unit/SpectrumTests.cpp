#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "EditorTestSupport.h"
#include "engine/SpectrumTap.h"
#include "editor/SpectrumAnalyser.h"

using namespace quorvane::test;
using Access = EditorTestAccess;
using Curve = SpectrumAnalyser::Curve;

namespace
{
    constexpr double twoPi = 6.283185307179586;

    std::vector<float> sine (double rate, double hz, double seconds, float amplitude)
    {
        std::vector<float> samples ((size_t) (rate * seconds));

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = amplitude * (float) std::sin (twoPi * hz * (double) i / rate);

        return samples;
    }

    /** White noise through a steep low-pass (a Blackman-windowed sinc of 1023 taps), as an encoder's
        cut-off leaves material; cutoff 0 leaves it full-band. */
    std::vector<float> noise (double rate, double seconds, double cutoff, unsigned seed = 7)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        const auto length = (size_t) (rate * seconds);
        std::vector<float> white (length + 1023);

        for (auto& sample : white)
            sample = uniform (random);

        if (cutoff <= 0.0)
            return { white.begin(), white.begin() + (std::ptrdiff_t) length };

        std::vector<double> taps (1023);
        const auto fc = cutoff / rate;

        for (int n = 0; n < 1023; ++n)
        {
            const auto m = n - 511;
            const auto ideal = m == 0 ? 2.0 * fc : std::sin (twoPi * fc * m) / (juce::MathConstants<double>::pi * m);
            const auto window = 0.42 - 0.5 * std::cos (twoPi * n / 1022.0) + 0.08 * std::cos (2.0 * twoPi * n / 1022.0);
            taps[(size_t) n] = ideal * window;
        }

        std::vector<float> filtered (length);

        for (size_t i = 0; i < length; ++i)
        {
            double sum = 0.0;

            for (size_t k = 0; k < taps.size(); ++k)
                sum += taps[k] * white[i + k];

            filtered[i] = (float) sum;
        }

        return filtered;
    }

    /** What a display's 30 frames a second make of the samples: pushed in device blocks, analysed
        every 1470 or so. */
    void hear (SpectrumAnalyser& analyser, const std::vector<float>& source, const std::vector<float>& output)
    {
        const auto perFrame = (int) (analyser.getSampleRate() / 30.0);
        int sinceFrame = 0;

        for (size_t start = 0; start < source.size(); start += 512)
        {
            const auto count = (int) juce::jmin ((size_t) 512, source.size() - start);
            analyser.push (source.data() + start, output.data() + start, count);

            if ((sinceFrame += count) >= perFrame)
            {
                analyser.analyse();
                sinceFrame = 0;
            }
        }

        analyser.analyse();
    }

    float octavesBetween (float a, float b)  { return std::abs (std::log2 (a / b)); }
}

TEST (Spectrum, TheLoudestPointOfA1kHzToneIsWithinATwelfthOfAnOctave)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        SpectrumAnalyser analyser;
        analyser.prepare (rate);
        EXPECT_EQ (analyser.getLoudestFrequency (Curve::output), 0.0f) << "nothing heard yet";
        EXPECT_FALSE (analyser.hasHeardSignal());

        // The output a tone at half of full scale, the source silent.
        const auto tone = sine (rate, 1000.0, 1.0, 0.5f);
        hear (analyser, std::vector<float> (tone.size(), 0.0f), tone);

        const auto loudest = analyser.getLoudestFrequency (Curve::output);
        EXPECT_LE (octavesBetween (loudest, 1000.0f), 1.0f / 12.0f) << loudest;
        EXPECT_EQ (analyser.getLoudestFrequency (Curve::source), 0.0f);

        // 0 dB is a full-scale sine: half of it reads -6 dB, and so does its peak.
        float level = SpectrumAnalyser::floorDb, peak = SpectrumAnalyser::floorDb;
        for (int i = 0; i < analyser.getNumPoints(); ++i)
        {
            level = juce::jmax (level, analyser.getLevel (Curve::output, i));
            peak = juce::jmax (peak, analyser.getPeak (Curve::output, i));
        }

        EXPECT_NEAR (level, -6.0f, 1.0f);
        EXPECT_NEAR (peak, -6.0f, 1.0f);

        // The axis: 20 Hz up, to 20 kHz at the usual rates, to the Nyquist frequency at others.
        EXPECT_FLOAT_EQ (analyser.getLowestFrequency(), 20.0f);
        EXPECT_LE (analyser.getHighestFrequency(), rate > 50000.0 ? 48000.0f : 20000.0f);
        EXPECT_GT (analyser.getHighestFrequency(), rate > 50000.0 ? 46000.0f : 19000.0f);
    }
}

TEST (Spectrum, ThePeakHoldFallsSlowlyAfterTheSoundStops)
{
    SpectrumAnalyser analyser;
    analyser.prepare (48000.0);
    const auto tone = sine (48000.0, 2000.0, 0.5, 0.5f);
    hear (analyser, tone, tone);

    const auto point = [&]
    {
        int loudest = 0;
        for (int i = 0; i < analyser.getNumPoints(); ++i)
            if (analyser.getPeak (Curve::output, i) > analyser.getPeak (Curve::output, loudest))
                loudest = i;
        return loudest;
    }();

    const auto heldAt = analyser.getPeak (Curve::output, point);
    const std::vector<float> silence (48000 / 2, 0.0f);

    // Half a second: the level follows the sound down (a tenth of a second's smoothing), the peak holds.
    hear (analyser, silence, silence);
    EXPECT_LT (analyser.getLevel (Curve::output, point), heldAt - 15.0f);
    EXPECT_FLOAT_EQ (analyser.getPeak (Curve::output, point), heldAt);

    hear (analyser, silence, silence);
    hear (analyser, silence, silence);   // 1.5 s: still held
    hear (analyser, silence, silence);   // 2 s: falling, a few dB so far
    const auto falling = analyser.getPeak (Curve::output, point);
    EXPECT_LT (falling, heldAt);
    EXPECT_GT (falling, heldAt - 12.0f);
}

TEST (Spectrum, TheSourcesCutoffIsFoundWhereItFallsOffACliff)
{
    struct Case { double rate, cutoff; };

    for (const auto& c : { Case { 44100.0, 16000.0 }, Case { 48000.0, 16000.0 }, Case { 44100.0, 11000.0 },
                           Case { 48000.0, 19500.0 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, cut at " + juce::String (c.cutoff));
        SpectrumAnalyser analyser;
        analyser.prepare (c.rate);
        const auto material = noise (c.rate, 3.0, c.cutoff);
        hear (analyser, material, material);

        EXPECT_NEAR (analyser.getSourceCutoff(), c.cutoff, 300.0);
    }

    // Full-band material, and a top end that rolls off as instruments and rooms do: no cut-off.
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        SpectrumAnalyser full, rolling;
        full.prepare (rate);
        rolling.prepare (rate);

        auto material = noise (rate, 3.0, 0.0);
        hear (full, material, material);
        EXPECT_EQ (full.getSourceCutoff(), 0.0f);

        // Two poles at 3 kHz: 12 dB an octave, steep for music, no cliff.
        float a = 0.0f, b = 0.0f;
        const auto k = (float) (1.0 - std::exp (-twoPi * 3000.0 / rate));
        for (auto& sample : material)
        {
            a += k * (sample - a);
            b += k * (a - b);
            sample = b;
        }

        hear (rolling, material, material);
        EXPECT_EQ (rolling.getSourceCutoff(), 0.0f);
    }
}

TEST (SpectrumTap, HandsOverSourceAndOutputInStepWhileSomeoneListens)
{
    quorvane::SpectrumTap tap;
    tap.prepare (48000.0);

    juce::AudioBuffer<float> block (2, 480);
    const auto fill = [&block] (float base)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, base + (float) i + (c == 0 ? 0.25f : -0.25f));   // the mix: base + i
    };

    // Nobody listens: nothing is kept.
    fill (0.0f);
    {
        const quorvane::SpectrumTap::Block tapped (tap, block);
    }
    EXPECT_EQ (tap.getNumReady(), 0);

    tap.setListening (true);

    // A source and its output; then a source whose block never went out, which is not kept.
    fill (1000.0f);
    {
        const quorvane::SpectrumTap::Block tapped (tap, block);
        fill (-1000.0f);   // what the processing made of it
    }
    fill (5000.0f);
    tap.writeSource (block);
    fill (7000.0f);
    tap.writeSource (block);
    fill (-7000.0f);
    tap.writeOutput (block);

    std::vector<float> source (4096), output (4096);
    ASSERT_EQ (tap.read (source.data(), output.data(), 4096), 960);

    for (int i = 0; i < 480; ++i)
    {
        EXPECT_EQ (source[(size_t) i], 1000.0f + (float) i);
        EXPECT_EQ (output[(size_t) i], -1000.0f + (float) i);
        EXPECT_EQ (source[(size_t) (480 + i)], 7000.0f + (float) i);
        EXPECT_EQ (output[(size_t) (480 + i)], -7000.0f + (float) i);
    }

    // Nobody reads: the queue fills, and what does not fit is dropped in whole blocks.
    for (int i = 0; i < 1000; ++i)
    {
        fill ((float) i);
        const quorvane::SpectrumTap::Block tapped (tap, block);
    }

    const auto kept = tap.getNumReady();
    EXPECT_EQ (kept % 480, 0);
    EXPECT_GE (kept, 24000) << "room for half a second";
    std::vector<float> all ((size_t) kept), allOut ((size_t) kept);
    ASSERT_EQ (tap.read (all.data(), allOut.data(), kept), kept);

    for (int b = 0; b < kept / 480; ++b)
        EXPECT_EQ (all[(size_t) (b * 480)], (float) b) << "block " << b;

    EXPECT_EQ (all, allOut);
}

TEST (SpectrumTap, AnAudioThreadNeverWaitsForTheReader)
{
    // Blocks of a running count from one thread, read on another: whatever is read is whole
    // blocks in order, source and output alike.
    quorvane::SpectrumTap tap;
    tap.prepare (44100.0);
    tap.setListening (true);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (1, 256);
        for (int n = 0; n < 4000; ++n)
        {
            for (int i = 0; i < 256; ++i)
                block.setSample (0, i, (float) (n * 256 + i));

            tap.writeSource (block);
            block.applyGain (-1.0f);
            tap.writeOutput (block);
        }
        done = true;
    });

    std::vector<float> source (1000), output (1000);
    float last = -1.0f;
    int read = 0;

    while (! done || tap.getNumReady() > 0)
    {
        const auto count = tap.read (source.data(), output.data(), 1000);

        for (int i = 0; i < count; ++i)
        {
            ASSERT_EQ (output[(size_t) i], -source[(size_t) i]);
            ASSERT_GT (source[(size_t) i], last);

            if (source[(size_t) i] != last + 1.0f)
            {
                ASSERT_EQ (std::fmod (source[(size_t) i], 256.0f), 0.0f) << "a dropped stretch is whole blocks";
            }

            last = source[(size_t) i];
        }

        read += count;
    }

    audio.join();
    EXPECT_GT (read, 0);
    EXPECT_EQ (read % 256, 0);
}

TEST (Spectrum, APluginsBoxShowsTheSpectrumAndTheCutoffOfWhatPassesThrough)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    auto& processor = *fixture.processor;
    auto& editor = *fixture.editor;
    auto& view = Access::spectrumView (editor);
    const auto box = Access::waveformArea (editor);
    EXPECT_TRUE (view.isVisible());
    EXPECT_EQ (view.getBounds(), box);

    // Before any audio the box is as it always was.
    const auto before = render (editor);

    const auto rate = 48000.0;
    processor.prepareToPlay (rate, 512);

    // The view listens while it is on screen; off screen here, the test has the tap listen.
    processor.spectrumTap.setListening (true);
    const auto material = noise (rate, 3.0, 16000.0, 11);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (size_t start = 0; start + 512 <= material.size(); start += 512)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, material.data() + start, 512);

        processor.processBlock (block, midi);

        if ((start / 512) % 3 == 0)
            view.update();
    }

    view.update();
    ASSERT_TRUE (view.hasPicture());

    // The processor's engine finds no cut-off yet: the view marks the source's own.
    EXPECT_EQ (processor.getDetectedCutoff(), 0.0f);
    EXPECT_NEAR (view.getMarkedCutoff(), 16000.0f, 300.0f);

    // What plays is the repair's output: its curve sits where the source's does, give or take
    // what the chain changes.
    const auto& analyser = view.getAnalyser();
    const auto at1k = [&] (Curve curve)
    {
        int nearest = 0;
        for (int i = 0; i < analyser.getNumPoints(); ++i)
            if (std::abs (analyser.getFrequency (i) - 1000.0f) < std::abs (analyser.getFrequency (nearest) - 1000.0f))
                nearest = i;
        return analyser.getLevel (curve, nearest);
    };
    EXPECT_GT (at1k (Curve::source), -60.0f);
    EXPECT_NEAR (at1k (Curve::output), at1k (Curve::source), 12.0f);

    // On screen: the note gives way to the curves, and the mark is drawn at 16 kHz.
    const auto after = render (editor);
    int changed = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (changed, 2000);

    const auto markX = box.getX() + juce::roundToInt (view.xForFrequency (view.getMarkedCutoff()));
    int pink = 0;
    for (int y = box.getY() + 20; y < box.getBottom() - 4; ++y)
        for (int x = markX - 1; x <= markX + 1; ++x)
            pink += pixelNear (after, x, y, QuorvanePalette::pinkAccent, 60) ? 1 : 0;

    EXPECT_GT (pink, 20) << "no cut-off mark at x " << markX;
    EXPECT_NEAR (view.xForFrequency (16000.0f), view.xForFrequency (view.getMarkedCutoff()), 4.0f);

    processor.releaseResources();
}

TEST (Spectrum, TheCutoffTheEngineReportsComesFirst)
{
    quorvane::SpectrumTap tap;
    tap.prepare (44100.0);
    float reported = 0.0f;
    SpectrumView view (tap, [&reported] { return reported; }, [] { return false; });
    view.setBounds (0, 0, 730, 110);

    tap.setListening (true);
    juce::AudioBuffer<float> block (1, 441);
    const auto material = noise (44100.0, 2.0, 16000.0, 3);

    for (size_t start = 0; start + 441 <= material.size(); start += 441)
    {
        block.copyFrom (0, 0, material.data() + start, 441);
        tap.writeSource (block);
        tap.writeOutput (block);
        view.update();
    }

    EXPECT_NEAR (view.getMarkedCutoff(), 16000.0f, 300.0f);
    reported = 12500.0f;
    EXPECT_EQ (view.getMarkedCutoff(), 12500.0f);
}

TEST (Spectrum, TheAppsBoxSwitchesBetweenWaveformAndSpectrumOnceAFileIsLoaded)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_Standalone);
    auto& editor = *fixture.editor;
    auto& waveform = Access::waveformViewButton (editor);
    auto& spectrum = Access::spectrumViewButton (editor);
    auto& view = Access::spectrumView (editor);

    EXPECT_FALSE (waveform.isVisible());
    EXPECT_FALSE (spectrum.isVisible());
    EXPECT_FALSE (view.isVisible());

    const auto file = writeTestWav (1.0, 2);
    fixture.processor->loadAudioFile (file->getFile());
    ASSERT_TRUE (pumpUntil ([&] { return fixture.processor->thumbnail.isFullyLoaded(); }, 20000));
    fixture.processor->transportSource.stop();
    editor.timerCallback();

    EXPECT_TRUE (waveform.isVisible());
    EXPECT_TRUE (spectrum.isVisible());
    EXPECT_TRUE (waveform.getToggleState());
    EXPECT_FALSE (editor.isShowingSpectrum());

    click (spectrum);
    EXPECT_TRUE (editor.isShowingSpectrum());
    EXPECT_TRUE (view.isVisible());
    EXPECT_TRUE (spectrum.getToggleState());
    EXPECT_FALSE (waveform.getToggleState());

    // Paused, nothing has been heard: the box says when the spectrum shows, and no waveform.
    const auto image = render (editor);
    const auto box = Access::waveformArea (editor);
    int green = 0;
    for (int y = box.getY() + 22; y < box.getBottom() - 2; ++y)
        for (int x = box.getX() + 2; x < box.getRight() - 2; ++x)
            green += pixelNear (image, x, y, QuorvanePalette::waveformGreen, 8) ? 1 : 0;
    EXPECT_EQ (green, 0);

    click (waveform);
    EXPECT_FALSE (editor.isShowingSpectrum());
    EXPECT_FALSE (view.isVisible());
}

TEST (Spectrum, WithTheStudioEngineTheMarkIsTheCutoffItFollows)
{
    EditorFixture fixture (juce::AudioProcessor::wrapperType_VST3);
    auto& processor = *fixture.processor;
    auto& view = Access::spectrumView (*fixture.editor);

    processor.engine = quorvane::Engine::studio;
    processor.prepareToPlay (48000.0, 512);
    processor.spectrumTap.setListening (true);

    const auto material = noise (48000.0, 4.0, 12000.0, 5);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (size_t start = 0; start + 512 <= material.size(); start += 512)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, material.data() + start, 512);

        processor.processBlock (block, midi);
        view.update();
    }

    const auto followed = processor.getDetectedCutoff();
    EXPECT_NEAR (followed, 12000.0f, 300.0f);
    EXPECT_EQ (view.getMarkedCutoff(), followed) << "the engine's figure, not the view's own";

    // Classic looks for no cut-off: the view's own again.
    processor.engine = quorvane::Engine::classic;
    EXPECT_EQ (processor.getDetectedCutoff(), 0.0f);
    EXPECT_NEAR (view.getMarkedCutoff(), 12000.0f, 300.0f);
    processor.releaseResources();
}
