/*
 * Checks the conversions between packed dates, date texts, points in time and battery codes, plus
 * the hour shift derived from a zone's bias. Most tests walk a table of inputs with expected
 * results and name the failing input in the message. Tests whose result depends on the local zone
 * hold a ZoneGuard while they convert, because TZ belongs to the whole process. Texts that cannot
 * be read have fixed results here, and several tests rely on those results fitting together from
 * one function to the next.
 */
#include "data/DateText.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "DataTestSupport.h"
#include "data/Clock.h"

namespace bms {
namespace {

using test::ZoneGuard;

// 1980-01-01 00:00 UTC.
constexpr std::int64_t k1980Utc = 315532800;

// A zero month or day reads as 1, but other values pass unchecked: 0xFFFF holds day 31, month 15
// and year 127, so 1980 + 127 gives "2107-15-31".
TEST(PackedDate, FieldsZeroDayAndMonthAndExtremes) {
    EXPECT_EQ(DecodePackedDate(0), "1980-01-01");
    EXPECT_EQ(DecodePackedDate(0xFFFF), "2107-15-31");
    EXPECT_EQ(DecodePackedDate(test::PackDate(2015, 3, 7)), "2015-03-07");
    EXPECT_EQ(DecodePackedDate(test::PackDate(2015, 0, 0)), "2015-01-01");
    EXPECT_EQ(DecodePackedDate(test::PackDate(1999, 12, 31)), "1999-12-31");
}

// Trailing blanks and tabs are ignored, a leading space is not. This check is stricter than
// DateTextToTime, which also takes unpadded dates and a time of day. 1900 has no 29 February,
// since a century year must divide by 400.
TEST(DateTextValidity, OnlyTenCharacterCalendarDates) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"2015-03-07", true},   {"2016-02-29", true},  {"2015-03-07  \t", true},
        {"2000-02-29", true},   {"2015-02-29", false}, {"1900-02-29", false},
        {"2015-04-31", false},  {"2107-15-31", false}, {"2015-13-01", false},
        {"2015-00-10", false},  {"2015-3-7", false},   {"2015-03-07 09:05", false},
        {" 2015-03-07", false}, {"2015/03/07", false}, {"", false},
        {"1990-1-1", false},    {"2015-03-7x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidDateText(c.text), c.valid) << c.text;
    }
}

TEST(TimeZoneShift, TruncatesTheBiasTowardZero) {
    struct Case {
        int bias;
        int shift;
    };
    const Case cases[] = {{-480, 0},  {0, -8},   {-60, -7},  {300, -13}, {-330, -3},
                          {330, -13}, {-570, 1}, {210, -11}, {-600, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(TimeZoneShiftHours(c.bias), c.shift) << c.bias;
    }
}

// Sydney has summer time in January, so a bias taken from a January date would be wrong there.
// Dublin must give 0 although zone data may describe its winter time as the daylight-saving half.
TEST(SystemClockZone, StandardBiasInBothHemispheresIgnoresSummerTime) {
    struct Case {
        const char* zone;
        int bias;
        int shift;
    };
    const Case cases[] = {
        {"Asia/Shanghai", -480, 0}, {"UTC", 0, -8},
        {"Europe/Berlin", -60, -7}, {"America/New_York", 300, -13},
        {"Asia/Kolkata", -330, -3}, {"Australia/Sydney", -600, 2},
        {"Europe/Dublin", 0, -8},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        const SystemClock clock;
        EXPECT_EQ(clock.TimeZoneBiasMinutes(), c.bias) << c.zone;
        EXPECT_EQ(TimeZoneShiftHours(clock.TimeZoneBiasMinutes()), c.shift) << c.zone;
    }
}

// With TZ unset glibc reloads the zone at every tzset; a watch converts on a thread per port
// and on the publisher's thread, which the thread sanitizer build checks here.
TEST(SystemClockZone, ConversionsFromSeveralThreadsAtOnceAgree) {
    ZoneGuard zone(nullptr);
    const SystemClock clock;
    // The expected results are computed before a thread starts, so the threads are compared with
    // undisturbed single-threaded answers.
    const int bias = clock.TimeZoneBiasMinutes();
    const std::string text = FormatLocalSeconds(k1980Utc);
    const std::int64_t back = DateTextToTime(text);
    std::array<bool, 4> agreed{};
    std::vector<std::thread> threads;
    for (bool& ok : agreed) {
        // Each thread writes only its own element of agreed, so the flags need no lock. The
        // captured references stay valid because the threads are joined in this scope.
        threads.emplace_back([&clock, &ok, bias, &text, back] {
            ok = true;
            for (int i = 0; i < 200; ++i) {
                ok = ok && clock.TimeZoneBiasMinutes() == bias &&
                     FormatLocalSeconds(k1980Utc) == text && DateTextToTime(text) == back;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The round trip is exact because the text carries seconds.
    EXPECT_EQ(back, k1980Utc);
    for (const bool ok : agreed) {
        EXPECT_TRUE(ok);
    }
}

// A date alone means midnight, and unpadded months and days are accepted. 01:02:03 adds 3600 + 120
// + 3 = 3723 seconds; Kolkata lies 5.5 hours ahead, so its midnight comes 19800 seconds before the
// UTC one.
TEST(DateTextToTime, ReadsLocalWallClockOfEachZone) {
    struct Case {
        const char* zone;
        const char* text;
        std::int64_t time;
    };
    const Case cases[] = {
        {"UTC", "1980-01-01", k1980Utc},
        {"UTC", "1980-1-1 00:00", k1980Utc},
        {"UTC", "1980-01-01 01:02:03", k1980Utc + 3723},
        {"Asia/Shanghai", "1980-01-01 00:00", k1980Utc - 8 * 3600},
        {"Asia/Kolkata", "1980-01-01", k1980Utc - 5 * 3600 - 1800},
        // Winter and summer time of one zone.
        {"Europe/Berlin", "2015-01-15 12:00", 1421319600},
        {"Europe/Berlin", "2015-07-15 12:00", 1436954400},
        {"America/New_York", "2015-07-15 12:00", 1436976000},
        // An hour that does not exist (spring gap) is read with the offset before the
        // change: 02:30 counts as 03:30 summer time.
        {"Europe/Berlin", "2015-03-29 02:30", 1427592600},
        {"America/New_York", "2015-03-08 02:30", 1425799800},
        // An hour that occurs twice (autumn overlap) is its first, summer-time occurrence.
        {"Europe/Berlin", "2015-10-25 02:30", 1445733000},
        {"America/New_York", "2015-11-01 01:30", 1446355800},
        {"UTC", "1900-01-01 00:00", -2208988800},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(DateTextToTime(c.text), c.time) << c.zone << " " << c.text;
    }
}

// 03:30 on that day is standard time and 1 June is summer time. A conversion that started from the
// offset of the previous call could pick a different 01:30 after each of them.
TEST(DateTextToTime, OverlapAnswerDoesNotDependOnEarlierCalls) {
    ZoneGuard zone("America/New_York");
    const std::int64_t alone = DateTextToTime("2015-11-01 01:30");
    EXPECT_NE(DateTextToTime("2015-11-01 03:30"), 0);
    EXPECT_EQ(DateTextToTime("2015-11-01 01:30"), alone);
    EXPECT_NE(DateTextToTime("2015-06-01 01:30"), 0);
    EXPECT_EQ(DateTextToTime("2015-11-01 01:30"), alone);
}

// 0 doubles as the mark for "no date", so callers cannot tell it from 1970-01-01 00:00 UTC.
// "1899-12-29 16:00:00" is listed because ShiftDateText produces it from an unreadable text
// shifted by -8.
TEST(DateTextToTime, UnreadableOrBefore1900GivesZero) {
    ZoneGuard zone("Asia/Shanghai");
    for (const char* text :
         {"", "abc", "2015-13-01", "2015-02-29", "2015-34-56", "2012-34-56", "2015-03-07 25:00",
          "2015-03-07 24:00", "2015-03-07 12:60", "2015-03-07 12:00:60", "2015-03-07 12",
          "2015-03-07 12:00x", "2015-03-07T12:00", "1899-12-31 23:59", "1899-12-29 16:00:00",
          "12015-01-01", "2015--01"}) {
        EXPECT_EQ(DateTextToTime(text), 0) << text;
    }
}

// No ZoneGuard is needed, as the shift works on the calendar alone. Even a shift of 0 rewrites the
// text with seconds.
TEST(ShiftDateText, CalendarArithmeticAlwaysWithSeconds) {
    struct Case {
        const char* text;
        int hours;
        const char* shifted;
    };
    const Case cases[] = {
        {"2015-03-07", -8, "2015-03-06 16:00:00"},
        {"2015-03-07 09:05", -8, "2015-03-07 01:05:00"},
        {"1990-1-1 00:00", -8, "1989-12-31 16:00:00"},
        {"1990-1-1", -13, "1989-12-31 11:00:00"},
        {"2016-02-28 20:00", 5, "2016-02-29 01:00:00"},
        {"2016-12-31 23:30:15", 2, "2017-01-01 01:30:15"},
        {"2015-03-07 09:05", 0, "2015-03-07 09:05:00"},
        // A text that does not parse is the parser's date 0, 1899-12-30 00:00.
        {"garbage", -8, "1899-12-29 16:00:00"},
        {"", 3, "1899-12-30 03:00:00"},
        {"2015-02-30", -8, "1899-12-29 16:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShiftDateText(c.text, c.hours), c.shifted) << c.text << " " << c.hours;
    }
    // The shifted fallback lies before 1900, so an unreadable text still counts as unreadable
    // after its shift.
    EXPECT_EQ(DateTextToTime(ShiftDateText("garbage", -8)), 0);
}

// Adding two elapsed hours to 01:30 in Berlin on 29 March would give 04:30, because the clock
// skips an hour. The expected 03:30 is plain addition on the written time.
TEST(ShiftDateText, IgnoresSummerTimeChangesOfTheZone) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        ZoneGuard guard(zone);
        EXPECT_EQ(ShiftDateText("2015-03-29 01:30", 2), "2015-03-29 03:30:00") << zone;
        EXPECT_EQ(ShiftDateText("2015-03-08 01:30", 1), "2015-03-08 02:30:00") << zone;
        EXPECT_EQ(ShiftDateText("2015-10-25 03:30", -2), "2015-10-25 01:30:00") << zone;
    }
}

// A to I, in either case, stand for 1 to 9, and later letters and '@' for 0. The six digits fill
// year, month and day without a calendar check, so ABCDEF gives 12, 34, 56. A code of fewer than
// seven characters, or with a digit or space among the first six, gives the unpadded "2000-1-1".
TEST(DateFromBatteryCode, DigitsFromTheFirstSixLetters) {
    struct Case {
        const char* code;
        const char* date;
    };
    const Case cases[] = {
        {"", "2000-1-1"},          {"ABCDEF", "2000-1-1"},
        {"ABCDEFG", "2012-34-56"}, {"abcdefXYZ", "2012-34-56"},
        {"aBcDeF1", "2012-34-56"}, {"JJAJAJ0001", "2000-10-10"},
        {"@IIIII-", "2009-99-99"}, {"1ABCDEFG", "2000-1-1"},
        {"ABCDE1G", "2000-1-1"},   {"ABC DEFG", "2000-1-1"},
        {"ZZZZZZZ", "2000-00-00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateFromBatteryCode(c.code), c.date) << c.code;
    }
    // Latin-1 letters lie past 'I' and give 0.
    EXPECT_EQ(DateFromBatteryCode("\xC9\xE9"
                                  "ABCDE"),
              "2000-12-34");
    // The code ends at its first zero character.
    EXPECT_EQ(DateFromBatteryCode(std::string("ABCDEF\0GHI", 10)), "2000-1-1");
}

// The minute form drops the seconds. The two New York points lie at 16:00 and 17:00 UTC, yet both
// read 12:00, as the offset is that of the date shown and not today's.
TEST(FormatLocal, PointsInTheCurrentZone) {
    {
        ZoneGuard zone("Asia/Shanghai");
        EXPECT_EQ(FormatLocalMinutes(0), "1970-01-01 08:00");
        EXPECT_EQ(FormatLocalSeconds(k1980Utc + 59), "1980-01-01 08:00:59");
    }
    {
        ZoneGuard zone("America/New_York");
        EXPECT_EQ(FormatLocalMinutes(1436976000), "2015-07-15 12:00");
        EXPECT_EQ(FormatLocalMinutes(1421341200), "2015-01-15 12:00");
    }
}

}  // namespace
}  // namespace bms
