#pragma once

// The exit statuses of bms-cli, as its --help text and the README give them.

namespace bms::cli {

// Done: for read, a complete reading (every command code answered).
inline constexpr int kExitComplete = 0;
// A failure: the port cannot be opened, "Connection timed out." (11 or more codes
// unanswered), the port was disconnected, or the result cannot be written. A failure wins
// over an incomplete reading.
inline constexpr int kExitFailure = 1;
// The command line is not understood.
inline constexpr int kExitUsage = 2;
// An incomplete reading: 1 to 10 codes unanswered. The log or JSON is still written and
// standard error names the codes.
inline constexpr int kExitIncomplete = 3;

}  // namespace bms::cli
