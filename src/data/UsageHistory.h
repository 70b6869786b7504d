#pragma once

// Charge-interval (0x48) and use-date (0x49) records and the longest charge interval.

#include <cstdint>
#include <span>

namespace bms {

class CBatteryData;

// frame: start byte through checksum. shiftHours: board clock (UTC+8) to local standard
// time; applied only when not 0. now: the current time, seconds since 1970 UTC.
void DecodeChargeIntervalRecord(CBatteryData& record, std::span<const std::uint8_t> frame,
                                int shiftHours, std::int64_t now);
void DecodeUseDateRecord(CBatteryData& record, std::span<const std::uint8_t> frame, int shiftHours,
                         std::int64_t now);
void ComputeMaxChargeInterval(CBatteryData& record, std::int64_t now);

}  // namespace bms
