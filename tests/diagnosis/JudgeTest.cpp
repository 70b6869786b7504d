// Judging a pack as a repair shop relies on it: the board's lamps lit out of place, actions
// that cannot harm a cell (imbalance with its sign and amount), repair or retire with the
// expected result, the state of health's baseline, and each visit's resistance with the first
// visit as the baseline of the absolute rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "PlantedPack.h"
#include "diagnosis/DiagnosisJson.h"
#include "diagnosis/Judging.h"
#include "diagnosis/LampRules.h"
#include "diagnosis/StoredDiagnosis.h"

namespace bms::test {
namespace {

using diagnosis::Diagnosis;
using diagnosis::FindingKind;
using diagnosis::Recommendation;
using diagnosis::Severity;
using diagnosis::Verdict;

// --- Lamps -------------------------------------------------------------------------------

// A resting pack read every 10 s for four hours; each lit lamp is lit in one reading with the
// current given there and in the reading before it.
struct Lit {
    // Counts from 1, while the flags array counts from 0, so lamp 8 is `flags[7]`.
    int lamp;
    // Seconds after kStart. It has to be a multiple of 10 from 10 to 14400, or no reading falls on
    // it or on the one before it and the case silently tests less.
    std::int64_t atS;
    // Positive is charge and negative is discharge, here and in `beforeMa`.
    std::int32_t currentMa;
    // Gives the lamp its context: 2000 mA before and 400 mA at the lamp is a charge tapering off,
    // 0 before and after is a pack at rest.
    std::int32_t beforeMa;
    // Written to the third cell only, while the others stay at 3900 mV, so it is the highest cell
    // just when it is above 3900.
    std::int32_t highestCellMv = 3900;
};

// Builds 1441 readings in rising time (14400 / 10 + 1). Each starts as a plain resting reading,
// and the lit lamps are then laid over it.
diagnosis::PackSeries LampSeries(const std::vector<Lit>& lit, bool extended) {
    diagnosis::PackSeries series;
    for (std::int64_t t = 0; t <= 4 * 3600; t += 10) {
        history::Reading r;
        r.time = kStart + t;
        r.current = 0;
        r.temperatureTenths = 220;
        r.extended = extended;
        r.cells.fill(3900);
        for (std::size_t k = 0; k < r.flags.size(); ++k) {
            // Lamps 1 to 4 are indices 0 to 3. For a board that is not extended they keep what a
            // new Reading holds instead of being set to false, so "not reported" stays apart from
            // "off".
            if (extended || k >= 4) {
                r.flags[k] = false;
            }
        }
        // Runs after the flags are cleared, otherwise the lit lamp would be wiped again. Entries
        // are applied in order, so for two lamps 10 s apart the later entry decides the current of
        // a shared reading.
        for (const Lit& l : lit) {
            if (t == l.atS - 10) {
                r.current = l.beforeMa;
            } else if (t == l.atS) {
                r.current = l.currentMa;
                r.cells[2] = l.highestCellMv;
                // An imported line may hold a status lamp of a board that has none.
                r.flags[static_cast<std::size_t>(l.lamp - 1)] = true;
            }
        }
        series.Add(r);
    }
    return series;
}

TEST(JudgeTest, LampsOutsideTheirNormalContextAreFindings) {
    struct Case {
        const char* name;
        // Entries of one case must name the same lamp and be in time order, because the checks
        // take the lamp and first time from the front and the last time from the back.
        std::vector<Lit> lit;
        bool extended;
        std::optional<Severity> expected;  // none: no finding
    };
    // The same lamp changes grade with its context. Lamp 7 at 4195 mV while the current falls from
    // 2000 to 400 mA is a normal end of charge, at 4100 mV under a 5 A discharge it is a watch,
    // and at 4300 mV it is high. Lamps 5 and 9 go from watch to high when a second lighting
    // follows 8400 s after the first.
    const Case cases[] = {
        {"temperature error", {{1, 600, 0, 0}}, true, Severity::High},
        {"OVPF", {{2, 600, 0, 0}}, true, Severity::High},
        {"bad cell", {{3, 600, 0, 0}}, true, Severity::Fault},
        {"bad cell of a board without them", {{3, 600, 0, 0}}, false, std::nullopt},
        {"charge MOSFET fail", {{4, 600, 0, 0}}, true, Severity::Fault},
        {"over temperature once", {{5, 600, -3000, -3000}}, false, Severity::Watch},
        {"over temperature in two sessions",
         {{5, 600, -3000, -3000}, {5, 9000, -3000, -3000}},
         false,
         Severity::High},
        {"cold charge refused", {{6, 600, 0, 0}}, true, std::nullopt},
        {"under temperature under load", {{6, 600, -5000, -5000}}, true, Severity::Watch},
        {"over voltage ending a charge", {{7, 600, 400, 2000, 4195}}, true, std::nullopt},
        {"over voltage under discharge", {{7, 600, -5000, -5000, 4100}}, true, Severity::Watch},
        {"over voltage above the top", {{7, 600, 0, 2000, 4300}}, true, Severity::High},
        {"under voltage at the cut-off", {{8, 600, 0, -5000}}, true, std::nullopt},
        {"under voltage while charging", {{8, 600, 3000, 3000}}, true, Severity::Watch},
        {"over current charge once", {{9, 600, 8000, 8000}}, true, Severity::Watch},
        {"over current charge twice",
         {{9, 600, 8000, 8000}, {9, 9000, 8000, 8000}},
         true,
         Severity::High},
        {"over current discharge", {{10, 600, -30000, -30000}}, false, Severity::Watch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnosis::PackFacts facts;
        // The facts are the same for all cases, so a different result can come only from the
        // lamps, currents, cell voltage and the extended flag.
        facts.chemistry = diagnosis::Chemistry::Nmc;
        facts.ratedCapacityMah = 14000;
        const Diagnosis d = diagnosis::Diagnose(LampSeries(c.lit, c.extended), "LAMPS", facts);
        // An empty cell matches only findings about the whole pack; a protection finding tied to
        // one cell would not be found here.
        const diagnosis::Finding* f = FindingOf(d, FindingKind::Protection, std::nullopt);
        if (!c.expected) {
            // The message is evaluated only when the check fails, and then f is not null, so
            // reading its rule works.
            EXPECT_EQ(f, nullptr) << f->rule;
            continue;
        }
        // Ends the whole test when the finding is missing, since the lines below dereference it;
        // the cases after it are then not run.
        ASSERT_NE(f, nullptr);
        const int lamp = c.lit.front().lamp;
        EXPECT_EQ(f->severity, *c.expected) << f->rule;
        EXPECT_EQ(f->lamp, lamp);
        // One count for each lighting: lamp 5 lit at 600 s and 9000 s gives a count of 2, first
        // seen at kStart + 600 and last seen at kStart + 9000.
        EXPECT_EQ(f->count, static_cast<std::int64_t>(c.lit.size()));
        EXPECT_EQ(f->firstSeen, kStart + c.lit.front().atS);
        EXPECT_EQ(f->lastSeen, kStart + c.lit.back().atS);
        // The text must use the name from the lamp table, so the table and the wording of findings
        // cannot drift apart.
        EXPECT_NE(f->rule.find(diagnosis::FindLampRule(lamp)->name), std::string::npos) << f->rule;
        EXPECT_NE(diagnosis::DiagnosisToJson(d).find("\"kind\":\"protection\",\"cell\":null"),
                  std::string::npos);
    }
}

// A lamp the board lit at its cut-off stays lit until the charge that follows has begun: the
// same lighting, still normal.
TEST(JudgeTest, LampStillLitFromItsNormalWorkIsNoFinding) {
    diagnosis::PackSeries series;
    // Read in step with `lit`, so both arrays need the same length. The lamp comes on in the third
    // reading as the 5 A load drops to 0, and is still on in two readings at 3 A of charge before
    // it goes out.
    const std::int32_t currents[] = {-5000, -5000, 0, 0, 3000, 3000, 3000};
    const bool lit[] = {false, false, true, true, true, true, false};
    for (std::size_t i = 0; i < std::size(currents); ++i) {
        history::Reading r;
        r.time = kStart + static_cast<std::int64_t>(i) * 10;
        r.current = currents[i];
        r.cells.fill(3300);
        r.flags.fill(false);
        // Index 7 is lamp 8. Coming on during a charge it would be a watch, as the table above
        // expects; here it came on at the cut-off, and that first reading decides.
        r.flags[7] = lit[i];
        series.Add(r);
    }
    const Diagnosis d = diagnosis::Diagnose(series, "LATCH", {});
    EXPECT_EQ(FindingOf(d, FindingKind::Protection, std::nullopt), nullptr);
}

// --- Repair or retire --------------------------------------------------------------------

// A diagnosis as the passes leave it before judging: a capacity test limited by `limiting`,
// each group's own capacity (mAh), and the findings given.
Diagnosis Figures(const std::array<double, 10>& groups, int limiting,
                  std::vector<diagnosis::Finding> findings, double tested = 0) {
    Diagnosis d;
    // With 14000 mAh rated, one percent of health is 140 mAh, which is why the expected values
    // below are divided by 140.
    d.ratedCapacity = 14000;
    d.ratedCapacitySource = diagnosis::RatedSource::Set;
    for (std::size_t c = 0; c < 10; ++c) {
        d.cells[c].cell = static_cast<int>(c) + 1;
        d.cells[c].capacity = groups[c];
    }
    diagnosis::CapacityTest test;
    test.complete = true;
    // Groups in series give no more than the weakest one, so the test defaults to the limiting
    // group's own capacity. `tested` overrides it for an imbalanced pack, which stops early
    // although each group is sound.
    test.capacity = tested > 0 ? tested : groups[static_cast<std::size_t>(limiting - 1)];
    test.limitingCell = limiting;
    // Inside the 15-35 C band, so the test counts in full for the state of health.
    test.temperature = 23.0;
    d.capacityTests = {test};
    d.findings = std::move(findings);
    return d;
}

diagnosis::Finding Weak(FindingKind kind, int cell, Severity severity) {
    diagnosis::Finding f;
    f.kind = kind;
    f.cell = cell;
    f.severity = severity;
    // The retire cases search for this exact wording to prove that it is gone, so it must stay in
    // step with the text searched for there.
    f.action = "replace cell group " + std::to_string(cell);
    return f;
}

// The weakest is group 1 at 13900 mAh, so a sound pack reads 13900 / 140 = 99.3 %. The small
// spread makes it clear which group limits once others are replaced.
std::array<double, 10> Healthy() {
    return {13900, 13950, 14000, 13980, 14020, 13960, 14010, 13990, 14040, 13970};
}

// Works on its own copy, so calls can be nested to weaken several groups, as the case with two
// faults does.
std::array<double, 10> With(std::array<double, 10> groups, int cell, double mah) {
    groups[static_cast<std::size_t>(cell - 1)] = mah;
    return groups;
}

TEST(JudgeTest, RepairOrRetireWithTheExpectedResult) {
    diagnosis::Finding imbalance;
    imbalance.kind = FindingKind::Imbalance;
    imbalance.cell = 5;
    // In mAh, and negative for a group that holds less charge than the others: group 5 is 1400 mAh
    // short.
    imbalance.amount = -1400;
    struct Case {
        const char* name;
        Diagnosis figures;
        Verdict verdict;
        Recommendation recommendation;
        std::vector<int> replace;
        double expectedSoh;  // after the recommended action; 0 for none
    };
    const auto r4 = Weak(FindingKind::HighResistance, 4, Severity::Fault);
    const auto c4 = Weak(FindingKind::LowCapacity, 4, Severity::Fault);
    // The verdict follows the pack as tested, the recommendation what it could become. Group 4 at
    // 7000 mAh reads 50 %, worn out, yet replacing it leaves 13900 mAh as the weakest, so repair
    // is expected. With groups 1 and 7 replaced the weakest left is group 2, 13950 / 140 = 99.6 %.
    // Three groups to replace, or all groups near 7700 mAh, mean retire.
    const Case cases[] = {
        {"healthy", Figures(Healthy(), 1, {}), Verdict::Good, Recommendation::Keep, {}, 0},
        {"one weak group",
         Figures(With(Healthy(), 4, 9800), 4, {r4, c4}),
         Verdict::Depreciated,
         Recommendation::Repair,
         {4},
         13900.0 / 140},
        {"one group so weak the pack reads worn out",
         Figures(With(Healthy(), 4, 7000), 4, {c4}),
         Verdict::WornOut,
         Recommendation::Repair,
         {4},
         13900.0 / 140},
        {"a weak group on cell 10",
         Figures(With(Healthy(), 10, 10500), 10,
                 {Weak(FindingKind::LowCapacity, 10, Severity::High)}),
         Verdict::Aged,
         Recommendation::Repair,
         {10},
         13900.0 / 140},
        {"two faults on one pack",
         Figures(With(With(Healthy(), 1, 9000), 7, 10000), 1,
                 {Weak(FindingKind::LowCapacity, 1, Severity::Fault),
                  Weak(FindingKind::HighResistance, 7, Severity::Fault)}),
         Verdict::Depreciated,
         Recommendation::Repair,
         {1, 7},
         13950.0 / 140},
        {"three groups to replace",
         Figures(With(Healthy(), 4, 9800), 4,
                 {r4, Weak(FindingKind::HighResistance, 6, Severity::High),
                  Weak(FindingKind::SelfDischarge, 8, Severity::Fault)}),
         Verdict::Depreciated,
         Recommendation::Retire,
         {},
         0},
        {"worn pack",
         Figures({7600, 7700, 7650, 7800, 7750, 7700, 7680, 7720, 7690, 7710}, 1, {}),
         Verdict::WornOut,
         Recommendation::Retire,
         {},
         0},
        {"an imbalanced pack",
         Figures(Healthy(), 5, {imbalance}, 12500),
         Verdict::Good,
         Recommendation::Rebalance,
         {},
         13900.0 / 140},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because judging writes its results into the diagnosis and the cases are const.
        Diagnosis d = c.figures;
        diagnosis::JudgeVerdict(d);
        diagnosis::Recommend(d);
        EXPECT_EQ(d.verdict, c.verdict) << d.verdictReason;
        EXPECT_EQ(d.recommendation, c.recommendation) << d.recommendationReason;
        EXPECT_FALSE(d.verdictReason.empty());
        EXPECT_FALSE(d.recommendationReason.empty());
        if (c.recommendation == Recommendation::Repair) {
            ASSERT_TRUE(d.afterRepair);
            EXPECT_EQ(d.afterRepair->replace, c.replace);
            // The tolerance is half a percentage point, not half a percent of the value.
            EXPECT_NEAR(*d.afterRepair->stateOfHealth, c.expectedSoh, 0.5);
            // The figure in the text is built from the stored value, so the two must agree: 99.3
            // has to appear as "expected 99 %".
            EXPECT_NE(d.recommendationReason.find(
                          "expected " + diagnosis::Num(*d.afterRepair->stateOfHealth, 0) + " %"),
                      std::string::npos)
                << d.recommendationReason;
        } else if (c.recommendation == Recommendation::Rebalance) {
            ASSERT_TRUE(d.afterRebalance);
            // Rebalancing replaces nothing, and the expected health comes from the weakest group's
            // own 13900 mAh, not from the 12500 mAh the imbalanced pack gave in the test.
            EXPECT_TRUE(d.afterRebalance->replace.empty());
            EXPECT_NEAR(*d.afterRebalance->stateOfHealth, c.expectedSoh, 0.5);
        } else if (c.recommendation == Recommendation::Retire) {
            // A pack to be retired must not still tell the shop to replace groups. The case with
            // three groups enters with such actions, so they have to be reworded or dropped; the
            // worn pack has no findings and passes through an empty loop.
            for (const diagnosis::Finding& f : d.findings) {
                EXPECT_EQ(f.action.find("replace cell group"), std::string::npos) << f.action;
            }
        }
    }
}

// A state of health only from a cold test is never a reason to retire; a test in the band
// sets it when there is one.
TEST(JudgeTest, ColdTestNeverRetires) {
    // The same groups as the worn pack above, 7600 / 140 = 54 %, which is retired at 23 C. Only
    // the temperature differs.
    Diagnosis d = Figures({7600, 7700, 7650, 7800, 7750, 7700, 7680, 7720, 7690, 7710}, 1, {});
    d.capacityTests[0].temperature = 5.0;
    diagnosis::JudgeVerdict(d);
    diagnosis::Recommend(d);
    EXPECT_TRUE(d.stateOfHealthOutsideTemperature);
    EXPECT_NE(d.verdict, Verdict::WornOut);
    EXPECT_NE(d.recommendation, Recommendation::Retire);
    EXPECT_NE(d.recommendationReason.find("15-35 C"), std::string::npos);

    // Copied from the cold test so that it is also complete and has the same limiting group; only
    // capacity and temperature change.
    diagnosis::CapacityTest warm = d.capacityTests[0];
    warm.capacity = 13000;
    warm.temperature = 24.0;
    d.capacityTests.insert(d.capacityTests.begin(), warm);  // older, but in the band
    // Judged a second time on the same object, so the flag set by the cold test must be cleared
    // again. Recommend is not repeated, so the recommendation still belongs to the cold test from
    // here on.
    diagnosis::JudgeVerdict(d);
    EXPECT_FALSE(d.stateOfHealthOutsideTemperature);
    EXPECT_NEAR(*d.measuredStateOfHealth, 13000.0 / 140, 1e-9);
}

// A finding is high only when its whole interval lies beyond the threshold; an interval that
// straddles it is a watch.
TEST(JudgeTest, SeverityJudgedOnTheInterval) {
    struct Case {
        double value, halfWidth;
        std::optional<Severity> expected;
    };
    // Traced against 1.25, 1.5 and 2.0: 1.10 +- 0.20 reaches 1.30 and is a watch; 1.60 +- 0.15
    // goes down to 1.45, below 1.5, so it is not high; 2.10 +- 0.05 stays above 2.0 and is a
    // fault; 2.10 +- 0.30 goes down to 1.80, which clears only the high threshold.
    const Case cases[] = {{1.10, 0, std::nullopt},       {1.10, 0.20, Severity::Watch},
                          {1.30, 0, Severity::Watch},    {1.60, 0, Severity::High},
                          {1.60, 0.15, Severity::Watch}, {2.10, 0.05, Severity::Fault},
                          {2.10, 0.30, Severity::High}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " +- " + std::to_string(c.halfWidth));
        EXPECT_EQ(diagnosis::Grade(c.value, c.halfWidth, 1.25, 1.5, 2.0), c.expected);
    }
}

// --- On the pack model ---------------------------------------------------------------------

packsim::PackDescription ShopPack(unsigned seed) {
    packsim::PackDescription d;
    d.seed = seed;
    d.startSoc = 0.75;
    d.cellCapacityMah = 14000;
    d.voltageNoiseMv = 0.5;
    d.currentNoiseMa = 10;
    // A constant error on top of the random noise, so the tolerances of the tests on the model
    // have to cover both.
    d.currentOffsetMa = 20;
    // Two rides and a capacity test at about C/7, as a shop runs it: enough steps for
    // resistance, a test that empties the weakest group.
    d.steps = {Rest(3600),     Ride(10, 1800),      Rest(3 * 3600),
               Ride(10, 1800), Rest(3600),          ChargeFull(7, 4.2, 0.5),
               Rest(3600),     DischargeTo(2, 3.0), Rest(2 * 3600)};
    return d;
}

// Must outlast the steps of ShopPack. Rests and rides take 9 h and 14 Ah at 2 A about 7 h, which
// leaves some 4 h for the charge; a shorter run would cut off the capacity test.
constexpr double kShopHours = 20;

TEST(JudgeTest, WeakGroupsOnThePackModelAreRepaired) {
    struct Case {
        const char* name;
        std::vector<packsim::CellFault> faults;
        Recommendation recommendation;
        std::vector<int> replace;
    };
    packsim::CellFault weak4;
    weak4.cell = 4;
    // 0.8 of 14000 mAh is 11200 mAh, so the pack gives about 80 % and this group limits it.
    weak4.capacityFactor = 0.8;
    weak4.impedanceFactor = 2.0;
    packsim::CellFault weak10 = weak4;
    weak10.cell = 10;
    // Full capacity with 2.5 times the resistance: this group has to be found by its resistance
    // alone, while group 4 beside it also lacks capacity.
    packsim::CellFault weak1 = weak4;
    weak1.cell = 1;
    weak1.capacityFactor = 1.0;
    weak1.impedanceFactor = 2.5;
    const Case cases[] = {
        {"healthy", {}, Recommendation::Keep, {}},
        {"cell 4 weak", {weak4}, Recommendation::Repair, {4}},
        {"cell 10 weak", {weak10}, Recommendation::Repair, {10}},
        {"cells 1 and 4 weak", {weak1, weak4}, Recommendation::Repair, {1, 4}},
    };
    for (const Case& c : cases) {
        // A second seed keeps a case from passing on one lucky draw of the model's random values.
        for (const unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            packsim::PackDescription description = ShopPack(seed);
            description.faults = c.faults;
            const PlantedRun run = RunPack(description, kShopHours * 3600);
            diagnosis::PackFacts facts;
            facts.ratedCapacityMah = 14000;
            const Diagnosis d = diagnosis::Diagnose(run.series, "SIM0000000001", facts);
            // Prints the full report with a failure in this scope, which shows what the diagnosis
            // saw without running it again.
            SCOPED_TRACE(diagnosis::DiagnosisReport(d));
            EXPECT_EQ(d.recommendation, c.recommendation);
            EXPECT_NE(d.verdict, Verdict::WornOut);
            if (c.recommendation != Recommendation::Repair) {
                continue;
            }
            ASSERT_TRUE(d.afterRepair);
            EXPECT_EQ(d.afterRepair->replace, c.replace);
            // The truth: the weakest group left, a new group matched to the median one.
            std::array<double, packsim::kCells> left = run.capacity;
            std::array<double, packsim::kCells> sorted = run.capacity;
            // Sorting a copy keeps `left` in cell order. Of ten values the median is the mean of
            // the fifth and sixth, indices 4 and 5.
            std::sort(sorted.begin(), sorted.end());
            // The median is taken over the pack as it was, weak groups included, and not worked
            // out again after each replacement.
            for (const int cell : c.replace) {
                left[static_cast<std::size_t>(cell - 1)] = (sorted[4] + sorted[5]) / 2;
            }
            const double truth = *std::min_element(left.begin(), left.end()) / 140.0;
            ASSERT_TRUE(d.afterRepair->stateOfHealth);
            // Five percentage points, since the expected health is worked out from noisy readings
            // while the truth is taken from the model itself.
            EXPECT_NEAR(*d.afterRepair->stateOfHealth, truth, 5.0);
            std::printf("%s seed %u: %s (truth %.1f %%)\n", c.name, seed,
                        d.recommendationReason.c_str(), truth);
        }
    }
}

// One group 10 % above or below the others in charge: bled, or charged by that much; never
// the high group charged on its own.
TEST(JudgeTest, ImbalanceSaysItsSignAndAmount) {
    for (const double offset : {0.10, -0.10}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", seed " + std::to_string(seed));
            packsim::PackDescription description = ShopPack(seed);
            // With the offset of 0.10 the high group starts at about 0.9, still short of full, so
            // the charge has room before that group reaches the top.
            description.startSoc = 0.8;
            // Replaces the rides of ShopPack with one full charge and one full discharge, each
            // followed by an hour of rest. At 7 A all this fits well within the 12 h run.
            description.steps = {Rest(3600), ChargeFull(7, 4.2, 0.5), Rest(3600),
                                 DischargeTo(7, 3.0), Rest(3600)};
            packsim::CellFault fault;
            fault.cell = 5;
            fault.socOffset = offset;
            description.faults = {fault};
            const PlantedRun run = RunPack(description, 12 * 3600);
            const Diagnosis d = DiagnoseRun(run);
            SCOPED_TRACE(diagnosis::DiagnosisReport(d));
            const diagnosis::Finding* f = FindingOf(d, FindingKind::Imbalance, 5);
            ASSERT_NE(f, nullptr);
            ASSERT_TRUE(f->amount);
            // A fraction of the group's own capacity: 0.10 of about 14000 mAh is some 1400 mAh,
            // with the sign of the offset.
            const double truth = offset * run.capacity[4];
            // A quarter of the truth is about 350 mAh, so the amount must lie near 1050 to 1750
            // mAh; a wrong sign cannot pass.
            EXPECT_NEAR(*f->amount, truth, 0.25 * std::abs(truth));
            if (offset > 0) {
                EXPECT_NE(f->action.find("bleed cell group 5"), std::string::npos) << f->action;
                EXPECT_NE(f->action.find("never charge"), std::string::npos) << f->action;
            } else {
                EXPECT_NE(f->action.find("charge cell group 5 on its own by about"),
                          std::string::npos)
                    << f->action;
            }
            std::printf("imbalance %+.0f %% seed %u: %.0f mAh (truth %.0f)\n", offset * 100, seed,
                        *f->amount, truth);
        }
    }
}

// Cells of 10.5 Ah on a 14 Ah nameplate whose board learnt 10.5 Ah: against the board's figure
// the state of health is only provisional; with the rated capacity set it is the truth.
TEST(JudgeTest, BoardLearntBaselineIsProvisional) {
    packsim::PackDescription description = ShopPack(4);
    description.cellCapacityMah = 10500;
    description.boardFullChargeMah = 10500;
    const PlantedRun run = RunPack(description, kShopHours * 3600);
    // No facts are given, so the baseline falls back to the board's 10500 mAh. Cells of 10500 mAh
    // then look close to 100 % although they hold 75 % of the nameplate.
    const Diagnosis board = DiagnoseRun(run);
    SCOPED_TRACE(diagnosis::DiagnosisReport(board));
    EXPECT_EQ(board.ratedCapacitySource, diagnosis::RatedSource::Board);
    ASSERT_TRUE(board.measuredStateOfHealth);
    EXPECT_TRUE(board.stateOfHealthProvisional);
    // The warning must reach both outputs, the JSON and the text report, or a reader of one would
    // take the figure as final.
    EXPECT_NE(diagnosis::DiagnosisToJson(board).find("\"stateOfHealthProvisional\":true"),
              std::string::npos);
    EXPECT_NE(diagnosis::DiagnosisReport(board).find(
                  "relative to the board's learnt capacity; set the rated capacity"),
              std::string::npos);

    // The same readings are judged again with only the baseline changed: 10500 / 14000 = 75 %, no
    // longer provisional, and aged.
    diagnosis::PackFacts facts;
    facts.ratedCapacityMah = 14000;
    const Diagnosis rated = diagnosis::Diagnose(run.series, "SIM0000000001", facts);
    ASSERT_TRUE(rated.measuredStateOfHealth);
    EXPECT_FALSE(rated.stateOfHealthProvisional);
    EXPECT_NEAR(*rated.measuredStateOfHealth, 75.0, 3.0);
    EXPECT_EQ(rated.verdict, Verdict::Aged);
}

// --- Visits ----------------------------------------------------------------------------------

// Readings of the same pack model over several visits days apart, each with its own faults.
struct Visits {
    diagnosis::PackSeries series;
    // First and last reading time of each visit, in the order of the fault lists passed to
    // RunVisits.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

Visits RunVisits(const std::vector<std::vector<packsim::CellFault>>& faults) {
    Visits visits;
    for (std::size_t v = 0; v < faults.size(); ++v) {
        // The same seed for each visit makes it the same pack, so only the faults differ. The
        // model starts afresh at 75 % charge; nothing carries over from the visit before.
        packsim::PackDescription description = ShopPack(7);
        description.faults = faults[v];
        // Starts lie 432000 s apart and a run lasts 72000 s, so the ranges cannot overlap and the
        // series stays in time order.
        const std::int64_t start = kStart + static_cast<std::int64_t>(v) * 5 * 86400;
        const auto readings = packsim::RunReadings(description, start, kShopHours * 3600);
        for (const history::Reading& r : readings) {
            visits.series.Add(r);
        }
        visits.ranges.emplace_back(readings.front().time, readings.back().time);
    }
    return visits;
}

TEST(JudgeTest, EachVisitHasItsResistanceAndTheFirstIsTheBaseline) {
    packsim::CellFault weak;
    weak.cell = 4;
    weak.impedanceFactor = 2.5;
    // Cell 4 was replaced between the visits.
    const Visits replaced = RunVisits({{weak}, {}});
    diagnosis::PackFacts facts;
    facts.visitRanges = replaced.ranges;
    const Diagnosis both = diagnosis::Diagnose(replaced.series, "SIM0000000001", facts);
    SCOPED_TRACE(diagnosis::DiagnosisReport(both));
    ASSERT_EQ(both.visits.size(), 2u);
    // Index 3 is cell 4. Both values are optional and must be present before they are read below.
    ASSERT_TRUE(both.visits[0].relativeResistance[3] && both.visits[1].relativeResistance[3]);
    EXPECT_NEAR(*both.visits[0].relativeResistance[3], 2.5, 0.25);
    EXPECT_NEAR(*both.visits[1].relativeResistance[3], 1.0, 0.1);
    EXPECT_EQ(both.visits[0].from, replaced.ranges[0].first);
    EXPECT_EQ(both.visits[1].to, replaced.ranges[1].second);
    const std::string json = diagnosis::DiagnosisToJson(both);
    EXPECT_NE(json.find("\"visits\":[{\"from\":"), std::string::npos);
    // The last visit, as diagnose and the page take it by default: the new group's different
    // state of charge is no leak.
    diagnosis::PackSeries last;
    // The series hands out samples, not readings, so readings are rebuilt field by field from the
    // start of the second visit on. The lamps are not copied and stay as a new Reading has them.
    for (const diagnosis::Sample& s : replaced.series.samples()) {
        if (s.time >= replaced.ranges[1].first) {
            history::Reading r;
            r.time = s.time;
            r.current = s.current;
            r.capacityLeft = s.capacityLeft;
            r.fullChargeCapacity = s.fullCharge;
            r.stateOfCharge = s.stateOfCharge;
            r.temperatureTenths = s.temperatureTenths;
            for (std::size_t c = 0; c < 10; ++c) {
                r.cells[c] = s.cells[c];
            }
            last.Add(r);
        }
    }
    // The facts still list both visits although the series now holds only the second, so a range
    // without samples must do no harm.
    const Diagnosis lastVisit = diagnosis::Diagnose(last, "SIM0000000001", facts);
    // A cell without a leak figure passes; only a figure below zero fails.
    for (const diagnosis::CellFigures& cell : lastVisit.cells) {
        EXPECT_FALSE(cell.leak && *cell.leak < 0) << cell.cell;
    }
    EXPECT_EQ(FindingOf(lastVisit, FindingKind::SelfDischarge, 4), nullptr);

    // Cell 4 aged between the visits: over both, the last visit's figure against the first
    // visit's doubles.
    const Visits aged = RunVisits({{}, {weak}});
    // Only the ranges are swapped in the facts used before; no stored baseline is given, so the
    // first visit can come only from the series itself.
    facts.visitRanges = aged.ranges;
    const Diagnosis over = diagnosis::Diagnose(aged.series, "SIM0000000001", facts);
    ASSERT_EQ(over.visits.size(), 2u);
    const diagnosis::Finding* f = FindingOf(over, FindingKind::HighResistance, 4);
    ASSERT_NE(f, nullptr);
    // The rule text shows which baseline was used. Without this check the finding could also come
    // from comparing cell 4 with its neighbours.
    EXPECT_NE(f->rule.find("the pack's first visit's"), std::string::npos) << f->rule;
}

// A pack first seen already faulty: its figure stored from this visit is no baseline for this
// visit, so a second diagnosis judges as the first did, and says it is the first visit.
TEST(JudgeTest, StoredFiguresOfTheSameVisitAreNoBaseline) {
    packsim::CellFault weak;
    weak.cell = 4;
    weak.impedanceFactor = 2.5;
    const Visits one = RunVisits({{weak}});
    diagnosis::PackFacts facts;
    facts.visitRanges = one.ranges;
    const Diagnosis first = diagnosis::Diagnose(one.series, "SIM0000000001", facts);
    // Stored a day after kStart, past the end of the 20 h visit. The record must still carry the
    // start of the visit, not the time it was stored.
    const history::DiagnosisRecord record = diagnosis::RecordOf(first, kStart + 86400);
    ASSERT_TRUE(record.resistances[3]);
    EXPECT_EQ(record.resistances[3]->visitStart, one.ranges[0].first);
    history::CellResistances stored = record.resistances;
    // Plays the part of a later diagnosis that gets its baseline from stored resistances and
    // nothing else; the visit ranges are then set by hand.
    diagnosis::PackFacts again = diagnosis::FactsFromHistory(std::nullopt, stored, std::nullopt);
    again.visitRanges = one.ranges;
    // Equal to the start of the visit being judged, which is how a figure can be recognised as
    // coming from this same visit.
    EXPECT_EQ(again.firstResistanceVisit, one.ranges[0].first);
    const Diagnosis second = diagnosis::Diagnose(one.series, "SIM0000000001", again);
    // Has to hold before the loop, which reads both lists by the same index; the order of the
    // findings must match too.
    ASSERT_EQ(second.findings.size(), first.findings.size());
    for (std::size_t i = 0; i < first.findings.size(); ++i) {
        EXPECT_EQ(second.findings[i].rule, first.findings[i].rule);
        EXPECT_EQ(second.findings[i].severity, first.findings[i].severity);
    }
    const diagnosis::Finding* f = FindingOf(second, FindingKind::HighResistance, 4);
    ASSERT_NE(f, nullptr);
    // Had the stored figure served as baseline, cell 4 would be compared with itself, a ratio of
    // about 1, and its 2.5 times resistance would not show in that rule.
    EXPECT_NE(f->rule.find("this is the pack's first visit"), std::string::npos) << f->rule;
}

}  // namespace
}  // namespace bms::test
