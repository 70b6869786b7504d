#pragma once

// The one frame layout the board speaks in both directions:
//   3A 16 code L data[L] sum-lo sum-hi 0D 0A
// where sum is the plain 16-bit sum of marker, code, length and data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bms {

inline constexpr std::uint8_t kFrameStart = 0x3A;
inline constexpr std::uint8_t kFrameMarker = 0x16;
inline constexpr std::uint8_t kFrameCr = 0x0D;
inline constexpr std::uint8_t kFrameLf = 0x0A;
// start, marker, code, length, data, checksum, CR LF
inline constexpr std::size_t kFrameOverhead = 8;
inline constexpr int kMaxDataLength = 127;

// Command codes of the board's request set.
namespace cmd {
inline constexpr std::uint8_t kTemperature = 0x08;
inline constexpr std::uint8_t kVoltage = 0x09;
inline constexpr std::uint8_t kCurrent = 0x0A;
inline constexpr std::uint8_t kStateOfHealth = 0x0C;
inline constexpr std::uint8_t kStateOfCharge = 0x0D;
inline constexpr std::uint8_t kRemainingCapacity = 0x0F;
inline constexpr std::uint8_t kFullChargeCapacity = 0x10;
inline constexpr std::uint8_t kCycleCount = 0x17;
inline constexpr std::uint8_t kDeviceName = 0x21;
inline constexpr std::uint8_t kBatteryCode = 0x22;
inline constexpr std::uint8_t kProtectionStatus = 0x23;
inline constexpr std::uint8_t kCellVoltages1To7 = 0x24;
inline constexpr std::uint8_t kCellVoltages8To10 = 0x25;
inline constexpr std::uint8_t kChargeInterval = 0x48;
inline constexpr std::uint8_t kUseDate = 0x49;
inline constexpr std::uint8_t kBoardDate = 0x60;
inline constexpr std::uint8_t kStatusFlags = 0x77;
inline constexpr std::uint8_t kSerialNumber = 0x7E;
}  // namespace cmd

// Bytes of one request frame. Only the combinations of the board's request set exist:
// index 0 for every code, 0..5 for 0x48 and 1..10 for 0x49. Anything else gives an
// empty vector.
std::vector<std::uint8_t> BuildRequest(std::uint8_t code, int index);

// Sum over offsets 1 through 3+L. The frame must hold at least 4 + L bytes, L being its
// length byte read as signed; a frame too short for its length gives 0.
std::uint16_t FrameSum(std::span<const std::uint8_t> frame);

// Start and marker in place, length byte below 0x80, and the little-endian checksum at
// offset 4+L equal to FrameSum. The end bytes are not looked at. A frame too short to hold
// its checksum fails.
bool CheckFrame(std::span<const std::uint8_t> frame);

// Any well-formed frame (used by the simulated board and tests): start, marker, code,
// length, data, checksum, CR LF. Data longer than 127 bytes is cut to 127.
std::vector<std::uint8_t> BuildFrame(std::uint8_t code, std::span<const std::uint8_t> data);

}  // namespace bms
