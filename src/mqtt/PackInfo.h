#pragma once

// What the publisher needs to know of a pack besides its reading's JSON. Texts are UTF-8,
// the same texts the reading's JSON holds.

#include <string>

namespace bms::mqtt {

struct PackInfo {
    std::string port;          // the port's path as given
    std::string serialNumber;  // empty: the reading has none
    std::string deviceName;    // empty: the reading has none
    std::string boardDate;     // empty while the board has none
};

}  // namespace bms::mqtt
