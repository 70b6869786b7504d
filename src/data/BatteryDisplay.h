#pragma once

// What decoding shows. The main window implements it; the command-line tool shows nothing.

#include <cstdint>
#include <string>

namespace bms {

// The pack's values that decoding shows as text, each in a place of its own.
enum class PackField {
    PackVoltage,
    Current,
    CycleCount,
    FullChargeCapacity,
    CapacityLeft,
    StateOfCharge,
    StateOfHealth,
    MaxChargeInterval,
    Temperature,
    SerialNumber,
    DeviceName,
};

class BatteryDisplay {
public:
    virtual ~BatteryDisplay() = default;
    // text is Latin-1 and may hold a zero character; the display shows it up to there.
    virtual void ShowField(PackField field, const std::string& text) = 0;
    // Only the state of health is ever disabled: basic boards do not report it.
    virtual void EnableField(PackField field, bool enabled) = 0;
    // The usage history's dialog exists only for boards with the extended features.
    virtual void EnableDateRecord(bool enabled) = 0;
    // Lamp n (1..10): red for a non-zero state, green for 0.
    virtual void DrawLamp(int lamp, std::uint8_t state) = 0;
    // Lamps 1 to count - 1 grey.
    virtual void GreyLamps(int count) = 0;
    virtual void DrawCell(int cell, std::int32_t voltage) = 0;
    // The serial number's text and barcode, after the record has stored the number.
    virtual void ShowSerialNumber(const std::string& text) = 0;
};

// Draws nothing: for the command-line tool, benchmarks and tests of the record alone.
class NullDisplay final : public BatteryDisplay {
public:
    void ShowField(PackField, const std::string&) override {}
    void EnableField(PackField, bool) override {}
    void EnableDateRecord(bool) override {}
    void DrawLamp(int, std::uint8_t) override {}
    void GreyLamps(int) override {}
    void DrawCell(int, std::int32_t) override {}
    void ShowSerialNumber(const std::string&) override {}
};

}  // namespace bms
