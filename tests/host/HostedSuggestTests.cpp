/*
 * Shows the plug-in's editor in a window on an X display, plays it noise with the top end cut,
 * clicks through the suggest panel as a user would and checks what reached the host. Screen pixels
 * tell when the proposal is there, xdotool makes the clicks, and a listener records parameter
 * events as text. The listener is emptied just before the Apply click, so the events judged are
 * those that follow it. The window has to go before the editor, and the editor before the plug-in.
 */
#include <atomic>
#include <cstdlib>
#include <thread>

#include <juce_gui_extra/juce_gui_extra.h>

#include "PluginHost.h"
#include "ScreenCapture.h"

namespace quorvane::host
{
namespace
{

// The order matters: the test reads index 4 as hfAirSynth, 5 as tapeNonLinearity and 6 as
// roomCoupling, and expects the gestures in this order after the engine's.
const char* const amountIds[] { "repairAmount", "transientRestore", "bleedCleanup", "stereoMicroDrift",
                                "hfAirSynth", "tapeNonLinearity", "roomCoupling" };

/** A parameter as a host finds it in a saved project: by the VST3 wrapper's hash of the
    plug-in's own ID, or by the LV2 property's URI. */
juce::AudioProcessorParameter* findParameter (PluginKind kind, juce::AudioPluginInstance& plugin, const juce::String& pluginId)
{
    // The mask clears the hash's top bit, and the number is compared as decimal text, since a
    // hosted parameter gives its ID as a string.
    const auto wanted = kind == PluginKind::lv2 ? "des:https://quorvane.audio/plugins/repair:" + pluginId
                                                : juce::String ((juce::uint32) pluginId.hashCode() & 0x7fffffffu);

    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); hosted != nullptr && hosted->getParameterID() == wanted)
            return parameter;

    return nullptr;
}

/** What the host hears from the plug-in: values and gestures, by parameter index. */
struct HostEar final : public juce::AudioProcessorListener
{
    // Stays registered for its whole life, so the processor must outlive it; the fixture drops the
    // plug-in only after the test body's locals are gone.
    explicit HostEar (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
    ~HostEar() override                                          { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override          { add ("set", index); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override      { add ("begin", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override        { add ("end", index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void add (const char* what, int index)
    {
        // Locked because a parameter callback may come on another thread than the one that calls
        // take().
        const juce::ScopedLock lock (eventLock);
        events.add (juce::String (what) + " " + juce::String (index));
    }

    juce::StringArray take()
    {
        const juce::ScopedLock lock (eventLock);
        return std::exchange (events, {});
    }

    juce::AudioProcessor& processor;
    juce::CriticalSection eventLock;
    juce::StringArray events;
};

class SuggestHostWindow final : public juce::DocumentWindow
{
public:
    explicit SuggestHostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("QuORVANE suggest test", juce::Colours::black, 0)
    {
        setContentNonOwned (&editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    ~SuggestHostWindow() override { clearContentComponent(); }
};

void detachEmbedded (juce::Component& component)
{
    if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (&component))
        embedding->removeClient();

    for (auto* child : component.getChildren())
        detachEmbedded (*child);
}

/** Two channels of noise at about -20 dBFS with nothing above the cut-off, as a generator leaves
    it: white noise through a long windowed-sinc low-pass (some 75 dB down a few hundred hertz on). */
juce::AudioBuffer<float> cutTopEnd (double rate, double cutoffHz, double seconds = 4.0)
{
    constexpr int taps = 511;
    std::vector<double> kernel (taps);
    const auto fc = cutoffHz / rate;

    for (int i = 0; i < taps; ++i)
    {
        const auto n = i - taps / 2;
        // At n = 0 the quotient would be 0 / 0, so its limit 2 fc is used: 0.5 for 12 kHz at 48
        // kHz.
        const auto sinc = n == 0 ? 2.0 * fc : std::sin (2.0 * juce::MathConstants<double>::pi * fc * n) / (juce::MathConstants<double>::pi * n);
        // A Blackman window: about 0 at both ends and 1 at the middle tap, which keeps the stop
        // band low.
        const auto w = 0.42 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (taps - 1))
                            + 0.08 * std::cos (4.0 * juce::MathConstants<double>::pi * i / (taps - 1));
        kernel[(size_t) i] = sinc * w;
    }

    const auto frames = (int) (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    // The fixed seed makes each run play the same audio; the second channel goes on in the
    // sequence, so the two differ.
    juce::Random random (77);

    for (int c = 0; c < 2; ++c)
    {
        // The extra taps keep i + k in range: 4 s at 48 kHz is 192000 frames, and the last read is
        // at 191999 + 510 = 192509, below 192511.
        std::vector<double> noise ((size_t) (frames + taps));

        for (auto& x : noise)
            x = 0.35 * (random.nextDouble() * 2.0 - 1.0);

        for (int i = 0; i < frames; ++i)
        {
            double sum = 0.0;

            for (int k = 0; k < taps; ++k)
                sum += kernel[(size_t) k] * noise[(size_t) (i + k)];

            audio.setSample (c, i, (float) sum);
        }
    }

    return audio;
}

// Counts the near-amber pixels in a patch of 20 by 8 around the point. More than 20 of the 160
// must match, so a few stray ones do not pass for the button.
bool amberAt (juce::Point<int> screenCentre)
{
    const auto pixels = captureScreen (screenCentre.x - 10, screenCentre.y - 4, 20, 8);
    int lit = 0;

    for (const auto pixel : pixels)
    {
        const juce::Colour colour (pixel | 0xff000000u);
        lit += std::abs (colour.getRed() - 0xff) < 40 && std::abs (colour.getGreen() - 0xb3) < 40 && std::abs (colour.getBlue() - 0x47) < 50;
    }

    return lit > 20;
}

void clickAt (juce::Point<int> screen)
{
    const auto command = "xdotool mousemove " + juce::String (screen.x) + " " + juce::String (screen.y)
                       + " sleep 0.2 click 1 </dev/null >/dev/null 2>&1";
    // The command blocks until xdotool has finished, so it runs on a thread of its own while this
    // one keeps the message loop going for the editor to take the click in.
    std::atomic<bool> done { false };
    std::thread pointer ([&] { std::system (command.toRawUTF8()); done = true; });

    // The LV2 plug-in talks to its host from inside its run call, so the host keeps running blocks.
    while (! done)
        pumpMessages (10);

    // The thread uses command and done by reference, so it must end before they go out of scope.
    pointer.join();
}

class HostedSuggest : public ::testing::TestWithParam<PluginKind>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
            << "needs an X display: run under xvfb-run";

        plugin = loadPlugin (GetParam(), 48000.0, 512);
        // A fatal failure in SetUp skips the test body, so the body may use plugin without
        // checking it.
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override { plugin.reset(); }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P (HostedSuggest, ListensThenApplyArrivesAsAGestureForTheEngineAndEachAmount)
{
    const auto kind = GetParam();
    auto* engine = findParameter (kind, *plugin, "engine");
    ASSERT_NE (engine, nullptr);
    std::vector<juce::AudioProcessorParameter*> amounts;

    for (const auto* id : amountIds)
    {
        amounts.push_back (findParameter (kind, *plugin, id));
        ASSERT_NE (amounts.back(), nullptr) << id;
    }

    constexpr int blockSize = 512;
    plugin->prepareToPlay (48000.0, blockSize);
    const auto music = cutTopEnd (48000.0, 12000.0);
    juce::MidiBuffer midi;
    int played = 0;

    // Carries on where the last call stopped and loops the noise: start wraps at 192000 - 512 =
    // 191488, which is 374 whole blocks, so no block reads past the end.
    const auto playFor = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b, played += blockSize)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            const auto start = played % (music.getNumSamples() - blockSize);

            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, music, c, start, blockSize);

            plugin->processBlock (block, midi);
        }
    };

    HostEar ear (*plugin);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    juce::StringArray events;
    bool proposed = false;
    {
        // The window lives in this inner scope so that it is gone before the editor is deleted
        // below.
        SuggestHostWindow window (*editor);
        pumpMessages (600);
        playFor (3);
        pumpMessages (100);

        // The Suggest button beside the engine box, then what plays, until the panel's Apply shows.
        const auto origin = editor->getScreenPosition();
        // A fixed offset from the editor's top left corner, (242, 544) in all, so a change to the
        // editor's layout has to be followed here.
        clickAt (origin + juce::Point<int> (176 + 66, 532 + 12));
        const auto applyCentre = origin + juce::Point<int> (696, 305);
        ASSERT_FALSE (amberAt (applyCentre)) << "the panel is there before anything was heard";

        // A round is 8 blocks of 512, about 85 ms of audio, so the loop gives up after 3000 rounds
        // or 256 s. The screen is read only in every tenth round.
        for (int round = 0; round < 3000 && ! proposed; ++round)
        {
            playFor (8);
            pumpMessages (5);
            proposed = round % 10 == 9 && amberAt (applyCentre);
        }

        EXPECT_GE (played, 10 * 48000) << "proposed before ten seconds had played";

        if (proposed)
        {
            // Drops what was heard so far, leaving only what Apply sets off.
            ear.take();
            clickAt (applyCentre);
            playFor (4);
            pumpMessages (200);
            playFor (4);
            events = ear.take();
        }

        window.setVisible (false);
        detachEmbedded (*editor);
        pumpMessages (30);
    }

    // Closed ahead of the assertion below, which leaves the test at once when it fails.
    editor.reset();
    plugin->releaseResources();
    ASSERT_TRUE (proposed) << "no proposal showed after " << played / 48000 << " s of audio";
    SCOPED_TRACE ("the host heard: " + events.joinIntoString (", ").toStdString());

    // The Studio engine and the proposal: a cut top end asks for HF AIR SYNTH, and nothing asks
    // for tape or room.
    EXPECT_EQ (engine->getCurrentValueAsText(), "Studio");
    EXPECT_GT (amounts[4]->getValue(), 0.5f);
    EXPECT_EQ (amounts[5]->getValue(), 0.0f);
    EXPECT_EQ (amounts[6]->getValue(), 0.0f);

    std::vector<juce::AudioProcessorParameter*> changed { engine };
    changed.insert (changed.end(), amounts.begin(), amounts.end());

    // JUCE 7's LV2 wrapper passes values on but not the gestures around them.
    if (kind == PluginKind::lv2)
    {
        EXPECT_TRUE (events.contains ("set " + juce::String (amounts[4]->getParameterIndex())));
        return;
    }

    // Each parameter one gesture of its own around its value, the engine's first: what a host
    // records as an edit it can undo.
    int previousBegin = -1;

    for (auto* parameter : changed)
    {
        const auto index = juce::String (parameter->getParameterIndex());
        const auto begin = events.indexOf ("begin " + index);
        // Each search starts where the one before matched, so begin, set and end must follow in
        // that order; jmax keeps a miss, which is -1, from becoming the start.
        const auto set = events.indexOf ("set " + index, false, juce::jmax (0, begin));
        const auto end = events.indexOf ("end " + index, false, juce::jmax (0, set));

        EXPECT_GE (begin, 0) << parameter->getName (32) << ": no gesture";
        EXPECT_GT (set, begin) << parameter->getName (32) << ": no value inside its gesture";
        EXPECT_GT (end, set) << parameter->getName (32) << ": the gesture did not end after its value";
        EXPECT_EQ (events.indexOf ("begin " + index, false, begin + 1), -1) << parameter->getName (32) << ": more than one gesture";
        EXPECT_GT (begin, previousBegin) << parameter->getName (32) << " out of order";
        previousBegin = begin;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedSuggest, ::testing::Values (PluginKind::vst3, PluginKind::lv2),
                          [] (const auto& info) { return nameOf (info.param).toStdString(); });

} // namespace
} // namespace quorvane::host
