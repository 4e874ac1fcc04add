#pragma once

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/dsp/RepairChain.h"

namespace quorvane::host
{

enum class PluginKind { vst3, lv2 };

juce::String nameOf (PluginKind);

/** The built bundle of the given format, as the test command hands it over. */
juce::File bundleFor (PluginKind);

/** Drops the plug-in formats; call before JUCE shuts down. */
void releaseFormats();

/** Loads the built plug-in the way a host does: VST3 from its bundle, LV2 by URI after the
    bundle's folder was searched. Fails the calling test when it cannot. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (PluginKind, double sampleRate = 48000.0, int blockSize = 512);

/** The names of the plug-in's programs as its format lists them: the VST3 component's program
    lists (JUCE's hosting shows VST3 programs only behind a program-change parameter, which a
    plug-in with one program does not have), or the LV2 plug-in's presets. */
juce::StringArray programNamesOf (PluginKind, juce::AudioPluginInstance&);

/** True when a shared library of the given bundle is mapped into this process: the host loaded
    the freshly built copy, not one installed elsewhere under the same identity. */
bool isLoadedFrom (const juce::File& bundle);

/** What the plug-in keeps in its own state blob. */
struct PluginSettings
{
    bool isBypassed = false;
    RepairAmounts amounts;

    /** The Studio engine chosen: the state then says engine="studio". */
    bool studio = false;
};

/** The plug-in's own blob, unwrapped from the state its host saved (each format wraps it its way). */
juce::MemoryBlock pluginBlobFromHostState (PluginKind, const juce::MemoryBlock& hostState);

/** The host state again, with the plug-in's blob inside it replaced. */
juce::MemoryBlock withPluginBlob (PluginKind, const juce::MemoryBlock& hostState, const juce::MemoryBlock& blob);

/** Reads the settings out of a plug-in blob; fails the test when the blob is not the plug-in's. */
PluginSettings settingsFromBlob (const juce::MemoryBlock& blob);

/** Sets the plug-in's settings through the host's own state: the host saves its state, the
    settings are written into the plug-in's blob inside it, and the host restores it. */
void applySettingsThroughHostState (PluginKind, juce::AudioPluginInstance&, const PluginSettings&);

PluginSettings readSettingsThroughHostState (PluginKind, juce::AudioPluginInstance&);

/** Runs blocks of random audio through the instance, each of a different size, and checks every
    output block against the repair chain written out literally (or against the input, when
    bypassed). The instance must be prepared for blocks of up to maxBlockSize samples. */
::testing::AssertionResult processesLikeTheChain (juce::AudioPluginInstance&, const PluginSettings&,
                                                  const std::vector<int>& blockSizes, std::mt19937& rng);

/** Block sizes from 1 to maxBlockSize in a random order that starts with both extremes. */
std::vector<int> changingBlockSizes (std::mt19937& rng, int count, int maxBlockSize = 4096);

/** Lets the message loop run for a while, so windows, timers and the plug-in's run loop act. */
void pumpMessages (int milliseconds);

} // namespace quorvane::host
