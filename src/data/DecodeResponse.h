#pragma once

// Applies one checked response frame to the record and shows what changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bms {

class BatteryDisplay;
class CBatteryData;
class Clock;

struct DecodeTarget {
    CBatteryData& record;
    BatteryDisplay& display;
    const Clock& clock;
};

// frame runs from the start byte through the checksum and has passed CheckFrame. A frame
// shorter than its command's layout sets only the values whose bytes it holds. Returns the
// command code of the answer it decoded, whatever the code; none for a frame too short to
// hold a code and a length. Marking the code answered is the caller's.
std::optional<std::uint8_t> DecodeResponse(const DecodeTarget& target,
                                           std::span<const std::uint8_t> frame);

// The data bytes that frame really holds: from byte 4, as many as its length byte says but
// never past the end of the span. Empty for a frame too short to have a length byte.
std::span<const std::uint8_t> ResponseData(std::span<const std::uint8_t> frame);

// Stores the serial number in the record, then asks the display to show it.
void SetSerialNumber(CBatteryData& record, BatteryDisplay& display, const std::string& text);

}  // namespace bms
