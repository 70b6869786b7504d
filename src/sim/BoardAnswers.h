#pragma once

// The frames a board answers with, built from what the pack reports at that moment; where
// those values come from (a profile, its drift) is not this file's concern.

#include <cstdint>
#include <vector>

#include "sim/PackProfile.h"

namespace bms::sim {

// The answer frame a board gives to one request, from the pack (no faults); empty for a
// request the board leaves unanswered.
std::vector<std::uint8_t> AnswerFor(const PackProfile& pack, std::uint8_t code,
                                    const std::vector<std::uint8_t>& requestData);

}  // namespace bms::sim
