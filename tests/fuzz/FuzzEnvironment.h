#pragma once

#include <cstdio>
#include <cstdlib>

#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace quorvane::fuzz
{

/** JUCE's message manager and the scratch folder live for the whole fuzzing process. */
struct Environment
{
    Environment()
    {
        // Plug-in processors live on the message thread; this one is it.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    ~Environment() { scratch.deleteRecursively(); }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File scratch = makeScratchFolder ("fuzz");
};

inline Environment& environment()
{
    static Environment env;
    return env;
}

/** A broken promise is a finding: stop so that libFuzzer keeps the input. */
inline void check (const juce::String& problem)
{
    if (problem.isEmpty())
        return;

    std::fprintf (stderr, "QUORVANE FUZZ FINDING: %s\n", problem.toRawUTF8());
    std::abort();
}

} // namespace quorvane::fuzz
