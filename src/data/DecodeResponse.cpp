/*
 * Turns one response frame into record fields and display updates. DecodeResponse takes the data
 * bytes from ResponseData, keeps the frame as hex while the raw list has room, then lets the
 * command code choose the helper that stores the value and shows it. Many values are held twice:
 * as a text, and as an optional number in m_values. An answer too short for its value resets the
 * number but leaves the text and the display as they were. The board date and the serial number
 * may fall back on the battery code, so that code must be decoded before them for the fallback to
 * hold anything.
 */
#include "data/DecodeResponse.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/DateText.h"
#include "data/Text.h"
#include "data/UsageHistory.h"
#include "link/Frame.h"

namespace bms {
namespace {

// Positions counted from the start byte: with a length byte of 2 the data are bytes 4 and 5.
constexpr std::size_t kCodeOffset = 2;
constexpr std::size_t kLengthOffset = 3;
constexpr std::size_t kDataOffset = 4;
// Compared as a prefix, so a device name that continues after it matches too.
constexpr std::string_view kExtendedDeviceName = "Tavrin1.5V";

// Low byte first: 34 12 reads as 0x1234. There is no bounds check, so the caller must have made
// sure that offset + 1 lies inside data.
std::uint16_t ReadWord(std::span<const std::uint8_t> data, std::size_t offset) {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

std::string FormatWhole(long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%ld", value);
    return buffer;
}

// Percentages come through here as whole numbers, so 87 becomes "87.00".
std::string FormatTwoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Command code through the last data byte the frame holds, two hex digits each.
std::string RawText(std::span<const std::uint8_t> frame, std::size_t dataCount) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Needs a frame of at least kDataOffset + dataCount bytes, which a count taken from
    // ResponseData ensures. Code 05, length 02 and data 34 12 give "05023412".
    const std::size_t end = kDataOffset + dataCount;
    text.reserve((end - kCodeOffset) * 2);
    for (std::size_t i = kCodeOffset; i < end; ++i) {
        text.push_back(kHex[frame[i] >> 4]);
        text.push_back(kHex[frame[i] & 0x0F]);
    }
    return text;
}

// One char for each byte, zero bytes included, so the result can hold text past a NUL. With
// skipFF, 0xFF bytes are dropped wherever they stand, not just at the end.
std::string Latin1Text(std::span<const std::uint8_t> data, bool skipFF) {
    std::string text;
    text.reserve(data.size());
    for (const std::uint8_t byte : data) {
        if (!(skipFF && byte == 0xFF)) {
            text.push_back(static_cast<char>(byte));
        }
    }
    return text;
}

// Some values need only a text, a number and a place on the display; each is set when its bytes are
// present.
void SetWordText(const DecodeTarget& target, std::span<const std::uint8_t> data, std::string& field,
                 std::optional<std::int32_t>& value, PackField shown) {
    if (data.size() < 2) {
        // Only the number is forgotten; the field text and the display keep the last value that
        // came in whole.
        value.reset();
        return;
    }
    value = ReadWord(data, 0);
    field = FormatWhole(*value);
    target.display.ShowField(shown, field);
}

void SetPercentText(const DecodeTarget& target, std::span<const std::uint8_t> data,
                    std::string& field, std::optional<std::int32_t>& value, PackField shown) {
    if (data.empty()) {
        value.reset();
        return;
    }
    // One byte is enough here, unlike the two-byte words above.
    value = data[0];
    field = FormatTwoDecimals(data[0]);
    target.display.ShowField(shown, field);
}

// Flags are numbered from 1 and the arrays from 0, so flag must be at least 1: a 0 would wrap to a
// huge index. With bits 0x28, bit 5 gives state 1 and bit 4 gives state 0.
void SetFlag(const DecodeTarget& target, int flag, std::uint8_t bits, int bit) {
    const auto state = static_cast<std::uint8_t>((bits >> bit) & 1);
    const auto index = static_cast<std::size_t>(flag - 1);
    target.record.m_errorFlag[index] = state;
    target.record.m_values.flags[index] = state != 0;
    target.display.DrawLamp(flag, state);
}

// Marks flags as unknown in m_values only; m_errorFlag and the lamps keep their last state.
void ForgetFlags(CBatteryData& record, std::initializer_list<int> flags) {
    for (const int flag : flags) {
        record.m_values.flags[static_cast<std::size_t>(flag - 1)].reset();
    }
}

// Cells count from 1, like the flags. The voltage goes to m_cellVoltage, which outlives a short
// answer, and to m_values, which does not.
void SetCell(const DecodeTarget& target, int cell, std::int32_t voltage) {
    const auto index = static_cast<std::size_t>(cell - 1);
    target.record.m_cellVoltage[index] = voltage;
    target.record.m_values.cells[index] = voltage;
    target.display.DrawCell(cell, voltage);
}

// Cells first to first + count - 1 from consecutive words; cells the answer is too short
// for keep their voltage but lose their number.
void SetCells(const DecodeTarget& target, std::span<const std::uint8_t> data, int first,
              int count) {
    for (int k = 0; k < count; ++k) {
        const auto offset = static_cast<std::size_t>(2 * k);
        // With first 8, count 3 and four data bytes, cells 8 and 9 are set, and cell 10 would need
        // bytes 4 and 5, so it is reset. The loop goes on instead of stopping, because every later
        // cell must lose its number too.
        if (offset + 2 > data.size()) {
            target.record.m_values.cells[static_cast<std::size_t>(first + k - 1)].reset();
            continue;
        }
        SetCell(target, first + k, ReadWord(data, offset));
    }
}

void DecodeDeviceName(const DecodeTarget& target, std::span<const std::uint8_t> data) {
    CBatteryData& record = target.record;
    BatteryDisplay& display = target.display;
    record.m_deviceName = Latin1Text(data, false);
    display.ShowField(PackField::DeviceName, record.m_deviceName);
    // The record keeps the name with all its bytes, but the comparison stops at the first NUL, so
    // bytes after it can't affect the match.
    const std::string_view visible = VisibleText(record.m_deviceName);
    if (visible.substr(0, kExtendedDeviceName.size()) == kExtendedDeviceName) {
        record.m_extendedFeatures = true;
        display.EnableField(PackField::StateOfHealth, true);
        display.EnableDateRecord(true);
    } else {
        // An empty name ends up here as well. The state of health is cleared before ShowField so
        // that the display receives the empty text; otherwise a value decoded earlier would stay
        // visible in a disabled field.
        record.m_extendedFeatures = false;
        display.GreyLamps(5);
        display.EnableDateRecord(false);
        record.m_stateOfHealthText.clear();
        record.m_values.stateOfHealth.reset();
        display.ShowField(PackField::StateOfHealth, record.m_stateOfHealthText);
        display.EnableField(PackField::StateOfHealth, false);
    }
}

void DecodeBoardDate(const DecodeTarget& target, std::span<const std::uint8_t> data,
                     int shiftHours) {
    // Byte 3 is not used, but the minute in byte 5 is: the date needs six bytes.
    if (data.size() < 6) {
        return;
    }
    CBatteryData& record = target.record;
    // The year byte counts from 2000, and a zero month or day becomes 1: bytes 23, 0, 5, x, 14, 7
    // give "2023-01-05 14:07", whatever x is.
    const int year = data[0] + 2000;
    const int month = data[1] != 0 ? data[1] : 1;
    const int day = data[2] != 0 ? data[2] : 1;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d", year, month, day, data[4],
                  data[5]);
    const std::string received = buffer;
    // A received date before the one already known (or one that does not parse) gives way
    // to the date in the battery code.
    if (DateTextToTime(record.m_boardDate) > DateTextToTime(received)) {
        record.m_boardDate = DateFromBatteryCode(record.m_batteryCode);
    } else {
        record.m_boardDate = received;
    }
    // Applies to the battery code's date as well. ShiftDateText also adds seconds, so "2023-01-05
    // 14:07" stays as it is for a shift of 0 and becomes "2023-01-05 22:07:00" for 8.
    if (shiftHours != 0) {
        record.m_boardDate = ShiftDateText(record.m_boardDate, shiftHours);
    }
}

}  // namespace

std::span<const std::uint8_t> ResponseData(std::span<const std::uint8_t> frame) {
    if (frame.size() <= kLengthOffset) {
        return {};
    }
    const std::size_t length = frame[kLengthOffset];
    // The size check above guarantees at least four bytes, so this subtraction can't wrap. A
    // 7-byte frame whose length byte says 10 yields the 3 bytes it holds.
    const std::size_t held = frame.size() - kDataOffset;
    return frame.subspan(kDataOffset, length < held ? length : held);
}

void SetSerialNumber(CBatteryData& record, BatteryDisplay& display, const std::string& text) {
    record.m_serialNumber = text;
    display.ShowSerialNumber(record.m_serialNumber);
}

std::optional<std::uint8_t> DecodeResponse(const DecodeTarget& target,
                                           std::span<const std::uint8_t> frame) {
    // Without a code and a length byte there is nothing to decode or to mark as answered.
    if (frame.size() <= kLengthOffset) {
        return std::nullopt;
    }
    CBatteryData& record = target.record;
    BatteryDisplay& display = target.display;
    // Reading the zone costs a few system calls; only the dated records need it.
    const auto shiftHours = [&target] {
        return TimeZoneShiftHours(target.clock.TimeZoneBiasMinutes());
    };
    const std::uint8_t code = frame[kCodeOffset];
    const auto data = ResponseData(frame);

    // Done before the switch, so frames with unknown codes are kept too. Once the list is full,
    // new frames are left out and the oldest stay.
    if (record.m_rawText.size() < CBatteryData::kMaxRawTexts) {
        record.m_rawText.push_back(RawText(frame, data.size()));
    }

    switch (code) {
        case cmd::kTemperature:
            if (data.size() >= 2) {
                const int tenthsKelvin = ReadWord(data, 0);
                // The word is in tenths of a kelvin, and 2731 tenths are taken as 0 °C: 2981 gives
                // 250 and the text "25.00". The subtraction is done in int, so 2631 correctly
                // gives -100.
                record.m_values.temperatureTenths = tenthsKelvin - 2731;
                record.m_temperatureText = FormatTwoDecimals((tenthsKelvin - 2731) / 10.0);
                display.ShowField(PackField::Temperature, record.m_temperatureText);
            } else {
                record.m_values.temperatureTenths.reset();
            }
            break;
        case cmd::kVoltage:
            SetWordText(target, data, record.m_packVoltageText, record.m_values.packVoltage,
                        PackField::PackVoltage);
            break;
        case cmd::kCurrent:
            if (data.size() >= 2) {
                // The cast makes the word signed: F6 FF is 0xFFF6, which becomes -10 rather than
                // 65526.
                const auto current = static_cast<std::int16_t>(ReadWord(data, 0));
                record.m_values.current = current;
                record.m_currentText = FormatWhole(current);
                display.ShowField(PackField::Current, record.m_currentText);
            } else {
                record.m_values.current.reset();
            }
            break;
        case cmd::kStateOfHealth:
            SetPercentText(target, data, record.m_stateOfHealthText, record.m_values.stateOfHealth,
                           PackField::StateOfHealth);
            break;
        case cmd::kStateOfCharge:
            SetPercentText(target, data, record.m_stateOfChargeText, record.m_values.stateOfCharge,
                           PackField::StateOfCharge);
            break;
        case cmd::kRemainingCapacity:
            SetWordText(target, data, record.m_capacityLeftText, record.m_values.capacityLeft,
                        PackField::CapacityLeft);
            break;
        case cmd::kFullChargeCapacity:
            SetWordText(target, data, record.m_fullChargeCapacityText,
                        record.m_values.fullChargeCapacity, PackField::FullChargeCapacity);
            break;
        case cmd::kCycleCount:
            SetWordText(target, data, record.m_cycleCountText, record.m_values.cycleCount,
                        PackField::CycleCount);
            break;
        case cmd::kDeviceName:
            DecodeDeviceName(target, data);
            break;
        case cmd::kBatteryCode:
            // Stored without being displayed. Later board date and serial number answers read it
            // from the record.
            record.m_batteryCode = Latin1Text(data, false);
            break;
        case cmd::kProtectionStatus:
            if (data.size() >= 2) {
                // Flag numbers don't follow bit order: 0x21 has bits 0 and 5 set, which raises
                // flags 7 and 5 and clears the other four.
                const std::uint8_t bits = data[1];
                SetFlag(target, 5, bits, 5);
                SetFlag(target, 6, bits, 3);
                SetFlag(target, 9, bits, 2);
                SetFlag(target, 10, bits, 4);
                SetFlag(target, 7, bits, 0);
                SetFlag(target, 8, bits, 1);
            } else {
                ForgetFlags(record, {5, 6, 7, 8, 9, 10});
            }
            // The cell count is in byte 0, so a one-byte answer still sets it although the flags
            // were just forgotten.
            if (data.empty()) {
                record.m_values.cellCount.reset();
            } else {
                record.m_values.cellCount = data[0];
            }
            break;
        case cmd::kCellVoltages1To7:
            SetCells(target, data, 1, 7);
            break;
        case cmd::kCellVoltages8To10:
            SetCells(target, data, 8, 3);
            break;
        case cmd::kChargeInterval:
            // Takes the whole frame, not just data, along with the zone shift and the current
            // time.
            DecodeChargeIntervalRecord(record, frame, shiftHours(), target.clock.Now());
            // Every record rewrites the interval length, and the search it may start too.
            target.display.ShowField(PackField::MaxChargeInterval, record.m_maxChargeIntervalText);
            break;
        case cmd::kUseDate:
            // The record that completes the event times may run the search, which sets the
            // interval length shown.
            DecodeUseDateRecord(record, frame, shiftHours(), target.clock.Now());
            target.display.ShowField(PackField::MaxChargeInterval, record.m_maxChargeIntervalText);
            break;
        case cmd::kBoardDate:
            DecodeBoardDate(target, data, shiftHours());
            break;
        case cmd::kStatusFlags:
            if (data.size() >= 10) {
                // Flag n is bit n - 1 of the tenth data byte: 0x05 raises flags 1 and 3.
                const std::uint8_t bits = data[9];
                for (int flag = 1; flag <= 4; ++flag) {
                    SetFlag(target, flag, bits, flag - 1);
                }
            } else {
                ForgetFlags(record, {1, 2, 3, 4});
            }
            break;
        case cmd::kSerialNumber: {
            // An answer of nothing but 0xFF bytes becomes empty, and one that starts with NUL has
            // no visible text; in both cases the battery code serves as the serial number.
            const std::string text = Latin1Text(data, true);
            SetSerialNumber(record, display,
                            VisibleText(text).empty() ? record.m_batteryCode : text);
            break;
        }
        default:
            // An unknown code changes nothing beyond the raw text, yet it is still returned to the
            // caller.
            break;
    }

    return code;
}

}  // namespace bms
