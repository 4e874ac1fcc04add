/*
 * Checks the built plug-in from outside, as a host sees it: identity, programs, bus layouts, audio
 * and saved state. The fixture loads a new instance for each test and runs the same body for VST3
 * and LV2, while two further tests are for VST3 alone. Settings go in and come out through the
 * state the host saves, and audio is compared bit for bit with a reference chain. The audio checks
 * need prepareToPlay() first, with a block size no smaller than the largest block sent.
 */
#include "PluginHost.h"

namespace quorvane::host
{
namespace
{

using Set = juce::AudioChannelSet;

/** Amounts away from the defaults, with one beyond the editor's range that must not be clamped. */
PluginSettings unusualSettings (bool bypassed)
{
    PluginSettings settings;
    settings.isBypassed = bypassed;
    // Filled by position, so the values follow the order in which RepairAmounts declares its
    // fields. No two are equal, so swapped amounts show up.
    settings.amounts = { 0.83f, 0.61f, 1.75f, 0.97f, 0.44f, 0.9f, 0.12f };
    return settings;
}

::testing::AssertionResult sameSettings (const PluginSettings& expected, const PluginSettings& actual)
{
    // Both arrays list the fields in the same order, so the index in a failure message tells the
    // field: 2 is bleedCleanup.
    const float want[] = { expected.amounts.repairAmount, expected.amounts.transientRestore, expected.amounts.bleedCleanup,
                           expected.amounts.stereoMicroDrift, expected.amounts.hfAirSynth,
                           expected.amounts.tapeNonLinearity, expected.amounts.roomCoupling };
    const float got[] = { actual.amounts.repairAmount, actual.amounts.transientRestore, actual.amounts.bleedCleanup,
                          actual.amounts.stereoMicroDrift, actual.amounts.hfAirSynth,
                          actual.amounts.tapeNonLinearity, actual.amounts.roomCoupling };

    if (expected.isBypassed != actual.isBypassed)
        return ::testing::AssertionFailure() << "isBypassed differs";

    // Compares bits, not values: an amount that is rounded on its way through the state text
    // fails, and so does 0.0 against -0.0.
    for (size_t i = 0; i < std::size (want); ++i)
        if (std::memcmp (&want[i], &got[i], sizeof (float)) != 0)
            return ::testing::AssertionFailure() << "amount " << i << ": expected " << want[i] << ", got " << got[i];

    return ::testing::AssertionSuccess();
}

class HostedPlugin : public ::testing::TestWithParam<PluginKind>
{
protected:
    void SetUp() override
    {
        plugin = loadPlugin (GetParam());
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use plugin
        // without a null check.
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        plugin.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // GoogleTest builds a new fixture for each test, so each one starts from this seed and does
    // not depend on which tests ran before it.
    std::mt19937 rng { 20240611u };
};

TEST_P (HostedPlugin, IsTheFreshlyBuiltPluginWithItsNameAndBuses)
{
    EXPECT_TRUE (isLoadedFrom (bundleFor (GetParam())));
    EXPECT_EQ (plugin->getName(), "QuORVANE");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    // Fatal, because getBus() below returns null for a bus that does not exist.
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), Set::stereo());
}

TEST_P (HostedPlugin, ListsItsProgramsByName)
{
    // A VST3 program list with an unnamed program breaks the format's rules, and an LV2 host
    // would show a preset without a label.
    // JUCE's LV2 hosting lists presets in an order of its own; VST3 keeps the plug-in's.
    auto names = programNamesOf (GetParam(), *plugin);
    juce::StringArray expected { "Default", "Best for Bass", "Best for Drums", "Best for Full Track",
                                 "Best for Guitar", "Best for Synths", "Best for Vocals" };

    if (GetParam() == PluginKind::lv2)
    {
        // Sorting both lists takes only the order out of the comparison; a missing, extra or
        // misspelt name still fails.
        names.sort (false);
        expected.sort (false);
    }

    EXPECT_EQ (names.joinIntoString ("|"), expected.joinIntoString ("|"));
}

TEST_P (HostedPlugin, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    // An LV2 plug-in's ports are fixed in its description, so stereo in and out is all an LV2
    // host can ask of it. VST3 negotiates the layout with the plug-in, except that a VST3 host
    // may switch any bus off as it likes: the plug-in then gets silence for that input.
    const bool negotiates = GetParam() == PluginKind::vst3;

    struct Case { Set input, output; bool acceptedByVst3, acceptedByLv2; };
    const Case cases[] = {
        { Set::stereo(),         Set::stereo(),         true,  true  },
        { Set::mono(),           Set::mono(),           true,  false },
        { Set::mono(),           Set::stereo(),         false, false },
        { Set::stereo(),         Set::mono(),           false, false },
        { Set::create5point1(),  Set::create5point1(),  false, false },
        { Set::stereo(),         Set::create5point1(),  false, false },
        { Set::disabled(),       Set::stereo(),         true,  false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), negotiates ? c.acceptedByVst3 : c.acceptedByLv2)
            << c.input.getDescription() << " in, " << c.output.getDescription() << " out";
    }

    // A refused request leaves the plug-in as it was.
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), Set::stereo());
}

TEST_P (HostedPlugin, ProcessesLikeTheChainAtEveryRateAndBlockSize)
{
    const auto kind = GetParam();

    // Fresh from the host, with the default amounts and the repair on.
    EXPECT_TRUE (sameSettings (PluginSettings(), readSettingsThroughHostState (kind, *plugin)));

    // The second round prepares an instance that has already been released and has run at other
    // rates, so anything left over from earlier use would show.
    for (int round = 0; round < 2; ++round)
    {
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, round " + juce::String (round));
            // 4096 is also the default upper limit of changingBlockSizes(), so no block is larger
            // than the plug-in was prepared for.
            plugin->prepareToPlay (rate, 4096);

            // The defaults can be heard only here: the loop below replaces the settings, and they
            // stay replaced for the later rates and rounds.
            if (round == 0 && rate == 44100.0)
                EXPECT_TRUE (processesLikeTheChain (*plugin, PluginSettings(), changingBlockSizes (rng, 8), rng));

            for (const auto bypassed : { false, true })
            {
                const auto settings = unusualSettings (bypassed);
                // Applied while the plug-in is prepared, so the new settings must take effect
                // without another prepareToPlay().
                applySettingsThroughHostState (kind, *plugin, settings);
                EXPECT_TRUE (processesLikeTheChain (*plugin, settings, changingBlockSizes (rng, 10), rng))
                    << (bypassed ? "bypassed" : "repairing");
            }

            plugin->releaseResources();
        }
    }
}

TEST_P (HostedPlugin, StateSavedByTheHostRestoresInANewInstance)
{
    const auto kind = GetParam();

    // A new instance starts with bypass off, so only the first pass can show that the bypass flag
    // is restored; the amounts are tested by both.
    for (const auto bypassed : { true, false })
    {
        const auto settings = unusualSettings (bypassed);
        applySettingsThroughHostState (kind, *plugin, settings);

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);

        auto restored = loadPlugin (kind);
        ASSERT_NE (restored, nullptr);
        restored->setStateInformation (saved.getData(), (int) saved.getSize());

        EXPECT_TRUE (sameSettings (settings, readSettingsThroughHostState (kind, *restored)));
        // Saving again must give the same blob byte for byte. Only the plug-in's own blob is
        // compared, not what the host wraps around it.
        EXPECT_EQ (pluginBlobFromHostState (kind, saved), [&]
        {
            juce::MemoryBlock again;
            restored->getStateInformation (again);
            return pluginBlobFromHostState (kind, again);
        }());

        // Prepared after the state was restored, so this also shows that prepareToPlay() keeps the
        // restored settings.
        restored->prepareToPlay (48000.0, 4096);
        EXPECT_TRUE (processesLikeTheChain (*restored, settings, changingBlockSizes (rng, 6), rng));
        restored->releaseResources();
    }
}

TEST_P (HostedPlugin, StateThatIsNotThePluginsChangesNothing)
{
    const auto kind = GetParam();
    // Bypass on and a repairAmount of 0.83 both differ from the foreign state's 0 and 0.0, so
    // taking over either value would be noticed.
    const auto settings = unusualSettings (true);
    applySettingsThroughHostState (kind, *plugin, settings);

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);

    // A well-formed blob that parses as XML: its tag is what marks it as not the plug-in's, since
    // the attribute names are ones the plug-in uses.
    juce::XmlElement foreign ("OTHER_STATE");
    foreign.setAttribute ("isBypassed", 0);
    foreign.setAttribute ("repairAmount", 0.0);
    juce::MemoryBlock foreignBlob;
    juce::AudioProcessor::copyXmlToBinary (foreign, foreignBlob);

    // A marker and a length of zero, with no text and no terminator: eight bytes, one fewer than
    // the smallest complete blob.
    const char truncated[] = { 'V', 'C', '2', '!', 0, 0, 0, 0 };

    for (const auto& blob : { foreignBlob, juce::MemoryBlock (truncated, sizeof (truncated)) })
    {
        // Built from the untouched hostState each time, so the second blob is not placed inside
        // the result of the first.
        const auto changed = withPluginBlob (kind, hostState, blob);
        plugin->setStateInformation (changed.getData(), (int) changed.getSize());
        EXPECT_TRUE (sameSettings (settings, readSettingsThroughHostState (kind, *plugin)));
    }
}

// GoogleTest puts these names into the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (PluginKind::vst3, PluginKind::lv2),
                          [] (const auto& info) { return nameOf (info.param).toStdString(); });

TEST (HostedVst3, FactoryFilesItAsARestorationEffect)
{
    // Hosts sort plug-ins by these sub-categories, read from the module's factory.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundleFor (PluginKind::vst3).getFullPathName());

    ASSERT_EQ (descriptions.size(), 1);
    EXPECT_EQ (descriptions[0]->name, "QuORVANE");
    EXPECT_EQ (descriptions[0]->category, "Fx|Restoration");
    EXPECT_FALSE (descriptions[0]->isInstrument);
}

TEST (HostedVst3, ProcessesMonoOnceTheHostAsksForIt)
{
    auto plugin = loadPlugin (PluginKind::vst3);
    ASSERT_NE (plugin, nullptr);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    // The layout has to be settled before prepareToPlay(), which sets the plug-in up for the
    // channels it has then.
    ASSERT_TRUE (plugin->setBusesLayout (mono));
    // processesLikeTheChain() takes its channel count from the instance; had it stayed stereo, the
    // loop below would pass without testing mono.
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 1);

    std::mt19937 rng (7u);
    plugin->prepareToPlay (44100.0, 4096);

    for (const auto bypassed : { false, true })
    {
        const auto settings = unusualSettings (bypassed);
        applySettingsThroughHostState (PluginKind::vst3, *plugin, settings);
        EXPECT_TRUE (processesLikeTheChain (*plugin, settings, changingBlockSizes (rng, 8), rng));
    }

    plugin->releaseResources();
}

} // namespace
} // namespace quorvane::host
