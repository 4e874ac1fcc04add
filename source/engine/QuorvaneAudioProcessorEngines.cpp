#include "engine/QuorvaneAudioProcessor.h"

#include <cmath>
#include <limits>

namespace
{
    // Long enough to hide the switch, short enough to feel immediate.
    constexpr double engineFadeSeconds = 0.02;
}

//==============================================================================
void QuorvaneAudioProcessor::engineSettingChanged()
{
    // A host may set its parameters from the audio thread (an LV2 host always does); the
    // latency is told from the message thread only, where hosts expect it.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        latencyUpdate.cancelPendingUpdate();
        updateLatency();
    }
    else
    {
        latencyUpdate.triggerAsyncUpdate();
    }
}

void QuorvaneAudioProcessor::updateLatency (int preparedStudioLatency)
{
    {
        const juce::ScopedLock lock (latencyLock);

        // A host may ask before it first prepares the processor (a VST3 host between setting up the
        // rate and starting): the engine's latency at the rate it has set, or the usual one, is
        // measured on an engine of its own, since the processor's is the audio thread's once prepared.
        if (preparedStudioLatency >= 0)
            studioLatency = preparedStudioLatency;
        else if (engine == quorvane::Engine::studio && studioLatency == 0 && ! audioPrepared)
        {
            quorvane::studio::StudioEngine measured;
            measured.prepare (getSampleRate() > 0.0 ? getSampleRate() : 44100.0, 2);
            studioLatency = measured.getLatencySamples();
        }
    }

    // One thread tells at a time, holding no lock while the host hears it: a host may prepare
    // again from inside its callback, on that thread or on one of its own while this one waits.
    // A call while another thread tells leaves it to that one, which then tells once more, so the
    // last word is the latency as it stands after the last call.
    if (latencyTellers.fetch_add (1, std::memory_order_acq_rel) != 0)
        return;

    do
    {
        const auto wanted = engine == quorvane::Engine::studio ? studioLatency.load() : 0;

        if (getLatencySamples() != wanted)
            setLatencySamples (wanted);
    }
    while (latencyTellers.fetch_sub (1, std::memory_order_acq_rel) != 1);
}

void QuorvaneAudioProcessor::prepareStudio (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    studioChannels = juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels());
    studioEngine.prepare (sampleRate, studioChannels);

    const auto latency = studioEngine.getLatencySamples();
    const auto scratchSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    studioDry.prepare (studioChannels, latency);
    studioScratch.setSize (studioChannels, scratchSize, false, false, true);
    dryScratch.setSize (studioChannels, scratchSize, false, false, true);
    delayedDryScratch.setSize (studioChannels, scratchSize, false, false, true);
    studioWeights.assign ((size_t) scratchSize, 0.0f);
    sectionPointers.assign ((size_t) studioChannels, nullptr);
    engineFadeStep = (float) (1.0 / (engineFadeSeconds * juce::jmax (1.0, sampleRate)));

    // Playback starts with the engine chosen, heard at once and counted from here.
    const bool studio = engine == quorvane::Engine::studio;
    studioRunning = studio;
    studioWeight = studio ? 1.0f : 0.0f;
    studioWarmUp = 0;
    playbackRestartsSeen = playbackRestarts.load (std::memory_order_relaxed);

    updateLatency (latency);
}

void QuorvaneAudioProcessor::restartStudio() noexcept
{
    studioEngine.reset();
    studioDry.reset();

    if (studioWeight < 1.0f)
    {
        studioWeight = 0.0f;
        studioWarmUp = studioEngine.getLatencySamples();
    }
}

void QuorvaneAudioProcessor::followHostTransport (const juce::AudioBuffer<float>& buffer) noexcept
{
    bool playing = false;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    const auto numSamples = buffer.getNumSamples();

    // Silence as the engine takes it: 0, or no finite number, on every channel.
    const auto soundAt = [&buffer] (int i)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (const auto x = buffer.getSample (c, i); std::isfinite (x) && x != 0.0f)
                return true;

        return false;
    };

    int lead = 0;
    while (lead < numSamples && ! soundAt (lead))
        ++lead;

    const bool silent = lead == numSamples;

    // Only the start: a jump while playing is not told apart from varispeed by every host, and
    // a restart on every block would silence the engine for good. Some hosts tell of the start
    // a few blocks after the audio has begun (Ardour's LV2 two cycles late): no restart then.
    // A start on a silent block restarts, and so does one whose sound follows at least the
    // engine's latency of silence (a stopped host runs silence through it): nothing but silence
    // is in the engine to cut, and the sound may start anywhere in the block.
    const auto silenceBefore = (juce::int64) silenceHeard + lead;

    if (playing && ! hostWasPlaying && studioRunning
        && (silent || silenceBefore >= (juce::int64) studioEngine.getLatencySamples()))
        restartStudio();

    if (silent)
    {
        silenceHeard = (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), silenceBefore);
    }
    else
    {
        int trail = 0;
        while (! soundAt (numSamples - 1 - trail))
            ++trail;

        silenceHeard = trail;
    }

    hostWasPlaying = playing;
}

bool QuorvaneAudioProcessor::studioInPlay() const noexcept
{
    return studioEngine.isPrepared() && (studioRunning || engine == quorvane::Engine::studio);
}

void QuorvaneAudioProcessor::processWithEngines (juce::AudioBuffer<float>& buffer, bool bypassed, bool delta) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const bool studioChosen = engine == quorvane::Engine::studio;

    if (studioChosen && ! studioRunning)
    {
        // Started from its beginning: its first latency samples are silence, which Classic
        // covers until the engine's own sound arrives.
        studioEngine.reset();
        studioDry.reset();
        studioRunning = true;
        studioWeight = 0.0f;
        studioWarmUp = studioEngine.getLatencySamples();
    }

    if (buffer.getNumChannels() < studioChannels)
    {
        buffer.clear();
        return;
    }

    // Studio alone: straight through, in place, whatever the block's size.
    if (studioChosen && studioWeight == 1.0f && ! delta)
    {
        studioEngine.process (buffer.getArrayOfWritePointers(), studioChannels, numSamples, getRepairAmounts(), bypassed);
        applyLevelMatch (buffer, bypassed);
        return;
    }

    // Otherwise in sections the prepared scratch buffers hold.
    const auto sectionSize = studioScratch.getNumSamples();

    for (int start = 0; start < numSamples; start += sectionSize)
        processEngineSection (buffer, start, juce::jmin (sectionSize, numSamples - start), bypassed, delta);

    if (! delta)
        applyLevelMatch (buffer, bypassed);
}

void QuorvaneAudioProcessor::processEngineSection (juce::AudioBuffer<float>& buffer, int start, int numSamples,
                                                   bool bypassed, bool delta) noexcept
{
    const auto amounts = getRepairAmounts();
    const auto target = engine == quorvane::Engine::studio ? 1.0f : 0.0f;
    const auto numChannels = studioChannels;

    for (int c = 0; c < numChannels; ++c)
    {
        dryScratch.copyFrom (c, 0, buffer, c, start, numSamples);
        studioScratch.copyFrom (c, 0, buffer, c, start, numSamples);
    }

    // The Studio engine and the input delayed alike, whenever the engine runs, so they stay in step.
    if (studioRunning)
    {
        studioEngine.process (studioScratch.getArrayOfWritePointers(), numChannels, numSamples, amounts, bypassed);
        studioDry.process (dryScratch.getArrayOfReadPointers(), delayedDryScratch.getArrayOfWritePointers(), numChannels, numSamples);
    }

    // How much of the Studio engine is heard at each sample.
    auto weight = studioWeight;
    bool classicHeard = weight < 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        if (studioWarmUp > 0 && target > 0.0f)
            --studioWarmUp;
        else if (weight < target)
            weight = juce::jmin (target, weight + engineFadeStep);
        else if (weight > target)
            weight = juce::jmax (target, weight - engineFadeStep);

        studioWeights[(size_t) i] = weight;
        classicHeard = classicHeard || weight < 1.0f;
    }

    studioWeight = weight;

    // Classic, in place; bypassed it passes the input.
    if (classicHeard && ! bypassed)
    {
        for (int c = 0; c < numChannels; ++c)
            sectionPointers[(size_t) c] = buffer.getWritePointer (c, start);

        repairChain.process (sectionPointers.data(), numChannels, numSamples, amounts);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c, start);
        const auto* studio = studioScratch.getReadPointer (c);
        const auto* dry = dryScratch.getReadPointer (c);
        const auto* delayedDry = delayedDryScratch.getReadPointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto g = studioWeights[(size_t) i];

            // Each engine alone is taken as it is, so its bits are what it made; only the fade
            // mixes them.
            const auto mixed = g == 0.0f ? out[i] : g == 1.0f ? studio[i] : out[i] * (1.0f - g) + studio[i] * g;

            if (delta)
            {
                // What each engine heard as its input, in step with what it made.
                const auto source = g == 0.0f ? dry[i] : g == 1.0f ? delayedDry[i] : dry[i] * (1.0f - g) + delayedDry[i] * g;
                out[i] = bypassed ? 0.0f : mixed - source;
            }
            else
            {
                out[i] = mixed;
            }
        }
    }

    // Faded out to Classic: the engine stops, and starts afresh when next chosen.
    if (target == 0.0f && studioWeight == 0.0f)
        studioRunning = false;
}

//==============================================================================
