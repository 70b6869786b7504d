// The diagnosis in the conditions a repair shop meets: each row a pack description under
// packs/ (run it with `bms-cli simulate --profile FILE --record` and `bms-cli diagnose`),
// judged against what the pack model planted. The figures are printed for the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "PlantedPack.h"
#include "diagnosis/DiagnosisJson.h"

namespace bms::test {
namespace {

using diagnosis::Chemistry;
using diagnosis::Diagnosis;
using diagnosis::FindingKind;
using diagnosis::TestKind;
using diagnosis::Verdict;

// Runs simulated battery packs through the diagnosis and compares the figures and findings with
// what the pack model planted. Each table row names a pack description, the simulated hours and a
// check; RunRows loads the description, simulates it, diagnoses the run and hands both results to
// the check, once per seed. The Expect helpers print truth beside the reported figure before
// judging it. The last test skips the tables, because it changes the read interval of one
// description in code. Cells are numbered from 1 in findings and helper arguments, while the
// vectors count from 0, so cell 7 is cells[6].
constexpr unsigned kShopSeeds[] = {1, 2};

packsim::PackDescription Load(const std::string& name, unsigned seed) {
    packsim::PackDescription d;
    std::string error;
    // A description that fails to load is recorded as a failure but does not stop the run, so
    // later failures of the same row may only follow from this one.
    EXPECT_TRUE(packsim::LoadPackDescription(std::string(BMS_SHOP_PACKS) + "/" + name, d, error))
        << error;
    // Set after loading, so the seed from the table loop replaces any seed the description brought
    // along.
    d.seed = seed;
    return d;
}

double WeakestCapacity(const PlantedRun& run) {
    // Needs at least one group: on an empty vector min_element returns end(), which must not be
    // dereferenced.
    return *std::min_element(run.capacity.begin(), run.capacity.end());
}

bool Named(const Diagnosis& d, FindingKind kind, int cell) {
    return FindingOf(d, kind, cell) != nullptr;
}

// Only prints, never judges. Callers pass -1 as the interval where the diagnosis gave no
// uncertainty, so "+- -1.000" in the output means there was none.
void Print(const char* row, unsigned seed, const char* what, double truth, double reported,
           double interval) {
    std::printf("%-22s seed %u  %-34s truth %9.3f  reported %9.3f +- %.3f\n", row, seed, what,
                truth, reported, interval);
}

// The state of health reported against the weakest group's true capacity, within `share`.
void ExpectStateOfHealth(const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d,
                         double share) {
    // 14000 mAh counts as 100 %, so a weakest group of 12600 mAh gives a truth of 90 %.
    const double truth = WeakestCapacity(run) / 14000.0 * 100.0;
    // A failed ASSERT leaves only this helper; the check that called it goes on with its next
    // expectation.
    ASSERT_TRUE(d.measuredStateOfHealth.has_value());
    Print(row, seed, "state of health %", truth, *d.measuredStateOfHealth,
          d.stateOfHealthUncertainty.value_or(-1));
    // The share is relative to the truth: with 90 % and a share of 0.05, the report may be off by
    // 4.5 points.
    EXPECT_NEAR(*d.measuredStateOfHealth, truth, share * truth);
    ASSERT_TRUE(d.stateOfHealthUncertainty.has_value());
    // The stated uncertainty has to be honest as well: it must cover the real error to within one
    // point. A report of 88 +- 1.5 against a truth of 90 passes, since 2 <= 2.5; 88 +- 0.5 does
    // not.
    EXPECT_LE(std::abs(*d.measuredStateOfHealth - truth), *d.stateOfHealthUncertainty + 1.0);
}

void ExpectRelativeResistance(const char* row, unsigned seed, const PlantedRun& run,
                              const Diagnosis& d, int cell, double share) {
    // The cell number starts at 1, and 0 would become a huge index after the cast. RelativeR0
    // below takes the number itself, not the index.
    const auto& r = d.cells[static_cast<std::size_t>(cell - 1)].relativeResistance;
    ASSERT_TRUE(r.has_value()) << "no relative resistance for cell " << cell;
    const double truth = run.RelativeR0(cell);
    Print(row, seed, "relative resistance", truth, *r,
          d.cells[static_cast<std::size_t>(cell - 1)].relativeResistanceUncertainty.value_or(-1));
    // Relative tolerance again: a planted 1.50 with a share of 0.10 accepts 1.35 to 1.65.
    EXPECT_NEAR(*r, truth, share * truth);
}

struct Row {
    const char* file;
    double hours;
    // Gets the row's file name, the seed, the run and its diagnosis. Some checks read the file
    // name to choose what they expect, so renaming a pack can change or break its check.
    std::function<void(const char*, unsigned, const PlantedRun&, const Diagnosis&)> check;
};

void Commute(const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
    // The warmer the pack the later it cuts: at 30 C rides may run the weak group empty.
    const bool cold = std::string(row).find("-30") == std::string::npos;
    int cutOuts = 0;
    for (const diagnosis::CapacityTest& t : d.capacityTests) {
        if (t.kind == TestKind::CutOutUnderLoad) {
            ++cutOuts;
            // Failing here returns from the whole check, so the state of health and resistance
            // below are not judged for this run.
            ASSERT_TRUE(t.limitingCellStateOfCharge.has_value());
            Print(row, seed, "cut-out: delivered mAh", WeakestCapacity(run), t.capacity,
                  t.uncertainty);
            Print(row, seed, "cut-out: limiting group rests at %", 0, *t.limitingCellStateOfCharge,
                  0);
            // The limiting group still rests above 10 %, which shows that the load cut the pack
            // off and not an empty group.
            EXPECT_GT(*t.limitingCellStateOfCharge, 10.0);
            // What it delivered is well short of what the weak group holds.
            EXPECT_LT(t.capacity, 0.9 * WeakestCapacity(run));
        }
    }
    // At least one cut-out is demanded of the 18 and 24 rows, since otherwise the loop above could
    // pass without testing anything. For the 30 row the bound is 0, so a run without cut-outs
    // passes too.
    EXPECT_GE(cutOuts, cold ? 1 : 0);
    // The state of health from the groups, not from the cut-outs.
    ExpectStateOfHealth(row, seed, run, d, 0.05);
    ExpectRelativeResistance(row, seed, run, d, 4, 0.10);
    EXPECT_TRUE(Named(d, FindingKind::HighResistance, 4));
    EXPECT_NE(d.verdict, Verdict::WornOut);
}

// The pack's temperature from the row's file name ("weak-5.pack": 5 C).
double RowCelsius(const char* row) {
    const std::string name(row);
    // Takes what follows the first dash, and stod stops at the first character that is no longer
    // part of a number: "38.pack" gives 38. A name without a number there makes stod throw.
    return std::stod(name.substr(name.find('-') + 1));
}

void Weak(const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
    EXPECT_GT(d.acceptedSteps, 20);
    // A state of health only from rests outside 15-35 C says so.
    const double celsius = RowCelsius(row);
    // A missing state of health is accepted here, unlike in ExpectStateOfHealth; the conditions
    // apply only if one is reported.
    if (d.measuredStateOfHealth) {
        // Dividing by 140 is the same scale as 14000 mAh for 100 %.
        Print(row, seed, "state of health %", WeakestCapacity(run) / 140.0,
              *d.measuredStateOfHealth, d.stateOfHealthUncertainty.value_or(-1));
        // The flag must match in both directions: set for the 5, 12 and 38 rows, clear for 16.
        // Exactly 15 or 35 would count as inside.
        EXPECT_EQ(d.stateOfHealthOutsideTemperature, celsius < 15 || celsius > 35);
    }
    for (const diagnosis::CapacityTest& t : d.capacityTests) {
        ASSERT_TRUE(t.temperature.has_value());
        // Each capacity test must carry the row's own temperature within half a degree; a run
        // without capacity tests passes this loop.
        EXPECT_NEAR(*t.temperature, celsius, 0.5);
    }
    ExpectRelativeResistance(row, seed, run, d, 4, 0.10);
    EXPECT_NE(d.verdict, Verdict::WornOut);
    if (d.measuredStateOfHealth) {
        EXPECT_GT(*d.measuredStateOfHealth, 85.0);
    }
}

const Row kCutOutsNeverSetTheStateOfHealth[] = {
    {"commute-18.pack", 34, Commute},
    {"commute-24.pack", 34, Commute},
    {"commute-30.pack", 34, Commute},
    {"healthy-cutoff.pack", 20,
     [](const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
         // This row does not itself require a cut-out to be found; it only holds the state of
         // health to 5 % and the verdict to Good.
         ExpectStateOfHealth(row, seed, run, d, 0.05);
         EXPECT_EQ(d.verdict, Verdict::Good);
     }},
};

// The last row has its own check because Weak reads a temperature from the file name, and stod
// would throw on "reset.pack".
const Row kStepsAtAnyTemperatureAndAfterAnUnderVoltageReset[] = {
    {"weak-5.pack", 12, Weak},
    {"weak-12.pack", 12, Weak},
    {"weak-16.pack", 12, Weak},
    {"weak-38.pack", 12, Weak},
    {"undervoltage-reset.pack", 12,
     [](const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
         // Every step is after the cut, where the board reads 0 %.
         EXPECT_GT(d.acceptedSteps, 20);
         ExpectRelativeResistance(row, seed, run, d, 4, 0.10);
     }},
};

const Row kCurrentSensorOffsetFoundAndSubtracted[] = {
    {"offset-400.pack", 12,
     [](const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
         ASSERT_TRUE(d.currentOffsetMa.has_value());
         Print(row, seed, "current offset mA", 400, *d.currentOffsetMa,
               d.currentOffsetUncertaintyMa.value_or(-1));
         // Accepts 370 to 430 mA. The resistance check after it shows that the figure for cell 4
         // holds to 10 % in spite of the offset.
         EXPECT_NEAR(*d.currentOffsetMa, 400.0, 30.0);
         ExpectRelativeResistance(row, seed, run, d, 4, 0.10);
         EXPECT_TRUE(Named(d, FindingKind::HighResistance, 4));
     }},
    {"offset-200-same-ocv.pack", 12,
     [](const char* row, unsigned seed, const PlantedRun&, const Diagnosis& d) {
         ASSERT_TRUE(d.currentOffsetMa.has_value());
         Print(row, seed, "current offset mA", 200, *d.currentOffsetMa,
               d.currentOffsetUncertaintyMa.value_or(-1));
         EXPECT_NEAR(*d.currentOffsetMa, 200.0, 30.0);
         EXPECT_LE(std::abs(*d.currentOffsetMa - 200.0), *d.currentOffsetUncertaintyMa + 5.0);
     }},
};

const Row kChemistryAndCapacityFromRelaxedRests[] = {
    {"lfp-370.pack", 16,
     [](const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
         EXPECT_EQ(d.chemistry, Chemistry::Lfp);
         const auto& rc = d.cells[6].relativeCapacity;
         ASSERT_TRUE(rc.has_value());
         // The uncertainty is given in mAh, so it is scaled to the relative figure: 0.85 with 600
         // of 12000 mAh gives 0.0425. The fallbacks 0 and 1 print an interval of 0 when neither
         // value is there.
         Print(row, seed, "cell 7 relative capacity", run.RelativeCapacity(7), *rc,
               *rc * d.cells[6].capacityUncertainty.value_or(0) / d.cells[6].capacity.value_or(1));
         EXPECT_TRUE(Named(d, FindingKind::LowCapacity, 7));
         // The weak cell must be blamed on capacity alone, not on imbalance as well.
         EXPECT_FALSE(Named(d, FindingKind::Imbalance, 7));
     }},
    {"partial-30-80.pack", 24,
     [](const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
         EXPECT_TRUE(Named(d, FindingKind::LowCapacity, 6));
         ASSERT_TRUE(d.capacity.has_value());
         Print(row, seed, "pack capacity mAh", run.capacity[5], *d.capacity,
               d.capacityUncertainty.value_or(-1));
         // The pack's capacity is held against that of group 6 (index 5), the one expected to be
         // named for low capacity, within 5 %.
         EXPECT_NEAR(*d.capacity, run.capacity[5], 0.05 * run.capacity[5]);
     }},
    {"rests-20m.pack", 12,
     [](const char* row, unsigned seed, const PlantedRun& run, const Diagnosis& d) {
         const diagnosis::CellFigures& c = d.cells[7];
         ASSERT_TRUE(c.relativeCapacity.has_value());
         Print(row, seed, "cell 8 relative capacity", run.RelativeCapacity(8), *c.relativeCapacity,
               c.capacityUncertainty.value_or(0) / c.capacity.value_or(1));
         // An absolute tolerance this time: a planted 0.90 accepts 0.85 to 0.95. The figure must
         // also be marked as an estimate.
         EXPECT_NEAR(*c.relativeCapacity, run.RelativeCapacity(8), 0.05);
         EXPECT_TRUE(c.capacityEstimate);
         EXPECT_TRUE(Named(d, FindingKind::LowCapacity, 8));
     }},
};

const Row kLeakOnlyFromDriftAtRest[] = {
    {"capacity-not-leak.pack", 24 * 4 + 6,
     [](const char* row, unsigned seed, const PlantedRun&, const Diagnosis& d) {
         EXPECT_FALSE(Named(d, FindingKind::SelfDischarge, 3));
         for (const diagnosis::CellFigures& c : d.cells) {
             // No leak figure at all passes, as does one up to 0.5 mA. The message is built only
             // on failure, when the leak is known to be set.
             EXPECT_FALSE(c.leak && *c.leak > 0.5) << "cell " << c.cell << " " << *c.leak;
         }
         Print(row, seed, "cell 3 leak mA", 0, d.cells[2].leak.value_or(0),
               d.cells[2].leakUncertainty.value_or(-1));
         // Each rest is two days, and the charge between them parts them: more days needed.
         ASSERT_TRUE(d.cells[2].leakNeedsDays.has_value());
         EXPECT_GT(*d.cells[2].leakNeedsDays, 0.5);
     }},
    {"leak-5d.pack", 24 * 5 + 4,
     [](const char* row, unsigned seed, const PlantedRun&, const Diagnosis& d) {
         const auto& leak = d.cells[7].leak;
         ASSERT_TRUE(leak.has_value());
         Print(row, seed, "cell 8 leak mA", 2, *leak, d.cells[7].leakUncertainty.value_or(-1));
         EXPECT_NEAR(*leak, 2.0, 0.6);
         EXPECT_TRUE(Named(d, FindingKind::SelfDischarge, 8));
         for (const diagnosis::CellFigures& c : d.cells) {
             // A missing leak counts as 0, so this rejects only negative figures.
             EXPECT_GE(c.leak.value_or(0), 0.0);
         }
     }},
};

// The table arrives as a pointer, so its length has to be passed along.
void RunRows(const Row* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Row& row = rows[i];
        for (const unsigned seed : kShopSeeds) {
            SCOPED_TRACE(std::string(row.file) + " seed " + std::to_string(seed));
            // Hours become seconds here: 34 hours are 122400 s.
            const PlantedRun run = RunPack(Load(row.file, seed), row.hours * 3600);
            const Diagnosis d = DiagnoseRun(run);
            // Must stand before the check, so that each failure inside it carries the full report.
            // A failed ASSERT in a check ends that check only, and the remaining seeds and rows
            // still run.
            SCOPED_TRACE(diagnosis::DiagnosisReport(d));
            row.check(row.file, seed, run, d);
        }
    }
}

TEST(ShopConditionsTest, CutOutsNeverSetTheStateOfHealth) {
    RunRows(kCutOutsNeverSetTheStateOfHealth, std::size(kCutOutsNeverSetTheStateOfHealth));
}

TEST(ShopConditionsTest, StepsAtAnyTemperatureAndAfterAnUnderVoltageReset) {
    RunRows(kStepsAtAnyTemperatureAndAfterAnUnderVoltageReset,
            std::size(kStepsAtAnyTemperatureAndAfterAnUnderVoltageReset));
}

TEST(ShopConditionsTest, CurrentSensorOffsetFoundAndSubtracted) {
    RunRows(kCurrentSensorOffsetFoundAndSubtracted,
            std::size(kCurrentSensorOffsetFoundAndSubtracted));
}

TEST(ShopConditionsTest, ChemistryAndCapacityFromRelaxedRests) {
    RunRows(kChemistryAndCapacityFromRelaxedRests,
            std::size(kChemistryAndCapacityFromRelaxedRests));
}

TEST(ShopConditionsTest, LeakOnlyFromDriftAtRest) {
    RunRows(kLeakOnlyFromDriftAtRest, std::size(kLeakOnlyFromDriftAtRest));
}

// Relative resistance does not depend on how often the board is read: from back-to-back read
// cycles to 10 s apart.
TEST(ShopConditionsTest, RelativeResistanceWhateverTheReadInterval) {
    for (const double interval : {1.65, 3.0, 5.0, 6.0, 10.0}) {
        for (const unsigned seed : kShopSeeds) {
            SCOPED_TRACE("interval " + std::to_string(interval) + " s seed " +
                         std::to_string(seed));
            // Loaded afresh on each pass, so no change from an earlier interval carries over.
            packsim::PackDescription d = Load("interval.pack", seed);
            d.intervalSeconds = interval;
            // The skew may not exceed the read interval. All intervals listed here are above 1.6
            // s, so it stays at 1.6; an interval of 1.0 would lower it to 1.0.
            d.cellSkewSeconds = std::min(1.6, interval);
            const PlantedRun run = RunPack(d, 6 * 3600);
            const Diagnosis result = DiagnoseRun(run);
            SCOPED_TRACE(diagnosis::DiagnosisReport(result));
            // Four characters are enough for the label: 1.65 prints as "1.65" and 10 as "10.0".
            const std::string row = "interval " + std::to_string(interval).substr(0, 4) + " s";
            ExpectRelativeResistance(row.c_str(), seed, run, result, 4, 0.10);
            EXPECT_TRUE(Named(result, FindingKind::HighResistance, 4));
        }
    }
}

}  // namespace
}  // namespace bms::test
