#pragma once

// Texts of a reading on their way out: to JSON, CSV and terminals. Board texts are outside
// input, so control characters never leave raw.

#include <cstdint>
#include <string>
#include <string_view>

namespace bms::history {

// The bytes as UTF-8, each byte of an invalid sequence replaced by U+FFFD (a port path is
// whatever bytes the user gave).
std::string ValidUtf8(std::string_view bytes);

// UTF-8 text with every C0 control, DEL and C1 control replaced by U+FFFD, apart from the
// characters in keep (for a terminal line keep is empty).
std::string ReplaceControls(std::string_view utf8, std::string_view keep = {});

// A number of tenths as a decimal with one digit after the point: 253 gives "25.3", -5 gives
// "-0.5".
std::string TenthsText(std::int32_t tenths);

// Code points in valid UTF-8 text (a column width for the Latin and ASCII texts of a reading).
std::size_t CodePointCount(std::string_view utf8);

}  // namespace bms::history
