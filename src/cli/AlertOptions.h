#pragma once

// The watch's alert options: --alert-cell-difference MV[,SECONDS], --alert-cell-low V,
// --alert-cell-high V, --alert-temperature LOW,HIGH, --alert-silent MINUTES, --no-alerts,
// --alert-command PROGRAM and --alert-command-timeout SECONDS.

#include <string>

#include "cli/ArgumentReader.h"
#include "cli/CliOptions.h"

namespace bms::cli {

// One option, already taken from in: Unknown when it is none of these.
Parsed AlertOption(ArgumentReader& in, const std::string& arg, CliOptions& options);

}  // namespace bms::cli
