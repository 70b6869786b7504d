#pragma once

// The text of the data log and its encoding for the file.

#include <cstdint>
#include <string>

namespace bms {

class CBatteryData;

// The log's 69 pieces with "\n" line ends, texts in Latin-1 (board texts cut at their first
// zero character). saveTime is written as "%Y-%m-%d %H:%M:%S" in local time.
std::string BuildLogText(const CBatteryData& record, std::int64_t saveTime);

// LF to CR LF.
std::string ToCrLf(const std::string& text);

// Latin-1 to code page 936 with iconv. False, with a message naming the first character that
// cannot be represented, when the text cannot be encoded whole.
bool EncodeCp936(const std::string& latin1, std::string& out, std::string& error);

// The chosen path with ".txt" appended unless its last four characters, lower-cased, are
// ".txt" (a path shorter than four characters is compared whole).
std::string WithTxtExtension(const std::string& path);

}  // namespace bms
