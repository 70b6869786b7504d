// The review of a pack and a report's content, on a history the pack model makes: two visits
// three weeks apart, the first with cell 4 of twice the resistance, the second after that cell
// was replaced, each with a ride-like load on two sessions and a capacity test. The measured
// figures are printed for the record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnosis/Diagnose.h"
#include "diagnosis/DiagnosisJson.h"
#include "diagnosis/StoredDiagnosis.h"
#include "history/IsoTime.h"
#include "packsim/PackModel.h"
#include "service/PackReview.h"
#include "service/ReportContent.h"

namespace bms::service {
namespace {

using diagnosis::FindingKind;
using history::Reading;

constexpr std::int64_t kVisitOne = 1'780'000'000;  // 2026-05-28 20:26:40 UTC
// 21 days are 1,814,400 s, so the second visit starts at 1,781,814,400.
constexpr std::int64_t kVisitTwo = kVisitOne + 21 * 86400;
// The timed steps of VisitPack add up to 32,400 s, or 9 h, which leaves 5 h for the charge and the
// discharge. Lengthening a step takes time from these two, and the capacity test needs both.
constexpr double kVisitSeconds = 14 * 3600;
const std::string kSerial = "SIM0000000001";

// For steps that last a set time; the charge and the discharge end on a current or a voltage and
// are filled in by hand.
packsim::LoadStep Step(packsim::LoadStep::Kind kind, double amps, double seconds) {
    packsim::LoadStep s;
    s.kind = kind;
    s.amps = amps;
    s.seconds = seconds;
    return s;
}

// Two rides hours apart (two sessions of current steps), then a charge to full, a rest, a
// discharge to the cut-off and a rest.
packsim::PackDescription VisitPack(bool weakCell) {
    using Kind = packsim::LoadStep::Kind;
    packsim::PackDescription d;
    // A fixed seed gives the same noise, and so the same readings, on each run.
    d.seed = 5;
    // Starting below full leaves the rides charge to draw on.
    d.startSoc = 0.8;
    d.cellCapacityMah = 14000;
    d.voltageNoiseMv = 0.5;
    d.currentNoiseMa = 10;
    packsim::LoadStep charge;
    charge.kind = Kind::Charge;
    charge.amps = 7;
    // The charge holds 4.2 V once reached and ends when the current has fallen to 0.5 A, so the
    // discharge that follows starts from a full pack.
    charge.cvVolts = 4.2;
    charge.untilAmps = 0.5;
    packsim::LoadStep discharge;
    discharge.kind = Kind::Discharge;
    discharge.amps = 7;
    // Ends at the cut-off voltage rather than after a time. At 7 A, the 14,000 mAh take about two
    // hours.
    discharge.untilVolts = 3.0;
    // The order carries the tests: the rides give the current steps from which resistance is
    // found, the four-hour rest between them parts the two sessions, and the charge to full must
    // come before the discharge for the capacity test to be complete.
    d.steps = {Step(Kind::Rest, 0, 3600),     Step(Kind::Ride, 10, 1800),
               Step(Kind::Rest, 0, 4 * 3600), Step(Kind::Ride, 10, 1800),
               Step(Kind::Rest, 0, 3600),     charge,
               Step(Kind::Rest, 0, 3600),     discharge,
               Step(Kind::Rest, 0, 3600)};
    if (weakCell) {
        packsim::CellFault fault;
        // Faults count cells from 1, as findings do; the same cell is index 3 in a diagnosis's
        // cells.
        fault.cell = 4;
        fault.impedanceFactor = 2.0;
        d.faults = {fault};
    }
    return d;
}

// Counts, for each flag, the readings in which it is lit; a flag that was not read counts as
// unlit. This is the expected value for lampsSeen, worked out without the store.
std::array<std::int64_t, Reading::kFlagCount> LampsOf(const std::vector<Reading>& readings) {
    std::array<std::int64_t, Reading::kFlagCount> lamps{};
    for (const Reading& r : readings) {
        for (std::size_t k = 0; k < lamps.size(); ++k) {
            lamps[k] += r.flags[k].value_or(false) ? 1 : 0;
        }
    }
    return lamps;
}

// The first finding of the kind, or null if there is none. The pointer leads into d, so d must
// outlive it.
const diagnosis::Finding* FindingOf(const diagnosis::Diagnosis& d, FindingKind kind) {
    for (const diagnosis::Finding& f : d.findings) {
        if (f.kind == kind) {
            return &f;
        }
    }
    return nullptr;
}

bool HasCompleteTest(const diagnosis::Diagnosis& d) {
    return std::any_of(d.capacityTests.begin(), d.capacityTests.end(),
                       [](const diagnosis::CapacityTest& t) { return t.complete; });
}

// The history is made once and shared: the readings stay in memory as the expected values, and the
// same readings lie in a database that each test opens for itself. What a test stores there, such
// as an issued report, stays for the tests after it, so tests must not count on finding none.
class ReviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs at the same time from using one database.
        path_ = new std::string(::testing::TempDir() + "review-" + std::to_string(getpid()) +
                                ".sqlite3");
        visits_ = new std::array<std::vector<Reading>, 2>();
        for (std::size_t v = 0; v < 2; ++v) {
            std::vector<Reading>& readings = (*visits_)[v];
            // Only visit 0 gets the weak cell; the second run uses the same description without
            // it, which stands for the replaced cell.
            readings = packsim::RunReadings(VisitPack(v == 0), v == 0 ? kVisitOne : kVisitTwo,
                                            kVisitSeconds);
            for (std::size_t i = 0; i < readings.size(); ++i) {
                // Set before the readings are stored, so the copies in memory match the rows in
                // the database.
                readings[i].port = "/dev/ttyUSB0";
                // Lamps the board lit now and then: flag 1 in the first visit, 10 in the second.
                if (i % 997 == 0) {
                    // Index 0 is flag 1 and index 9 is flag 10. The reading at i = 0 is always
                    // marked, so each visit has at least one lit lamp.
                    readings[i].flags[v == 0 ? 0 : 9] = true;
                }
            }
        }
        // This store is local and closes at the end of the set-up, before a test opens its own.
        auto store = history::HistoryStore::Open(*path_);
        ASSERT_TRUE(store) << store.error();
        for (std::vector<Reading>& readings : *visits_) {
            ASSERT_TRUE(store->AppendAll(readings));
        }
    }
    static void TearDownTestSuite() {
        // SQLite may leave a -wal and a -shm file beside the database. Removing a file that is not
        // there is no error.
        for (const char* end : {"", "-wal", "-shm"}) {
            std::filesystem::remove(*path_ + end);
        }
        delete path_;
        delete visits_;
    }

    // A connection of the test's own to the shared database.
    static history::HistoryStore Store() {
        auto store = history::HistoryStore::Open(*path_);
        EXPECT_TRUE(store) << store.error();
        if (!store) {
            // Without a store there is nothing to return, and a failed EXPECT alone would let the
            // code go on to the move below.
            std::abort();
        }
        return std::move(*store);
    }
    // Both visits in order of time, as the expected readings of the whole range.
    static std::vector<Reading> All() {
        std::vector<Reading> all = (*visits_)[0];
        all.insert(all.end(), (*visits_)[1].begin(), (*visits_)[1].end());
        return all;
    }

    // Pointers, so that the suite's set-up and tear-down decide when the data is made and freed.
    static std::string* path_;
    static std::array<std::vector<Reading>, 2>* visits_;
};

std::string* ReviewTest::path_ = nullptr;
std::array<std::vector<Reading>, 2>* ReviewTest::visits_ = nullptr;

TEST_F(ReviewTest, TwoVisitsComparedBeforeAndAfterTheRepair) {
    history::HistoryStore store = Store();
    const std::vector<Reading>& one = (*visits_)[0];
    const std::vector<Reading>& two = (*visits_)[1];
    // Counts how often the review asks whether to go on; the answer true lets it finish, and false
    // stops it, as the last test of this fixture shows.
    int questions = 0;
    // With neither a start nor an end, the review covers the pack's whole history.
    auto review = ReviewPack(store, kSerial, std::nullopt, std::nullopt, [&questions]() {
        ++questions;
        return true;
    });
    ASSERT_TRUE(review) << review.error();
    EXPECT_GE(questions, 3);  // between the passes

    ASSERT_EQ(review->visits.size(), 2u);
    // A visit is its first time, its last time and its number of readings. The two sessions of a
    // visit, hours apart, must not split it into two.
    EXPECT_EQ(review->visits[0],
              (Visit{one.front().time, one.back().time, static_cast<std::int64_t>(one.size())}));
    EXPECT_EQ(review->visits[1],
              (Visit{two.front().time, two.back().time, static_cast<std::int64_t>(two.size())}));
    ASSERT_TRUE(review->compared);
    // Visits are named by their start times. No choice is stored for this pack, so the first and
    // the last are compared.
    EXPECT_EQ(*review->compared, (history::VisitChoice{one.front().time, two.front().time}));
    ASSERT_TRUE(review->before && review->after);
    EXPECT_EQ(review->before->visit, review->visits[0]);
    EXPECT_EQ(review->after->visit, review->visits[1]);

    // Each visit diagnosed on its own: the weak cell before, none after its replacement.
    const diagnosis::Diagnosis& before = review->before->diagnosis;
    const diagnosis::Diagnosis& after = review->after->diagnosis;
    SCOPED_TRACE(diagnosis::DiagnosisReport(before) + "\n" + diagnosis::DiagnosisReport(after));
    EXPECT_EQ(before.readings, static_cast<std::int64_t>(one.size()));
    // The diagnosis has to find the fault that VisitPack put in, and at the right cell.
    const diagnosis::Finding* weak = FindingOf(before, FindingKind::HighResistance);
    ASSERT_NE(weak, nullptr);
    EXPECT_EQ(weak->cell, 4);
    EXPECT_EQ(FindingOf(after, FindingKind::HighResistance), nullptr);
    // The value is optional, so it is checked before the limits below read it.
    ASSERT_TRUE(before.cells[3].relativeResistance && after.cells[3].relativeResistance);
    // The model doubles cell 4's resistance, so about 2 is expected before and about 1 after. The
    // limits 1.8 and 1.2 leave room for noise and still keep the two cases well apart.
    EXPECT_GT(*before.cells[3].relativeResistance, 1.8);
    EXPECT_LT(*after.cells[3].relativeResistance, 1.2);
    std::printf("cell 4 relative resistance before %.3f, after %.3f\n",
                *before.cells[3].relativeResistance, *after.cells[3].relativeResistance);
    EXPECT_TRUE(HasCompleteTest(before));
    EXPECT_TRUE(HasCompleteTest(after));
    // Each side's figures cover its own visit, so the lamps of one visit must not show up in the
    // other's count.
    EXPECT_EQ(review->before->figures.lampsSeen, LampsOf(one));
    EXPECT_EQ(review->after->figures.lampsSeen, LampsOf(two));

    // The whole range: its figures from the readings as written.
    const std::vector<Reading> all = All();
    const RangeFigures& figures = review->figures;
    EXPECT_EQ(review->diagnosis.readings, static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(figures.readings, static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(figures.from, one.front().time);
    EXPECT_EQ(figures.to, two.back().time);
    EXPECT_EQ(figures.lampsSeen, LampsOf(all));
    // Keeps the comparison above from passing on two rows of zeros, and shows that the lamps of
    // both visits reach the whole range.
    EXPECT_GT(figures.lampsSeen[0], 0);
    EXPECT_GT(figures.lampsSeen[9], 0);
    // The expected figures are worked out here straight from the readings, by a path that shares
    // nothing with the review.
    std::vector<std::int32_t> differences;
    std::int32_t lowestTemperature = INT32_MAX;
    std::int32_t highestTemperature = INT32_MIN;
    std::int32_t discharge = 0;
    std::int32_t charge = 0;
    for (const Reading& r : all) {
        // Read without a check, as the model's readings carry the difference, the temperature and
        // the current.
        differences.push_back(*r.cellDelta);
        lowestTemperature = std::min(lowestTemperature, *r.temperatureTenths);
        highestTemperature = std::max(highestTemperature, *r.temperatureTenths);
        // A negative current is a discharge: -7000 mA counts as a discharge of 7000. Starting from
        // 0 keeps the charging readings out of this maximum, and the discharging ones out of the
        // next.
        discharge = std::max(discharge, -*r.current);
        charge = std::max(charge, *r.current);
    }
    std::sort(differences.begin(), differences.end());
    EXPECT_EQ(figures.highestCellDifference, differences.back());
    // The lower median: of 4 sorted values it takes index (4 - 1) / 2 = 1, of 5 values index 2. It
    // is a difference that was really read, never a mean of two.
    EXPECT_EQ(figures.medianCellDifference, differences[(differences.size() - 1) / 2]);
    EXPECT_EQ(figures.lowestTemperatureTenths, lowestTemperature);
    EXPECT_EQ(figures.highestTemperatureTenths, highestTemperature);
    EXPECT_EQ(figures.highestDischargeMa, discharge);
    EXPECT_EQ(figures.highestChargeMa, charge);
    EXPECT_GE(discharge, 7000);  // the capacity test's 7 A at least
    ASSERT_TRUE(review->latest);
    // The latest reading is compared by its time, its cells and its device name, so a mix of two
    // rows would show.
    EXPECT_EQ(review->latest->time, two.back().time);
    EXPECT_EQ(review->latest->cells, two.back().cells);
    EXPECT_EQ(review->latest->deviceName, two.back().deviceName);
}

// The range bounds the diagnosis, the figures and the latest reading, while the visits and their
// comparison still come from the whole history.
TEST_F(ReviewTest, ARangeNarrowsTheDiagnosisButNotTheVisits) {
    history::HistoryStore store = Store();
    const std::vector<Reading>& one = (*visits_)[0];
    auto review = ReviewPack(store, kSerial, std::nullopt, one.back().time);
    ASSERT_TRUE(review) << review.error();
    // The end of a range is included: the limit is the time of the first visit's last reading, and
    // that reading is counted.
    EXPECT_EQ(review->diagnosis.readings, static_cast<std::int64_t>(one.size()));
    EXPECT_EQ(review->figures.to, one.back().time);
    EXPECT_EQ(review->figures.lampsSeen, LampsOf(one));
    EXPECT_EQ(review->latest->time, one.back().time);
    EXPECT_EQ(review->visits.size(), 2u);
    // Both sides are there although the range leaves out the second visit entirely.
    EXPECT_TRUE(review->before && review->after);

    // The second visit alone gives the figures bms-cli diagnose gives for it, from the facts
    // the whole history keeps.
    auto second = ReviewPack(store, kSerial, kVisitTwo, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    auto packs = store.ListPacks();
    ASSERT_TRUE(packs && packs->size() == 1u);
    // The same range goes through DiagnoseStore, with the facts looked up per serial number. The
    // stored description and the first resistances are not cut to the range, so the second visit
    // can still be judged against the first.
    auto cli = diagnosis::DiagnoseStore(
        store, {kSerial, kVisitTwo, std::nullopt}, [&](const std::string& serial) {
            return diagnosis::FactsFromHistory(*store.FindPackDescription(serial),
                                               *store.FirstResistances(serial), packs->front());
        });
    ASSERT_TRUE(cli && cli->size() == 1u);
    // Compared as JSON, so one check covers all that the JSON holds and a failure prints both
    // texts.
    EXPECT_EQ(diagnosis::DiagnosisToJson(second->diagnosis),
              diagnosis::DiagnosisToJson(cli->front()));
    EXPECT_EQ(second->figures.from, (*visits_)[1].front().time);
}

// The chart's points, each cell's lowest and highest over them.
struct Extremes {
    // Index 0 is cell 1, as in Reading::cells.
    std::array<std::int32_t, Reading::kCellCount> low;
    std::array<std::int32_t, Reading::kCellCount> high;
};

Extremes ExtremesOf(const std::vector<Reading>& readings, std::int64_t from, std::int64_t to) {
    Extremes e;
    // Each limit starts at the opposite end, so the first reading in the span replaces both. With
    // no reading in the span they stay at these values, which no real voltage matches.
    e.low.fill(INT32_MAX);
    e.high.fill(INT32_MIN);
    for (const Reading& r : readings) {
        // Both ends belong to the span, as they do for the chart.
        if (r.time < from || r.time > to) {
            continue;
        }
        for (std::size_t c = 0; c < e.low.size(); ++c) {
            e.low[c] = std::min(e.low[c], *r.cells[c]);
            e.high[c] = std::max(e.high[c], *r.cells[c]);
        }
    }
    return e;
}

// The checks a chart must pass whatever its span: no more points than the limit, times in order
// and within the span, and extremes that survive the thinning. A failed ASSERT ends only this
// helper, not the test that called it.
void ExpectChartHoldsTheSpan(const CellChart& chart, const std::vector<Reading>& readings) {
    ASSERT_FALSE(chart.times.empty());
    EXPECT_LE(chart.times.size(), kReportChartPoints);
    EXPECT_TRUE(std::is_sorted(chart.times.begin(), chart.times.end()));
    EXPECT_GE(chart.times.front(), chart.from);
    EXPECT_LE(chart.times.back(), chart.to);
    const Extremes expected = ExtremesOf(readings, chart.from, chart.to);
    for (std::size_t c = 0; c < chart.cells.size(); ++c) {
        SCOPED_TRACE("cell " + std::to_string(c + 1));
        // One value for each time. It is an ASSERT because the searches below read through their
        // result, which needs a line that is not empty.
        ASSERT_EQ(chart.cells[c].size(), chart.times.size());
        // The thinned line still reaches the cell's lowest and highest voltage.
        EXPECT_EQ(*std::min_element(chart.cells[c].begin(), chart.cells[c].end()), expected.low[c]);
        EXPECT_EQ(*std::max_element(chart.cells[c].begin(), chart.cells[c].end()),
                  expected.high[c]);
    }
}

TEST_F(ReviewTest, ReportChartsTheLastCapacityTestOfTheRange) {
    history::HistoryStore store = Store();
    const Workshop workshop{"Volt & Amp", {"12 Harbour Road"}, "", "", ""};
    // Issued 30 days after the second visit begins, so the time of issue cannot be mistaken for
    // that of a reading.
    const std::int64_t now = kVisitTwo + 30 * 86400;
    auto content = BuildReportContent(store, kSerial, std::nullopt, std::nullopt, workshop,
                                      "Cell 4 replaced.", now, 7200);
    ASSERT_TRUE(content) << content.error();
    // The workshop, the notes and the time of issue must pass through unchanged, including the &
    // in the name.
    EXPECT_EQ(content->workshop, workshop);
    EXPECT_EQ(content->notes, "Cell 4 replaced.");
    EXPECT_EQ(content->issuedAt, now);
    EXPECT_EQ(content->pack.visits.size(), 2u);

    const std::vector<diagnosis::CapacityTest>& tests = content->pack.diagnosis.capacityTests;
    // Searched from the end: the last complete test of the range is the one to be charted, and an
    // incomplete test after it is passed over.
    const auto last = std::find_if(tests.rbegin(), tests.rend(),
                                   [](const diagnosis::CapacityTest& t) { return t.complete; });
    ASSERT_NE(last, tests.rend());
    // Both visits hold a complete test, so this shows that the later one was taken.
    EXPECT_GE(last->start, kVisitTwo);  // the second visit's
    const CellChart& chart = content->chart;
    EXPECT_EQ(chart.from, last->start);
    EXPECT_EQ(chart.to, last->end);
    // The title gives the start in the report's own time, here 7200 s ahead of UTC. Of the ISO
    // text, the first 10 characters are the date and the 5 from position 11 are hours and minutes.
    EXPECT_EQ(chart.title, "Capacity test " +
                               history::FormatIsoTime(last->start, 7200).substr(0, 10) + " " +
                               history::FormatIsoTime(last->start, 7200).substr(11, 5));
    // Thinned: the test holds thousands of readings.
    EXPECT_GT(chart.to - chart.from, 3 * static_cast<std::int64_t>(kReportChartPoints));
    // The thinning must not go too far either: at least half of the allowed points have to remain.
    EXPECT_GE(chart.times.size(), kReportChartPoints / 2);
    // The test lies wholly in the second visit, so that visit's readings are enough for the
    // expected extremes.
    ExpectChartHoldsTheSpan(chart, (*visits_)[1]);

    // Only the first visit: its own test.
    auto first = BuildReportContent(store, kSerial, std::nullopt, (*visits_)[0].back().time,
                                    workshop, "", now, 0);
    ASSERT_TRUE(first) << first.error();
    // The range ends with the first visit, so its chart must not take the later test.
    EXPECT_LT(first->chart.to, kVisitTwo);
    // rfind with position 0 looks only at the start of the text, so this checks the prefix.
    EXPECT_EQ(first->chart.title.rfind("Capacity test ", 0), 0u) << first->chart.title;
    ExpectChartHoldsTheSpan(first->chart, (*visits_)[0]);

    // Two hours of rest and riding: no test, the range itself.
    auto ride =
        BuildReportContent(store, kSerial, kVisitOne, kVisitOne + 2 * 3600, workshop, "", now, 0);
    ASSERT_TRUE(ride) << ride.error();
    // The two hours run from 20:26:40 to 22:26:40 UTC and the offset is 0, so the range lies in a
    // single day and the title needs one date.
    EXPECT_EQ(ride->chart.title, "Readings 2026-05-28");
    EXPECT_EQ(ride->chart.from, (*visits_)[0].front().time);
    // The chart ends at the last reading in the range, as the figures do, not at the limit asked
    // for.
    EXPECT_EQ(ride->chart.to, ride->pack.figures.to);
    ExpectChartHoldsTheSpan(ride->chart, (*visits_)[0]);
}

TEST_F(ReviewTest, AnIssuedReportIsKeptAndListedLatestFirst) {
    history::HistoryStore store = Store();
    // One minute before the first reading, so a record that kept the first reading's time instead
    // of the limit asked for would fail.
    const std::int64_t since = kVisitOne - 60;
    // Stored with the earlier one first, so the order expected below cannot simply be the order of
    // storing.
    for (const std::int64_t now : {kVisitTwo + 86400, kVisitTwo + 2 * 86400}) {
        auto content = BuildReportContent(store, kSerial, since, std::nullopt, Workshop{},
                                          "Notes \xE2\x80\x94 " + std::to_string(now), now, 0);
        ASSERT_TRUE(content) << content.error();
        history::IssuedReport record = IssuedRecordOf(*content, since, std::nullopt);
        EXPECT_EQ(record.serialNumber, kSerial);
        EXPECT_EQ(record.time, now);
        EXPECT_EQ(record.from, since);
        // A range without an end stays without one in the record; the last reading's time is not
        // put in its place.
        EXPECT_FALSE(record.to);
        EXPECT_EQ(record.notes, content->notes);
        EXPECT_EQ(record.verdict, diagnosis::VerdictName(content->pack.diagnosis.verdict));
        EXPECT_EQ(record.visits, content->pack.compared);
        // The comparison above would also hold if both were empty, so the visits must be there as
        // well.
        ASSERT_TRUE(record.visits);
        ASSERT_TRUE(store.StoreIssuedReport(record));
    }
    auto review = ReviewPack(store, kSerial, std::nullopt, std::nullopt);
    ASSERT_TRUE(review) << review.error();
    // At least two, since the suite's tests share one database; the latest two are those stored
    // here.
    ASSERT_GE(review->reports.size(), 2u);
    EXPECT_EQ(review->reports[0].time, kVisitTwo + 2 * 86400);
    EXPECT_EQ(review->reports[1].time, kVisitTwo + 86400);
}

TEST_F(ReviewTest, NoReadingIsAnErrorThatSaysSo) {
    history::HistoryStore store = Store();
    struct Case {
        const char* name;
        std::string serial;
        std::optional<std::int64_t> since;
        std::optional<std::int64_t> until;
        const char* error;
    };
    // An unknown pack and an empty range give different messages. The byte E9 in the first serial
    // number comes out as C3 A9, its UTF-8 form, so the message is valid text.
    const Case cases[] = {
        {"a pack the history never saw", "NOPE\xE9", std::nullopt, std::nullopt,
         "The history holds no reading of the pack NOPE\xC3\xA9."},
        {"a range between the visits", kSerial, kVisitOne + 86400, kVisitTwo - 86400,
         "No reading of the pack SIM0000000001 is in that range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto review = ReviewPack(store, c.serial, c.since, c.until);
        ASSERT_FALSE(review);
        EXPECT_EQ(review.error(), c.error);
        // A report has to hand on the review's own error word for word.
        auto content = BuildReportContent(store, c.serial, c.since, c.until, Workshop{}, "", 0, 0);
        ASSERT_FALSE(content);
        EXPECT_EQ(content.error(), c.error);
    }
    // A caller that answers false gets an error, not a half-finished review.
    auto stopped = ReviewPack(store, kSerial, std::nullopt, std::nullopt, [] { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "the review was stopped");
}

// Three visits a day apart, three readings each: which two are compared.
TEST(ComparedVisits, StoredChoiceWhileItsVisitsStartThereElseFirstAndLast) {
    constexpr std::int64_t kDay = 86400;
    const std::int64_t v1 = kVisitOne;
    // The visits start at v1, v1 + 86,400 s and v1 + 172,800 s.
    const std::int64_t v2 = kVisitOne + kDay;
    const std::int64_t v3 = kVisitOne + 2 * kDay;
    using Choice = history::VisitChoice;
    struct Case {
        const char* name;
        // The choice kept in the history, named by the starts of two visits. It counts only while
        // both starts are those of two different visits.
        std::optional<Choice> stored;
        // Applied before the review, so the choice is judged against the visits as edited.
        std::vector<history::VisitEdit> edits;
        std::optional<Choice> expected;
    };
    // A choice that no longer fits falls back to the first and the last visit. Joining at v3
    // leaves visits at v1 and v2 only, so {v2, v3} gives way to {v1, v2}. Splitting at v2 + 10,
    // the time of the middle visit's second reading, makes that time a start, so the choice
    // refused in the third case now holds.
    const Case cases[] = {
        {"none stored: the first and the last", std::nullopt, {}, Choice{v1, v3}},
        {"the stored choice", Choice{v2, v3}, {}, Choice{v2, v3}},
        {"a start no visit has", Choice{v1, v2 + 10}, {}, Choice{v1, v3}},
        {"one visit twice", Choice{v2, v2}, {}, Choice{v1, v3}},
        {"a visit joined since",
         Choice{v2, v3},
         {{history::VisitEdit::Kind::Join, v3}},
         Choice{v1, v2}},
        {"a visit split off since",
         Choice{v1, v2 + 10},
         {{history::VisitEdit::Kind::Split, v2 + 10}},
         Choice{v1, v2 + 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            ::testing::TempDir() + "compared-" + std::to_string(getpid()) + ".sqlite3";
        {
            // The store lives in this inner block so that it is closed before its files are
            // removed below. Each case uses the same path and must find no history there.
            auto store = history::HistoryStore::Open(path);
            ASSERT_TRUE(store) << store.error();
            for (const std::int64_t start : {v1, v2, v3}) {
                for (int i = 0; i < 3; ++i) {
                    Reading r;
                    // Readings 10 s apart stay in one visit, while the day between the starts
                    // parts the visits.
                    r.time = start + 10 * i;
                    r.port = "/dev/ttyUSB0";
                    r.serialNumber = "P";
                    r.cells.fill(3700 + i);
                    r.current = -1000 * i;
                    ASSERT_TRUE(store->Append(r));
                }
            }
            // Another pack with one visit compares none.
            Reading lone;
            lone.time = v1;
            lone.serialNumber = "Q";
            ASSERT_TRUE(store->Append(lone));
            // This choice names a visit at v2 that the pack Q does not have, and a stored choice
            // alone must not lead to a comparison.
            ASSERT_TRUE(store->SetVisitChoice("Q", Choice{v1, v2}));
            for (const history::VisitEdit& edit : c.edits) {
                ASSERT_TRUE(store->AddVisitEdit("P", edit));
            }
            // An empty choice stands for a pack with none stored.
            ASSERT_TRUE(store->SetVisitChoice("P", c.stored));
            auto review = ReviewPack(*store, "P", std::nullopt, std::nullopt);
            ASSERT_TRUE(review) << review.error();
            EXPECT_EQ(review->compared, c.expected);
            // An ASSERT, as the lines below read both sides and the expected choice.
            ASSERT_TRUE(review->before && review->after);
            EXPECT_EQ(review->before->visit.start, c.expected->beforeStart);
            EXPECT_EQ(review->after->visit.start, c.expected->afterStart);
            // Diagnosis and figures cover the edited visit: after the join it holds 3 + 3 = 6
            // readings, and after the split at v2 + 10 it holds 2.
            EXPECT_EQ(review->after->diagnosis.readings, review->after->visit.readings);
            EXPECT_EQ(review->after->figures.readings, review->after->visit.readings);
            auto single = ReviewPack(*store, "Q", std::nullopt, std::nullopt);
            ASSERT_TRUE(single) << single.error();
            EXPECT_FALSE(single->compared);
            // With a single visit, neither side is filled in.
            EXPECT_FALSE(single->before || single->after);
        }
        for (const char* end : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path + end);
        }
    }
}

}  // namespace
}  // namespace bms::service
