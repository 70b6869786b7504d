#pragma once

// One reading of a pack as numbers: what a read cycle's answers said, taken when the cycle
// ends. A value whose code went unanswered in that cycle, or that the board does not report,
// is empty, never 0.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bms {
class CBatteryData;
struct CycleOutcome;
}  // namespace bms

namespace bms::history {

struct Reading {
    static constexpr int kCellCount = 10;
    static constexpr int kFlagCount = 10;

    std::int64_t id = 0;         // the store's number once recorded, 0 before
    std::int64_t time = 0;       // the cycle's first request, seconds since 1970 UTC
    std::int32_t utcOffset = 0;  // seconds east of UTC of the local time then
    std::string port;            // the path as given

    // Board texts as Latin-1, up to their first zero character; empty ones are left out.
    std::optional<std::string> serialNumber;
    std::optional<std::string> deviceName;
    std::optional<std::string> batteryCode;
    std::optional<bool> extended;

    std::optional<std::int32_t> packVoltage;         // mV
    std::optional<std::int32_t> current;             // mA
    std::optional<std::int32_t> capacityLeft;        // mAh
    std::optional<std::int32_t> fullChargeCapacity;  // mAh
    std::optional<std::int32_t> stateOfCharge;       // %
    std::optional<std::int32_t> stateOfHealth;       // %
    std::optional<std::int32_t> temperatureTenths;   // 0.1 degrees Celsius
    std::optional<std::int32_t> cycleCount;
    std::optional<std::int64_t> maxChargeInterval;  // h

    std::array<std::optional<std::int32_t>, kCellCount> cells;  // mV
    // Over the cells present.
    std::optional<std::int32_t> cellMin;
    std::optional<std::int32_t> cellMax;
    std::optional<std::int32_t> cellDelta;
    // In the order of the log's flag lines (flag 1 first); true where the lamp is red.
    std::array<std::optional<bool>, kFlagCount> flags;
    std::optional<std::string> boardDate;  // as the record holds it; empty while "2000-1-1"

    bool complete = false;
    std::vector<std::uint8_t> unanswered;  // command codes, in cycle order

    bool operator==(const Reading&) const = default;
};

// The reading of a cycle that has just ended, from the record as it stands then. Its local
// time offset is the C library's zone at the cycle's first request.
Reading TakeReading(const CBatteryData& record, const CycleOutcome& cycle, std::string_view port);

// cellMin, cellMax and cellDelta from cells.
void SetCellFigures(Reading& reading);

}  // namespace bms::history
