#pragma once

#include "cli/CliOptions.h"

namespace bms::cli {

// bms-cli watch: reads the ports until --count attempts each, SIGINT, SIGTERM or SIGHUP. Must be
// called before any thread starts (it blocks the stop signals for every thread) and with a
// QCoreApplication in place. Returns the exit status.
int RunWatch(const CliOptions& options);

}  // namespace bms::cli
