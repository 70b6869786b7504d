#pragma once

// An alert as the world sees it: the JSON of one raise or clear (published, and given to the
// alert command on its standard input), the retained states of a pack's rules, and the line
// for standard error. The pack's serial number comes from the board: it goes into JSON only
// as an escaped string and onto a terminal only with its controls replaced.

#include <string>
#include <vector>

#include "alerts/AlertEngine.h"

namespace bms::alerts {

// {"rule":"cell-difference","pack":"PK-A","level":"PK-A","state":"raised",
//  "time":"2026-12-18T06:30:00+00:00","cells":[3,7],"lamps":[],"values":{...},"text":"..."}
// The watch's own carry "watch":CLIENT-ID in place of pack and level.
std::string AlertJson(const Alert& alert, const std::string& clientId);

// {"cell_difference":false,"cell_low":true,...}: every pack rule, raised or not.
std::string AlertStatesJson(const AlertEngine& engine, const std::string& pack);

// "Alert raised: PK-A: Cell difference 123 mV ..." for standard error.
std::string AlertLine(const Alert& alert);

}  // namespace bms::alerts
