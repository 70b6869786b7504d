#pragma once

// Every byte bms-cli prints leaves through here: results to standard output, messages to
// standard error. Both carry bytes from boards, files and the command line, so both are
// cleaned of control characters; a result that cannot be written is said, never lost quietly.

#include <string_view>

namespace bms::cli {

// Writes text (UTF-8, lines ending in \n) to standard output and flushes it. When that fails
// (a full disk, a closed pipe) it says "The result could not be written to standard output."
// and returns false.
bool PrintResult(std::string_view text);

// One message (without its line end) to standard error.
void Say(std::string_view message);

}  // namespace bms::cli
