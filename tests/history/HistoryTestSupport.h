#pragma once

// What the history tests share: a cycle of a simulated pack decoded into a record, a reading
// with every value set, and a fresh folder for store files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/DecodeResponse.h"
#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "link/CycleEnd.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::test {

// One read cycle of the pack decoded into record, the codes in silent left unanswered;
// returns the cycle's outcome as the tracker would give it.
inline CycleOutcome DecodeCycle(CBatteryData& record, const sim::PackProfile& pack,
                                const std::set<std::uint8_t>& silent, std::int64_t time) {
    NullDisplay display;
    const FixedClock clock(time, -480);
    record.m_rawText.clear();
    for (const CycleRequest& request : CycleRequests()) {
        if (silent.count(request.code) != 0) {
            continue;
        }
        const std::vector<std::uint8_t> frame = BuildRequest(request.code, request.index);
        const std::vector<std::uint8_t> data(frame.begin() + 4, frame.end() - 4);
        std::vector<std::uint8_t> answer = sim::AnswerFor(pack, request.code, data);
        if (answer.empty()) {
            continue;
        }
        answer.resize(answer.size() - 2);  // decoding gets the frame without CR LF
        DecodeResponse({record, display, clock}, answer);
    }
    CycleOutcome outcome;
    outcome.firstRequestTime = time;
    for (const std::uint8_t code : DistinctCycleCodes()) {
        (silent.count(code) != 0 ? outcome.unanswered : outcome.answered).push_back(code);
    }
    return outcome;
}

// Every value set, none of them equal to another, texts plain.
inline history::Reading FullReading(std::int64_t time, const std::string& serial) {
    history::Reading r;
    r.time = time;
    r.utcOffset = 8 * 3600;
    r.port = "/dev/ttyUSB0";
    r.serialNumber = serial;
    r.deviceName = "Tavrin1.5V-BMS";
    r.batteryCode = "AIJCAEKB0742";
    r.extended = true;
    r.packVoltage = 37150;
    r.current = -1250;
    r.capacityLeft = 7200;
    r.fullChargeCapacity = 10000;
    r.stateOfCharge = 72;
    r.stateOfHealth = 96;
    r.temperatureTenths = 253;
    r.cycleCount = 132;
    r.maxChargeInterval = 184;
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
        r.cells[k] = 3000 + static_cast<std::int32_t>(k) * 100;
    }
    history::SetCellFigures(r);
    r.flags = {true, false, false, false, false, false, false, false, true, false};
    r.boardDate = "2019-03-15 10:20";
    r.complete = true;
    return r;
}

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bms-history-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A store the test cannot go on without: a failure to open it ends the test program.
inline history::HistoryStore OpenOrFail(const std::string& path) {
    auto store = history::HistoryStore::Open(path);
    EXPECT_TRUE(store) << store.error();
    if (!store) {
        std::abort();
    }
    return std::move(*store);
}

}  // namespace bms::test
