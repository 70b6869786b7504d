#pragma once

// Texts that come from the board are kept as Latin-1: one char per byte, the character's
// code point being the byte's value, zero bytes included.

#include <string>
#include <string_view>

namespace bms {

// A board text as it is shown, logged, compared or tested for being empty: up to its first
// zero character.
std::string_view VisibleText(std::string_view latin1);

// Latin-1 to UTF-8, for terminals and JSON.
std::string Latin1ToUtf8(std::string_view latin1);

}  // namespace bms
