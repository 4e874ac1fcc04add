// Live processing against the repair chain written out literally, side by side in one run.
// Prints nanoseconds per sample (per channel) for both and their ratio for each block size.

#include <cstdio>
#include <random>

#include <benchmark/benchmark.h>

#include "NanosecondsPerItem.h"
#include "ReferenceChain.h"
#include "engine/QuorvaneAudioProcessor.h"

namespace
{
    // The generator's seed is fixed, so every benchmark of a given block size works on identical
    // samples. One generator fills the left channel and then goes on into the right, so the two
    // channels differ.
    juce::AudioBuffer<float> noise (int numSamples)
    {
        std::mt19937 rng (42);
        std::uniform_real_distribution<float> dist (-0.9f, 0.9f);
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, dist (rng));

        return buffer;
    }

    // The wrapper type is set in two places before construction because a JUCE processor takes its
    // type from the pending value as it is constructed. That pending value is put back to
    // undefined straight afterwards, so a processor made later does not come out as a VST3 by
    // accident. The global current type stays at VST3.
    std::unique_ptr<QuorvaneAudioProcessor> makePluginProcessor()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto processor = std::make_unique<QuorvaneAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    /** Times one way of running the chain over a stereo block of the benchmark's size, handed
        fresh input each time so that no run feeds on its own output. */
    template <typename RunChain>
    void timeOverFreshBlocks (benchmark::State& state, RunChain&& runChain)
    {
        const auto blockSize = (int) state.range (0);
        const auto source = noise (blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (auto _ : state)
        {
            // The two copies fall inside the timed loop. They cost each way of running the chain
            // the same, so they add equally to both figures and draw the ratio slightly towards 1.
            buffer.copyFrom (0, 0, source, 0, 0, blockSize);
            buffer.copyFrom (1, 0, source, 1, 0, blockSize);
            runChain (buffer);
            // Using one output sample keeps the optimiser from dropping the work as unused.
            benchmark::DoNotOptimize (buffer.getReadPointer (1)[blockSize - 1]);
        }

        // Both channels count as items: a block of 512 gives 1024 items per iteration, so time per
        // item is time per sample of one channel.
        state.SetItemsProcessed (state.iterations() * blockSize * 2);
    }

    void liveProcessBlock (benchmark::State& state)
    {
        auto processor = makePluginProcessor();
        // Preparing happens once, outside the timed loop, with the same block size that each
        // processBlock call then gets.
        processor->prepareToPlay (48000.0, (int) state.range (0));
        juce::MidiBuffer midi;

        timeOverFreshBlocks (state, [&] (juce::AudioBuffer<float>& buffer) { processor->processBlock (buffer, midi); });
    }

    void literalChain (benchmark::State& state)
    {
        const quorvane::RepairAmounts amounts;

        timeOverFreshBlocks (state, [&] (juce::AudioBuffer<float>& buffer)
        {
            quorvane::test::referenceRepairChain (buffer.getArrayOfWritePointers(), 2, buffer.getNumSamples(), amounts);
        });
    }

    /** The chain as the export runs it late in a long file: far past any table of sines. */
    constexpr int lateIndex = 20000000;

    // The start index is the same in each iteration, so the same stretch is timed over and over;
    // at 48 kHz it lies about 417 seconds into a file. The previous samples live outside the
    // lambda, so anything the chain stores there is carried into the next iteration.
    void exportChainLate (benchmark::State& state)
    {
        const quorvane::RepairAmounts amounts;
        const quorvane::RepairChain chain;
        float previous[2] {};

        timeOverFreshBlocks (state, [&] (juce::AudioBuffer<float>& buffer)
        {
            chain.process (buffer.getArrayOfWritePointers(), 2, buffer.getNumSamples(), amounts, lateIndex, previous);
        });
    }

    void literalChainLate (benchmark::State& state)
    {
        const quorvane::RepairAmounts amounts;
        const float previous[2] {};

        timeOverFreshBlocks (state, [&] (juce::AudioBuffer<float>& buffer)
        {
            quorvane::test::referenceRepairChain (buffer.getArrayOfWritePointers(), 2, buffer.getNumSamples(), amounts,
                                                  lateIndex, previous);
        });
    }
}

// Each argument becomes part of the registered name, such as liveProcessBlock/512. The summary in
// main looks results up by those names, so a size changed here must be changed there too.
BENCHMARK (liveProcessBlock)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (literalChain)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (exportChainLate)->Arg (4096);
BENCHMARK (literalChainLate)->Arg (4096);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // The reporter is kept as a local because its figures are read by name after the run.
    quorvane::bench::NanosecondsPerItem reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nstereo, default amounts    live processBlock   literal loop   ratio (live / literal)\n");

    for (const char* size : { "64", "512", "4096" })
    {
        const auto live = reporter["liveProcessBlock/" + std::string (size)];
        const auto literal = reporter["literalChain/" + std::string (size)];

        // A row needs both figures above zero, which also keeps the division sound. At 3 ns live
        // and 6 ns literal the ratio is 0.5, so below 1 means the live path is faster.
        if (live > 0.0 && literal > 0.0)
            std::printf ("block %-5s                %8.2f ns/sample   %8.2f ns/sample   %.3f\n",
                         size, live, literal, live / literal);
    }

    const auto late = reporter["exportChainLate/4096"];
    const auto literalLate = reporter["literalChainLate/4096"];

    if (late > 0.0 && literalLate > 0.0)
        std::printf ("export, index %d        %8.2f ns/sample   %8.2f ns/sample   %.3f\n",
                     lateIndex, late, literalLate, late / literalLate);

    benchmark::Shutdown();
    return 0;
}
