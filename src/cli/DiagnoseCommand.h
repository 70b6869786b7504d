#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bms-cli diagnose: the diagnosis of each pack in the range, as a report or JSON Lines;
// each is stored in the history file as a visit of its pack.
// Returns the exit status.
int RunDiagnose(const CliOptions& options);

}  // namespace bms::cli
