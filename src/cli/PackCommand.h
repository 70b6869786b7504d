#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bms-cli pack set: a pack's chemistry and rated capacity kept in the history file;
// bms-cli pack list: every pack with its description, first and last reading and last stored
// verdict. Returns the exit status.
int RunPack(const CliOptions& options);

}  // namespace bms::cli
