#pragma once

// bms-cli decode: bytes as a board sent them, taken as the answers of one read cycle.

#include <cstdint>
#include <span>

#include "data/BatteryData.h"
#include "data/Clock.h"

namespace bms::cli {

// The record those answers make, decoded as a read decodes them.
CBatteryData DecodeCapture(std::span<const std::uint8_t> bytes, const Clock& clock);

}  // namespace bms::cli
