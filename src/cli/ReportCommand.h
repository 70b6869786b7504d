#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bms-cli report: a pack's service report as a PDF, drawn by the report module, which is
// loaded only here; the issued report is then kept with the pack in the history file.
// Returns the exit status.
int RunReport(const CliOptions& options);

}  // namespace bms::cli
