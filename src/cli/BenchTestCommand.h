#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bench-test: the guided bench test on a board's port, with a SCPI load or one switched by
// hand; the exit status: 0 finished, 1 stopped or failed (a stop signal ends the process by
// that signal once the load is off).
int RunBenchTest(const CliOptions& options);

}  // namespace bms::cli
