#pragma once

// The Code 128 symbol table itself, for checks that need entries no text can reach
// (Start A and Start C).

#include <string_view>

namespace bms {

inline constexpr int kCode128SymbolCount = 107;

// Width text of symbol value 0..106; empty for any other value.
std::string_view Code128Symbol(int value);

}  // namespace bms
