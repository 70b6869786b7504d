#pragma once

// Where a simulated board takes the values it answers with.

#include <cstdint>

#include "sim/PackProfile.h"

namespace bms::sim {

class PackSource {
public:
    virtual ~PackSource() = default;
    // The pack as the board reports it for a request of code, called on the board's thread
    // for each request it answers.
    virtual PackProfile Read(std::uint8_t code) = 0;
};

}  // namespace bms::sim
