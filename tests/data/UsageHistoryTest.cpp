#include "data/UsageHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DataTestSupport.h"
#include "data/BatteryData.h"
#include "data/Clock.h"
#include "data/DateText.h"
#include "data/DecodeResponse.h"

namespace bms {
namespace {

using test::ChargeRecord;
using test::kTestNow;
using test::RecordTime;
using test::UseDateRecord;
using test::ZoneGuard;

constexpr RecordTime kStart{2015, 3, 7, 9, 5};
constexpr RecordTime kEnd{2015, 3, 9, 10, 4};

// Decoding as the window does it, in a chosen zone, with the shift the system clock gives
// for that zone.
class UsageHistoryTest : public ::testing::Test {
protected:
    void UseZone(const char* zone) {
        zone_.emplace(zone);
        shift_ = TimeZoneShiftHours(SystemClock().TimeZoneBiasMinutes());
    }
    void Charge(const std::vector<std::uint8_t>& frame) {
        DecodeChargeIntervalRecord(record_, frame, shift_, kTestNow);
    }
    void Use(const std::vector<std::uint8_t>& frame) {
        DecodeUseDateRecord(record_, frame, shift_, kTestNow);
    }
    std::vector<std::int64_t> EventTimes() const {
        return {record_.m_eventTimes.begin(),
                record_.m_eventTimes.begin() + record_.m_eventTimeCount};
    }

    std::optional<ZoneGuard> zone_;
    int shift_ = 0;
    CBatteryData record_;
};

TEST_F(UsageHistoryTest, ZeroRecordOnUtcPlus8GivesTwo1980EventTimesAndNoAgreement) {
    UseZone("Asia/Shanghai");
    ASSERT_EQ(shift_, 0);
    Charge(test::Frame(cmd::kChargeInterval, std::vector<std::uint8_t>(10, 0x00)));
    EXPECT_EQ(record_.m_maxChargeIntervalText, "0");
    const std::int64_t t1980 = DateTextToTime("1980-01-01 00:00");
    EXPECT_EQ(t1980, 315504000);
    EXPECT_EQ(EventTimes(), (std::vector<std::int64_t>{t1980, t1980}));
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "");
}

TEST_F(UsageHistoryTest, AllOnesRecordGivesInvalidDateTimes) {
    UseZone("Asia/Shanghai");
    Charge(test::Frame(cmd::kChargeInterval, std::vector<std::uint8_t>(10, 0xFF)));
    EXPECT_EQ(record_.m_maxChargeIntervalText, "65535");
    const std::int64_t invalid = DateTextToTime(kInvalidDateTime);
    EXPECT_EQ(EventTimes(), (std::vector<std::int64_t>{invalid, invalid}));
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);
}

TEST_F(UsageHistoryTest, HourAndMinuteLimits) {
    UseZone("Asia/Shanghai");
    struct Case {
        int hour;
        int minute;
        const char* text;
    };
    const Case cases[] = {{24, 0, kInvalidDateTime},
                          {0, 60, kInvalidDateTime},
                          {23, 59, "2015-03-07 23:59"},
                          {255, 255, kInvalidDateTime},
                          {0, 0, "2015-03-07 00:00"}};
    for (const Case& c : cases) {
        CBatteryData fresh;
        DecodeChargeIntervalRecord(fresh, ChargeRecord(1, {2015, 3, 7, c.hour, c.minute}, kEnd), 0,
                                   kTestNow);
        ASSERT_EQ(fresh.m_eventTimeCount, 2);
        EXPECT_EQ(fresh.m_eventTimes[0], DateTextToTime(c.text)) << c.hour << ":" << c.minute;
    }
}

TEST_F(UsageHistoryTest, AgreementOnUtcPlus8KeepsDateTimeTexts) {
    UseZone("Asia/Shanghai");
    Charge(ChargeRecord(49, kStart, kEnd));
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);
    EXPECT_EQ(record_.m_maxChargeIntervalText, "49");

    Charge(ChargeRecord(48, kStart, kEnd));
    EXPECT_TRUE(record_.m_maxChargeIntervalFound);
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "2015-03-07 09:05");
    EXPECT_EQ(record_.m_maxChargeIntervalTo, "2015-03-09 10:04");
    EXPECT_EQ(record_.m_maxChargeIntervalText, "48");

    Use(UseDateRecord(2015, 3, 7, 3));
    EXPECT_EQ(record_.m_useDates[0], "2015-03-07");
}

TEST_F(UsageHistoryTest, AgreementNeedsAStartAfterTheBoardDateAndAnEndBeforeNow) {
    UseZone("Asia/Shanghai");
    record_.m_boardDate = "2015-03-07 09:05";  // not strictly earlier than the start
    Charge(ChargeRecord(48, kStart, kEnd));
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);

    record_.m_boardDate = "2015-03-07 09:04";
    DecodeChargeIntervalRecord(record_, ChargeRecord(48, kStart, kEnd), 0,
                               DateTextToTime("2015-03-09 10:04"));
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);
    DecodeChargeIntervalRecord(record_, ChargeRecord(48, kStart, kEnd), 0,
                               DateTextToTime("2015-03-09 10:05"));
    EXPECT_TRUE(record_.m_maxChargeIntervalFound);
}

// The same board record in other zones: texts move to the zone's standard time and carry
// seconds; the interval still agrees unless a summer-time change falls inside it.
TEST_F(UsageHistoryTest, RecordsAcrossZones) {
    struct Case {
        const char* zone;
        int shift;
        const char* from;
        const char* to;
        const char* useDate;
        bool agrees48;
    };
    const Case cases[] = {
        {"Asia/Shanghai", 0, "2015-03-07 09:05", "2015-03-09 10:04", "2015-03-07", true},
        {"UTC", -8, "2015-03-07 01:05:00", "2015-03-09 02:04:00", "2015-03-06 16:00:00", true},
        {"Europe/Berlin", -7, "2015-03-07 02:05:00", "2015-03-09 03:04:00", "2015-03-06 17:00:00",
         true},
        {"Asia/Kolkata", -3, "2015-03-07 06:05:00", "2015-03-09 07:04:00", "2015-03-06 21:00:00",
         true},
        // New York changes to summer time on 2015-03-08, inside the interval: the local
        // texts are 48 h 59 min apart but only 47 h 59 min pass.
        {"America/New_York", -13, "2015-03-06 20:05:00", "2015-03-08 21:04:00",
         "2015-03-06 11:00:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        UseZone(c.zone);
        EXPECT_EQ(shift_, c.shift);
        record_ = CBatteryData();
        Charge(ChargeRecord(48, kStart, kEnd));
        EXPECT_EQ(record_.m_maxChargeIntervalFound, c.agrees48);
        EXPECT_EQ(EventTimes(),
                  (std::vector<std::int64_t>{DateTextToTime(c.from), DateTextToTime(c.to)}));
        if (c.agrees48) {
            EXPECT_EQ(record_.m_maxChargeIntervalFrom, c.from);
            EXPECT_EQ(record_.m_maxChargeIntervalTo, c.to);
        } else {
            Charge(ChargeRecord(47, kStart, kEnd));
            EXPECT_TRUE(record_.m_maxChargeIntervalFound);
            EXPECT_EQ(record_.m_maxChargeIntervalFrom, c.from);
        }
        Use(UseDateRecord(2015, 3, 7, 3));
        EXPECT_EQ(record_.m_useDates[0], c.useDate);
        EXPECT_EQ(record_.m_eventTimes.at(static_cast<std::size_t>(record_.m_eventTimeCount - 1)),
                  DateTextToTime(c.useDate));
    }
}

TEST_F(UsageHistoryTest, InvalidUseDateIsStoredAsTheInvalidDate) {
    UseZone("Asia/Shanghai");
    Use(UseDateRecord(2015, 2, 30, 3));
    EXPECT_EQ(record_.m_useDates[0], kInvalidDate);
    UseZone("UTC");
    Use(UseDateRecord(2015, 13, 1, 3));
    EXPECT_EQ(record_.m_useDates[1], "1989-12-31 16:00:00");
    EXPECT_EQ(record_.m_useDateCount, 2);
}

// A full read cycle: six charge-interval records, five first uses, five last uses.
TEST_F(UsageHistoryTest, SixAgreeingRecordsLastWinsAndNoSearch) {
    UseZone("Asia/Shanghai");
    for (int i = 0; i < 6; ++i) {
        // Interval i + 1 hours long, starting on day 1 + 2i.
        Charge(ChargeRecord(i + 1, {2015, 1, 1 + 2 * i, 0, 0}, {2015, 1, 1 + 2 * i, i + 1, 0}));
        EXPECT_TRUE(record_.m_maxChargeIntervalFound);
    }
    for (int i = 0; i < 5; ++i) {
        Use(UseDateRecord(2014, 1, 1 + i, 1));
    }
    for (int i = 0; i < 5; ++i) {
        Use(UseDateRecord(2014, 6, 1 + i, 3));
    }
    EXPECT_EQ(record_.m_eventTimeCount, 17);
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "2015-01-11 00:00");
    EXPECT_EQ(record_.m_maxChargeIntervalTo, "2015-01-11 06:00");
    EXPECT_EQ(record_.m_maxChargeIntervalText, "6");
    // A search would have sorted the event times; the last uses (2014) came after 2015's.
    EXPECT_FALSE(std::is_sorted(record_.m_eventTimes.begin(), record_.m_eventTimes.end()));
}

TEST_F(UsageHistoryTest, WithoutAgreementTheSearchRunsWhenTheLastEventTimeArrives) {
    UseZone("Asia/Shanghai");
    // Interval lengths of 0 never match these spans: start on day d, end a day later.
    for (int i = 0; i < 6; ++i) {
        Charge(ChargeRecord(0, {2015, 5, 10 - i, 12, 0}, {2015, 5, 11 - i, 12, 0}));
    }
    for (int i = 0; i < 5; ++i) {
        Use(UseDateRecord(2014, 1, 1 + i, 1));
    }
    // Last uses a day apart, except for 5 days between the 2nd and the 3rd.
    const int lastUseDays[] = {12, 13, 18, 19, 20};
    for (int i = 0; i < 4; ++i) {
        Use(UseDateRecord(2015, 5, lastUseDays[i], 3));
    }
    EXPECT_EQ(record_.m_eventTimeCount, 16);
    EXPECT_EQ(record_.m_maxChargeIntervalText, "0");
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "");

    Use(UseDateRecord(2015, 5, lastUseDays[4], 3));
    EXPECT_EQ(record_.m_eventTimeCount, 17);
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);
    EXPECT_EQ(record_.m_maxChargeIntervalText, "120");
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "2015-05-13 00:00");
    EXPECT_EQ(record_.m_maxChargeIntervalTo, "2015-05-18 00:00");
    EXPECT_TRUE(std::is_sorted(record_.m_eventTimes.begin(), record_.m_eventTimes.end()));

    // An eleventh use-date record stores nothing but searches again, now with a board date
    // that leaves out the long gap's start.
    record_.m_boardDate = "2015-05-13 00:00";
    Use(UseDateRecord(2015, 7, 1, 3));
    EXPECT_EQ(record_.m_useDateCount, 10);
    EXPECT_EQ(record_.m_useDates[9], "2015-05-20");
    EXPECT_EQ(record_.m_eventTimeCount, 17);
    EXPECT_EQ(record_.m_maxChargeIntervalText, "24");
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "2015-05-18 00:00");
}

TEST_F(UsageHistoryTest, FirstUseRecordsAddNoEventTime) {
    UseZone("Asia/Shanghai");
    Use(UseDateRecord(2015, 3, 7, 1));
    EXPECT_EQ(record_.m_useDateCount, 1);
    EXPECT_EQ(record_.m_useDates[0], "2015-03-07");
    EXPECT_EQ(record_.m_eventTimeCount, 0);
    Use(UseDateRecord(2015, 3, 8, 3));
    EXPECT_EQ(EventTimes(), (std::vector<std::int64_t>{DateTextToTime("2015-03-08")}));
}

TEST_F(UsageHistoryTest, EventTimesBeyondSeventeenAreDropped) {
    UseZone("Asia/Shanghai");
    // Half-hour spans with a stated length of 1 hour: none agrees.
    for (int i = 0; i < 8; ++i) {
        Charge(ChargeRecord(1, {2015, 5, 1 + i, 0, 0}, {2015, 5, 1 + i, 0, 30}));
    }
    EXPECT_EQ(record_.m_eventTimeCount, 16);
    // This record's start is the seventeenth event time; its end is dropped.
    Charge(ChargeRecord(1, {2015, 6, 1, 0, 0}, {2015, 6, 9, 0, 0}));
    EXPECT_EQ(record_.m_eventTimeCount, 17);
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "2015-05-08 00:30");
    EXPECT_EQ(record_.m_maxChargeIntervalTo, "2015-06-01 00:00");
}

TEST(ComputeMaxChargeInterval, EqualGapsKeepTheEarliestAndLimitsApply) {
    ZoneGuard zone("UTC");
    CBatteryData record;
    const std::int64_t base = DateTextToTime("2015-01-01 00:00");
    constexpr std::int64_t kHour = 3600;
    // Gaps: 10 h 30 min, then 10 h (both 10 whole hours), then 1 h steps; listed unsorted.
    std::vector<std::int64_t> times = {base + 20 * kHour + 1800, base, base + 10 * kHour + 1800};
    for (int i = 1; times.size() < 17; ++i) {
        times.push_back(base + (20 + i) * kHour + 1800);
    }
    std::reverse(times.begin(), times.end());
    std::copy(times.begin(), times.end(), record.m_eventTimes.begin());
    record.m_eventTimeCount = 17;

    ComputeMaxChargeInterval(record, kTestNow);
    EXPECT_EQ(record.m_maxChargeIntervalText, "10");
    EXPECT_EQ(record.m_maxChargeIntervalFrom, "2015-01-01 00:00");
    EXPECT_EQ(record.m_maxChargeIntervalTo, "2015-01-01 10:30");
    EXPECT_FALSE(record.m_maxChargeIntervalFound);

    // The board date equal to the first time leaves that pair out.
    record.m_boardDate = "2015-01-01 00:00";
    ComputeMaxChargeInterval(record, kTestNow);
    EXPECT_EQ(record.m_maxChargeIntervalFrom, "2015-01-01 10:30");
    EXPECT_EQ(record.m_maxChargeIntervalTo, "2015-01-01 20:30");

    // Nothing before now: no pair qualifies, both texts show the point 0.
    ComputeMaxChargeInterval(record, base);
    EXPECT_EQ(record.m_maxChargeIntervalText, "0");
    EXPECT_EQ(record.m_maxChargeIntervalFrom, "1970-01-01 00:00");
    EXPECT_EQ(record.m_maxChargeIntervalTo, "1970-01-01 00:00");
}

TEST_F(UsageHistoryTest, ResetClearsTheHistoryButKeepsEventTimes) {
    UseZone("Asia/Shanghai");
    Charge(ChargeRecord(48, kStart, kEnd));
    Use(UseDateRecord(2015, 3, 7, 3));
    const auto before = record_.m_eventTimes;
    record_.Reset();
    EXPECT_EQ(record_.m_useDateCount, 0);
    EXPECT_EQ(record_.m_eventTimeCount, 0);
    EXPECT_EQ(record_.m_useDates[0], "");
    EXPECT_FALSE(record_.m_maxChargeIntervalFound);
    EXPECT_EQ(record_.m_maxChargeIntervalFrom, "");
    EXPECT_EQ(record_.m_maxChargeIntervalTo, "");
    EXPECT_EQ(record_.m_maxChargeIntervalText, "");
    EXPECT_EQ(record_.m_eventTimes, before);
}

// Records cut short by their length byte set only the parts whose bytes they hold.
TEST_F(UsageHistoryTest, ShortRecords) {
    UseZone("Asia/Shanghai");
    const auto full = ChargeRecord(48, kStart, kEnd);
    const std::vector<std::uint8_t> data(full.begin() + 4, full.begin() + 14);
    struct Case {
        std::size_t bytes;
        const char* text;
        int eventTimes;
    };
    const Case cases[] = {{0, "old", 0}, {1, "old", 0}, {2, "48", 0},
                          {5, "48", 0},  {6, "48", 1},  {9, "48", 1}};
    for (const Case& c : cases) {
        CBatteryData record;
        record.m_maxChargeIntervalText = "old";
        DecodeChargeIntervalRecord(
            record, test::Frame(cmd::kChargeInterval, {data.begin(), data.begin() + c.bytes}), 0,
            kTestNow);
        EXPECT_EQ(record.m_maxChargeIntervalText, c.text) << c.bytes;
        EXPECT_EQ(record.m_eventTimeCount, c.eventTimes) << c.bytes;
        EXPECT_FALSE(record.m_maxChargeIntervalFound) << c.bytes;
    }

    const auto use = UseDateRecord(2015, 3, 7, 3);
    struct UseCase {
        std::size_t bytes;
        int stored;
        int eventTimes;
    };
    const UseCase useCases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {8, 1, 0}, {9, 1, 1}};
    for (const UseCase& c : useCases) {
        CBatteryData record;
        DecodeUseDateRecord(
            record, test::Frame(cmd::kUseDate, {use.begin() + 4, use.begin() + 4 + c.bytes}), 0,
            kTestNow);
        EXPECT_EQ(record.m_useDateCount, c.stored) << c.bytes;
        EXPECT_EQ(record.m_eventTimeCount, c.eventTimes) << c.bytes;
    }

    // A span that ends before its length byte says is read only as far as it goes.
    CBatteryData record;
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + 4 + 7);
    DecodeChargeIntervalRecord(record, cut, 0, kTestNow);
    EXPECT_EQ(record.m_maxChargeIntervalText, "48");
    EXPECT_EQ(record.m_eventTimeCount, 1);
}

// Through DecodeResponse, the shift comes from the clock's bias.
TEST(UsageHistoryDecode, ShiftFollowsTheClockBias) {
    ZoneGuard zone("UTC");
    CBatteryData record;
    NullDisplay display;
    const FixedClock clock(kTestNow, 0);
    const DecodeTarget target{record, display, clock};
    EXPECT_EQ(DecodeResponse(target, ChargeRecord(48, kStart, kEnd)), cmd::kChargeInterval);
    EXPECT_EQ(DecodeResponse(target, UseDateRecord(2015, 3, 7, 3)), cmd::kUseDate);
    EXPECT_TRUE(record.m_maxChargeIntervalFound);
    EXPECT_EQ(record.m_maxChargeIntervalFrom, "2015-03-07 01:05:00");
    EXPECT_EQ(record.m_maxChargeIntervalTo, "2015-03-09 02:04:00");
    EXPECT_EQ(record.m_useDates[0], "2015-03-06 16:00:00");
}

// The interval length is shown in its box by every 0x48 record and by the search that a
// 0x49 record may start, not only stored.
TEST(UsageHistoryDecode, IntervalLengthReachesItsControl) {
    ZoneGuard zone("Asia/Shanghai");
    CBatteryData record;
    test::RecordingDisplay display;
    const FixedClock clock(kTestNow, -480);
    const DecodeTarget target{record, display, clock};
    DecodeResponse(target, ChargeRecord(47, kStart, kEnd));
    ASSERT_FALSE(display.calls.empty());
    EXPECT_EQ(display.calls.back(), "text MaxChargeInterval 47");
    DecodeResponse(target, UseDateRecord(2015, 3, 7, 3));
    EXPECT_EQ(display.calls.back(), "text MaxChargeInterval 47");
}

}  // namespace
}  // namespace bms
