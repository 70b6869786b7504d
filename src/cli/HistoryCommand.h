#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bms-cli history: the stored readings oldest first, as a table, CSV or JSON Lines, or with
// --prune-before the older ones deleted, or with import FILE readings from elsewhere added.
// Returns the exit status.
int RunHistory(const CliOptions& options);

}  // namespace bms::cli
