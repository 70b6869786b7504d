#pragma once

// The signals that end a long-running command cleanly: SIGINT, SIGTERM, and SIGHUP (a closed
// terminal, or a shell that exits, sends it to its jobs).

#include <signal.h>

namespace bms::cli {

sigset_t StopSignals();

// Blocks the stop signals in the calling thread; threads started later inherit it, so call
// it before any thread starts and take the signals with a signalfd in one place.
void BlockStopSignals();

}  // namespace bms::cli
