#pragma once

// zbar as an independent reader of the Code 128 symbols the program draws.

#include <cstdint>
#include <string>
#include <vector>

namespace bms::testsupport {

// Reads a Code 128 symbol from 8-bit grey pixels, row after row, width * height of them.
// Empty when zbar finds no Code 128 symbol (other symbologies are switched off).
std::string DecodeCode128(const std::vector<std::uint8_t>& grey, int width, int height);

}  // namespace bms::testsupport
