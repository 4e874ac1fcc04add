#pragma once

#include "CommandLine.h"

namespace quorvane::render
{

/** Renders every task of the request, several side by side, and reports on standard error:
    progress while that is a terminal, one line per failure, one summary line.
    Returns how many files failed. */
int renderAll (const Request& request);

} // namespace quorvane::render
