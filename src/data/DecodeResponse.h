#pragma once

// Applies one checked response frame to the record and shows what changed.

#include <cstdint>
#include <span>
#include <string>

namespace bms {

class BatteryDisplay;
class CBatteryData;
class Clock;
class CycleTracker;
class LinkState;

struct DecodeTarget {
    CBatteryData& record;
    LinkState& link;
    BatteryDisplay& display;
    const Clock& clock;
    // Counts the answer for the running cycle's end, when given.
    CycleTracker* cycle = nullptr;
};

// frame runs from the start byte through the checksum and has passed CheckFrame. A frame
// shorter than its command's layout sets only the values whose bytes it holds. Nothing is
// done while the port is not open.
void DecodeResponse(const DecodeTarget& target, std::span<const std::uint8_t> frame);

// The data bytes that frame really holds: from byte 4, as many as its length byte says but
// never past the end of the span. Empty for a frame too short to have a length byte.
std::span<const std::uint8_t> ResponseData(std::span<const std::uint8_t> frame);

// Stores the serial number in the record, then asks the display to show it.
void SetSerialNumber(CBatteryData& record, BatteryDisplay& display, const std::string& text);

}  // namespace bms
