/*
 * Feeds one input to loadPresetBytes with two processors that are built once and reused for every
 * later input.
 */
#include "FuzzEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace quorvane::fuzz;
    auto& env = environment();

    static auto processor = quorvane::test::makePluginProcessor();
    static auto other = quorvane::test::makePluginProcessor();

    check (loadPresetBytes (*processor, *other, env.scratch, data, size));
    return 0;
}
