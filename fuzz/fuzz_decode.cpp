// Decodes streams of response frames that pass the frame check, with any code and any
// length, into one record, under a clock and time zone the input picks. Each frame goes to
// the decoder in a buffer of exactly its own size, so any read past it is caught.
//
// Input: zone, now, bias, then per frame: control, code, length, data. Control bits 0-2 all
// set: the port is closed for that frame; bits 0-3 = 8: the record is reset first (a new
// reading); bits 4-7: the frame is repeated that many extra times, so the raw-text list and
// the usage history fill up within one input.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/DecodeResponse.h"
#include "data/Text.h"
#include "link/Frame.h"

namespace bms {
namespace {

// Whatever decoding shows must be within the window's range and agree with the record at
// the moment it is shown.
class CheckingDisplay final : public BatteryDisplay {
public:
    // The display keeps a reference, not a copy, so each check below reads the record as it stands
    // at the moment the decoder calls in.
    explicit CheckingDisplay(const CBatteryData& record) : record_(record) {}

    void ShowField(PackField field, const std::string& text) override {
        // The text is compared with the record's own member, so the decoder has to store a text
        // before it shows it; showing first would fail here.
        FUZZ_CHECK(*FieldOf(field) == text);
    }
    void EnableField(PackField field, bool) override {
        FUZZ_CHECK(field == PackField::StateOfHealth);
    }
    void EnableDateRecord(bool) override {}
    void DrawLamp(int lamp, std::uint8_t state) override {
        FUZZ_CHECK(lamp >= 1 && lamp <= CBatteryData::kFlagCount);
        FUZZ_CHECK(state <= 1);
        // Lamps are numbered from 1 and the flags from 0, so lamp 1 is checked against
        // m_errorFlag[0]. The range check above has to come first, since lamp 0 would wrap to a
        // huge index.
        FUZZ_CHECK(record_.m_errorFlag[static_cast<std::size_t>(lamp - 1)] == state);
    }
    void GreyLamps(int count) override { FUZZ_CHECK(count == 5); }
    void DrawCell(int cell, std::int32_t voltage) override {
        FUZZ_CHECK(cell >= 1 && cell <= CBatteryData::kCellCount);
        // A cell voltage comes from one unsigned 16-bit word, so a negative value here would mean
        // it was sign-extended on the way.
        FUZZ_CHECK(voltage >= 0 && voltage <= 0xFFFF);
        FUZZ_CHECK(record_.m_cellVoltage[static_cast<std::size_t>(cell - 1)] == voltage);
    }
    void ShowSerialNumber(const std::string& text) override {
        FUZZ_CHECK(text == record_.m_serialNumber);
    }

private:
    // Maps a field to the record member that must hold its text. A new PackField needs its own
    // case here, or ShowField would compare its text with the device name.
    const std::string* FieldOf(PackField field) const {
        switch (field) {
            case PackField::PackVoltage:
                return &record_.m_packVoltageText;
            case PackField::Current:
                return &record_.m_currentText;
            case PackField::CycleCount:
                return &record_.m_cycleCountText;
            case PackField::FullChargeCapacity:
                return &record_.m_fullChargeCapacityText;
            case PackField::CapacityLeft:
                return &record_.m_capacityLeftText;
            case PackField::StateOfCharge:
                return &record_.m_stateOfChargeText;
            case PackField::StateOfHealth:
                return &record_.m_stateOfHealthText;
            case PackField::MaxChargeInterval:
                return &record_.m_maxChargeIntervalText;
            case PackField::Temperature:
                return &record_.m_temperatureText;
            case PackField::SerialNumber:
                return &record_.m_serialNumber;
            case PackField::DeviceName:
                return &record_.m_deviceName;
        }
        return &record_.m_deviceName;
    }

    const CBatteryData& record_;
};

// Writes the bytes from index from up to, but not including, index to as upper-case hex pairs with
// no separator: 0x0A 0xFF becomes "0AFF". The caller keeps to within the frame size.
std::string HexText(const std::vector<std::uint8_t>& frame, std::size_t from, std::size_t to) {
    std::string text;
    // Two hex digits and the terminating zero that snprintf adds.
    char pair[3];
    for (std::size_t i = from; i < to; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", frame[i]);
        text += pair;
    }
    return text;
}

// Reads a little-endian word: 0x34 0x12 gives 0x1234. Nothing is checked here, so the caller must
// know that at + 1 is inside the data.
unsigned Word(const std::vector<std::uint8_t>& data, std::size_t at) {
    return data[at] | (data[at + 1] << 8);
}

// The values that follow from the frame alone. A frame shorter than its command's layout
// sets only what its bytes hold, and leaves the rest as it was.
void CheckDecodedValues(const CBatteryData& before, const CBatteryData& r, std::uint8_t code,
                        const std::vector<std::uint8_t>& data) {
    const std::size_t length = data.size();
    // Takes the member to check as a pointer to member, so one rule serves all two-byte values:
    // with both bytes present the new text is required, otherwise the text from before the frame.
    const auto wordText = [&](const std::string CBatteryData::*field, const std::string& text) {
        FUZZ_CHECK(r.*field == (length >= 2 ? text : before.*field));
    };
    // One byte is enough for a percentage, and the decimals are fixed text: 0x64 gives "100.00".
    // Values above 100 are not clamped, so 0xFF gives "255.00".
    const auto percentText = [&](const std::string CBatteryData::*field) {
        FUZZ_CHECK(r.*field == (length >= 1 ? std::to_string(data[0]) + ".00" : before.*field));
    };
    // The 0 for a short frame is only a filler; wordText then compares with the earlier text and
    // ignores the one built from it.
    const auto word = length >= 2 ? static_cast<int>(Word(data, 0)) : 0;
    char text[64];
    switch (code) {
        case 0x08:
            // The word counts tenths of a kelvin and 2731 is the zero of the Celsius scale: 2981
            // gives 250 / 10.0, shown as "25.00".
            std::snprintf(text, sizeof text, "%.2f", (word - 2731) / 10.0);
            wordText(&CBatteryData::m_temperatureText, text);
            break;
        case 0x09:
            wordText(&CBatteryData::m_packVoltageText, std::to_string(word));
            break;
        case 0x0A:
            // The current is signed, so words from 0x8000 up are taken as two's complement: 0xFFFF
            // becomes -1 and 0x8000 becomes -32768.
            wordText(&CBatteryData::m_currentText,
                     std::to_string(word >= 0x8000 ? word - 0x10000 : word));
            break;
        case 0x0C:
            percentText(&CBatteryData::m_stateOfHealthText);
            break;
        case 0x0D:
            percentText(&CBatteryData::m_stateOfChargeText);
            break;
        case 0x0F:
            wordText(&CBatteryData::m_capacityLeftText, std::to_string(word));
            break;
        case 0x10:
            wordText(&CBatteryData::m_fullChargeCapacityText, std::to_string(word));
            break;
        case 0x17:
            wordText(&CBatteryData::m_cycleCountText, std::to_string(word));
            break;
        case 0x21: {
            // The name takes the data bytes unchanged, and a frame without data empties it. The
            // kind of board is then judged from the visible part of the name, and a board that is
            // not extended must be left with no state of health text.
            FUZZ_CHECK(r.m_deviceName == std::string(data.begin(), data.end()));
            const bool extended = VisibleText(r.m_deviceName).starts_with("Tavrin1.5V");
            FUZZ_CHECK(r.m_extendedFeatures == extended);
            FUZZ_CHECK(extended || r.m_stateOfHealthText.empty());
            break;
        }
        case 0x22:
            FUZZ_CHECK(r.m_batteryCode == std::string(data.begin(), data.end()));
            break;
        case 0x23: {
            // Flag k - 1 takes bit kBits[k - 5] of data byte 1, for flags 5 to 10.
            static constexpr int kBits[] = {5, 3, 0, 1, 2, 4};
            // With data byte 1 equal to 0x20 only bit 5 is set, so m_errorFlag[4] is 1 and the
            // other five are 0. A frame of one byte changes none of the six.
            for (std::size_t k = 0; k < 6; ++k) {
                FUZZ_CHECK(r.m_errorFlag[4 + k] ==
                           (length >= 2 ? (data[1] >> kBits[k]) & 1 : before.m_errorFlag[4 + k]));
            }
            break;
        }
        case 0x24:
        case 0x25: {
            // The ten cells are split over two commands: 0x24 carries indexes 0 to 6 and 0x25
            // carries 7 to 9.
            const std::size_t first = code == 0x24 ? 0 : 7;
            const std::size_t count = code == 0x24 ? 7 : 3;
            for (std::size_t k = 0; k < count; ++k) {
                // A cell is taken only when both of its bytes are there. With 5 data bytes the
                // first two cells are new, while the third would need byte 5 and keeps its earlier
                // voltage.
                FUZZ_CHECK(r.m_cellVoltage[first + k] == (2 * k + 1 < length
                                                              ? static_cast<int>(Word(data, 2 * k))
                                                              : before.m_cellVoltage[first + k]));
            }
            break;
        }
        case 0x60:
            // Only the presence of a date is checked here, not its wording. Fewer than six bytes
            // must leave the old date alone.
            FUZZ_CHECK(length >= 6 ? !r.m_boardDate.empty() : r.m_boardDate == before.m_boardDate);
            break;
        case 0x77:
            for (std::size_t k = 0; k < 4; ++k) {
                // The first four flags are bits 0 to 3 of data byte 9, so a frame needs ten bytes
                // to change them; 0x05 there sets indexes 0 and 2 and clears 1 and 3.
                FUZZ_CHECK(r.m_errorFlag[k] ==
                           (length >= 10 ? (data[9] >> k) & 1 : before.m_errorFlag[k]));
            }
            break;
        // Bytes of 0xFF are dropped wherever they stand, so FF 41 FF gives "A". When nothing
        // visible is left, the battery code already in the record has to stand in as the serial
        // number.
        case 0x7E: {
            std::string serial;
            for (const auto byte : data) {
                if (byte != 0xFF) {
                    serial.push_back(static_cast<char>(byte));
                }
            }
            FUZZ_CHECK(r.m_serialNumber ==
                       (VisibleText(serial).empty() ? r.m_batteryCode : serial));
            break;
        }
        // Codes without a case, such as 0x48 and 0x49, still go through the record bounds and raw
        // text checks made around this call.
        default:
            break;
    }
}

// A number the record keeps is the one its text shows.
void CheckValuesMatchTexts(const CBatteryData& r) {
    const BatteryValues& v = r.m_values;
    // The check runs one way: a number that is present must match its text, but a text may stand
    // without a number.
    const auto whole = [](const std::optional<std::int32_t>& value, const std::string& text) {
        FUZZ_CHECK(!value || text == std::to_string(*value));
    };
    const auto percent = [](const std::optional<std::int32_t>& value, const std::string& text) {
        FUZZ_CHECK(!value ||
                   (*value >= 0 && *value <= 255 && text == std::to_string(*value) + ".00"));
    };
    whole(v.packVoltage, r.m_packVoltageText);
    whole(v.current, r.m_currentText);
    whole(v.capacityLeft, r.m_capacityLeftText);
    whole(v.fullChargeCapacity, r.m_fullChargeCapacityText);
    whole(v.cycleCount, r.m_cycleCountText);
    percent(v.stateOfCharge, r.m_stateOfChargeText);
    percent(v.stateOfHealth, r.m_stateOfHealthText);
    if (v.temperatureTenths) {
        char text[64];
        // The number is kept in tenths and formatted as in the decoding check, so 250 must read
        // "25.00".
        std::snprintf(text, sizeof text, "%.2f", *v.temperatureTenths / 10.0);
        FUZZ_CHECK(r.m_temperatureText == text);
    }
    FUZZ_CHECK(!v.maxChargeInterval ||
               r.m_maxChargeIntervalText == std::to_string(*v.maxChargeInterval));
    for (std::size_t k = 0; k < v.cells.size(); ++k) {
        FUZZ_CHECK(!v.cells[k] || *v.cells[k] == r.m_cellVoltage[k]);
    }
    for (std::size_t k = 0; k < v.flags.size(); ++k) {
        FUZZ_CHECK(!v.flags[k] || *v.flags[k] == (r.m_errorFlag[k] != 0));
    }
}

// Holds after every decoded frame, whatever came before it. The counts are checked before the loop
// below uses one of them as an index limit.
void CheckRecordBounds(const CBatteryData& r) {
    FUZZ_CHECK(r.m_rawText.size() <= CBatteryData::kMaxRawTexts);
    FUZZ_CHECK(r.m_useDateCount >= 0 && r.m_useDateCount <= CBatteryData::kUseDateCount);
    FUZZ_CHECK(r.m_eventTimeCount >= 0 && r.m_eventTimeCount <= CBatteryData::kEventTimeCount);
    for (const auto flag : r.m_errorFlag) {
        FUZZ_CHECK(flag <= 1);
    }
    // Only entries below the count are in use, and each of those must hold a text.
    for (int k = 0; k < r.m_useDateCount; ++k) {
        FUZZ_CHECK(!r.m_useDates[static_cast<std::size_t>(k)].empty());
    }
    CheckValuesMatchTexts(r);
}

}  // namespace
}  // namespace bms

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    FuzzedDataProvider in(bytes, size);
    fuzz::UseZoneFrom(in.ConsumeIntegral<std::uint8_t>());
    const std::int64_t now = fuzz::PickTime(in);
    const int bias = fuzz::PickBiasMinutes(in);

    FixedClock clock(now, bias);
    // The record is declared before the display and the target because both are built from it and
    // must not outlive it.
    CBatteryData record;
    CheckingDisplay display(record);
    const DecodeTarget target{record, display, clock};

    // A raw code below 0x80 is reduced modulo the 21 entries, so 22 picks index 1, code 0x09. A
    // raw code of 0x80 or more is used as it is.
    static constexpr std::uint8_t kCodes[] = {0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0F, 0x10,
                                              0x17, 0x21, 0x22, 0x23, 0x24, 0x25, 0x48,
                                              0x49, 0x60, 0x77, 0x7E, 0x30, 0xC8, 0xC9};
    // Each pass takes at least the control byte, so the loop ends. Once the input runs out the
    // remaining numbers read as 0, which gives code 0x08 with no data.
    while (in.remaining_bytes() > 0) {
        const auto control = in.ConsumeIntegral<std::uint8_t>();
        const auto rawCode = in.ConsumeIntegral<std::uint8_t>();
        // Mostly the board's own codes, but any byte may come.
        const std::uint8_t code = rawCode & 0x80 ? rawCode : kCodes[rawCode % std::size(kCodes)];
        const auto length = in.ConsumeIntegralInRange<std::size_t>(0, kMaxDataLength);
        std::vector<std::uint8_t> data = in.ConsumeBytes<std::uint8_t>(length);
        // ConsumeBytes returns fewer bytes when the input is short; the zeros added here make the
        // data match the length drawn.
        data.resize(length);

        const std::vector<std::uint8_t> built = BuildFrame(code, data);
        // The assembler hands over start byte through checksum, without CR LF.
        const std::vector<std::uint8_t> frame(built.begin(), built.end() - 2);
        FUZZ_CHECK(CheckFrame(frame));

        if ((control & 0x0F) == 0x08) {
            record.Reset();
        }
        // The high four bits give 1 to 16 passes over the same frame. The reset above happens
        // once, before the first of them.
        const int repeats = 1 + (control >> 4);
        for (int i = 0; i < repeats; ++i) {
            const std::size_t rawBefore = record.m_rawText.size();
            // The copy is taken afresh on each pass, since a short frame is judged by what the
            // record held just before it.
            const CBatteryData previous = record;
            const std::optional<std::uint8_t> decoded = DecodeResponse(target, frame);
            CheckRecordBounds(record);
            // An empty result never equals a code, so a refusal to decode fails here too.
            FUZZ_CHECK(decoded == code);
            if (rawBefore < CBatteryData::kMaxRawTexts) {
                FUZZ_CHECK(record.m_rawText.size() == rawBefore + 1);
                // The raw text leaves out the frame's first two bytes and what follows the data:
                // with 3 data bytes it covers indexes 2 to 6, ten hex digits.
                FUZZ_CHECK(record.m_rawText.back() == HexText(frame, 2, 4 + length));
            } else {
                FUZZ_CHECK(record.m_rawText.size() == CBatteryData::kMaxRawTexts);
            }
            CheckDecodedValues(previous, record, code, data);
        }
    }
    return 0;
}
