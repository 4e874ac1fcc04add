#pragma once

#include "CommandLine.h"
#include "engine/render/BatchExport.h"

namespace quorvane::render
{

/** The engine's batch for the request: its tasks, settings and jobs, not yet run. */
std::unique_ptr<BatchExport> batchFor (const Request& request);

/** Renders every task of the request, several side by side, and reports on standard error:
    progress while that is a terminal, one line per failure, one summary line.
    Returns how many files failed. */
int renderAll (const Request& request);

/** Analyses every input of the request and prints the findings and the proposal of each as one
    JSON document on standard output; writes no audio. Returns how many files failed. */
int suggestAll (const Request& request);

} // namespace quorvane::render
