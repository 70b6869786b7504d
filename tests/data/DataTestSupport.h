#pragma once

// Fakes shared by the battery-data tests: a fixed clock, a display that records what it is
// asked to show, and a guard that runs a test in a chosen time zone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/Text.h"
#include "link/Frame.h"

namespace bms::test {

inline std::string FieldName(PackField field) {
    switch (field) {
        case PackField::PackVoltage:
            return "PackVoltage";
        case PackField::Current:
            return "Current";
        case PackField::CycleCount:
            return "CycleCount";
        case PackField::FullChargeCapacity:
            return "FullChargeCapacity";
        case PackField::CapacityLeft:
            return "CapacityLeft";
        case PackField::StateOfCharge:
            return "StateOfCharge";
        case PackField::StateOfHealth:
            return "StateOfHealth";
        case PackField::MaxChargeInterval:
            return "MaxChargeInterval";
        case PackField::Temperature:
            return "Temperature";
        case PackField::SerialNumber:
            return "SerialNumber";
        case PackField::DeviceName:
            return "DeviceName";
    }
    return "?";
}

// Each call as one line; texts as a window would show them, up to the first zero.
class RecordingDisplay final : public BatteryDisplay {
public:
    std::vector<std::string> calls;

    void ShowField(PackField field, const std::string& text) override {
        calls.push_back("text " + FieldName(field) + " " + std::string(VisibleText(text)));
    }
    void EnableField(PackField field, bool enabled) override {
        calls.push_back("enable " + FieldName(field) + (enabled ? " on" : " off"));
    }
    void EnableDateRecord(bool enabled) override {
        calls.push_back(std::string("date record") + (enabled ? " on" : " off"));
    }
    void DrawLamp(int lamp, std::uint8_t state) override {
        calls.push_back("lamp " + std::to_string(lamp) + " " + std::to_string(state));
    }
    void GreyLamps(int count) override { calls.push_back("grey " + std::to_string(count)); }
    void DrawCell(int cell, std::int32_t voltage) override {
        calls.push_back("cell " + std::to_string(cell) + " " + std::to_string(voltage));
    }
    void ShowSerialNumber(const std::string& text) override {
        calls.push_back("serial " + std::string(VisibleText(text)));
    }
};

// Sets TZ for the life of the object and puts the previous value back afterwards.
class ZoneGuard {
public:
    // nullptr runs the test with TZ unset: the system's zone.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        if (zone != nullptr) {
            setenv("TZ", zone, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ~ZoneGuard() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<std::string> old_;
};

inline std::vector<std::uint8_t> Frame(std::uint8_t code, std::vector<std::uint8_t> data) {
    return BuildFrame(code, data);
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Day bits 0-4, month 5-8, year - 1980 in 9-15.
inline std::uint16_t PackDate(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

struct RecordTime {
    int year, month, day, hour, minute;
};

inline std::vector<std::uint8_t> ChargeRecord(int hours, RecordTime start, RecordTime end) {
    const std::uint16_t s = PackDate(start.year, start.month, start.day);
    const std::uint16_t e = PackDate(end.year, end.month, end.day);
    auto byte = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    return Frame(cmd::kChargeInterval,
                 {byte(hours), byte(hours >> 8), byte(start.minute), byte(start.hour), byte(s),
                  byte(s >> 8), byte(end.minute), byte(end.hour), byte(e), byte(e >> 8)});
}

inline std::vector<std::uint8_t> UseDateRecord(int year, int month, int day, std::uint8_t kind) {
    const std::uint16_t d = PackDate(year, month, day);
    return Frame(cmd::kUseDate, {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8), 0,
                                 0, 0, 0, 0, 0, kind});
}

// 2020-01-01 00:00 UTC: later than every record of the tests.
inline constexpr std::int64_t kTestNow = 1577836800;

}  // namespace bms::test
