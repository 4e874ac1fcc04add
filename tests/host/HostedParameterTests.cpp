/*
 * Loads the plug-in as VST3 and as LV2 through JUCE's hosting and checks what a host sees of its
 * parameters, bypass, programs and stored state, and what it hears while a knob is dragged.
 * Settings are changed from the host's side; then the state read back is compared bit for bit, and
 * processesLikeTheChain judges the audio against the expected PluginSettings. One index from 0 to
 * 6 picks the same amount in amountRows and in amountNames, so those two orders must agree. Some
 * changes travel only with a processed block, so the plug-in is prepared first and runOneBlock
 * carries them over. The gesture test opens the editor in a real window and moves the pointer with
 * xdotool.
 */
#include <cstdlib>
#include <thread>

#include <juce_gui_extra/juce_gui_extra.h>

#include "HostAmountRows.h"
#include "PluginHost.h"
#include "engine/AmountNames.h"

namespace quorvane::host
{
namespace
{

const auto& amountRows = test::hostAmountRows;

// The programs, in the order the host lists them, with their amounts.
struct ProgramRow { const char* name; RepairAmounts amounts; };

// With VST3 the row number is also the program index given to the host, so the rows must keep the
// plug-in's program order. With LV2 only the names have to match.
const ProgramRow programRows[] {
    { "Default",             { 0.5f,  0.3f,  0.4f,  0.2f,  0.3f,  0.2f,  0.2f  } },
    { "Best for Bass",       { 0.9f,  0.4f,  0.6f,  0.1f,  0.15f, 0.65f, 0.1f  } },
    { "Best for Drums",      { 0.9f,  0.85f, 0.75f, 0.2f,  0.4f,  0.5f,  0.15f } },
    { "Best for Full Track", { 0.6f,  0.4f,  0.4f,  0.4f,  0.5f,  0.3f,  0.2f  } },
    { "Best for Guitar",     { 0.85f, 0.65f, 0.5f,  0.25f, 0.45f, 0.45f, 0.25f } },
    { "Best for Synths",     { 0.75f, 0.55f, 0.2f,  0.65f, 0.8f,  0.35f, 0.4f  } },
    { "Best for Vocals",     { 0.9f,  0.5f,  0.3f,  0.35f, 0.7f,  0.25f, 0.3f  } },
};

// Reaches the amount through the pointer to member in amountNames, so one index works for reading
// and writing. The index is not checked, and a const set of amounts has to be copied before it can
// be passed.
float& amountAt (RepairAmounts& a, size_t index)
{
    return a.*amountNames[index].field;
}

/** The ID a host knows a parameter by: the VST3 wrapper's hash of the plug-in's own ID, or the
    LV2 property's URI. */
juce::String expectedHostId (PluginKind kind, const juce::String& pluginId)
{
    if (kind == PluginKind::lv2)
        return "des:https://quorvane.audio/plugins/repair:" + pluginId;

    // Clearing the top bit keeps the ID within 31 bits, and the unsigned type makes it print
    // without a sign: a hash of -1 becomes 0xffffffff, then 0x7fffffff, and gives "2147483647".
    return juce::String ((juce::uint32) pluginId.hashCode() & 0x7fffffffu);
}

juce::String hostIdOf (juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    // A parameter without a host ID gives an empty string, which equals no ID that expectedHostId
    // builds, so findAmount passes over it.
    return {};
}

/** The host's parameter for one amount, found by its ID as a host finds it in a saved project. */
juce::AudioProcessorParameter* findAmount (PluginKind kind, juce::AudioPluginInstance& plugin, size_t index)
{
    const auto wanted = expectedHostId (kind, amountRows[index].id);

    for (auto* parameter : plugin.getParameters())
        if (hostIdOf (*parameter) == wanted)
            return parameter;

    // Null means that no listed parameter carries the ID. Callers assert on this before they use
    // the pointer.
    return nullptr;
}

::testing::AssertionResult sameBits (const PluginSettings& expected, const PluginSettings& actual)
{
    // Copies, because amountAt takes a reference that is not const.
    auto want = expected.amounts, got = actual.amounts;

    if (expected.isBypassed != actual.isBypassed)
        return ::testing::AssertionFailure() << "isBypassed differs";

    // Comparing bytes allows no rounding at all: a value that came back one step away from the
    // stored float fails, and so would -0.0 in place of 0.0.
    for (size_t i = 0; i < 7; ++i)
        if (std::memcmp (&amountAt (want, i), &amountAt (got, i), sizeof (float)) != 0)
            return ::testing::AssertionFailure() << "amount " << i << ": expected " << amountAt (want, i)
                                                 << ", got " << amountAt (got, i);

    return ::testing::AssertionSuccess();
}

/** One small block: an LV2 plug-in reports its parameters from inside its run call. */
void runOneBlock (juce::AudioPluginInstance& plugin)
{
    // The 64 silent samples must fit the block size given to prepareToPlay, so callers prepare the
    // plug-in first.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    // Running the message loop lets changes that were queued for the message thread arrive before
    // the caller looks at the result.
    pumpMessages (50);
}

/** What the host hears from the plug-in: values and gestures, by parameter index. */
struct HostEar final : public juce::AudioProcessorListener
{
    // Registers for as long as the object lives. The processor is held by reference and must
    // outlive the ear, since the destructor still calls it.
    explicit HostEar (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
    ~HostEar() override                                          { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // JUCE may call a listener from whichever thread makes the change, so the list is touched
        // only under the lock.
        const juce::ScopedLock lock (eventLock);
        events.add ("set " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const juce::ScopedLock lock (eventLock);
        events.add ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const juce::ScopedLock lock (eventLock);
        events.add ("end " + juce::String (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // Copies and empties the list under one lock, so an event that arrives meanwhile is neither
    // lost nor handed out twice.
    juce::StringArray take()
    {
        const juce::ScopedLock lock (eventLock);
        auto taken = events;
        events.clear();
        return taken;
    }

    juce::AudioProcessor& processor;
    juce::CriticalSection eventLock;
    juce::StringArray events;
};

class HostedParameters : public ::testing::TestWithParam<PluginKind>
{
protected:
    void SetUp() override
    {
        plugin = loadPlugin (GetParam());
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        plugin.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // The fixed seed belongs to the fixture object, which GoogleTest creates anew for each test,
    // so a failing test repeats with the same random sequence whichever tests ran before it.
    std::mt19937 rng { 1801u };
};

TEST_P (HostedParameters, ListsTheSevenAmountsAndTheBypassWithTheirNamesRangesAndDefaults)
{
    const auto kind = GetParam();
    juce::StringArray names;

    for (auto* parameter : plugin->getParameters())
        names.add (parameter->getName (100) + " (" + hostIdOf (*parameter) + ")");

    // Puts the whole list into the failure message, so a missing ID can be compared with those the
    // host did find.
    SCOPED_TRACE ("the host lists: " + names.joinIntoString (", ").toStdString());

    for (size_t i = 0; i < std::size (amountRows); ++i)
    {
        SCOPED_TRACE (amountRows[i].id);
        auto* parameter = findAmount (kind, *plugin, i);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getName (100), amountRows[i].name);
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), amountRows[i].defaultValue);
        EXPECT_FLOAT_EQ (parameter->getValue(), amountRows[i].defaultValue);
        EXPECT_TRUE (parameter->isAutomatable());

        if (kind == PluginKind::vst3)
        {
            // The host sees 0 to 1 and the editor's two decimals.
            EXPECT_EQ (parameter->getText (0.25f, 100), "0.25");
            EXPECT_EQ (parameter->getCurrentValueAsText(), juce::String (amountRows[i].defaultValue, 2));
        }
    }

    // In the member order. JUCE's LV2 hosting sorts the parameters by name, so there the order
    // is read from the plug-in's own description.
    if (kind == PluginKind::vst3)
    {
        // The pointers need no check here: the loop above has already ended the test if one of the
        // amounts was missing.
        for (size_t i = 1; i < std::size (amountRows); ++i)
            EXPECT_GT (findAmount (kind, *plugin, i)->getParameterIndex(), findAmount (kind, *plugin, i - 1)->getParameterIndex());
    }
    else
    {
        const auto description = bundleFor (kind).getChildFile ("dsp.ttl").loadFileAsString();
        int previous = -1;

        for (const auto& row : amountRows)
        {
            // indexOf gives -1 for a missing entry, which is never greater than previous, so a
            // missing parameter fails just as one in the wrong place does.
            const auto position = description.indexOf (juce::String ("plug:") + row.id + "\n\ta lv2:Parameter");
            EXPECT_GT (position, previous) << row.id;
            previous = position;
        }
    }

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the host finds no bypass switch";
    EXPECT_EQ (bypass->getValue(), 0.0f);

    if (kind == PluginKind::vst3)
    {
        EXPECT_EQ (hostIdOf (*bypass), expectedHostId (kind, "isBypassed"));
        EXPECT_EQ (bypass->getName (100), "Bypass");
        EXPECT_EQ (bypass->getParameterIndex(), 0) << "the bypass leads, as isBypassed leads the members";
    }
}

TEST_P (HostedParameters, EachAmountSetByTheHostSoundsExactlyAsThroughTheState)
{
    const auto kind = GetParam();
    const RepairAmounts target { 0.83f, 0.61f, 0.17f, 0.97f, 0.44f, 0.9f, 0.12f };
    plugin->prepareToPlay (48000.0, 4096);

    // Starts from the default settings and gains one amount per pass, so each check also shows
    // that the amounts set earlier are still in place.
    PluginSettings expected;

    for (size_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (amountRows[i].id);
        auto* parameter = findAmount (kind, *plugin, i);
        ASSERT_NE (parameter, nullptr);

        auto wanted = target;
        parameter->setValueNotifyingHost (amountAt (wanted, i));
        amountAt (expected.amounts, i) = amountAt (wanted, i);

        // The change reaches the chain with the next block.
        EXPECT_TRUE (processesLikeTheChain (*plugin, expected, changingBlockSizes (rng, 3), rng));
        EXPECT_TRUE (sameBits (expected, readSettingsThroughHostState (kind, *plugin)));
    }

    // The same amounts through the state sound the same in a new instance.
    auto throughState = loadPlugin (kind);
    ASSERT_NE (throughState, nullptr);
    // Here the state is restored before prepareToPlay, while the other tests restore it
    // afterwards, so preparing must not undo restored settings.
    applySettingsThroughHostState (kind, *throughState, expected);
    throughState->prepareToPlay (48000.0, 4096);
    EXPECT_TRUE (processesLikeTheChain (*throughState, expected, changingBlockSizes (rng, 4), rng));

    plugin->releaseResources();
}

TEST_P (HostedParameters, TheHostsBypassPassesTheInputUnchanged)
{
    const auto kind = GetParam();
    plugin->prepareToPlay (48000.0, 4096);

    PluginSettings settings;
    settings.amounts = programRows[2].amounts;
    applySettingsThroughHostState (kind, *plugin, settings);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // Going on, off and on again covers a switch in both directions, and a bypass that begins
    // after the repair has been running.
    for (const auto bypassed : { true, false, true })
    {
        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        settings.isBypassed = bypassed;
        EXPECT_TRUE (processesLikeTheChain (*plugin, settings, changingBlockSizes (rng, 4), rng))
            << (bypassed ? "bypassed" : "repairing");
        EXPECT_EQ (readSettingsThroughHostState (kind, *plugin).isBypassed, bypassed);
    }

    plugin->releaseResources();
}

TEST_P (HostedParameters, EachProgramGivesItsPresetsAmountsAndLeavesTheBypass)
{
    const auto kind = GetParam();
    const auto names = programNamesOf (kind, *plugin);

    // Must end the test on a mismatch, because the loop below uses positions in names as indices
    // into programRows.
    ASSERT_EQ (names.size(), (int) std::size (programRows)) << names.joinIntoString ("|");

    // JUCE's LV2 hosting lists presets in an order of its own: a user picks them by name.
    const auto hostIndexOf = [&] (int program)
    {
        return kind == PluginKind::vst3 ? program : names.indexOf (programRows[program].name);
    };

    // An LV2 name that is not found gives index -1, for which StringArray returns an empty string,
    // so the comparison fails without reading out of range.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (names[hostIndexOf (i)], programRows[i].name);

    plugin->prepareToPlay (48000.0, 4096);

    for (const auto bypassed : { false, true })
    {
        PluginSettings settings;
        settings.isBypassed = bypassed;
        // These amounts belong to no program, so a program that changes nothing cannot pass.
        settings.amounts = { 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f };
        applySettingsThroughHostState (kind, *plugin, settings);

        // Visits the seven programs out of order, so the result cannot depend on stepping from one
        // to the next.
        for (const auto program : { 6, 1, 3, 0, 5, 2, 4 })
        {
            SCOPED_TRACE (programRows[program].name);
            ASSERT_GE (hostIndexOf (program), 0);
            plugin->setCurrentProgram (hostIndexOf (program));

            // An LV2 host hands the preset over with the next block.
            runOneBlock (*plugin);

            settings.amounts = programRows[program].amounts;
            // settings keeps its isBypassed from the start of the pass, so this also fails if a
            // program touches the bypass.
            EXPECT_TRUE (sameBits (settings, readSettingsThroughHostState (kind, *plugin)));
            EXPECT_TRUE (processesLikeTheChain (*plugin, settings, changingBlockSizes (rng, 2), rng));
        }
    }

    plugin->releaseResources();
}

TEST_P (HostedParameters, RestoringAStateMovesTheHostsParameters)
{
    const auto kind = GetParam();
    plugin->prepareToPlay (48000.0, 4096);

    PluginSettings settings;
    // The third amount lies above the parameter's range on purpose: the parameter must show 1.0
    // while the state read back still holds 1.75.
    settings.amounts = { 0.83f, 0.61f, 1.75f, 0.97f, 0.44f, 0.9f, 0.12f };
    applySettingsThroughHostState (kind, *plugin, settings);
    runOneBlock (*plugin);

    for (size_t i = 0; i < 7; ++i)
    {
        auto* parameter = findAmount (kind, *plugin, i);
        ASSERT_NE (parameter, nullptr);

        // 1.75 is kept as stored and shown as the nearest value the parameter holds.
        EXPECT_FLOAT_EQ (parameter->getValue(), juce::jmin (1.0f, amountAt (settings.amounts, i))) << amountRows[i].id;
    }

    EXPECT_TRUE (sameBits (settings, readSettingsThroughHostState (kind, *plugin)));
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedParameters, ::testing::Values (PluginKind::vst3, PluginKind::lv2),
                          [] (const auto& info) { return nameOf (info.param).toStdString(); });

//==============================================================================
/** The window a host puts a plug-in's editor in. */
class GestureHostWindow final : public juce::DocumentWindow
{
public:
    explicit GestureHostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("QuORVANE gesture test", juce::Colours::black, 0)
    {
        setContentNonOwned (&editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    // The editor belongs to the caller, so the window lets go of it here and the caller can delete
    // it afterwards.
    ~GestureHostWindow() override { clearContentComponent(); }
};

// Walks the whole component tree, as the embedding may sit at any depth. It has to run while the
// editor still exists.
void detachEmbedded (juce::Component& component)
{
    if (auto* embedding = dynamic_cast<juce::XEmbedComponent*> (&component))
        embedding->removeClient();

    for (auto* child : component.getChildren())
        detachEmbedded (*child);
}

// A suite of its own that borrows the fixture: the tests written for HostedParameters are not
// repeated under this name.
class HostedEditorGestures : public HostedParameters {};

TEST_P (HostedEditorGestures, ADragOnAKnobIsOneGestureTheHostRecords)
{
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        << "needs an X display: run under xvfb-run";

    const auto kind = GetParam();
    auto* transient = findAmount (kind, *plugin, 1);
    ASSERT_NE (transient, nullptr);
    const auto index = juce::String (transient->getParameterIndex());

    plugin->prepareToPlay (48000.0, 512);
    // Declared after the fixture's plug-in was loaded and destroyed when the test body ends, so it
    // unregisters before TearDown releases the plug-in.
    HostEar ear (*plugin);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    juce::StringArray events;
    {
        GestureHostWindow window (*editor);
        pumpMessages (600);

        // An LV2 plug-in reports every value once when it starts running: not part of the drag.
        for (int i = 0; i < 3; ++i)
            runOneBlock (*plugin);

        // Throws away what was heard while the editor opened and the first blocks ran, so the list
        // starts with the drag.
        ear.take();

        // TRANSIENT RESTORE's knob, dragged upwards with the pointer as a user does.
        const auto centre = editor->getScreenPosition() + juce::Point<int> (340 + 80, 252 + 55);
        // Screen y grows downwards, so subtracting moves up: from a centre at y 400 the pointer
        // goes to 380, 360 and 340. The pauses spread the steps out so that they arrive as
        // separate movements.
        const auto command = juce::String ("xdotool mousemove ") + juce::String (centre.x) + " " + juce::String (centre.y)
                           + " sleep 0.2 mousedown 1 sleep 0.2"
                           + " mousemove " + juce::String (centre.x) + " " + juce::String (centre.y - 20) + " sleep 0.2"
                           + " mousemove " + juce::String (centre.x) + " " + juce::String (centre.y - 40) + " sleep 0.2"
                           + " mousemove " + juce::String (centre.x) + " " + juce::String (centre.y - 60) + " sleep 0.2"
                           + " mouseup 1 </dev/null >/dev/null 2>&1";

        std::atomic<bool> done { false };
        std::atomic<int> exitCode { -1 };
        // std::system blocks until the drag is over, so it gets its own thread while this one runs
        // the message loop that the editor needs. The exit code is stored before done, so it is
        // ready once the loop ends.
        std::thread pointer ([&] { exitCode = std::system (command.toRawUTF8()); done = true; });

        // The LV2 plug-in tells its host from inside its run call, so the host keeps processing.
        while (! done)
        {
            runOneBlock (*plugin);
        }

        // The join comes before the assertion, since returning from the test with a joinable
        // thread would terminate the program.
        pointer.join();
        ASSERT_EQ (exitCode.load(), 0) << "xdotool failed";

        // Gives the last values and the end of the gesture time to reach the host before the list
        // is taken.
        for (int i = 0; i < 10; ++i)
            runOneBlock (*plugin);

        events = ear.take();

        window.setVisible (false);
        detachEmbedded (*editor);
        pumpMessages (30);
    }

    editor.reset();
    SCOPED_TRACE ("the host heard: " + events.joinIntoString (", ").toStdString());

    // Only the dragged amount moved, upwards.
    EXPECT_GT (transient->getValue(), 0.3f + 0.05f);

    for (const auto& event : events)
        EXPECT_TRUE (event.endsWith (" " + index)) << event;

    const auto sets = events.indexOf ("set " + index);
    ASSERT_GE (sets, 0) << "no value reached the host";

    // JUCE 7's LV2 wrapper passes values on but not yet the start and end of a gesture, so an
    // LV2 host hears the drag's values only.
    if (kind == PluginKind::vst3)
    {
        // One gesture around every change of the drag.
        ASSERT_GE (events.size(), 3);
        EXPECT_EQ (events[0], "begin " + index);
        EXPECT_EQ (events[events.size() - 1], "end " + index);
        // The search starts at position 1, past the opening event, so any hit would be a second
        // gesture.
        EXPECT_EQ (events.indexOf ("begin " + index, false, 1), -1) << "more than one gesture";
        // indexOf finds the first end, so requiring it to be the last event rules out an earlier
        // one.
        EXPECT_EQ (events.indexOf ("end " + index), events.size() - 1);
    }

    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedEditorGestures, ::testing::Values (PluginKind::vst3, PluginKind::lv2),
                          [] (const auto& info) { return nameOf (info.param).toStdString(); });

} // namespace
} // namespace quorvane::host
