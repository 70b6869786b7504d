#pragma once

// UTF-8 checking and JSON string literals, for every text that leaves as JSON: board texts
// are outside input, so controls never leave raw and bytes that are not UTF-8 never leave at
// all (a broker may drop a payload that its reader cannot decode).

#include <cstddef>
#include <string>
#include <string_view>

namespace bms {

// The length of the well-formed UTF-8 sequence that bytes starts with (1 for ASCII), or 0:
// overlong forms, surrogates, code points past U+10FFFF and cut sequences are not UTF-8.
std::size_t Utf8SequenceLength(std::string_view bytes);

// True when bytes starts with a C1 control (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).
bool StartsWithC1Control(std::string_view bytes);

// A JSON string literal, quotes included (RFC 8259): quote, backslash and every C0 control
// escaped, and DEL and the C1 controls too, so that printing JSON never sends a terminal
// control; each byte of an invalid sequence becomes U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace bms
