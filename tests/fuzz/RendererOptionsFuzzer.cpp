/*
 * Parses the input as renderer arguments; returning -1 for a skipped input keeps it out of
 * libFuzzer's corpus.
 */
#include "FuzzEnvironment.h"
#include "RendererOptionsHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace quorvane::fuzz;
    auto& env = environment();

    bool skipped = false;
    check (parseRendererArguments (env.scratch, data, size, skipped));
    return skipped ? -1 : 0;
}
