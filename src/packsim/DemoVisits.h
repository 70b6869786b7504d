#pragma once

// The history the demo starts with: two workshop visits of the demo pack a few weeks apart,
// made with the pack model faster than real time. At the first a cell has a high
// impedance; the pack gets a capacity test. At the second that cell has been replaced and
// the pack is tested again, the visit ending now, so that the live simulated board's
// readings go on from it. A diagnosis then has a weak cell, two capacity tests and a
// before and after to show. Plain C++, no Qt.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "history/Result.h"
#include "packsim/PackModel.h"

namespace bms::sim {
struct PackProfile;
}

namespace bms::packsim {

// The pack the live simulated board shows: the visits are of the same pack, so that its
// Trends window finds them.
struct DemoPack {
    // As a reading holds them (Latin-1, up to the first zero character).
    std::string serialNumber;
    std::string deviceName;
    std::string batteryCode;
    int fullChargeMah = 10000;  // the board's own figure
    int stateOfHealth = 100;    // %, the board's own figure
    int cycleCount = 0;
    double temperatureC = 25;
};

// The pack of a fixed profile (extended, basic or a profile file), read as the window reads
// the board's answers.
DemoPack DemoPackOf(const sim::PackProfile& profile);
// The pack of a model pack file.
DemoPack DemoPackOf(const PackDescription& description);

// The planted fault of the first visit, and the visits' spacing.
inline constexpr int kDemoWeakCell = 4;
inline constexpr double kDemoWeakCellImpedance = 2.5;
inline constexpr std::int64_t kDemoVisitSpacingS = 21 * 24 * 3600;  // start to start
// At rest a reading is kept this often; while current flows, every one (each few seconds).
inline constexpr std::int64_t kDemoRestIntervalS = 30;

// What happens at each visit: a short ride, a rest, another ride (the current steps the
// cells' resistance is measured from, in two sessions), then a capacity test (a charge to
// full, a rest, a discharge to the cut-off, a rest).
PackDescription DemoVisitDescription(const DemoPack& pack, int visit);  // visit 1 or 2

// What the live simulated board of the demo answers from: the second visit once more, then
// the pack put on its charger. Run from DemoLiveStartSeconds, the live readings go on from
// where the visit left the pack (each cell as empty as the capacity test left it), so that
// they never contradict the visits' diagnosis.
PackDescription DemoLiveDescription(const DemoPack& pack);
// Seconds into DemoLiveDescription at which the second visit has ended.
double DemoLiveStartSeconds(const DemoPack& pack);

struct DemoVisit {
    std::int64_t start = 0;  // the first reading's time
    std::int64_t end = 0;    // the last reading's time
    std::vector<history::Reading> readings;
};

// Both visits, oldest first, the second's last reading one second before now. Each reading
// has the local offset of its moment. Empty when cancel became true on the way.
std::vector<DemoVisit> MakeDemoVisits(const DemoPack& pack, std::int64_t now,
                                      const std::atomic<bool>* cancel = nullptr);

// Records both visits into the history file at path (made when missing), in one
// transaction. Fails with the store's reason; fails too when cancelled, having written
// nothing.
history::Status PrefillDemoHistory(const std::string& path, const DemoPack& pack, std::int64_t now,
                                   const history::OpenOptions& options = {},
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace bms::packsim
