#include "history/IsoTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "DataTestSupport.h"

namespace bms::history {
namespace {

// 2026-12-16 07:04:05 UTC.
constexpr std::int64_t kMoment = 1797404645;

TEST(IsoTime, Format) {
    EXPECT_EQ(FormatIsoTime(kMoment, 8 * 3600), "2026-12-16T15:04:05+08:00");
    EXPECT_EQ(FormatIsoTime(kMoment, 0), "2026-12-16T07:04:05+00:00");
    EXPECT_EQ(FormatIsoTime(kMoment, -(3 * 3600 + 1800)), "2026-12-16T03:34:05-03:30");
    EXPECT_EQ(FormatIsoTime(0, 0), "1970-01-01T00:00:00+00:00");
}

TEST(IsoTime, LocalOffsetComesFromTheZone) {
    test::ZoneGuard zone("America/St_Johns");
    EXPECT_EQ(LocalUtcOffset(kMoment), -(3 * 3600 + 1800));
    EXPECT_EQ(FormatIsoTime(kMoment, LocalUtcOffset(kMoment)), "2026-12-16T03:34:05-03:30");
}

struct ParseCase {
    const char* text;
    std::optional<std::int64_t> time;  // none: rejected
    bool dateOnly = false;
};

TEST(IsoTime, ParseTable) {
    test::ZoneGuard zone("Asia/Shanghai");
    const ParseCase cases[] = {
        // A date alone is the start of that local day.
        {"2026-12-16", 1797350400, true},
        {"2024-02-29", 1709136000, true},
        {"2026-12-16+08:00", 1797350400, true},
        // Local time without an offset, with "T" or a space.
        {"2026-12-16T15:04:05", kMoment},
        {"2026-12-16 15:04:05", kMoment},
        {"2026-12-16T15:04", kMoment - 5},
        // Offsets in every form; the fraction is dropped.
        {"2026-12-16T15:04:05+08:00", kMoment},
        {"2026-12-16T15:04:05+0800", kMoment},
        {"2026-12-16T15:04:05+08", kMoment},
        {"2026-12-16T07:04:05Z", kMoment},
        {"2026-12-16t07:04:05z", kMoment},
        {"2026-12-16T03:34:05-03:30", kMoment},
        {"2026-12-16T15:04:05.999+08:00", kMoment},
        {"2026-12-16T15:04:05,5", kMoment},
        {"1970-01-01T00:00:00Z", 0},
        // Not ISO 8601, or not on the calendar or the clock.
        {"", std::nullopt},
        {"2026-1-5", std::nullopt},
        {"26-12-16", std::nullopt},
        {"2026/12/16", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-02-29", std::nullopt},
        {"2026-04-31", std::nullopt},
        {"2026-12-16T", std::nullopt},
        {"2026-12-16T24:00", std::nullopt},
        {"2026-12-16T15:60", std::nullopt},
        {"2026-12-16T15:04:60", std::nullopt},
        {"2026-12-16T15:04:05.", std::nullopt},
        {"2026-12-16T15:04:05+8:00", std::nullopt},
        {"2026-12-16T15:04:05+24:00", std::nullopt},
        {"2026-12-16T15:04:05 +08:00", std::nullopt},
        {"2026-12-16T15:04:05+08:00x", std::nullopt},
        {"1899-12-31", std::nullopt},
        {" 2026-12-16", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseIsoTime(c.text);
        ASSERT_EQ(parsed.has_value(), c.time.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->time, *c.time);
            EXPECT_EQ(parsed->dateOnly, c.dateOnly);
        }
    }
}

// Local times that daylight saving skips or repeats are read as the record's dates are.
TEST(IsoTime, LocalTimesAroundDaylightSavingChanges) {
    test::ZoneGuard zone("Europe/Berlin");
    EXPECT_EQ(ParseIsoTime("2026-03-29T02:30")->time, 1774747800);  // skipped: 03:30 summer
    EXPECT_EQ(ParseIsoTime("2026-10-25T02:30")->time, 1792888200);  // repeated: the first
    EXPECT_EQ(ParseIsoTime("2026-07-02T15:46:40")->time, 1783000000);
}

}  // namespace
}  // namespace bms::history
