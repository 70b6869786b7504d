#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// Runs the simulated board until SIGINT, SIGTERM or the end of standard input. SIGINT and
// SIGTERM must already be blocked in every thread (BlockStopSignals before any thread
// starts), so that they are taken here and nowhere else. Returns the exit status.
int RunSimulate(const CliOptions& options);

// Blocks SIGINT and SIGTERM in the calling thread; threads started later inherit it.
void BlockStopSignals();

}  // namespace bms::cli
