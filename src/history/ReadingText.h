#pragma once

// Readings as lines for a terminal: the one-line summary `bms-cli watch` prints per reading
// and the table `bms-cli history` prints by default. A missing value shows as "-"; board
// texts never carry a control character to the terminal.

#include <string>

namespace bms::history {

struct Reading;

// "2026-12-16T15:04:05+08:00  /dev/ttyUSB0  TV15A1903150042  37150 mV  -1250 mA  72 %
// cells 2700-4150 mV  complete" (one line; "incomplete: 0x48 0x60" names the unanswered
// codes). Without a line end.
std::string WatchLine(const Reading& reading);

// The table's heading and one row each, in the same columns, without line ends.
std::string HistoryTableHeading();
std::string HistoryTableRow(const Reading& reading);

}  // namespace bms::history
