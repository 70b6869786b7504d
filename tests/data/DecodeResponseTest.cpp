/*
 * Feeds built response frames to DecodeResponse and checks what comes out: the fields of the
 * battery record, the calls made on the display, and the code it reports as decoded. The fixture
 * keeps one record across the frames of a test, so later frames meet the state earlier ones left,
 * and several tests depend on that order. The record holds a value in up to two forms, as shown
 * text or voltage and as an optional number, and the two react differently to short answers.
 * Display calls pile up until a test takes them, which lets it check both their content and their
 * order.
 */
#include "data/DecodeResponse.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "DataTestSupport.h"
#include "data/BatteryData.h"
#include "data/DateText.h"

namespace bms {
namespace {

using test::Bytes;
using test::Frame;
using Calls = std::vector<std::string>;

// The zone and the clock's bias are set separately and have to agree: the zone decides how date
// texts are compared, the bias how far a board date is shifted.
class DecodeTest : public ::testing::Test {
protected:
    DecodeTest() : zone_("Asia/Shanghai") {}

    // Overwrites decoded_ but leaves the record and the recorded calls alone, so a test can send
    // several frames and look at their combined effect.
    void Decode(const std::vector<std::uint8_t>& frame) {
        decoded_ = DecodeResponse({record_, display_, clock_}, frame);
    }
    // Calls since the last Take.
    Calls Take() { return std::exchange(display_.calls, {}); }

    // Declared first, so the zone is set before the other members are built and restored after
    // they are gone.
    test::ZoneGuard zone_;
    CBatteryData record_;
    std::optional<std::uint8_t> decoded_;  // what the last Decode said it decoded
    test::RecordingDisplay display_;
    FixedClock clock_{test::kTestNow, -480};  // UTC+8: no shift
};

// Flags start at 1, not 0, so a board that has not answered yet does not look like one that
// reported clear flags. The start date is the same text DateFromBatteryCode gives for an unusable
// code.
TEST(BatteryRecord, StartValues) {
    const CBatteryData record;
    for (const auto flag : record.m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    for (const auto cell : record.m_cellVoltage) {
        EXPECT_EQ(cell, 0);
    }
    EXPECT_TRUE(record.m_extendedFeatures);
    EXPECT_EQ(record.m_boardDate, "2000-1-1");
    EXPECT_EQ(record.m_temperatureText, "");
    EXPECT_EQ(record.m_maxChargeIntervalText, "");
    EXPECT_EQ(record.m_serialNumber, "");
    EXPECT_TRUE(record.m_rawText.empty());
    EXPECT_EQ(record.m_useDateCount, 0);
    EXPECT_EQ(record.m_eventTimeCount, 0);
    EXPECT_FALSE(record.m_maxChargeIntervalFound);
    for (const auto time : record.m_eventTimes) {
        EXPECT_EQ(time, 0);
    }
}

// The frames first move the checked fields off their start values; otherwise a Reset that did
// nothing could pass. The zero protection byte turns flag 4 from 1 to 0, which shows that Reset
// keeps it.
TEST_F(DecodeTest, ResetKeepsFlagsAndBoardKindShutdownSetsEveryFlag) {
    Decode(Frame(cmd::kDeviceName, Bytes("basic")));
    Decode(Frame(cmd::kProtectionStatus, {0, 0}));
    Decode(Frame(cmd::kVoltage, {0x10, 0x27}));
    Decode(Frame(cmd::kCellVoltages8To10, {1, 2, 3, 4, 5, 6}));
    Decode(Frame(cmd::kBatteryCode, Bytes("ABCDEFGH")));
    Decode(Frame(cmd::kSerialNumber, Bytes("SN1")));
    Decode(Frame(cmd::kBoardDate, {15, 3, 7, 0, 9, 5}));
    record_.Reset();
    EXPECT_EQ(record_.m_errorFlag[4], 0);
    EXPECT_FALSE(record_.m_extendedFeatures);
    EXPECT_EQ(record_.m_cellVoltage[7], 0);
    EXPECT_EQ(record_.m_packVoltageText, "");
    EXPECT_EQ(record_.m_deviceName, "");
    EXPECT_EQ(record_.m_serialNumber, "");
    EXPECT_EQ(record_.m_batteryCode, "");
    EXPECT_TRUE(record_.m_rawText.empty());
    EXPECT_EQ(record_.m_boardDate, "2000-1-1");

    // Differs from Reset in the flags, which go back to 1. The board kind survives both.
    record_.ResetAfterShutdown();
    for (const auto flag : record_.m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    EXPECT_FALSE(record_.m_extendedFeatures);
}

// One row of the value table. The member pointer lets a single loop check a different text field
// of the record for each code.
struct ValueCase {
    const char* name;
    std::uint8_t code;
    std::vector<std::uint8_t> data;
    std::string CBatteryData::*field;
    PackField shown;
    const char* text;
};

// Two-byte values arrive low byte first. Temperature comes in tenths of a kelvin: 0x0BA5 is 2981,
// minus 2731 leaves 250, shown as "25.00". Current is signed, so 0xFF38 is -200, while voltage and
// capacities are unsigned and 0xFDE8 stays 65000. State of charge uses its first byte only, which
// is why {0xFF, 0x01} gives 255.
TEST_F(DecodeTest, ValueTexts) {
    const ValueCase cases[] = {
        {"25 C",
         cmd::kTemperature,
         {0xA5, 0x0B},
         &CBatteryData::m_temperatureText,
         PackField::Temperature,
         "25.00"},
        {"-10 C",
         cmd::kTemperature,
         {0x47, 0x0A},
         &CBatteryData::m_temperatureText,
         PackField::Temperature,
         "-10.00"},
        {"0 K",
         cmd::kTemperature,
         {0, 0},
         &CBatteryData::m_temperatureText,
         PackField::Temperature,
         "-273.10"},
        {"-200 mA",
         cmd::kCurrent,
         {0x38, 0xFF},
         &CBatteryData::m_currentText,
         PackField::Current,
         "-200"},
        {"-128 mA",
         cmd::kCurrent,
         {0x80, 0xFF},
         &CBatteryData::m_currentText,
         PackField::Current,
         "-128"},
        {"4000 mA",
         cmd::kCurrent,
         {0xA0, 0x0F},
         &CBatteryData::m_currentText,
         PackField::Current,
         "4000"},
        {"-32768 mA",
         cmd::kCurrent,
         {0x00, 0x80},
         &CBatteryData::m_currentText,
         PackField::Current,
         "-32768"},
        {"voltage unsigned",
         cmd::kVoltage,
         {0xE8, 0xFD},
         &CBatteryData::m_packVoltageText,
         PackField::PackVoltage,
         "65000"},
        {"capacity left",
         cmd::kRemainingCapacity,
         {0x34, 0x12},
         &CBatteryData::m_capacityLeftText,
         PackField::CapacityLeft,
         "4660"},
        {"full capacity",
         cmd::kFullChargeCapacity,
         {0xFF, 0xFF},
         &CBatteryData::m_fullChargeCapacityText,
         PackField::FullChargeCapacity,
         "65535"},
        {"cycles",
         cmd::kCycleCount,
         {0x2A, 0x00},
         &CBatteryData::m_cycleCountText,
         PackField::CycleCount,
         "42"},
        {"health",
         cmd::kStateOfHealth,
         {96},
         &CBatteryData::m_stateOfHealthText,
         PackField::StateOfHealth,
         "96.00"},
        {"charge",
         cmd::kStateOfCharge,
         {0x57},
         &CBatteryData::m_stateOfChargeText,
         PackField::StateOfCharge,
         "87.00"},
        {"charge byte 255",
         cmd::kStateOfCharge,
         {0xFF, 0x01},
         &CBatteryData::m_stateOfChargeText,
         PackField::StateOfCharge,
         "255.00"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decode(Frame(c.code, c.data));
        EXPECT_EQ(record_.*c.field, c.text);
        EXPECT_EQ(Take(), (Calls{"text " + test::FieldName(c.shown) + " " + c.text}));
        EXPECT_EQ(decoded_, c.code);
    }
}

// The text is the code, the length byte and the data in upper-case hex: 0D, 01, 57. An answer
// without data still gives an entry, with length 00.
TEST_F(DecodeTest, RawTextFromCodeThroughLastDataByte) {
    Decode(Frame(cmd::kStateOfCharge, {0x57}));
    Decode(Frame(0x30, {}));
    Decode(Frame(0xC9, {0xAB, 0x00}));
    EXPECT_EQ(record_.m_rawText, (std::vector<std::string>{"0D0157", "3000", "C902AB00"}));
}

// The copy taken beforehand shows that flags, cells and board date stay as they were. An unknown
// code is still reported as decoded, unlike a span too short to be a response.
TEST_F(DecodeTest, UnknownCodeOnlyListedAndAnswered) {
    const CBatteryData before = record_;
    Decode(Frame(0x30, {0x12, 0x34}));
    EXPECT_EQ(record_.m_rawText, (std::vector<std::string>{"30021234"}));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(record_.m_errorFlag, before.m_errorFlag);
    EXPECT_EQ(record_.m_cellVoltage, before.m_cellVoltage);
    EXPECT_EQ(record_.m_boardDate, before.m_boardDate);
    EXPECT_EQ(decoded_, 0x30);
}

// The limit applies to the list alone. The voltage frame is the 101st: it gets no entry, but
// 0x2710 still becomes "10000". The hundredth frame carries 99, hence the ending 63 in hex.
TEST_F(DecodeTest, RawTextsStopAtHundredWhileValuesStillChange) {
    for (int i = 0; i < 100; ++i) {
        Decode(Frame(cmd::kStateOfCharge, {static_cast<std::uint8_t>(i)}));
    }
    Decode(Frame(cmd::kVoltage, {0x10, 0x27}));
    Decode(Frame(cmd::kStateOfCharge, {0x63}));
    ASSERT_EQ(record_.m_rawText.size(), 100u);
    EXPECT_EQ(record_.m_rawText.back(), "0D0163");
    EXPECT_EQ(record_.m_packVoltageText, "10000");
    EXPECT_EQ(record_.m_stateOfChargeText, "99.00");
    EXPECT_EQ(decoded_, cmd::kStateOfCharge);
}

// The extended features depend on the first ten bytes, compared with case; whatever follows them
// does not matter. The record keeps the name with its zero bytes, while the display shows it up to
// the first one.
TEST_F(DecodeTest, DeviceNames) {
    struct Case {
        const char* name;
        std::string bytes;
        bool extended;
        const char* shown;
    };
    // Strings with zero bytes need an explicit length, since a plain literal would end at the
    // first zero.
    const Case cases[] = {
        {"exact with zero bytes", std::string("Tavrin1.5V\0\0\0", 13), true, "Tavrin1.5V"},
        {"longer", "Tavrin1.5V-2", true, "Tavrin1.5V-2"},
        {"nine characters", "Tavrin1.5", false, "Tavrin1.5"},
        {"other case", "TAVRIN1.5V", false, "TAVRIN1.5V"},
        {"zero inside the ten", std::string("Tavrin1.5\0V", 11), false, "Tavrin1.5"},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the state of health a text before each name arrives, so the test can see whether
        // the name keeps or empties it. The calls this makes are thrown away by the Take below.
        Decode(Frame(cmd::kStateOfHealth, {96}));
        Take();
        Decode(Frame(cmd::kDeviceName, Bytes(c.bytes)));
        EXPECT_EQ(record_.m_deviceName, c.bytes);
        EXPECT_EQ(record_.m_extendedFeatures, c.extended);
        const std::string shown = std::string("text DeviceName ") + c.shown;
        // An extended board only switches controls on. A basic one also greys lamps and has its
        // state of health emptied, in the record as well as on the display.
        if (c.extended) {
            EXPECT_EQ(Take(), (Calls{shown, "enable StateOfHealth on", "date record on"}));
            EXPECT_EQ(record_.m_stateOfHealthText, "96.00");
        } else {
            EXPECT_EQ(Take(), (Calls{shown, "grey 5", "date record off", "text StateOfHealth ",
                                     "enable StateOfHealth off"}));
            EXPECT_EQ(record_.m_stateOfHealthText, "");
        }
    }
}

// The flags come from the second data byte; the first changes from 0xFF to 0x00 without touching a
// lamp. The lamps are drawn in the order 5, 6, 9, 10, 7, 8, and the expected lists fix that order.
TEST_F(DecodeTest, ProtectionFlagsInLampOrderAndOnlyTheLastResponseCounts) {
    // bits 5, 3, 2, 0 set
    Decode(Frame(cmd::kProtectionStatus, {0xFF, 0x2D}));
    EXPECT_EQ(Take(),
              (Calls{"lamp 5 1", "lamp 6 1", "lamp 9 1", "lamp 10 0", "lamp 7 1", "lamp 8 0"}));
    // bits 4 and 1 set, plus bits 6 and 7, which carry no flag
    Decode(Frame(cmd::kProtectionStatus, {0x00, 0xD2}));
    EXPECT_EQ(Take(),
              (Calls{"lamp 5 0", "lamp 6 0", "lamp 9 0", "lamp 10 1", "lamp 7 0", "lamp 8 1"}));
    // Lamp n is kept at index n - 1, so lamps 8 and 10 are the ones at 7 and 9. The first four
    // entries still hold their start value 1, as this response does not carry them.
    const std::array<std::uint8_t, 10> flags = {1, 1, 1, 1, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(record_.m_errorFlag, flags);
}

// Only the low four bits of the tenth data byte count. 0xF5 has bits 0 and 2 set there, which
// light lamps 1 and 3; the bytes before it and the upper bits are all ones to show they have no
// effect.
TEST_F(DecodeTest, StatusFlagsFromByteNine) {
    Decode(Frame(cmd::kStatusFlags, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF5}));
    EXPECT_EQ(Take(), (Calls{"lamp 1 1", "lamp 2 0", "lamp 3 1", "lamp 4 0"}));
    const std::array<std::uint8_t, 10> flags = {1, 0, 1, 0, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(record_.m_errorFlag, flags);
}

// Each cell is an unsigned pair, low byte first, so 0xE4 0x0C is 0x0CE4 = 3300. The second
// response continues at index 7. Zero and 65535 are stored and drawn like other voltages.
TEST_F(DecodeTest, CellsStoredAndDrawnInTurn) {
    Decode(Frame(cmd::kCellVoltages1To7,
                 {0xE4, 0x0C, 0xE5, 0x0C, 0, 0, 0xFF, 0xFF, 0x01, 0x00, 0x10, 0x0E, 0xD0, 0x07}));
    Decode(Frame(cmd::kCellVoltages8To10, {0x80, 0x0C, 0x81, 0x0C, 0x82, 0x0C}));
    EXPECT_EQ(Take(),
              (Calls{"cell 1 3300", "cell 2 3301", "cell 3 0", "cell 4 65535", "cell 5 1",
                     "cell 6 3600", "cell 7 2000", "cell 8 3200", "cell 9 3201", "cell 10 3202"}));
    const std::array<std::int32_t, 10> cells = {3300, 3301, 0,    65535, 1,
                                                3600, 2000, 3200, 3201,  3202};
    EXPECT_EQ(record_.m_cellVoltage, cells);
}

// The battery code must arrive first, because the fallback uses the code the record holds at that
// moment. Receiving the code draws nothing by itself.
TEST_F(DecodeTest, SerialNumberSkipsFFAndFallsBackToTheBatteryCode) {
    Decode(Frame(cmd::kBatteryCode, Bytes("BC12345")));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(record_.m_batteryCode, "BC12345");

    // The 0xFF bytes are dropped wherever they stand, while 0xE9 stays: the filter removes one
    // value, not everything above ASCII.
    Decode(Frame(cmd::kSerialNumber, {'S', 0xFF, 'N', 0xE9, '1', 0xFF}));
    EXPECT_EQ(record_.m_serialNumber,
              "SN\xE9"
              "1");
    EXPECT_EQ(Take(), (Calls{"serial SN\xE9"
                             "1"}));

    // Three ways to have no serial number: nothing but 0xFF, no data, and a zero as the first
    // character, which hides the X behind it. In each case the battery code is stored as the
    // serial number too, not just shown.
    for (const auto& data : {std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF},
                             std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 'X'}}) {
        Decode(Frame(cmd::kSerialNumber, data));
        EXPECT_EQ(record_.m_serialNumber, "BC12345");
        EXPECT_EQ(Take(), (Calls{"serial BC12345"}));
    }
}

// The bytes are year minus 2000, month, day, an unused one, hour and minute. A received date
// replaces the stored one unless it is earlier, and both are compared as points in time through
// their texts. The steps below build on each other's stored date.
TEST_F(DecodeTest, BoardDate) {
    // Month 0 and day 0 read as 1; byte 3 is not used.
    Decode(Frame(cmd::kBoardDate, {12, 0, 0, 0x77, 8, 30}));
    EXPECT_EQ(record_.m_boardDate, "2012-01-01 08:30");
    Decode(Frame(cmd::kBoardDate, {15, 3, 7, 0, 9, 5}));
    EXPECT_EQ(record_.m_boardDate, "2015-03-07 09:05");

    // An earlier date than the one known gives way to the battery code's date.
    Decode(Frame(cmd::kBatteryCode, Bytes("ABCDEFGH")));
    // 2014-12-31 lies before the stored 2015-03-07, so the date from ABCDEF is taken, although it
    // is no calendar date.
    Decode(Frame(cmd::kBoardDate, {14, 12, 31, 0, 23, 59}));
    EXPECT_EQ(record_.m_boardDate, "2012-34-56");

    // A received text that does not parse is the point 0.
    record_.m_boardDate = "2000-1-1";
    // Hour 25 makes the text unreadable. The stored date has to be a real one here, because the 0
    // of the received text counts as earlier only against a later point.
    Decode(Frame(cmd::kBoardDate, {15, 3, 7, 0, 25, 0}));
    EXPECT_EQ(record_.m_boardDate, "2012-34-56");
    // A board date that does not parse is the point 0 as well, so anything replaces it.
    Decode(Frame(cmd::kBoardDate, {15, 13, 7, 0, 9, 5}));
    EXPECT_EQ(record_.m_boardDate, "2015-13-07 09:05");
    Decode(Frame(cmd::kBoardDate, {15, 3, 7, 0, 9, 5}));
    EXPECT_EQ(record_.m_boardDate, "2015-03-07 09:05");
    EXPECT_TRUE(Take().empty());
}

// With a bias of 0 the shift is 0 - 8 = -8 hours, so 08:30 is stored as 00:30:00. Shifted dates
// carry seconds, while those stored at UTC+8 do not.
TEST_F(DecodeTest, BoardDateIsShiftedOffUtcPlus8) {
    // Nested inside the fixture's guard: this one ends with the test body and puts Asia/Shanghai
    // back before the fixture restores the outer zone.
    const test::ZoneGuard utc("UTC");
    clock_ = FixedClock(test::kTestNow, 0);
    Decode(Frame(cmd::kBoardDate, {12, 5, 17, 0, 8, 30}));
    EXPECT_EQ(record_.m_boardDate, "2012-05-17 00:30:00");
    // The stored, shifted date is compared with the received text before its shift; the
    // fallback (an empty battery code gives 2000-1-1) is shifted too.
    Decode(Frame(cmd::kBoardDate, {12, 5, 17, 0, 8, 31}));
    EXPECT_EQ(record_.m_boardDate, "2012-05-17 00:31:00");
    // 00:30 as received is earlier than the stored 00:31, so the fallback 2000-1-1 is taken and
    // moved back eight hours into 1999.
    Decode(Frame(cmd::kBoardDate, {12, 5, 17, 0, 0, 30}));
    EXPECT_EQ(record_.m_boardDate, "1999-12-31 16:00:00");
}

// A response whose length byte is below its layout sets only the values it holds.
TEST_F(DecodeTest, ShortResponsesKeepWhatTheyDoNotHold) {
    // Marker values that no frame below would produce, so an untouched field can be told from one
    // that was written. The flags are set to 1 because the short frames carry zeros, which would
    // clear them if used.
    record_.m_temperatureText = "old";
    record_.m_currentText = "old";
    record_.m_stateOfHealthText = "old";
    record_.m_cellVoltage.fill(7);
    record_.m_errorFlag.fill(1);

    Decode(Frame(cmd::kTemperature, {0xA5}));
    Decode(Frame(cmd::kCurrent, {}));
    Decode(Frame(cmd::kStateOfHealth, {}));
    // Seven bytes hold three whole cells and half a fourth. The three are stored and drawn; the
    // single 0xE7 is ignored and cell 4 keeps its 7. The next frame does the same after one cell.
    Decode(Frame(cmd::kCellVoltages1To7, {0xE4, 0x0C, 0xE5, 0x0C, 0xE6, 0x0C, 0xE7}));
    Decode(Frame(cmd::kCellVoltages8To10, {0x80, 0x0C, 0x81}));
    Decode(Frame(cmd::kProtectionStatus, {0x00}));
    // Nine bytes end just before the one that holds the flags, so no lamp is drawn. The board date
    // after it lacks only its minute and is left out as a whole.
    Decode(Frame(cmd::kStatusFlags, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Decode(Frame(cmd::kBoardDate, {15, 3, 7, 0, 9}));
    EXPECT_EQ(record_.m_temperatureText, "old");
    EXPECT_EQ(record_.m_currentText, "old");
    EXPECT_EQ(record_.m_stateOfHealthText, "old");
    EXPECT_EQ(Take(), (Calls{"cell 1 3300", "cell 2 3301", "cell 3 3302", "cell 8 3200"}));
    const std::array<std::int32_t, 10> cells = {3300, 3301, 3302, 7, 7, 7, 7, 3200, 7, 7};
    EXPECT_EQ(record_.m_cellVoltage, cells);
    for (const auto flag : record_.m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    EXPECT_EQ(record_.m_boardDate, "2000-1-1");
    // Still listed and answered.
    EXPECT_EQ(record_.m_rawText.size(), 8u);
    EXPECT_EQ(decoded_, cmd::kBoardDate);
}

// The numbers behind the texts, as the history keeps them.
TEST_F(DecodeTest, ValuesAsNumbers) {
    using Value = std::optional<std::int32_t> BatteryValues::*;
    // Each row names the number by member pointer, as ValueCase does for the texts. Temperature
    // stays in tenths of a degree: 0x0BA8 is 2984, minus 2731 gives 253. The cell count is the
    // first byte of the protection status.
    struct NumberCase {
        const char* name;
        std::uint8_t code;
        std::vector<std::uint8_t> data;
        Value value;
        std::int32_t expected;
    };
    const NumberCase cases[] = {
        {"25.3 C", cmd::kTemperature, {0xA8, 0x0B}, &BatteryValues::temperatureTenths, 253},
        {"0 K", cmd::kTemperature, {0, 0}, &BatteryValues::temperatureTenths, -2731},
        {"-200 mA", cmd::kCurrent, {0x38, 0xFF}, &BatteryValues::current, -200},
        {"-32768 mA", cmd::kCurrent, {0x00, 0x80}, &BatteryValues::current, -32768},
        {"65000 mV", cmd::kVoltage, {0xE8, 0xFD}, &BatteryValues::packVoltage, 65000},
        {"capacity left",
         cmd::kRemainingCapacity,
         {0x34, 0x12},
         &BatteryValues::capacityLeft,
         4660},
        {"full capacity",
         cmd::kFullChargeCapacity,
         {0xFF, 0xFF},
         &BatteryValues::fullChargeCapacity,
         65535},
        {"cycles", cmd::kCycleCount, {0x2A, 0x00}, &BatteryValues::cycleCount, 42},
        {"health", cmd::kStateOfHealth, {96}, &BatteryValues::stateOfHealth, 96},
        {"charge 255", cmd::kStateOfCharge, {0xFF, 0x01}, &BatteryValues::stateOfCharge, 255},
        {"cell count", cmd::kProtectionStatus, {7, 0}, &BatteryValues::cellCount, 7},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // On an optional, EXPECT_FALSE asks whether it is empty, so a stored 0 would fail here.
        EXPECT_FALSE(record_.m_values.*c.value);
        Decode(Frame(c.code, c.data));
        EXPECT_EQ(record_.m_values.*c.value, c.expected);
        // An answer too short for the value leaves the text shown but no number.
        Decode(Frame(c.code, {}));
        EXPECT_FALSE(record_.m_values.*c.value);
    }

    Decode(Frame(cmd::kCellVoltages1To7,
                 {0xE4, 0x0C, 0xE5, 0x0C, 0xE6, 0x0C, 0, 0, 1, 0, 2, 0, 3, 0}));
    Decode(Frame(cmd::kCellVoltages8To10, {0x80, 0x0C, 0x81, 0x0C, 0x82, 0x0C}));
    // Status bits 1 and 3 of 0x0A set the flags at 1 and 3, and protection bits 5 and 0 of 0x21
    // those at 4 and 6. The others hold false, which is a received value and differs from an empty
    // one.
    Decode(Frame(cmd::kProtectionStatus, {10, 0x21}));
    Decode(Frame(cmd::kStatusFlags, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A}));
    const std::array<std::optional<std::int32_t>, 10> cells = {3300, 3301, 3302, 0,    1,
                                                               2,    3,    3200, 3201, 3202};
    EXPECT_EQ(record_.m_values.cells, cells);
    const std::array<std::optional<bool>, 10> flags = {false, true, false, true,  true,
                                                       false, true, false, false, false};
    EXPECT_EQ(record_.m_values.flags, flags);

    // Cells and flags a short answer does not hold lose their numbers, not their voltage.
    Decode(Frame(cmd::kCellVoltages8To10, {0x90, 0x0C, 0x91}));
    Decode(Frame(cmd::kStatusFlags, {0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 0x0C90 is 3216. Cell 9 has only half its bytes, so its number goes while its last voltage,
    // 3201, remains in m_cellVoltage.
    EXPECT_EQ(record_.m_values.cells[7], 3216);
    EXPECT_FALSE(record_.m_values.cells[8]);
    EXPECT_EQ(record_.m_cellVoltage[8], 3201);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(record_.m_values.flags[static_cast<std::size_t>(k)]);
    }
    // This flag comes from the protection status, so the short status answer leaves its number
    // alone.
    EXPECT_EQ(record_.m_values.flags[4], true);
}

// Numbers must vanish together with the texts they belong to, or the history would keep values
// that are no longer shown.
TEST_F(DecodeTest, ValuesEmptiedWithTheirTexts) {
    Decode(Frame(cmd::kStateOfHealth, {96}));
    Decode(Frame(cmd::kVoltage, {0x10, 0x27}));
    Decode(Frame(cmd::kProtectionStatus, {10, 0}));
    Decode(test::ChargeRecord(61, {2019, 4, 2, 21, 10}, {2019, 4, 5, 7, 40}));
    EXPECT_EQ(record_.m_values.maxChargeInterval, 61);
    // A basic board shows no state of health.
    Decode(Frame(cmd::kDeviceName, Bytes("SBS-BMS")));
    EXPECT_FALSE(record_.m_values.stateOfHealth);
    EXPECT_EQ(record_.m_values.packVoltage, 10000);

    record_.Reset();
    EXPECT_FALSE(record_.m_values.packVoltage);
    EXPECT_FALSE(record_.m_values.maxChargeInterval);
    EXPECT_FALSE(record_.m_values.cellCount);
    // The two forms of a flag part here: Reset empties the optional, while m_errorFlag keeps the 0
    // that was received.
    EXPECT_FALSE(record_.m_values.flags[4]);
    EXPECT_EQ(record_.m_errorFlag[4], 0);
}

TEST_F(DecodeTest, NeverReadsPastTheReceivedBytes) {
    // The length byte promises 14 cell bytes; the span holds 3 of them.
    const std::vector<std::uint8_t> cut = {0x3A, 0x16, 0x24, 0x0E, 0xE4, 0x0C, 0xE5};
    // Decoding is bounded by the bytes present as well as by the length byte. The raw text shows
    // the promised length 0E, followed by the three bytes that came.
    Decode(cut);
    EXPECT_EQ(Take(), (Calls{"cell 1 3300"}));
    EXPECT_EQ(record_.m_rawText.back(), "240EE40CE5");
    // A span without a length byte is not a response at all.
    const std::vector<std::uint8_t> headOnly = {0x3A, 0x16, 0x09};
    // An empty optional means nothing was decoded, and the raw list does not grow. The empty span
    // after it leaves the list alone too.
    Decode(headOnly);
    EXPECT_EQ(record_.m_rawText.size(), 1u);
    EXPECT_EQ(decoded_, std::nullopt);
    Decode({});
    EXPECT_EQ(record_.m_rawText.size(), 1u);
}

}  // namespace
}  // namespace bms
