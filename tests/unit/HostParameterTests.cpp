/*
 * Drives the processor the way a host, an editor or a saved session would, and checks the seven
 * amounts, the bypass, the engine and the program afterwards. Expected values come from
 * presetAmounts or literal arrays, reach the processor through parameters, programs or a state
 * blob, and are read back from its public members by amountsOf. All of these share one index order
 * for the amounts, so index i means the same amount in each. Audio checks render the same seeded
 * noise through fresh processors and compare bits, while HostEar turns listener callbacks into
 * text so that their order can be compared as one string.
 */
#include <gtest/gtest.h>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <vector>

#include "MessagePump.h"
#include "HostAmountRows.h"
#include "TestHelpers.h"
#include "engine/FactoryPresets.h"

using namespace quorvane::test;

namespace
{
    using Amounts = std::array<float, 7>;

    const auto& amountRows = hostAmountRows;

    // Reads the members themselves, not the parameters, so a stored value outside 0 to 1 shows up
    // here even when its parameter reports a clamped one. The order must stay that of amountRows,
    // because the tests compare and index these arrays by position.
    Amounts amountsOf (const QuorvaneAudioProcessor& p)
    {
        return { p.repairAmount, p.transientRestore, p.bleedCleanup, p.stereoMicroDrift,
                 p.hfAirSynth, p.tapeNonLinearity, p.roomCoupling };
    }

    // Program 0 is the default and has no entry in factoryPresets, so program n is read from entry
    // n - 1: program 3 takes factoryPresets[2]. The index is not checked, so callers must stay
    // within 0 to 6.
    Amounts presetAmounts (int program)
    {
        // Written out as literals instead of being asked of the processor, so a change to its
        // defaults makes the tests fail rather than moving the expectation along with it.
        if (program == 0)
            return { 0.5f, 0.3f, 0.4f, 0.2f, 0.3f, 0.2f, 0.2f };

        const auto& a = quorvane::factoryPresets[program - 1].amounts;
        return { a.repairAmount, a.transientRestore, a.bleedCleanup, a.stereoMicroDrift,
                 a.hfAirSynth, a.tapeNonLinearity, a.roomCoupling };
    }

    // A parameter without an ID gives a readable placeholder, so the comparison fails with a
    // message instead of dereferencing a null pointer.
    juce::String idOf (juce::AudioProcessorParameter& parameter)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter);
        return withId != nullptr ? withId->paramID : juce::String ("(no ID)");
    }

    // Takes the same road as a session being restored: attributes are written to XML, packed to
    // binary and handed to setStateInformation. Values are not clamped on the way, which lets
    // tests store amounts such as 1.5. No program number and no engine are written, so a program
    // found afterwards can come only from the amounts or from what was in force before.
    void setThroughState (QuorvaneAudioProcessor& p, bool bypassed, const Amounts& a)
    {
        juce::XmlElement state ("QUORVANE_STATE");
        state.setAttribute ("isBypassed", bypassed ? 1 : 0);

        // Widening a float to double is exact, and the tests compare the restored floats with ==.
        // The text in the blob must therefore carry enough digits for 0.333f to come back as the
        // same float.
        for (size_t i = 0; i < a.size(); ++i)
            state.setAttribute (amountRows[i].id, (double) a[i]);

        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (state, blob);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    // Renders one block whose length is also the prepared block size, and returns the processed
    // result, not the input. The generator is seeded afresh on each call, so two processors given
    // the same length receive identical input and any difference in output comes from the
    // processors.
    juce::AudioBuffer<float> processNoise (QuorvaneAudioProcessor& p, int numSamples = 1024)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::Random random (42);

        // The generator runs on from the first channel into the second, so the two carry different
        // noise. Its range of 0 up to 1 is stretched to -1 up to 1: 0.25 becomes -0.5.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        juce::MidiBuffer midi;
        p.prepareToPlay (48000.0, numSamples);
        p.processBlock (buffer, midi);
        p.releaseResources();
        return buffer;
    }

    // Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals another of the
    // same bits. Channel count and length are taken from a, so b must have at least as many of
    // both.
    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    /** Delivers messages until the condition holds or the time is up; answers the condition. */
    bool deliverMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 5000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        // The condition is tried before each message, so no message is taken once it holds. When
        // the queue is empty the loop sleeps for a millisecond instead of spinning.
        while (! condition() && juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);

        // Asked once more, so a condition met by the last message delivered counts even if the
        // time ran out meanwhile.
        return condition();
    }

    /** What a host hears of the processor: values, gestures and program changes, in order. */
    struct HostEar final : public juce::AudioProcessorListener
    {
        // Registers for as long as it lives, so it must be destroyed before its processor. The
        // tests declare it after the processor, and reverse destruction order sees to that.
        explicit HostEar (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~HostEar() override                                          { processor.removeListener (this); }

        // The index is the position in the processor's parameter list: with the bypass listed that
        // is 0 for the bypass, 1 to 7 for the amounts and 8 for the engine. Values are rounded to
        // two decimals, so 0.1f is logged as "set 1 0.10".
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            hear ("set " + juce::String (index) + " " + juce::String (value, 2));
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { hear ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override   { hear ("end " + juce::String (index)); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Other kinds of change, such as a new latency, leave no entry, so the expected
            // strings need not account for them.
            if (details.programChanged)
                hear ("program");
        }

        /** Marks what is heard on any thread but the message thread, where a host expects it. */
        void hear (const juce::String& event)
        {
            // Callbacks may come from a worker thread while the test thread reads, so both sides
            // take the lock.
            const std::lock_guard<std::mutex> guard (lock);
            events.add (juce::MessageManager::existsAndIsCurrentThread() ? event : event + " (off the message thread)");
        }

        // For tests in which another thread may have added events. Tests that stay on one thread
        // read events directly.
        juce::String heard()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return events.joinIntoString (",");
        }

        juce::AudioProcessor& processor;
        std::mutex lock;
        juce::StringArray events;
    };
}

// Runs one set of checks over three wrapper types, because the position of every later parameter
// depends on whether the bypass is listed. VST3 and standalone list nine parameters and LV2 eight,
// yet getBypassParameter must answer in all three.
TEST (HostParameters, ListTheBypassTheSevenAmountsInMemberOrderAndTheEngineLast)
{
    struct Case { juce::AudioProcessor::WrapperType type; bool bypassListed; };

    // An LV2 host switches the bypass through its "enabled" port, so there it is not a property.
    for (const auto c : { Case { juce::AudioProcessor::wrapperType_VST3, true },
                          Case { juce::AudioProcessor::wrapperType_Standalone, true },
                          Case { juce::AudioProcessor::wrapperType_LV2, false } })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (c.type));
        auto processor = makeProcessor (c.type);
        const auto& parameters = processor->getParameters();
        auto* bypass = processor->getBypassParameter();

        ASSERT_NE (bypass, nullptr);
        EXPECT_EQ (idOf (*bypass), "isBypassed");
        EXPECT_EQ (bypass->getName (100), "Bypass");
        EXPECT_TRUE (bypass->isBoolean());
        EXPECT_EQ (bypass->getDefaultValue(), 0.0f);

        // With the bypass at index 0 the amounts take 1 to 7 and the engine 8; without it they
        // take 0 to 6 and the engine 7. Hosts and sessions may refer to parameters by position, so
        // this order has to hold.
        const auto firstAmount = c.bypassListed ? 1 : 0;
        ASSERT_EQ (parameters.size(), firstAmount + 8);
        EXPECT_EQ (parameters.contains (bypass), c.bypassListed);

        for (int i = 0; i < 7; ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[firstAmount + i]);
            ASSERT_NE (ranged, nullptr);
            // Compares addresses: the object in the host's list must be the very one
            // getAmountParameter hands out, or a change made through one would not show in the
            // other.
            EXPECT_EQ (ranged, &processor->getAmountParameter (i));
            EXPECT_EQ (ranged->paramID, amountRows[i].id);
            EXPECT_EQ (ranged->getName (100), amountRows[i].name);
            EXPECT_EQ (ranged->getDefaultValue(), amountRows[i].defaultValue);
            EXPECT_EQ (ranged->getValue(), amountRows[i].defaultValue);
            EXPECT_EQ (ranged->getNormalisableRange().start, 0.0f);
            EXPECT_EQ (ranged->getNormalisableRange().end, 1.0f);
            EXPECT_EQ (ranged->getText (ranged->getValue(), 100), juce::String (amountRows[i].defaultValue, 2));
        }

        // Appended, so that no parameter a saved session knows moves.
        auto* engine = parameters[firstAmount + 7];
        EXPECT_EQ (engine, &processor->getEngineParameter());
        EXPECT_EQ (idOf (*engine), "engine");
        EXPECT_EQ (engine->getName (100), "ENGINE");
        EXPECT_FALSE (engine->isAutomatable());
        EXPECT_TRUE (engine->isDiscrete());
        // Two choices normalise to 0.0 and 1.0, so the default of 0.0 checked next is Classic.
        EXPECT_EQ (engine->getNumSteps(), 2);
        EXPECT_EQ (engine->getDefaultValue(), 0.0f);
        EXPECT_EQ (engine->getValue(), 0.0f);
        EXPECT_EQ (engine->getAllValueStrings(), juce::StringArray ("Classic", "Studio"));
        EXPECT_EQ (engine->getText (0.0f, 100), "Classic");
        EXPECT_EQ (engine->getText (1.0f, 100), "Studio");
        EXPECT_EQ (engine->getValueForText ("Studio"), 1.0f);
        EXPECT_EQ (engine->getValueForText ("classic"), 0.0f);
    }
}

TEST (HostParameters, ShowTheAmountsAsTheEditorDoesAndReadTextBack)
{
    auto processor = makePluginProcessor();
    auto& parameter = processor->getAmountParameter (1);

    struct Case { float value; const char* text; };
    // Text is rounded, not cut off: 0.996 shows as 1.00 although the value is below the top of the
    // range, and 0.333 shows as 0.33.
    for (const auto c : { Case { 0.0f, "0.00" }, Case { 0.333f, "0.33" }, Case { 0.996f, "1.00" }, Case { 1.0f, "1.00" } })
        EXPECT_EQ (parameter.getText (c.value, 100), c.text) << c.value;

    struct TextCase { const char* text; float value; };
    // Surrounding spaces are ignored and numbers beyond the range land on its nearest end, so "3"
    // reads as 1.0 and "-2" as 0.0. The comparison is exact, so "0.7" must give the float 0.7f
    // itself.
    for (const auto c : { TextCase { "0.25", 0.25f }, TextCase { " 0.7 ", 0.7f }, TextCase { "3", 1.0f }, TextCase { "-2", 0.0f } })
        EXPECT_EQ (parameter.getValueForText (c.text), c.value) << c.text;
}

// The clamp belongs to reading through the parameter, not to storage: a stored 1.5 is reported as
// 1.0 while the member keeps 1.5.
TEST (HostParameters, AreViewsOfTheAmountsThatLeaveStoredValuesBeyondTheRangeAlone)
{
    auto processor = makePluginProcessor();
    setThroughState (*processor, false, { 1.5f, -0.25f, 0.333f, 3.0f, 0.0f, 1.0f, 0.75f });

    // Shown as the nearest value each can hold, kept as stored.
    const float shown[] { 1.0f, 0.0f, 0.333f, 1.0f, 0.0f, 1.0f, 0.75f };

    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (processor->getAmountParameter (i).getValue(), shown[i]) << "amount " << i;

    EXPECT_EQ (amountsOf (*processor), (Amounts { 1.5f, -0.25f, 0.333f, 3.0f, 0.0f, 1.0f, 0.75f }));

    // The host setting one moves that one only, to exactly what was sent.
    processor->getAmountParameter (0).setValue (0.8125f);
    // Index 0 goes from 1.5 to 0.8125 while -0.25 and 3.0 stay. A setter that wrote every
    // parameter's clamped view back would turn those two into 0.0 and 1.0.
    EXPECT_EQ (amountsOf (*processor), (Amounts { 0.8125f, -0.25f, 0.333f, 3.0f, 0.0f, 1.0f, 0.75f }));
}

TEST (HostParameters, KeepWhatAMisbehavingHostSendsWithinTheRangeAndIgnoreNaN)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case { float sent; float expectedAmount; };
    // The amount under test holds 0.3 before each send, so NaN is expected to leave 0.3 in place.
    // Everything else lands on the nearer end of the range: infinity and 1.0e30 on 1.0, -0.5 on
    // 0.0.
    const Case cases[] {
        { nan, 0.3f }, { inf, 1.0f }, { -inf, 0.0f }, { 1.5f, 1.0f }, { -0.5f, 0.0f }, { 1.0e30f, 1.0f },
    };

    for (const auto& c : cases)
    {
        for (int i = 0; i < 7; ++i)
        {
            SCOPED_TRACE (juce::String (amountRows[i].id) + " sent " + juce::String (c.sent));
            // A fresh processor for each amount and value keeps one bad send from hiding the
            // effect of another. The other six amounts start at their defaults and must still be
            // there afterwards.
            auto processor = makePluginProcessor();
            auto expected = presetAmounts (0);
            expected[(size_t) i] = 0.3f;
            setThroughState (*processor, false, expected);

            processor->getAmountParameter (i).setValueNotifyingHost (c.sent);

            expected[(size_t) i] = c.expectedAmount;
            EXPECT_EQ (amountsOf (*processor), expected);

            // A correct stored value does not prove the sound is sound, so a block is rendered
            // after each send and every sample must be finite.
            const auto heard = processNoise (*processor);

            for (int ch = 0; ch < heard.getNumChannels(); ++ch)
                for (int s = 0; s < heard.getNumSamples(); ++s)
                    ASSERT_TRUE (std::isfinite (heard.getSample (ch, s))) << "channel " << ch << " sample " << s;
        }
    }

    // The bypass holds its state through a NaN, as a plain host's and as an LV2 host's port.
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        for (const auto bypassed : { false, true })
        {
            auto processor = makeProcessor (wrapper);
            processor->getBypassParameter()->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
            // Confirms the starting state, since holding through a NaN means nothing if the bypass
            // was not set as intended first.
            ASSERT_EQ (processor->isBypassed, bypassed);

            processor->getBypassParameter()->setValueNotifyingHost (nan);
            EXPECT_EQ (processor->isBypassed, bypassed) << "wrapper " << (int) wrapper;

            // And an LV2 port that then moves is still heard.
            processor->getBypassParameter()->setValueNotifyingHost (bypassed ? 0.0f : 1.0f);
            // Under LV2 a value counts only when it differs from the last one heard. If the NaN
            // had been remembered as "not bypassed", the 0.0 sent here to a bypassed processor
            // would look like no change and the bypass would stay on.
            EXPECT_EQ (processor->isBypassed, ! bypassed) << "wrapper " << (int) wrapper;
        }
    }
}

TEST (HostParameters, EachAmountSetByTheHostSoundsExactlyAsThroughTheState)
{
    // Each target differs from program 0's amount at the same index, for instance 0.83 against
    // 0.5, so every pass makes a real change.
    const Amounts target { 0.83f, 0.61f, 0.17f, 0.97f, 0.44f, 0.9f, 0.12f };

    for (size_t i = 0; i < target.size(); ++i)
    {
        SCOPED_TRACE (amountRows[i].id);
        auto throughHost = makePluginProcessor();
        auto throughState = makePluginProcessor();

        // One amount is moved per pass and the other six stay at their defaults, so a parameter
        // wired to the wrong member shows up in the comparison of all seven.
        throughHost->getAmountParameter ((int) i).setValue (target[i]);

        auto expected = presetAmounts (0);
        expected[i] = target[i];
        setThroughState (*throughState, false, expected);

        EXPECT_EQ (amountsOf (*throughHost), expected);
        const auto heard = processNoise (*throughHost);
        // The two processors differ only in the route by which the amount arrived. With identical
        // noise going in, the output must match bit for bit.
        EXPECT_TRUE (sameSamples (heard, processNoise (*throughState)));
        // ROOM COUPLING drives no stage of the chain; every other amount must be heard.
        if (i != 6)
        {
            // The reference is an untouched processor at its defaults. Without this check an
            // amount that never reached the chain would pass, because both routes would then sound
            // equally unchanged.
            EXPECT_FALSE (sameSamples (heard, processNoise (*makePluginProcessor()))) << "the amount changed nothing";
        }
    }
}

TEST (HostParameters, TheHostsBypassPassesTheInputUnchanged)
{
    auto processor = makePluginProcessor();
    auto input = processNoise (*makePluginProcessor (), 512);  // any signal will do

    processor->getBypassParameter()->setValue (1.0f);
    EXPECT_TRUE (processor->isBypassed);

    // A copy, because processBlock works in place and input is still needed as the reference.
    auto buffer = input;
    juce::MidiBuffer midi;
    processor->prepareToPlay (48000.0, 512);
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, input));

    processor->getBypassParameter()->setValue (0.0f);
    EXPECT_FALSE (processor->isBypassed);
    // The buffer still holds the input, as the bypassed block left it unchanged. The processor is
    // not prepared again, so leaving the bypass has to take effect from one block to the next.
    processor->processBlock (buffer, midi);
    EXPECT_FALSE (sameSamples (buffer, input));
}

TEST (HostParameters, AnLv2HostsEnabledPortMovesTheBypassOnlyWhenItChanges)
{
    // The wrapper copies the port into the bypass before every block, moved or not.
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_LV2);
    auto& bypass = *processor->getBypassParameter();

    // Restores a bypassed session while the last value heard from the port is still that of an
    // enabled plug-in. The next blocks repeat that old value, and following it blindly would undo
    // the restored bypass.
    setThroughState (*processor, true, presetAmounts (0));

    struct Step { float portValue; bool expectBypassed; const char* what; };
    // The values are in the bypass parameter's sense, 0.0 for enabled and 1.0 for bypassed. The
    // first two repeat 0.0 and change nothing; 1.0 is a change, though the bypass is already on;
    // the fourth, back to 0.0, is the first that alters isBypassed.
    const Step steps[] {
        { 0.0f, true,  "the port enabled as before: the restored bypass stays" },
        { 0.0f, true,  "again" },
        { 1.0f, true,  "the host bypasses" },
        { 0.0f, false, "the host enables" },
        { 0.0f, false, "and keeps it so" },
        { 1.0f, true,  "the host bypasses again" },
    };

    for (const auto& step : steps)
    {
        bypass.setValueNotifyingHost (step.portValue);
        EXPECT_EQ (processor->isBypassed, step.expectBypassed) << step.what;
    }

    // The editor's switch is not undone by the next block.
    processor->setBypassedByUser (false);
    // The last step also sent 1.0, so this repeat is no movement of the port and the user's choice
    // of "not bypassed" has to stand.
    bypass.setValueNotifyingHost (1.0f);
    EXPECT_FALSE (processor->isBypassed);
}

TEST (HostPrograms, AreDefaultAndTheSixPresetsAndApplyTheirAmountsOnly)
{
    auto processor = makePluginProcessor();

    ASSERT_EQ (processor->getNumPrograms(), 7);
    EXPECT_EQ (processor->getProgramName (0), "Default");
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    for (int i = 1; i < 7; ++i)
        EXPECT_EQ (processor->getProgramName (i), quorvane::factoryPresets[i - 1].name);

    // Every program is applied once with the bypass off and once with it on, which shows that a
    // program leaves the bypass alone in either state.
    for (const auto bypassed : { false, true })
    {
        processor->isBypassed = bypassed;

        // The order jumps about and passes through 0, so no result depends on stepping upwards. It
        // ends on 4, which the checks for numbers outside the list rely on.
        for (const auto program : { 3, 6, 1, 0, 2, 5, 4 })
        {
            processor->setCurrentProgram (program);
            EXPECT_EQ (processor->getCurrentProgram(), program);
            EXPECT_EQ (amountsOf (*processor), presetAmounts (program)) << "program " << program;
            EXPECT_EQ (processor->isBypassed, bypassed);
            EXPECT_FALSE (processor->isCurrentProgramModified());
        }
    }

    // Out of the list: nothing happens.
    for (const auto program : { -1, 7 })
    {
        processor->setCurrentProgram (program);
        EXPECT_EQ (processor->getCurrentProgram(), 4);
        EXPECT_EQ (amountsOf (*processor), presetAmounts (4));
    }

    processor->getAmountParameter (2).setValue (0.01f);
    // One amount away from its program's value is enough to mark the program as modified.
    EXPECT_TRUE (processor->isCurrentProgramModified());
}

TEST (HostPrograms, ARestoredStateNamesTheProgramItMatches)
{
    auto processor = makePluginProcessor();

    // The blob carries no program number and the processor starts on program 0, so 6 can only be
    // found by comparing the restored amounts with the programs.
    setThroughState (*processor, false, presetAmounts (6));
    EXPECT_EQ (processor->getCurrentProgram(), 6);
    EXPECT_FALSE (processor->isCurrentProgramModified());

    // Amounts no program holds keep the program in force, marked as changed.
    auto nearlyVocals = presetAmounts (6);
    // Changes a single amount, leaving six that still fit program 6. A near match must not count
    // as a match, yet the program stays 6 instead of falling back to 0.
    nearlyVocals[3] = 0.36f;
    setThroughState (*processor, false, nearlyVocals);
    EXPECT_EQ (processor->getCurrentProgram(), 6);
    EXPECT_TRUE (processor->isCurrentProgramModified());
}

TEST (HostParameters, StateBlobIsUnchangedByTheParameters)
{
    auto processor = makePluginProcessor();
    juce::MemoryBlock fresh;
    processor->getStateInformation (fresh);
    // Pins the size of a fresh state, so an attribute added, or a number written at another
    // length, is noticed here. Such a change would alter what sessions store.
    EXPECT_EQ (fresh.getSize(), 311u);

    // A host setting the defaults again, and reading every value, writes no other blob.
    for (int i = 0; i < 7; ++i)
        processor->getAmountParameter (i).setValue (processor->getAmountParameter (i).getDefaultValue());

    processor->getBypassParameter()->setValue (0.0f);

    juce::MemoryBlock again;
    processor->getStateInformation (again);
    EXPECT_EQ (again, fresh);
}

TEST (HostParameters, TheHostHearsEveryChangeAndTheUsersAsGestures)
{
    auto processor = makePluginProcessor();
    HostEar ear (*processor);

    // A restored state: each value is announced, none as a gesture.
    setThroughState (*processor, true, { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1.5f });
    // The amounts are told first, then the bypass, the engine and last the program. The stored 1.5
    // is told as 1.00, the clamped view, and the next check shows that the member still holds 1.5.
    EXPECT_EQ (ear.events.joinIntoString (","), "set 1 0.10,set 2 0.20,set 3 0.30,set 4 0.40,set 5 0.50,set 6 0.60,set 7 1.00,set 0 1.00,set 8 0.00,program");
    EXPECT_EQ (processor->roomCoupling, 1.5f) << "the announcement wrote nothing back";

    ear.events.clear();
    // Amount 1 is logged as parameter 2, because the bypass holds index 0. Both values fall inside
    // one gesture, so a host can take the whole drag as one edit.
    processor->beginAmountChange (1);
    processor->setAmountByUser (1, 0.7f);
    processor->setAmountByUser (1, 0.75f);
    processor->endAmountChange (1);
    EXPECT_EQ (ear.events.joinIntoString (","), "begin 2,set 2 0.70,set 2 0.75,end 2");

    ear.events.clear();
    // A switch has no drag, so a single call opens and closes its own gesture. The engine below
    // behaves the same way.
    processor->setBypassedByUser (false);
    EXPECT_EQ (ear.events.joinIntoString (","), "begin 0,set 0 0.00,end 0");
    EXPECT_FALSE (processor->isBypassed);

    ear.events.clear();
    processor->setEngineByUser (quorvane::Engine::studio);
    EXPECT_EQ (ear.events.joinIntoString (","), "begin 8,set 8 1.00,end 8");
    EXPECT_EQ (processor->engine, quorvane::Engine::studio);

    ear.events.clear();
    processor->chooseProgramByUser (1);
    // All seven gestures are open before the first value and close after the last, so the values
    // form one overlapping edit. The program is told at the very end, when the amounts are already
    // in place. Bypass and engine are absent, because the user's choice of a program touches only
    // the amounts.
    EXPECT_EQ (ear.events.joinIntoString (","),
               "begin 1,begin 2,begin 3,begin 4,begin 5,begin 6,begin 7,"
               "set 1 0.90,set 2 0.40,set 3 0.60,set 4 0.10,set 5 0.15,set 6 0.65,set 7 0.10,"
               "end 1,end 2,end 3,end 4,end 5,end 6,end 7,program");
    EXPECT_EQ (amountsOf (*processor), presetAmounts (1));
}

TEST (HostPrograms, ChangesFromAnotherThreadAreTakenAtOnceAndToldInOrderOnThatThread)
{
    // Some hosts set the program or the state from their audio thread, and an LV2 or VST3 host's
    // own thread is not the plug-in's message thread unless its editor is open. The values must
    // be taken there and then, without waiting for the message thread (busy here, waiting for
    // the call to end), and told on that thread, in order with the host's calls: the format
    // wrappers pass on what they hear off the message thread in their thread-safe ways, while a
    // telling put off to the message thread would reach the host after a change it made since
    // and undo it.
    const Amounts stateAmounts { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f };
    // The told strings are written without the off-thread mark, which is added when the
    // expectation is built. The state's amounts fit no program, so its case expects program 0 to
    // remain in force.
    const struct { const char* what; std::function<void (QuorvaneAudioProcessor&)> call; Amounts amounts; bool bypassed; int program; const char* told; } cases[] = {
        { "a program", [] (QuorvaneAudioProcessor& p) { p.setCurrentProgram (3); }, presetAmounts (3), false, 3,
          "set 1 0.60,set 2 0.40,set 3 0.40,set 4 0.40,set 5 0.50,set 6 0.30,set 7 0.20,set 0 0.00,set 8 0.00,program" },
        { "a state", [&stateAmounts] (QuorvaneAudioProcessor& p) { setThroughState (p, true, stateAmounts); }, stateAmounts, true, 0,
          "set 1 0.10,set 2 0.20,set 3 0.30,set 4 0.40,set 5 0.50,set 6 0.60,set 7 0.70,set 0 1.00,set 8 0.00,program" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePluginProcessor();
        HostEar ear (*processor);

        // launch::async forces a real second thread; a deferred call would not run during
        // wait_for. This thread, the message thread, then blocks without delivering messages, so a
        // call that needed it could not return in time.
        auto call = std::async (std::launch::async, [&] { c.call (*processor); });
        const auto returned = call.wait_for (std::chrono::seconds (10)) == std::future_status::ready;

        // A future from std::async waits for its call when destroyed. Delivering messages here
        // gives a stuck call the chance to finish, so the test can report the failure instead of
        // hanging.
        if (! returned)
            deliverMessagesUntil ([&] { return call.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 10000);

        ASSERT_TRUE (returned) << "the call waited for the message thread";
        EXPECT_EQ (amountsOf (*processor), c.amounts);
        EXPECT_EQ (processor->isBypassed, c.bypassed);
        EXPECT_EQ (processor->getCurrentProgram(), c.program);

        // Then a change of the host's own, after the call: it stays the last word.
        processor->getAmountParameter (1).setValueNotifyingHost (0.05f);
        // The condition never holds, so this delivers messages for the full 50 milliseconds. An
        // announcement put off to the message thread would arrive now and appear after the host's
        // own change.
        deliverMessagesUntil ([] { return false; }, 50);

        const auto offThread = juce::StringArray::fromTokens (c.told, ",", {});
        juce::StringArray expected;

        for (const auto& event : offThread)
            expected.add (event + " (off the message thread)");

        // Sent from the message thread, so it carries no mark, and it must be the last entry.
        expected.add ("set 2 0.05");
        EXPECT_EQ (ear.heard().toStdString(), expected.joinIntoString (",").toStdString());
        EXPECT_EQ (processor->transientRestore, 0.05f);
    }
}

// Records a snapshot after each user action, then walks the history back to the start and forward
// again. Five actions give six snapshots, and each undo or redo must move by exactly one of them.
TEST (AppUndo, UndoesAndRedoesAmountsBypassEnginePresetsAndPresetFilesInOrder)
{
    auto processor = makeStandaloneProcessor();
    auto& undo = processor->getUndoManager();

    // Holds everything the user's actions can change here, so undoing one action is also checked
    // for not disturbing the rest. Amounts are compared exactly, which a start value of 1.5 needs:
    // a clamped 1.0 would fail.
    struct Snapshot
    {
        Amounts amounts; bool bypassed; int program; quorvane::Engine engine;
        bool operator== (const Snapshot& o) const
        {
            return amounts == o.amounts && bypassed == o.bypassed && program == o.program && engine == o.engine;
        }
    };
    const auto snapshot = [&] { return Snapshot { amountsOf (*processor), processor->isBypassed, processor->getCurrentProgram(),
                                                  processor->engine }; };

    // A state beyond the range, as the app restored it at start: undo must bring it back whole.
    setThroughState (*processor, false, { 1.5f, 0.3f, 0.4f, 0.2f, 0.3f, 0.2f, 0.2f });
    std::vector<Snapshot> history { snapshot() };

    processor->beginAmountChange (0);
    // Three values within one gesture make one step: the history gains only the state at 0.6, and
    // a single undo returns to 1.5.
    for (const auto v : { 0.2f, 0.4f, 0.6f })
        processor->setAmountByUser (0, v);
    processor->endAmountChange (0);
    history.push_back (snapshot());

    processor->setBypassedByUser (true);
    history.push_back (snapshot());

    processor->setEngineByUser (quorvane::Engine::studio);
    history.push_back (snapshot());

    processor->chooseProgramByUser (5);
    history.push_back (snapshot());

    const juce::TemporaryFile presetFile (".xml");
    {
        // The preset is written by a second processor, so preparing it leaves the undo history
        // under test untouched.
        auto source = makeStandaloneProcessor();
        source->setRepairAmounts (0.11f, 0.22f, 0.33f, 0.44f, 0.55f, 0.66f, 0.77f);
        source->savePreset (presetFile.getFile());
    }
    processor->loadPresetByUser (presetFile.getFile());
    ASSERT_EQ (processor->tapeNonLinearity, 0.66f);
    history.push_back (snapshot());

    // A gesture that ends where it began is no step.
    const float driftBefore = processor->stereoMicroDrift;
    // Drift is 0.44 after the preset file, goes to 0.9 and comes back. No snapshot is added: if
    // this were recorded as a step, the first undo below would land on the newest snapshot instead
    // of the one before it.
    processor->beginAmountChange (3);
    processor->setAmountByUser (3, 0.9f);
    processor->setAmountByUser (3, driftBefore);
    processor->endAmountChange (3);

    // The processor already stands at the newest snapshot, so the walk starts one before it: with
    // six entries, from index 4 down to 0.
    for (auto step = (int) history.size() - 2; step >= 0; --step)
    {
        ASSERT_TRUE (undo.undo());
        EXPECT_TRUE (snapshot() == history[(size_t) step]) << "undo to step " << step;
    }

    // Nothing may be left to undo, which also shows that restoring the state at the start was not
    // recorded as a step.
    EXPECT_FALSE (undo.canUndo());

    for (size_t step = 1; step < history.size(); ++step)
    {
        ASSERT_TRUE (undo.redo());
        EXPECT_TRUE (snapshot() == history[step]) << "redo to step " << step;
    }

    EXPECT_FALSE (undo.canRedo());
}

TEST (AppUndo, APlugInLeavesUndoToItsHost)
{
    auto processor = makePluginProcessor();
    processor->setBypassedByUser (true);
    processor->chooseProgramByUser (2);

    // Both calls above are steps in the standalone app; here they must leave the processor's own
    // history empty.
    EXPECT_FALSE (processor->getUndoManager().canUndo());
}

TEST (HostParameters, TheEngineParameterTellsOfAChangeOnlyWhenTheEngineChanges)
{
    // A host may send every parameter's value again with each block, from the audio thread; the
    // processor's answer to a change (the latency put over to the message thread) must not run
    // for a value that changes nothing.
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* name; quorvane::Engine from; std::vector<float> sent; quorvane::Engine ends; int told; };
    // The values are normalised: 0.49 still reads as Classic and 0.5 already as Studio. In "there
    // and back" 1.0 tells once, the first 0.0 tells again and the second changes nothing, which
    // makes 2.
    const Case cases[] {
        { "Classic sent to Classic", quorvane::Engine::classic, { 0.0f, 0.0f, 0.2f, 0.49f }, quorvane::Engine::classic, 0 },
        { "Studio sent to Studio",   quorvane::Engine::studio,  { 1.0f, 1.0f, 0.5f, 0.9f },  quorvane::Engine::studio,  0 },
        { "to Studio, then again",   quorvane::Engine::classic, { 1.0f, 1.0f, 0.7f },        quorvane::Engine::studio,  1 },
        { "there and back",          quorvane::Engine::classic, { 1.0f, 0.0f, 0.0f },        quorvane::Engine::classic, 2 },
        { "NaN",                     quorvane::Engine::studio,  { nan, nan },                quorvane::Engine::studio,  0 },
    };

    for (const auto& c : cases)
    {
        // The parameter is tested without a processor. It works on this engine value and calls the
        // lambda that counts in told, so both are declared before it and outlive it.
        quorvane::RelaxedAtomic<quorvane::Engine> engine { c.from };
        int told = 0;
        quorvane::EngineParameter parameter (engine, [&told] { ++told; });

        for (const auto value : c.sent)
            parameter.setValue (value);

        EXPECT_EQ (engine.load(), c.ends) << c.name;
        EXPECT_EQ (told, c.told) << c.name;
    }
}
