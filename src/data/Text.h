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

// Bytes from a board, a file or a command line on their way to a terminal or into a message:
// every C0 control, DEL and C1 control (U+0080 to U+009F) and every byte that is not part of
// valid UTF-8 becomes U+FFFD, apart from the characters in keep ("\n\t" for text of many
// lines; a one-line message keeps none). Such bytes could move the cursor, set a window title
// or start any escape sequence. JSON and CSV escape them instead, so that the bytes survive.
std::string CleanText(std::string_view utf8, std::string_view keep = {});

// A board text (Latin-1) the same way: its 0x80 to 0x9F bytes are C1 controls.
std::string CleanLatin1(std::string_view latin1, std::string_view keep = {});

}  // namespace bms
