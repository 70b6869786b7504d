#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bms-cli history import FILE: the readings of another history file or of a CSV as
// history --csv writes it go into the history file, those already there skipped. A file
// that cannot be imported (no history, a bad line) is a usage error and imports nothing.
// Returns the exit status.
int RunHistoryImport(const CliOptions& options);

}  // namespace bms::cli
