#pragma once

// The record as JSON, for scripts: every field, board texts as UTF-8 cut at their first
// zero character.

#include <string>

namespace bms {
class CBatteryData;
}

namespace bms::cli {

std::string RecordToJson(const CBatteryData& record);

}  // namespace bms::cli
