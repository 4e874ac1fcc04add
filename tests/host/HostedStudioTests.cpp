#include "PluginHost.h"

namespace quorvane::host
{
namespace
{

const RepairAmounts allZero { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

juce::String hostIdOf (juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    return {};
}

/** The host's ENGINE parameter, found by its ID as a host finds it in a saved session. */
juce::AudioProcessorParameter* findEngine (PluginKind kind, juce::AudioPluginInstance& plugin)
{
    const juce::String id ("engine");
    const auto wanted = kind == PluginKind::lv2 ? "des:https://quorvane.audio/plugins/repair:" + id
                                                : juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);

    for (auto* parameter : plugin.getParameters())
        if (hostIdOf (*parameter) == wanted)
            return parameter;

    return nullptr;
}

/** Blocks as a host runs them; an LV2 plug-in takes in parameters and tells its latency inside
    its run call, and the VST3 host hears of a new latency through its message thread. */
void runBlocks (juce::AudioPluginInstance& plugin, int count = 3)
{
    for (int i = 0; i < count; ++i)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
        pumpMessages (30);
    }
}

/** Random audio through the instance in blocks of changing sizes; true when what comes out is
    what went in delayed by the latency the host was told, bit for bit. */
::testing::AssertionResult passesTheInputDelayedByItsLatency (juce::AudioPluginInstance& plugin, std::mt19937& rng)
{
    const auto latency = plugin.getLatencySamples();
    const int total = 3 * latency + 20000;
    juce::AudioBuffer<float> input (2, total), output (2, total);
    std::uniform_real_distribution<float> sampleValue (-1.0f, 1.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < total; ++i)
            input.setSample (c, i, sampleValue (rng));

    const auto sizes = changingBlockSizes (rng, 40, 4096);
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        const auto n = juce::jmin (total - start, sizes[next++ % sizes.size()]);
        juce::AudioBuffer<float> block (2, n);

        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        plugin.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, n);

        start += n;
    }

    // Past the first blocks, which an LV2 host's first run may start with the port values of
    // before: from there on every sample must be the input's, that many samples before.
    for (int c = 0; c < 2; ++c)
        for (int i = 2 * latency; i < total; ++i)
            if (std::memcmp (output.getReadPointer (c) + i, input.getReadPointer (c) + i - latency, sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": the input of " << latency
                                                     << " samples before was " << input.getSample (c, i - latency)
                                                     << ", the plug-in gave " << output.getSample (c, i);

    return ::testing::AssertionSuccess();
}

class HostedStudio : public ::testing::TestWithParam<PluginKind>
{
protected:
    void SetUp() override
    {
        plugin = loadPlugin (GetParam(), 48000.0, 4096);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 4096);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();

        plugin.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::mt19937 rng { 2703u };
};

TEST_P (HostedStudio, TheEngineIsAParameterTheHostShowsButDoesNotAutomate)
{
    auto* engine = findEngine (GetParam(), *plugin);
    ASSERT_NE (engine, nullptr) << "the host finds no ENGINE parameter";
    EXPECT_EQ (engine->getName (100), "ENGINE");
    EXPECT_EQ (engine->getValue(), 0.0f);

    // The amounts keep their places before it, as saved sessions know them.
    if (GetParam() == PluginKind::vst3)
    {
        EXPECT_FALSE (engine->isAutomatable());
        for (const juce::String id : { "isBypassed", "repairAmount", "transientRestore", "bleedCleanup", "stereoMicroDrift",
                                       "hfAirSynth", "tapeNonLinearity", "roomCoupling" })
        {
            const auto hostId = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);

            for (auto* parameter : plugin->getParameters())
                if (hostIdOf (*parameter) == hostId)
                    EXPECT_LT (parameter->getParameterIndex(), engine->getParameterIndex()) << id;
        }
        EXPECT_EQ (engine->getText (0.0f, 100), "Classic");
        EXPECT_EQ (engine->getText (1.0f, 100), "Studio");
    }
}

TEST_P (HostedStudio, StudioChosenTheHostIsToldTheLatencyItThenCompensates)
{
    const auto kind = GetParam();
    runBlocks (*plugin);
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "Classic has none";

    PluginSettings settings;
    settings.amounts = allZero;
    settings.studio = true;

    // Through the session's state, and through the host's parameter.
    applySettingsThroughHostState (kind, *plugin, settings);
    runBlocks (*plugin);
    const auto latency = plugin->getLatencySamples();
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, 2048);
    EXPECT_TRUE (readSettingsThroughHostState (kind, *plugin).studio) << "the session keeps the choice";

    // All at 0 Studio gives the input delayed: by exactly what the host was told.
    EXPECT_TRUE (passesTheInputDelayedByItsLatency (*plugin, rng));

    // Bypassed it keeps the latency, and the delayed input, so the host's compensation holds.
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    runBlocks (*plugin);
    EXPECT_EQ (plugin->getLatencySamples(), latency);
    EXPECT_TRUE (passesTheInputDelayedByItsLatency (*plugin, rng));
    bypass->setValueNotifyingHost (0.0f);
    runBlocks (*plugin);

    auto* engine = findEngine (kind, *plugin);
    ASSERT_NE (engine, nullptr);
    engine->setValueNotifyingHost (0.0f);
    runBlocks (*plugin);
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "back to Classic";
    EXPECT_FALSE (readSettingsThroughHostState (kind, *plugin).studio);

    engine->setValueNotifyingHost (1.0f);
    runBlocks (*plugin);
    EXPECT_EQ (plugin->getLatencySamples(), latency) << "Studio again through the parameter";
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedStudio, ::testing::Values (PluginKind::vst3, PluginKind::lv2),
                          [] (const auto& info) { return nameOf (info.param).toStdString(); });

} // namespace
} // namespace quorvane::host
