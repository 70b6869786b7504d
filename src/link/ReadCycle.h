#pragma once

// The request sequence of one read cycle. The port session paces it on the line.

#include <cstdint>
#include <vector>

namespace bms {

struct CycleRequest {
    std::uint8_t code;
    int index;
};

// The 33 requests of a cycle, in the order they are sent.
const std::vector<CycleRequest>& CycleRequests();
// The distinct command codes of a cycle (18).
std::vector<std::uint8_t> DistinctCycleCodes();
// Every (code, index) combination BuildRequest accepts, each once (32): the 13 codes with
// no index in ascending order, 0x48 index 0..5, 0x49 index 1..10, then 0x60, 0x77, 0x7E.
std::vector<CycleRequest> RequestSet();

}  // namespace bms
