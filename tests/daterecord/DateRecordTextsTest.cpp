/*
 * Runs a table of battery records through ComputeDateRecordTexts and compares the ten use dates
 * and the two interval ends with the texts expected. Each row names its own time zone and its own
 * "now", which the test applies before the call, so neither the machine's zone nor its clock
 * affects the result. The rows centre on the limits: a date must lie strictly after the board
 * date, and a use date also strictly before now.
 */
#include "daterecord/DateRecordTexts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "data/BatteryData.h"

namespace {

using bms::CBatteryData;
using bms::ComputeDateRecordTexts;
using bms::DateRecordTexts;

// The texts are read as local wall-clock time, so every case runs in a zone it names.
class ScopedTimeZone {
public:
    // Sets TZ for the whole process and has the C library reread it; the destructor undoes both.
    // The old value is copied first, as setenv may invalidate the pointer from getenv.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Not copyable, because a second owner would restore the old zone a second time, possibly in
    // the middle of another scope.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

constexpr std::int64_t k2020UtcMidnight = 1577836800;  // 2020-01-01 00:00 UTC

struct Case {
    const char* name;
    // A POSIX TZ string, whose offset counts westwards: "CST-8" is eight hours ahead of UTC.
    const char* zone;
    std::int64_t now;
    std::string boardDate;
    // Rows may list fewer than ten entries; the rest are empty strings, here and in shownUses, and
    // so are expected to show nothing.
    std::array<std::string, 10> useDates;
    std::string from;
    std::string to;
    std::array<std::string, 10> shownUses;
    std::string shownFrom;
    std::string shownTo;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace;
// failures then print the row's name instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Fills the first five entries with one text and the last five with another, so a row can tell the
// two columns apart.
std::array<std::string, 10> Repeat(const std::string& first, const std::string& last) {
    return {first, first, first, first, first, last, last, last, last, last};
}

// For example, with a board date of 2015-03-06 the use "2015-03-06 00:00" is hidden, while
// "2015-03-06 00:01:00" is later and shows as "2015-03-06", cut to ten characters. With now at
// 2020-01-01 00:00:00, a use at that very second is hidden and one a second earlier is shown. The
// interval's ends are held against the board date but not against now, and keep their full text.
const Case kCases[] = {
    {"NothingReadYet", "UTC", k2020UtcMidnight, "2000-1-1", {}, "", "", {}, "", ""},
    {"AtBoardDateHiddenMinuteLaterShown",
     "UTC",
     k2020UtcMidnight,
     "2015-03-06",
     {"2015-03-06", "2015-03-06 00:01:00", "2015-03-06 00:00"},
     "2015-03-06 00:00",
     "2015-03-06 00:01",
     {"", "2015-03-06", ""},
     "",
     "2015-03-06 00:01"},
    {"AfterNowUseHiddenIntervalEndShown",
     "UTC",
     k2020UtcMidnight,
     "2000-1-1",
     {"2021-05-01", "2019-12-31 23:59:59", "2020-01-01 00:00:00"},
     "2019-06-01 08:00",
     "2021-05-01 10:00",
     {"", "2019-12-31"},
     "2019-06-01 08:00",
     "2021-05-01 10:00"},
    {"ShiftedUseDateLosesItsTime",
     "UTC",
     k2020UtcMidnight,
     "2000-1-1",
     {"2015-03-06 16:00:00"},
     "2015-03-06 16:00:00",
     "2015-03-09 02:04:00",
     {"2015-03-06"},
     "2015-03-06 16:00:00",
     "2015-03-09 02:04:00"},
    {"InvalidFirstUsesOnlyRightColumn", "UTC", k2020UtcMidnight, "2000-1-1",
     Repeat("1990-1-1", "2016-07-01"), "", "", Repeat("", "2016-07-01"), "", ""},
    {"SearchFoundNothing",
     "UTC",
     k2020UtcMidnight,
     "2000-1-1",
     {},
     "1970-01-01 00:00",
     "1970-01-01 00:00",
     {},
     "",
     ""},
    {"ShortEntryShownWhole",
     "UTC",
     k2020UtcMidnight,
     "2000-1-1",
     {"2015-3-6"},
     "",
     "",
     {"2015-3-6"},
     "",
     ""},
    {"UnparsableTextsLeftOut",
     "UTC",
     k2020UtcMidnight,
     "2000-1-1",
     {"2015-13-01", "garbage", "2015-02-29"},
     "2015-03-06 25:00",
     "x",
     {},
     "",
     ""},
    // The board date is then the point 0, so even the invalid-date mark lies after it.
    {"UnparsableBoardDate",
     "UTC",
     k2020UtcMidnight,
     "2015-99-99",
     {"1990-1-1"},
     "1990-1-1 00:00",
     "",
     {"1990-1-1"},
     "1990-1-1 00:00",
     ""},
    // 2015-03-07 00:00 in UTC+8 is 2015-03-06 16:00 UTC: now one second before it hides it.
    {"ComparedAsLocalTime",
     "CST-8",
     1425657599,
     "2015-03-06 23:59",
     {"2015-03-07", "2015-03-06 23:59:30"},
     "",
     "",
     {"", "2015-03-06"},
     "",
     ""},
};

class DateRecordTextsTest : public testing::TestWithParam<Case> {};

TEST_P(DateRecordTextsTest, ShowsOnlyDatesBetweenBoardDateAndNow) {
    const Case& c = GetParam();
    // Must be a named object created before the computation: a temporary would restore the old
    // zone at once, and the texts would be read in the wrong one.
    const ScopedTimeZone zone(c.zone);
    CBatteryData record;
    record.m_boardDate = c.boardDate;
    record.m_useDates = c.useDates;
    record.m_maxChargeIntervalFrom = c.from;
    record.m_maxChargeIntervalTo = c.to;

    const DateRecordTexts texts = ComputeDateRecordTexts(record, c.now);

    // The record's flat list of ten splits into two columns: k = 0 checks entries 1 and 6, k = 4
    // entries 5 and 10.
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(texts.firstUses[k], c.shownUses[k]) << "entry " << k + 1;
        EXPECT_EQ(texts.lastUses[k], c.shownUses[5 + k]) << "entry " << k + 6;
    }
    EXPECT_EQ(texts.from, c.shownFrom);
    EXPECT_EQ(texts.to, c.shownTo);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateRecordTextsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             // The name becomes part of the test's name, so each row needs a
                             // unique one made of letters and digits.
                             return param.param.name;
                         });

}  // namespace
