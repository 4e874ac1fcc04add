#pragma once

namespace quorvane
{

/** Which repair runs: the exact six-stage chain every existing state, preset and session knows
    (Classic), or the Studio engine, in which every amount repairs the artefact it is named for,
    the same at any block size, at the cost of a fixed latency. */
enum class Engine
{
    classic,
    studio
};

} // namespace quorvane
