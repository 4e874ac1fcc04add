#include "FuzzEnvironment.h"

// One executable per extension: the extension picks the reader, and each gets its own corpus.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace quorvane::fuzz;
    auto& env = environment();

    check (loadAudioBytes (env.scratch, QUORVANE_FUZZ_EXTENSION, data, size));
    return 0;
}
