#pragma once

// The signals that end a long-running command cleanly: SIGINT, SIGTERM, and SIGHUP (a closed
// terminal, or a shell that exits, sends it to its jobs).

#include <signal.h>

namespace bms::cli {

sigset_t StopSignals();

// Blocks the stop signals in the calling thread; threads started later inherit it, so call
// it before any thread starts and take the signals with a signalfd in one place.
void BlockStopSignals();

// Once a command has cleaned up after a stop signal: ends the process by that signal, with
// its default action, so that the caller sees how it ended. Returns only for a signal whose
// default action does not end the process.
void EndBySignal(int signal);

}  // namespace bms::cli
