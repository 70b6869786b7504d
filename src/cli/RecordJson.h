#pragma once

// The record as JSON, for scripts: every field, board texts as UTF-8 cut at their first
// zero character.

#include <string>
#include <string_view>

namespace bms {
class CBatteryData;
}

namespace bms::cli {

std::string RecordToJson(const CBatteryData& record);

// A JSON string literal, quotes included, of UTF-8 text.
std::string JsonString(std::string_view utf8);

}  // namespace bms::cli
