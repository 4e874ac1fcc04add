#pragma once

#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "FloatBits.h"
#include "engine/QuorvaneAudioProcessor.h"

namespace quorvane::test
{

/** A sanitizer reserves terabytes of address space for its shadow memory, more than any
    address-space limit a test sets leaves. */
constexpr bool builtWithSanitizer()
{
   #if defined (__has_feature)
    #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
     return true;
    #endif
   #endif
    return false;
}


/** Waits, without a message loop, for a job started in the background (anything with
    isFinished()) to end, or fails once the time is up. */
template <typename Job>
::testing::AssertionResult finishes (const Job& job, int timeoutMilliseconds = 120000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! job.isFinished())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return ::testing::AssertionFailure() << "the job in the background did not finish in "
                                                 << timeoutMilliseconds << " ms";

        juce::Thread::sleep (2);
    }

    return ::testing::AssertionSuccess();
}

/** Makes a processor as the given wrapper would: the wrapper type is read at construction. */
inline std::unique_ptr<QuorvaneAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<QuorvaneAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

inline std::unique_ptr<QuorvaneAudioProcessor> makePluginProcessor()
{
    return makeProcessor (juce::AudioProcessor::wrapperType_VST3);
}

inline std::unique_ptr<QuorvaneAudioProcessor> makeStandaloneProcessor()
{
    return makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
}

/** What a program run by a test did: its exit code, and its standard output and error together. */
struct ProcessOutcome
{
    int exitCode = -1;
    juce::String output;
};

inline ProcessOutcome runProcess (const juce::StringArray& command, int timeoutMs = 120000)
{
    juce::ChildProcess child;

    if (! child.start (command))
        return { -1, "could not start " + command.joinIntoString (" ") };

    const auto output = child.readAllProcessOutput();

    // A program still running reads as exit code 0, so one that never ends must fail here.
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        return { -1, output + "\n" + command.joinIntoString (" ") + " did not finish within " + juce::String (timeoutMs) + " ms" };
    }

    return { (int) child.getExitCode(), output };
}

inline void fillRandom (juce::AudioBuffer<float>& buffer, std::mt19937& rng, float range = 1.5f)
{
    std::uniform_real_distribution<float> dist (-range, range);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}

/** True when the two buffers hold the same bits in every sample; reports the first difference. */
inline ::testing::AssertionResult sameBits (const juce::AudioBuffer<float>& expected,
                                            const juce::AudioBuffer<float>& actual)
{
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        return ::testing::AssertionFailure() << "shapes differ";

    for (int c = 0; c < expected.getNumChannels(); ++c)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (bitsOf (expected.getSample (c, i)) != bitsOf (actual.getSample (c, i)))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": expected "
                                                     << expected.getSample (c, i) << ", got " << actual.getSample (c, i);

    return ::testing::AssertionSuccess();
}

} // namespace quorvane::test
