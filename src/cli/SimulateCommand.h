#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// Runs the simulated board until SIGINT, SIGTERM or SIGHUP, or the end of standard input
// when that is a pipe or a socket; its link is removed on the way out. The stop signals
// must already be blocked in every thread (BlockStopSignals before any thread starts), so
// that they are taken here and nowhere else. Returns the exit status.
int RunSimulate(const CliOptions& options);

}  // namespace bms::cli
