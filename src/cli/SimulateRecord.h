#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// simulate --record: the readings a model pack's board would have given from --start (now
// less the duration unless given) for --duration, written straight into the history file in
// batches, faster than real time; no port. Returns the exit status.
int RunSimulateRecord(const CliOptions& options);

}  // namespace bms::cli
