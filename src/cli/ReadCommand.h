#pragma once

// bms-cli read: one read cycle of the board on one port, its record printed or saved.

#include "cli/CliOptions.h"

namespace bms::cli {

// Run on the thread of the QCoreApplication, with the stop signals blocked in every thread.
// A stop signal closes the port and ends the process by that signal, printing nothing.
int RunRead(const CliOptions& options);

}  // namespace bms::cli
