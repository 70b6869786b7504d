#include "history/Reading.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "DataTestSupport.h"
#include "HistoryTestSupport.h"
#include "data/BatteryData.h"
#include "history/IsoTime.h"
#include "link/Frame.h"
#include "sim/PackProfile.h"

namespace bms::history {
namespace {

using Cells = std::array<std::optional<std::int32_t>, 10>;
using Flags = std::array<std::optional<bool>, 10>;

// 2026-12-16 07:04:05 UTC: 15:04:05 in Shanghai.
constexpr std::int64_t kCycleTime = 1797404645;

class ReadingTest : public ::testing::Test {
protected:
    ReadingTest() : zone_("Asia/Shanghai") {}

    Reading Cycle(const sim::PackProfile& pack, const std::set<std::uint8_t>& silent = {}) {
        const CycleOutcome outcome = test::DecodeCycle(record_, pack, silent, kCycleTime);
        return TakeReading(record_, outcome, "/dev/ttyUSB0");
    }

    test::ZoneGuard zone_;
    CBatteryData record_;
};

TEST_F(ReadingTest, FullCycleOfTheExtendedPack) {
    const Reading r = Cycle(sim::ExtendedProfile());
    EXPECT_EQ(FormatIsoTime(r.time, r.utcOffset), "2026-12-16T15:04:05+08:00");
    EXPECT_EQ(r.port, "/dev/ttyUSB0");
    EXPECT_EQ(r.serialNumber, "TV15A1903150042");
    EXPECT_EQ(r.deviceName, "Tavrin1.5V-BMS");
    EXPECT_EQ(r.batteryCode, "AIJCAEKB0742");
    EXPECT_EQ(r.extended, true);
    EXPECT_EQ(r.packVoltage, 35810);  // the sum of the cells
    EXPECT_EQ(r.current, -1250);
    EXPECT_EQ(r.capacityLeft, 7200);
    EXPECT_EQ(r.fullChargeCapacity, 10000);
    EXPECT_EQ(r.stateOfCharge, 72);
    EXPECT_EQ(r.stateOfHealth, 96);
    EXPECT_EQ(r.temperatureTenths, 253);
    EXPECT_EQ(r.cycleCount, 132);
    // The same number the window shows.
    ASSERT_TRUE(r.maxChargeInterval);
    EXPECT_EQ(std::to_string(*r.maxChargeInterval), record_.m_maxChargeIntervalText);
    EXPECT_EQ(r.cells, (Cells{4150, 4120, 4080, 3950, 3900, 3850, 3180, 3120, 2760, 2700}));
    EXPECT_EQ(r.cellMin, 2700);
    EXPECT_EQ(r.cellMax, 4150);
    EXPECT_EQ(r.cellDelta, 1450);
    // Protection flags 0x04 (bit 2: over current charge, flag 9) and status flags 0x01
    // (bit 0: temperature error, flag 1): the red lamps.
    EXPECT_EQ(r.flags, (Flags{true, false, false, false, false, false, false, false, true, false}));
    EXPECT_EQ(r.boardDate, "2019-03-15 10:20");
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.unanswered.empty());
}

// Values of an earlier cycle stay in the record; the reading still leaves out whatever this
// cycle did not answer.
TEST_F(ReadingTest, UnansweredCodesGiveNullsNeverTheOldValues) {
    Cycle(sim::ExtendedProfile());
    const Reading r =
        Cycle(sim::ExtendedProfile(), {cmd::kVoltage, cmd::kCellVoltages8To10, cmd::kStatusFlags,
                                       cmd::kBoardDate, cmd::kSerialNumber, cmd::kTemperature});
    EXPECT_FALSE(r.complete);
    // In the order of the cycle's requests.
    EXPECT_EQ(r.unanswered, (std::vector<std::uint8_t>{0x77, 0x25, 0x60, 0x09, 0x08, 0x7E}));
    EXPECT_FALSE(r.packVoltage);
    EXPECT_FALSE(r.temperatureTenths);
    EXPECT_FALSE(r.serialNumber);
    EXPECT_FALSE(r.boardDate);
    EXPECT_EQ(r.current, -1250);
    EXPECT_EQ(r.cells, (Cells{4150, 4120, 4080, 3950, 3900, 3850, 3180, std::nullopt, std::nullopt,
                              std::nullopt}));
    // The figures cover the cells present.
    EXPECT_EQ(r.cellMin, 3180);
    EXPECT_EQ(r.cellMax, 4150);
    EXPECT_EQ(r.cellDelta, 970);
    EXPECT_EQ(r.flags, (Flags{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false,
                              false, false, true, false}));
}

TEST_F(ReadingTest, BasicPackReportsNoHealthStatusFlagsOrUsageHistory) {
    const Reading r = Cycle(sim::BasicProfile());
    EXPECT_EQ(r.extended, false);
    EXPECT_EQ(r.deviceName, "SBS-BMS-10S");
    // 0x0C, 0x77 and 0x48 were answered, but the window greys or empties them.
    EXPECT_FALSE(r.stateOfHealth);
    EXPECT_FALSE(r.maxChargeInterval);
    EXPECT_EQ(r.flags, (Flags{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false,
                              false, false, false, false}));
    EXPECT_EQ(r.stateOfCharge, 85);
    EXPECT_EQ(r.cellMin, 3940);
    EXPECT_EQ(r.cellMax, 3962);
    EXPECT_EQ(r.cellDelta, 22);
}

TEST_F(ReadingTest, CellsPastTheReportedCellCountAreLeftOut) {
    sim::PackProfile pack = sim::ExtendedProfile();
    pack.cellCount = 7;
    pack.cellMv = {3300, 3310, 3290, 3305, 3301, 3299, 3302, 0, 0, 0};
    const Reading r = Cycle(pack);
    EXPECT_EQ(r.cells, (Cells{3300, 3310, 3290, 3305, 3301, 3299, 3302, std::nullopt, std::nullopt,
                              std::nullopt}));
    EXPECT_EQ(r.cellMin, 3290);
    EXPECT_EQ(r.cellDelta, 20);
    // A count the board cannot mean leaves all ten.
    pack.cellCount = 0;
    EXPECT_EQ(Cycle(pack).cellMin, 0);
}

TEST_F(ReadingTest, EmptyTextsAndTheStartDateAreNull) {
    sim::PackProfile pack = sim::ExtendedProfile();
    pack.serialNumber = "\xFF\xFF";
    pack.batteryCode = std::string("\0AB", 3);
    const Reading r = Cycle(pack, {cmd::kBoardDate});
    // The serial number falls back to the battery code, which is empty up to its zero.
    EXPECT_FALSE(r.serialNumber);
    EXPECT_FALSE(r.batteryCode);
    EXPECT_EQ(record_.m_boardDate, "2000-1-1");
    EXPECT_FALSE(r.boardDate);

    // A board date answered but still the start value is null too: a 0x60 date that does not
    // read (hour 99) gives way to the date of the battery code, here none.
    record_.Reset();
    pack.boardDate = {0, 1, 1, 0, 99, 0};
    const Reading again = Cycle(pack);
    EXPECT_EQ(record_.m_boardDate, "2000-1-1");
    EXPECT_FALSE(again.boardDate);
}

TEST_F(ReadingTest, TimeOffsetFollowsDaylightSavingOfThatMoment) {
    test::ZoneGuard berlin("Europe/Berlin");
    CycleOutcome outcome;
    outcome.firstRequestTime = 1783000000;  // 2026-07-02, summer time
    EXPECT_EQ(FormatIsoTime(outcome.firstRequestTime, TakeReading(record_, outcome, "p").utcOffset),
              "2026-07-02T15:46:40+02:00");
    outcome.firstRequestTime = kCycleTime;  // December
    EXPECT_EQ(FormatIsoTime(kCycleTime, TakeReading(record_, outcome, "p").utcOffset),
              "2026-12-16T08:04:05+01:00");
}

}  // namespace
}  // namespace bms::history
