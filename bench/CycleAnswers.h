#pragma once

// The answers a healthy extended board gives to one read cycle, the shared input of the
// benchmarks.

#include <cstdint>
#include <vector>

#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::bench {

// Whole frames, CR LF included, in the order of the cycle's requests.
inline std::vector<std::vector<std::uint8_t>> CycleAnswers() {
    const sim::PackProfile pack = sim::ExtendedProfile();
    std::vector<std::vector<std::uint8_t>> answers;
    for (const CycleRequest& request : CycleRequests()) {
        const std::vector<std::uint8_t> frame = BuildRequest(request.code, request.index);
        const std::size_t length = frame.size() - kFrameOverhead;
        const std::vector<std::uint8_t> data(frame.begin() + 4,
                                             frame.begin() + 4 + static_cast<long>(length));
        std::vector<std::uint8_t> answer = sim::AnswerFor(pack, request.code, data);
        if (!answer.empty()) {
            answers.push_back(std::move(answer));
        }
    }
    return answers;
}

}  // namespace bms::bench
