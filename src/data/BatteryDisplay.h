#pragma once

// What decoding shows. The main window implements it; the command-line tool shows nothing.

#include <cstdint>
#include <string>

namespace bms {

// Control numbers of the main window that decoding writes to.
namespace ctl {
inline constexpr int kPackVoltage = 1023;
inline constexpr int kCurrent = 1024;
inline constexpr int kCycleCount = 1025;
inline constexpr int kFullChargeCapacity = 1026;
inline constexpr int kCapacityLeft = 1027;
inline constexpr int kStateOfCharge = 1028;
inline constexpr int kStateOfHealth = 1029;
inline constexpr int kMaxChargeInterval = 1030;
inline constexpr int kTemperature = 1031;
inline constexpr int kSerialNumberText = 1032;
inline constexpr int kDeviceName = 1035;
inline constexpr int kDateRecordButton = 1050;
}  // namespace ctl

class BatteryDisplay {
public:
    virtual ~BatteryDisplay() = default;
    // text is Latin-1 and may hold a zero character; the display shows it up to there.
    virtual void SetControlText(int control, const std::string& text) = 0;
    virtual void EnableControl(int control, bool enabled) = 0;
    // Lamp n (1..10): red for a non-zero state, green for 0.
    virtual void DrawLamp(int lamp, std::uint8_t state) = 0;
    // Lamps 1 to count - 1 grey.
    virtual void GreyLamps(int count) = 0;
    virtual void DrawCell(int cell, std::int32_t voltage) = 0;
    // Text 1032 and the barcode, after the record has stored the number.
    virtual void ShowSerialNumber(const std::string& text) = 0;
};

// Draws nothing: for the command-line tool, benchmarks and tests of the record alone.
class NullDisplay final : public BatteryDisplay {
public:
    void SetControlText(int, const std::string&) override {}
    void EnableControl(int, bool) override {}
    void DrawLamp(int, std::uint8_t) override {}
    void GreyLamps(int) override {}
    void DrawCell(int, std::int32_t) override {}
    void ShowSerialNumber(const std::string&) override {}
};

}  // namespace bms
