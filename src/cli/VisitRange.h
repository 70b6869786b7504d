#pragma once

// Which readings of a pack diagnose and report take: its last visit, as the Diagnosis page
// does, or the visit --visit names, every visit, or the range --since and --until give.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliOptions.h"
#include "history/HistoryStore.h"
#include "history/Result.h"

namespace bms::cli {

struct PackRange {
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    std::optional<int> visit;  // the visit taken, 1 the first; none for every reading or a range
    // Every visit of the pack (first and last reading's time), oldest first.
    std::vector<std::pair<std::int64_t, std::int64_t>> visits;
};

// serialNumber as stored (Latin-1). A visit number past the pack's last is an error that says
// how many it has.
history::Result<PackRange> ChooseRange(history::HistoryStore& store,
                                       const std::string& serialNumber, const CliOptions& options);

}  // namespace bms::cli
