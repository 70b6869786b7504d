#pragma once

// Texts that come from the board are kept as Latin-1: one char per byte, the character's
// code point being the byte's value, zero bytes included.

#include <optional>
#include <string>
#include <string_view>

namespace bms {

// A board text as it is shown, logged, compared or tested for being empty: up to its first
// zero character.
std::string_view VisibleText(std::string_view latin1);

// Latin-1 to UTF-8, for terminals and JSON.
std::string Latin1ToUtf8(std::string_view latin1);

// UTF-8 to Latin-1, for a text a user typed to match a board text; nothing when the text is
// not UTF-8 or holds a character past U+00FF.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);

}  // namespace bms
