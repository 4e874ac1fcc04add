/*
 * Applies the input as a state blob, using two lasting processors built only after environment()
 * has set JUCE up.
 */
#include "FuzzEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace quorvane::fuzz;
    environment();

    static auto processor = quorvane::test::makePluginProcessor();
    static auto other = quorvane::test::makePluginProcessor();

    check (applyStateBlob (*processor, *other, data, size));
    return 0;
}
