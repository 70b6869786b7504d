#pragma once

// How the Trends window and the service report name a reading's lamps and colour its cells,
// so that what a technician sees on screen is what the customer reads on paper.

#include <array>
#include <cstdint>

#include "history/Reading.h"

namespace bms::service {

// The lamps in the order of a reading's flags, named as the main window labels them.
inline constexpr std::array<const char*, history::Reading::kFlagCount> kLampNames = {
    "Temperature Error",
    "OVPF",
    "Bad Cell",
    "Charge MOSFET fail",
    "Over Temperature",
    "Under Temperature",
    "Over Voltage",
    "Under Voltage",
    "Over Current Charge",
    "Over Current Discharge"};

// One colour per cell (0xRRGGBB), ten hues that stay apart on paper and on screen, also where
// two cells' lines cross (Tableau's ten).
inline constexpr std::array<std::uint32_t, history::Reading::kCellCount> kCellColours = {
    0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
    0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf};

}  // namespace bms::service
