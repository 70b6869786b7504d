#pragma once

// The one JSON shape of a reading, for `watch --json`, `history --json` and publishing: one
// object on one line, fields in a fixed order, null for every value the reading lacks.

#include <string>

namespace bms::history {

struct Reading;

// Without a line end. Board texts are read as Latin-1 and written as escaped UTF-8.
std::string ReadingToJson(const Reading& reading);

}  // namespace bms::history
