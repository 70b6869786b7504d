/*
 * Builds lists of board requests as code and index pairs and sends nothing itself. The cycle list
 * is made once and shared, and the distinct codes are derived from it, so those two stay in step.
 * RequestSet spells out its own order, but takes its history part from the same helper as the
 * cycle.
 */
#include "link/ReadCycle.h"

#include <algorithm>

#include "link/Frame.h"

namespace bms {

namespace {

// The indexed requests of the usage history: the six charge intervals, then the five first
// and five last use dates.
void AppendHistoryRequests(std::vector<CycleRequest>& list) {
    for (int index = 0; index <= 5; ++index) {
        list.push_back({cmd::kChargeInterval, index});
    }
    // Dates count from 1 where the intervals count from 0, so the two loops add 10 + 6 = 16
    // requests.
    for (int index = 1; index <= 10; ++index) {
        list.push_back({cmd::kUseDate, index});
    }
}

}  // namespace

const std::vector<CycleRequest>& CycleRequests() {
    // Built on the first call, even if threads race for it, and const afterwards, so callers can
    // keep the reference and need no lock.
    static const std::vector<CycleRequest> requests = [] {
        std::vector<CycleRequest> list = {
            {cmd::kProtectionStatus, 0},
            // The first code goes out twice; its entry keeps the time of the first send.
            {cmd::kProtectionStatus, 0},
            {cmd::kBatteryCode, 0},
            {cmd::kStatusFlags, 0},
            {cmd::kCellVoltages1To7, 0},
            {cmd::kCellVoltages8To10, 0},
            {cmd::kBoardDate, 0},
            {cmd::kVoltage, 0},
            {cmd::kCurrent, 0},
            {cmd::kCycleCount, 0},
            {cmd::kFullChargeCapacity, 0},
            {cmd::kRemainingCapacity, 0},
            {cmd::kStateOfCharge, 0},
            {cmd::kStateOfHealth, 0},
            {cmd::kTemperature, 0},
        };
        AppendHistoryRequests(list);
        list.push_back({cmd::kDeviceName, 0});
        list.push_back({cmd::kSerialNumber, 0});
        return list;
    }();
    return requests;
}

std::vector<std::uint8_t> DistinctCycleCodes() {
    std::vector<std::uint8_t> codes;
    for (const CycleRequest& request : CycleRequests()) {
        // Keeps first-seen order. The 33 requests shrink to 18 codes, as the doubled first
        // request, the six intervals and the ten dates give one code each.
        if (std::find(codes.begin(), codes.end(), request.code) == codes.end()) {
            codes.push_back(request.code);
        }
    }
    return codes;
}

std::vector<CycleRequest> RequestSet() {
    std::vector<CycleRequest> set;
    for (std::uint8_t code :
         {cmd::kTemperature, cmd::kVoltage, cmd::kCurrent, cmd::kStateOfHealth, cmd::kStateOfCharge,
          cmd::kRemainingCapacity, cmd::kFullChargeCapacity, cmd::kCycleCount, cmd::kDeviceName,
          cmd::kBatteryCode, cmd::kProtectionStatus, cmd::kCellVoltages1To7,
          cmd::kCellVoltages8To10}) {
        set.push_back({code, 0});
    }
    AppendHistoryRequests(set);
    set.push_back({cmd::kBoardDate, 0});
    set.push_back({cmd::kStatusFlags, 0});
    set.push_back({cmd::kSerialNumber, 0});
    return set;
}

}  // namespace bms
