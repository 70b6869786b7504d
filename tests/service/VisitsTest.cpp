// A pack's readings grouped into visits: a gap of more than twelve hours, then the
// technician's splits and joins, wherever in time they were given.

#include <gtest/gtest.h>

#include <vector>

#include "service/Visits.h"

namespace bms::service {
namespace {

using Kind = history::VisitEdit::Kind;

// Seconds in an hour: the cases count in seconds, so twelve hours is 43200.
constexpr std::int64_t kHours = 3600;

// Feeds each row's times, all in ascending order, and its edits to GroupVisits and compares the
// whole list of visits, so a missing, extra or misordered visit fails the row.
TEST(GroupVisits, GapsThenEdits) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
        std::vector<history::VisitEdit> edits;
        std::vector<Visit> expected;
    };
    // Two stretches of readings with a day between them.
    const std::vector<std::int64_t> two = {0, 10, 20, 30, 24 * kHours, 24 * kHours + 10};
    // A visit is its first time, its last time and its number of readings: 0, 10, 20 and 30 give
    // {0, 30, 4}. The next reading comes 86370 seconds after 30, over the limit of 43200.
    const std::vector<Visit> twoVisits = {{0, 30, 4}, {24 * kHours, 24 * kHours + 10, 2}};
    // The limit itself still joins: 12 h after 0 is 43200 seconds, one visit, while 24 h + 1 s
    // comes 43201 seconds later and starts another. Edits at different times may be listed in any
    // order, but of two edits at the same time the later in the list wins, as the split and join
    // at 20 show. A split at a time shared by two readings moves both to the new visit.
    const Case cases[] = {
        {"no readings", {}, {}, {}},
        {"one reading", {5}, {}, {{5, 5, 1}}},
        {"a gap of twelve hours is one visit, a second more starts another",
         {0, 12 * kHours, 24 * kHours + 1},
         {},
         {{0, 12 * kHours, 2}, {24 * kHours + 1, 24 * kHours + 1, 1}}},
        {"no edits", two, {}, twoVisits},
        {"a split inside a visit at a reading",
         two,
         {{Kind::Split, 20}},
         {{0, 10, 2}, {20, 30, 2}, twoVisits[1]}},
        {"a split between readings starts at the next",
         two,
         {{Kind::Split, 15}},
         {{0, 10, 2}, {20, 30, 2}, twoVisits[1]}},
        {"a join makes one visit of two", two, {{Kind::Join, 24 * kHours}}, {{0, two.back(), 6}}},
        {"a join at a time inside the gap joins the visit after it",
         two,
         {{Kind::Join, 12 * kHours}},
         {{0, two.back(), 6}}},
        {"a join of the first visit changes nothing", two, {{Kind::Join, 0}}, twoVisits},
        {"an edit before the first reading changes nothing", two, {{Kind::Join, -100}}, twoVisits},
        {"a split where a visit starts changes nothing",
         two,
         {{Kind::Split, 24 * kHours}},
         twoVisits},
        {"a join inside a visit changes nothing", two, {{Kind::Join, 20}}, twoVisits},
        {"an edit after the last reading changes nothing",
         two,
         {{Kind::Split, 30 * kHours}},
         twoVisits},
        {"readings of one second stay together",
         {0, 10, 10, 20},
         {{Kind::Split, 10}},
         {{0, 0, 1}, {10, 20, 3}}},
        {"edits given out of order of time",
         two,
         {{Kind::Join, 24 * kHours}, {Kind::Split, 20}},
         {{0, 10, 2}, {20, two.back(), 4}}},
        {"a split, then joined again by a later edit",
         two,
         {{Kind::Split, 20}, {Kind::Join, 20}},
         twoVisits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GroupVisits(c.times, c.edits), c.expected);
    }
}

}  // namespace
}  // namespace bms::service
