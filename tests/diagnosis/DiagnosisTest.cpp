// The diagnosis against packs with planted faults: each fault is found and told apart from
// the others, its figure is near the planted one, and healthy packs give no finding of high
// or worse. The measured figures are printed for the record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "PlantedPack.h"
#include "diagnosis/DiagnosisJson.h"
#include "diagnosis/StoredDiagnosis.h"
#include "history/HistoryStore.h"

namespace bms::test {
namespace {

using diagnosis::Diagnosis;
using diagnosis::FindingKind;
using diagnosis::Severity;

// Seeds for the loops over planted faults, so that a bound holds on three simulated packs and not
// on one. The tests share one path: Pack gives a description, the test adds load steps and faults,
// RunPack simulates it, Diagnose or DiagnoseRun works on the resulting series, and the figures are
// held against what the run itself knows as truth. Two tests near the end also send the readings
// through a store file.
constexpr unsigned kSeeds[] = {1, 2, 3};

// A pack of 14 Ah cells with slight measuring noise, still without load steps or faults. The
// caller sets both before RunPack; startSoc is a fraction, so 0.75 starts three quarters full.
packsim::PackDescription Pack(unsigned seed, double startSoc) {
    packsim::PackDescription d;
    d.seed = seed;
    d.startSoc = startSoc;
    d.cellCapacityMah = 14000;
    d.voltageNoiseMv = 0.5;
    d.currentNoiseMa = 10;
    return d;
}

// Two ride-like sessions of about half an hour, hours apart.
void TwoRides(packsim::PackDescription& d) {
    // The steps add up to 3600 + 1800 + 14400 + 1800 + 3600 = 25200 s, or 7 hours, which fits in
    // the 12 hours of kRunHours. The four hours between the rides part them into separate
    // sessions.
    d.steps = {Rest(3600), Ride(10, 1800), Rest(4 * 3600), Ride(10, 1800), Rest(3600)};
}

// A charge to full, a rest, a constant-current discharge to the cut-off, a rest.
void CapacityTest(packsim::PackDescription& d) {
    // The charge and the discharge end at a voltage or current and not at a set time, so the run
    // length has to leave room for both. The rests after full and after empty give settled
    // voltages at both ends.
    d.steps = {ChargeFull(7, 4.2, 0.5), Rest(3600), DischargeTo(7, 3.0), Rest(3600)};
}

// In hours; RunPack takes seconds, hence the factor of 3600 at the calls.
constexpr double kRunHours = 12;

// Whatever is not Watch counts as high or worse, so a new level below High would have to be
// excluded here too. On true, `which` points into d.findings and is good for as long as d lives;
// on false it is left as the caller set it.
bool HighOrWorse(const Diagnosis& d, const diagnosis::Finding*& which) {
    for (const diagnosis::Finding& f : d.findings) {
        if (f.severity != Severity::Watch) {
            which = &f;
            return true;
        }
    }
    return false;
}

// A planted resistance factor together with an error of the current measurement: a constant offset
// in mA and a gain in percent.
struct ResistanceCase {
    double factor;
    double offsetMa;
    double gainPercent;
};

// A constant offset drops out of the difference between two currents, and a gain error scales the
// ohms of all cells alike, so a ratio between cells should survive both. That is why the cases
// with a current error get the same 10 % bound as those without.
TEST(DiagnosisTest, HighResistanceFoundOverTwoRides) {
    const ResistanceCase cases[] = {
        {1.5, 0, 0}, {2.0, 0, 0}, {1.5, 50, 2}, {2.0, -50, -2}, {1.5, -50, 2}};
    for (const ResistanceCase& c : cases) {
        for (const unsigned seed : kSeeds) {
            SCOPED_TRACE("x" + std::to_string(c.factor) + " offset " + std::to_string(c.offsetMa) +
                         " gain " + std::to_string(c.gainPercent) + " seed " +
                         std::to_string(seed));
            packsim::PackDescription d = Pack(seed, 0.75);
            d.currentOffsetMa = c.offsetMa;
            d.currentGainPercent = c.gainPercent;
            TwoRides(d);
            packsim::CellFault fault;
            fault.cell = 4;
            fault.impedanceFactor = c.factor;
            d.faults = {fault};
            const PlantedRun run = RunPack(d, kRunHours * 3600);
            const Diagnosis result = DiagnoseRun(run);
            // Added as a trace so that a failure further down prints the whole report along with
            // the case.
            SCOPED_TRACE(diagnosis::DiagnosisReport(result));
            // Cells are numbered from 1 in faults and findings but indexed from 0 here: cells[3]
            // is cell 4.
            const auto& cell = result.cells[3];
            // Must be fatal, as the value is dereferenced below. It also ends the test, so later
            // seeds and cases do not run after such a failure.
            ASSERT_TRUE(cell.relativeResistance.has_value());
            // The truth comes from the simulated run and not from c.factor, so the bound follows
            // the ratio the pack really has.
            const double truth = run.RelativeR0(4);
            std::printf(
                "resistance x%.1f offset %+.0f mA gain %+.0f %% seed %u: r %.3f, "
                "planted %.3f, error %+.1f %%, %d steps in %d sessions\n",
                c.factor, c.offsetMa, c.gainPercent, seed, *cell.relativeResistance, truth,
                (*cell.relativeResistance / truth - 1) * 100, cell.steps, result.sessions);
            // Ten percent of the planted ratio: for a truth of 1.5 the estimate may lie between
            // 1.35 and 1.65.
            EXPECT_NEAR(*cell.relativeResistance, truth, 0.10 * truth);
            const diagnosis::Finding* f = FindingOf(result, FindingKind::HighResistance, 4);
            ASSERT_NE(f, nullptr);
            // Factor 1.5 has to come out as high and 2.0 as a fault. The severity must match
            // exactly, so rating a doubled resistance merely high fails as well.
            EXPECT_EQ(f->severity, c.factor >= 2.0 ? Severity::Fault : Severity::High);
            EXPECT_NE(f->rule.find("relative resistance"), std::string::npos);
            // The other cells stay unnamed.
            for (const diagnosis::Finding& other : result.findings) {
                // A finding for the whole pack has no cell and so differs from 4; like one on a
                // neighbour, it is tolerated at watch but not above.
                EXPECT_TRUE(other.cell == 4 || other.severity == Severity::Watch) << other.rule;
            }
        }
    }
}

// Guards against false alarms: 20 seeds with two load patterns give 40 runs. Findings of watch are
// allowed and counted, so the printed line shows how often a healthy pack comes near a limit.
TEST(DiagnosisTest, HealthyPacksHaveNoFindingOfHighOrWorse) {
    int watches = 0;
    int runs = 0;
    std::string kinds;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        packsim::PackDescription rides = Pack(seed, 0.75);
        TwoRides(rides);
        // Seeds 101 to 120, apart from the 1 to 20 of the rides, so the two patterns do not run on
        // the same simulated packs.
        packsim::PackDescription test = Pack(seed + 100, 0.9);
        // The capacity test also carries an error of the current measurement, which alone must not
        // raise a finding above watch.
        test.currentOffsetMa = 50;
        test.currentGainPercent = 2;
        CapacityTest(test);
        for (const packsim::PackDescription& d : {rides, test}) {
            const Diagnosis result = DiagnoseRun(RunPack(d, kRunHours * 3600));
            SCOPED_TRACE(diagnosis::DiagnosisReport(result));
            ++runs;
            // Reset for each run, since HighOrWorse leaves it untouched when it finds nothing.
            const diagnosis::Finding* which = nullptr;
            // The message is put together after HighOrWorse has run and failed the check, so it
            // names the rule of the first finding above watch.
            EXPECT_FALSE(HighOrWorse(result, which)) << (which ? which->rule : "");
            for (const diagnosis::Finding& f : result.findings) {
                ++watches;
                kinds += std::string(" ") + diagnosis::FindingName(f.kind);
            }
        }
    }
    std::printf("healthy packs: %d runs, %d findings of watch:%s\n", runs, watches, kinds.c_str());
}

// A pack whose every cell doubled its resistance since its first stored figures: no cell stands
// out, and each is a fault by the absolute rule; cells 1 and 10 say to check the main leads.
TEST(DiagnosisTest, ResistanceAgainstTheFirstStoredFigures) {
    packsim::PackDescription d = Pack(4, 0.75);
    TwoRides(d);
    // One run serves both passes of the loop; just the stored first figures differ, so a change in
    // the result comes from them alone.
    const PlantedRun run = RunPack(d, kRunHours * 3600);
    // The same measured cells against two starting points: with 10 mOhm the doubled limit is 20
    // mOhm and all cells are named, with 15 mOhm it is 30 mOhm and nothing may be found.
    for (const double first : {10.0, 15.0}) {
        SCOPED_TRACE("first stored " + std::to_string(first) + " mOhm");
        diagnosis::PackFacts facts;
        // The optional needs its array before fill can write to it.
        facts.firstResistance.emplace();
        facts.firstResistance->fill(first);
        // Calls Diagnose directly, because the first figures have to be handed over as facts.
        const Diagnosis result = diagnosis::Diagnose(run.series, "SIM0000000001", facts);
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        if (first == 15.0) {
            EXPECT_TRUE(result.findings.empty());
            continue;
        }
        // Every cell doubled: a fault where the interval lies beyond twice the first figure,
        // watch where it straddles it; never a cell left out.
        ASSERT_EQ(result.findings.size(), 10u);
        int faults = 0;
        for (const diagnosis::Finding& f : result.findings) {
            EXPECT_EQ(f.kind, FindingKind::HighResistance);
            ASSERT_TRUE(f.cell);
            // The finding's cell counts from 1, the array from 0; the assertion above makes sure
            // there is a cell to convert.
            const diagnosis::CellFigures& cell =
                result.cells[static_cast<std::size_t>(*f.cell - 1)];
            ASSERT_TRUE(cell.resistance);
            // The lower end of the interval decides. 24 mOhm +- 3 starts at 21 and is a fault; 22
            // +- 3 starts at 19, straddles 20 and stays at watch. Without an uncertainty the
            // interval shrinks to the figure itself.
            const bool beyond = *cell.resistance - cell.resistanceUncertainty.value_or(0) >= 20.0;
            EXPECT_EQ(f.severity, beyond ? Severity::Fault : Severity::Watch) << f.rule;
            faults += f.severity == Severity::Fault ? 1 : 0;
            // Comparing the two truths checks both directions: cells 1 and 10 must mention the
            // main lead, and cells 2 to 9 must not.
            EXPECT_EQ(f.action.find("main lead") != std::string::npos, f.cell == 1 || f.cell == 10)
                << f.action;
        }
        // Ten findings of watch would satisfy the loop above, so at least one has to be a clear
        // fault.
        EXPECT_GE(faults, 1);
        EXPECT_EQ(result.verdict, diagnosis::Verdict::Depreciated);
    }
}

// Faults of the recording and of the current measurement. dropFraction is the share of readings
// lost (0.1 is 10 %), holesPerHour the rate of longer gaps.
struct CapacityCase {
    double dropFraction;
    double holesPerHour;
    double offsetMa;
    double gainPercent;
};

// Cell 3 holds 80 % of its capacity and so ends the discharge. The cases go from a clean recording
// to lost readings, then add a current error of +2 %, and end with -2 % on a recording without
// gaps.
TEST(DiagnosisTest, LowCapacityCellLimitsTheTest) {
    const CapacityCase cases[] = {{0, 0, 0, 0}, {0.1, 2, 0, 0}, {0.1, 2, 50, 2}, {0, 0, -50, -2}};
    for (const CapacityCase& c : cases) {
        for (const unsigned seed : kSeeds) {
            SCOPED_TRACE("drop " + std::to_string(c.dropFraction) + " holes/h " +
                         std::to_string(c.holesPerHour) + " gain " + std::to_string(c.gainPercent) +
                         " seed " + std::to_string(seed));
            packsim::PackDescription d = Pack(seed, 0.9);
            d.dropFraction = c.dropFraction;
            d.holesPerHour = c.holesPerHour;
            // Each hole lasts a minute, well above the 15 s by which the count further down
            // recognises one. In the cases with a rate of 0 it has no effect.
            d.holeSeconds = 60;
            d.currentOffsetMa = c.offsetMa;
            d.currentGainPercent = c.gainPercent;
            CapacityTest(d);
            packsim::CellFault fault;
            fault.cell = 3;
            fault.capacityFactor = 0.8;
            d.faults = {fault};
            const PlantedRun run = RunPack(d, kRunHours * 3600);
            const Diagnosis result = DiagnoseRun(run);
            SCOPED_TRACE(diagnosis::DiagnosisReport(result));
            // Exactly one test: the charge before it must not be taken for another, and the holes
            // must not split the discharge in two.
            ASSERT_EQ(result.capacityTests.size(), 1u);
            const diagnosis::CapacityTest& test = result.capacityTests[0];
            EXPECT_TRUE(test.complete);
            EXPECT_FALSE(test.estimate);
            EXPECT_EQ(test.limitingCell, 3);
            // The true charge is taken between the start and end the diagnosis found, so this
            // compares the charge counted and not where the ends were placed.
            const double truth = run.DischargedMah(test.start, test.end);
            const double error = test.capacity / truth - 1;
            std::printf(
                "capacity drop %.0f %% holes %.0f/h offset %+.0f mA gain %+.0f %% seed %u: "
                "Q %.0f mAh, true %.0f, error %+.2f %%, +- %.0f mAh; cell 3 at %.3f "
                "(planted %.3f)\n",
                c.dropFraction * 100, c.holesPerHour, c.offsetMa, c.gainPercent, seed,
                test.capacity, truth, error * 100, test.uncertainty,
                test.limitingRelativeCapacity.value_or(NAN), run.RelativeCapacity(3));
            // The capacity is integrated from a current that reads wrong by the gain, so the gain
            // is added to the 1 %: with 2 % the error may reach 3 %. The offset gets no allowance
            // of its own.
            EXPECT_LE(std::abs(error), 0.01 + std::abs(c.gainPercent) / 100);
            // The holes fell inside the test, so the board's counter had to bridge them.
            int holes = 0;
            const auto& samples = run.series.samples();
            // Starts at 1, as each sample is compared with the one before it. A gap counts when it
            // ends inside the test, after its start and up to its end.
            for (std::size_t k = 1; k < samples.size(); ++k) {
                holes += samples[k].time > test.start && samples[k].time <= test.end &&
                         samples[k].time - samples[k - 1].time > 15;
            }
            // Checks the test's own set-up both ways: the cases with holes must show at least one
            // in the discharge, the others none. Otherwise a pass would say nothing about bridging
            // gaps.
            EXPECT_EQ(holes > 0, c.holesPerHour > 0) << holes;
            // The reported uncertainty has to be honest: the true value lies within it, give or
            // take 1 %. With a truth of 11200 mAh and an uncertainty of 300 mAh, the difference
            // may be 412 mAh.
            EXPECT_LE(std::abs(test.capacity - truth), test.uncertainty + 0.01 * truth);
            ASSERT_TRUE(test.limitingRelativeCapacity.has_value());
            // An absolute bound on the ratio: for a planted 0.80 the estimate may lie between 0.75
            // and 0.85.
            EXPECT_NEAR(*test.limitingRelativeCapacity, run.RelativeCapacity(3), 0.05);
            const diagnosis::Finding* f = FindingOf(result, FindingKind::LowCapacity, 3);
            ASSERT_NE(f, nullptr);
            EXPECT_NE(f->severity, Severity::Watch);
            // A small cell also reaches empty first, just as one with less charge does. Naming it
            // an imbalance would send the technician to rebalance a pack that needs a cell.
            EXPECT_EQ(FindingOf(result, FindingKind::Imbalance, 3), nullptr);
            ASSERT_TRUE(result.measuredStateOfHealth.has_value());
            // The seeds may land on either side of 80 %, so the expected verdict is derived from
            // the measured figure: 80.0 is good, 79.9 is aged. This checks that the two agree, not
            // the figure itself.
            EXPECT_EQ(result.verdict, *result.measuredStateOfHealth >= 80
                                          ? diagnosis::Verdict::Good
                                          : diagnosis::Verdict::Aged);
        }
    }
}

// The counterpart of the low capacity test: cell 6 has its full capacity but starts with less
// charge than its neighbours. It may be first at the bottom, yet has to be named an imbalance at
// watch with the advice to rebalance.
TEST(DiagnosisTest, SocOffsetIsImbalanceNotAWeakCell) {
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        packsim::PackDescription d = Pack(seed, 0.9);
        CapacityTest(d);
        packsim::CellFault fault;
        fault.cell = 6;
        // Three percent of 14 Ah is 420 mAh; with a start at 0.9 this cell begins at 0.87.
        fault.socOffset = -0.03;
        d.faults = {fault};
        const Diagnosis result = DiagnoseRun(RunPack(d, kRunHours * 3600));
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        const diagnosis::Finding* f = FindingOf(result, FindingKind::Imbalance, 6);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->severity, Severity::Watch);
        EXPECT_NE(f->action.find("rebalance"), std::string::npos);
        std::printf("SoC offset -3 %% seed %u: %s\n", seed, f->rule.c_str());
        // Imbalance may be named on other cells too, and the board's stale figures may be
        // reported. Low capacity, high resistance or any other kind fails the test.
        for (const diagnosis::Finding& other : result.findings) {
            EXPECT_TRUE(other.kind == FindingKind::Imbalance ||
                        other.kind == FindingKind::BoardStale)
                << other.rule;
        }
    }
}

// A board reads its cells up to a second or two after the current. When the discharge of a
// capacity test begins in between, the last reading of the rest at the top holds a current at
// rest and cells 8-10 read under the load, a hundred mV and more down. The rested figures stay
// those of the cells at rest: each cell's capacity against the others near the truth, and no
// imbalance named on a pack charged to a balanced top.
TEST(DiagnosisTest, CellsReadAfterTheCurrentStartedAreNotRested) {
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        packsim::PackDescription d = Pack(seed, 0.9);
        // Turns off the simulation's own delay between current and cells, so the one mixed reading
        // made below is the sole case of it.
        d.cellSkewSeconds = 0;
        CapacityTest(d);
        // The third argument is passed as true in the tests that go on to use run.readings, as
        // here.
        const PlantedRun run = RunPack(d, kRunHours * 3600, true);
        std::vector<history::Reading> readings = run.readings;
        // Looks for the first reading of the discharge; discharge currents are negative, and -1000
        // mA is far from the noise of a rest. A missing current counts as 0 and is passed over.
        // The search starts at 1 so that a reading before it exists.
        std::size_t discharge = 1;
        while (discharge < readings.size() && readings[discharge].current.value_or(0) > -1000) {
            ++discharge;
        }
        ASSERT_LT(discharge, readings.size());
        history::Reading& straddling = readings[discharge - 1];
        // The reading to be altered must itself be at rest, or the case would not be the one
        // described. A missing current becomes INT32_MAX and fails here instead of passing for
        // zero.
        ASSERT_LT(std::abs(straddling.current.value_or(INT32_MAX)), 100);
        // Indices 7 to 9 are cells 8 to 10. They take the voltages of the next reading, under
        // load, while cells 1 to 7 and the current keep their values at rest.
        for (std::size_t c = 7; c < packsim::kCells; ++c) {
            straddling.cells[c] = readings[discharge].cells[c];
        }
        // The figures set from the cell voltages are set again, as the voltages have just been
        // changed by hand.
        history::SetCellFigures(straddling);
        // run.series was built from the unaltered readings, so the series is built anew from the
        // changed copy.
        diagnosis::PackSeries series;
        for (const history::Reading& r : readings) {
            series.Add(r);
        }
        const Diagnosis result = diagnosis::Diagnose(series, "SIM0000000001", {});
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        ASSERT_EQ(result.capacityTests.size(), 1u);
        for (int c = 1; c <= packsim::kCells; ++c) {
            const auto& relative = result.cells[static_cast<std::size_t>(c - 1)].relativeCapacity;
            ASSERT_TRUE(relative.has_value()) << c;
            // With cells 8 to 10 taken as rested, their top voltage would be far too low and their
            // capacity wrong. The bound of 0.02 applies to all ten cells, since a wrong rest on
            // some shifts the ratio of the others.
            EXPECT_NEAR(*relative, run.RelativeCapacity(c), 0.02) << c;
            EXPECT_EQ(FindingOf(result, FindingKind::Imbalance, c), nullptr) << c;
        }
    }
}

// A leak of 2 mA over 73 hours takes 146 mAh, about 1 % of a 14 Ah cell. The pack has no other
// load, so the leak must show in the slow drift of cell 8 against the others.
TEST(DiagnosisTest, LeakFoundWithinThreeRestDays) {
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        packsim::PackDescription d = Pack(seed, 0.5);
        // One reading in 30 s keeps three days to 262800 / 30 = 8760 readings.
        d.intervalSeconds = 30;
        d.steps = {Rest(3 * 86400 + 3600)};
        packsim::CellFault fault;
        fault.cell = 8;
        fault.leakMa = 2;
        d.faults = {fault};
        // One rest in the middle of the charge does not tell the chemistry: the shop sets it.
        diagnosis::PackFacts facts;
        facts.chemistry = diagnosis::Chemistry::Nmc;
        const Diagnosis result =
            diagnosis::Diagnose(RunPack(d, 3 * 86400 + 3600).series, "SIM0000000001", facts);
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        const auto& leak = result.cells[7].leak;
        ASSERT_TRUE(leak.has_value());
        std::printf("leak 2 mA in 14 Ah seed %u: estimated %.2f mA (error %+.0f %%)\n", seed, *leak,
                    (*leak / 2 - 1) * 100);
        // A wide bound, half the planted leak either way. The finding must be there, but its size
        // is expected to be rough after three days.
        EXPECT_NEAR(*leak, 2.0, 1.0);
        ASSERT_NE(FindingOf(result, FindingKind::SelfDischarge, 8), nullptr);
        // Any other finding is accepted as long as it names cell 8; no healthy cell and not the
        // pack as a whole may be blamed.
        for (const diagnosis::Finding& other : result.findings) {
            EXPECT_EQ(other.cell, 8) << other.rule;
        }
    }
}

// A sense lead is shared by two cells: a shift of 20 mV adds to one and takes the same from the
// other, while their sum stays right. Cell 5 is planted, and the finding has to name the pair, 5
// and 6.
TEST(DiagnosisTest, MirroredNeighboursAreWiring) {
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        packsim::PackDescription d = Pack(seed, 0.75);
        TwoRides(d);
        packsim::CellFault fault;
        fault.cell = 5;
        fault.senseMv = 20;
        d.faults = {fault};
        const Diagnosis result = DiagnoseRun(RunPack(d, kRunHours * 3600));
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        const diagnosis::Finding* f = FindingOf(result, FindingKind::Wiring, 5);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->action.find("cells 5 and 6"), std::string::npos);
        std::printf("sense lead +-20 mV seed %u: %s\n", seed, f->rule.c_str());
        // The two deviations are explained by the wiring finding alone, so neither cell may be
        // named again for imbalance or another fault.
        EXPECT_EQ(result.findings.size(), 1u);
    }
}

// A technician's few load steps on the bench: figures, marked as from one session, and no
// findings.
packsim::PackDescription BenchCheck(unsigned seed) {
    // The steps take 300 + 8 * (30 + 30) = 780 s, within the 1200 s for which both callers run the
    // pack. Cell 2 has doubled resistance, so there is something to measure.
    packsim::PackDescription d = Pack(seed, 0.6);
    d.steps = {Rest(300)};
    for (int i = 0; i < 8; ++i) {
        LoadStep on;
        on.kind = LoadStep::Kind::Discharge;
        on.amps = 10;
        on.seconds = 30;
        d.steps.push_back(on);
        d.steps.push_back(Rest(30));
    }
    packsim::CellFault fault;
    fault.cell = 2;
    fault.impedanceFactor = 2;
    d.faults = {fault};
    return d;
}

// The same doubled resistance is a fault over two rides. From one session the figure must be just
// as near the truth, yet lead to no finding and a verdict of too little data.
TEST(DiagnosisTest, QuickBenchCheckGivesFiguresWithoutFindings) {
    const PlantedRun run = RunPack(BenchCheck(7), 1200);
    const Diagnosis result = DiagnoseRun(run);
    SCOPED_TRACE(diagnosis::DiagnosisReport(result));
    EXPECT_TRUE(result.singleSession);
    ASSERT_TRUE(result.cells[1].relativeResistance.has_value());
    std::printf("bench check: r of cell 2 %.3f (planted %.3f) from %d steps\n",
                *result.cells[1].relativeResistance, run.RelativeR0(2), result.cells[1].steps);
    EXPECT_NEAR(*result.cells[1].relativeResistance, run.RelativeR0(2), 0.1 * run.RelativeR0(2));
    // The short rest before the first load is enough for a deviation at rest, even though it leads
    // to no finding.
    EXPECT_TRUE(result.cells[0].restDeviation.has_value());
    // Empty means that not even a watch is given for cell 2, whose measured ratio is about 2.
    EXPECT_TRUE(result.findings.empty());
    EXPECT_EQ(result.verdict, diagnosis::Verdict::NotEnoughData);
    EXPECT_NE(diagnosis::DiagnosisReport(result).find("Quick bench check"), std::string::npos);
}

TEST(DiagnosisTest, ReadsThroughTheStoreAndWritesTheJsonShape) {
    const PlantedRun run = RunPack(BenchCheck(8), 1200, true);
    // The process id in the name keeps test processes running side by side from sharing a file.
    const std::string path =
        ::testing::TempDir() + "diagnosis-" + std::to_string(getpid()) + ".sqlite3";
    {
        // The inner block closes the writing store before the file is opened again read-only.
        auto store = history::HistoryStore::Open(path);
        ASSERT_TRUE(store) << store.error();
        std::vector<history::Reading> readings = run.readings;
        for (history::Reading& r : readings) {
            r.serialNumber = "PACK-A";
        }
        // A second pack with a single reading. It must get a diagnosis of its own with a count of
        // 1 and not add to that of PACK-A.
        history::Reading other = readings.front();
        other.serialNumber = "PACK-B";
        readings.push_back(other);
        ASSERT_TRUE(store->AppendAll(readings));
    }
    auto store = history::HistoryStore::OpenReadOnly(path);
    ASSERT_TRUE(store) << store.error();
    // The callback is asked for facts by serial number. It returns empty ones, so the result can
    // be compared with a direct call that is given {}.
    const auto all = diagnosis::DiagnoseStore(
        *store, {}, [](const std::string&) { return diagnosis::PackFacts{}; });
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].serialNumber, "PACK-A");
    EXPECT_EQ((*all)[1].readings, 1);
    const Diagnosis direct = diagnosis::Diagnose(run.series, "PACK-A", {});
    EXPECT_EQ((*all)[0].readings, direct.readings);
    // Comparing the JSON text covers the fields it writes in one go; a reading lost or altered on
    // the way through the store would show here.
    EXPECT_EQ(diagnosis::DiagnosisToJson((*all)[0]), diagnosis::DiagnosisToJson(direct));

    const std::string json = diagnosis::DiagnosisToJson(direct);
    std::size_t at = 0;
    // The keys in the order they must appear; names occurring in several places are listed again
    // at each.
    for (const char* key : {"serialNumber",
                            "chemistry",
                            "ratedCapacity",
                            "ratedCapacitySource",
                            "readings",
                            "from",
                            "to",
                            "cells",
                            "cell",
                            "relativeResistance",
                            "resistance",
                            "steps",
                            "restDeviation",
                            "relativeCapacity",
                            "capacity",
                            "capacityUncertainty",
                            "capacityEstimate",
                            "leak",
                            "leakUncertainty",
                            "capacityTests",
                            "capacity",
                            "capacityUncertainty",
                            "measuredStateOfHealth",
                            "stateOfHealthUncertainty",
                            "currentOffset",
                            "currentOffsetUncertainty",
                            "stateOfHealthProvisional",
                            "verdict",
                            "verdictReason",
                            "recommendation",
                            "recommendationReason",
                            "afterRebalance",
                            "afterRepair",
                            "visit",
                            "visits",
                            "from",
                            "to",
                            "temperature",
                            "cells",
                            "relativeResistance",
                            "resistance",
                            "findings"}) {
        // The quotes and colon keep "cell" from matching "cells". The search goes on from the last
        // match, so a key that stands too early is not found. This tests the order, not the
        // nesting.
        const std::size_t found = json.find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << json;
        at = found;
    }
    // Twenty minutes of load steps in mid charge do not tell the chemistry.
    EXPECT_NE(json.find("\"chemistry\":\"unknown\""), std::string::npos);
    EXPECT_NE(json.find("\"ratedCapacitySource\":\"board\""), std::string::npos);
    EXPECT_NE(json.find("\"verdict\":\"not-enough-data\""), std::string::npos);
    // The advice stays at keep despite the doubled resistance of cell 2, in line with the verdict
    // of too little data.
    EXPECT_NE(json.find("\"recommendation\":\"keep\""), std::string::npos);
    // What is absent is written as null and not left out, so a reader of the JSON can count on the
    // keys.
    EXPECT_NE(json.find("\"afterRepair\":null,\"visit\":null"), std::string::npos);
    std::filesystem::remove(path);
}

// A visit stored with its pack gives the next diagnosis the first resistance figures, the
// description a technician set, and what the pack ever showed.
TEST(DiagnosisTest, VisitsStoredWithThePackFeedTheNextDiagnosis) {
    packsim::PackDescription d = Pack(5, 0.75);
    TwoRides(d);
    const PlantedRun run = RunPack(d, kRunHours * 3600, true);
    const std::string path =
        ::testing::TempDir() + "diagnosis-visit-" + std::to_string(getpid()) + ".sqlite3";
    auto store = history::HistoryStore::Open(path);
    ASSERT_TRUE(store) << store.error();
    std::vector<history::Reading> readings = run.readings;
    ASSERT_TRUE(store->AppendAll(readings));

    const Diagnosis first = diagnosis::Diagnose(run.series, "SIM0000000001", {});
    // The figures stored as the first ones have to come from more than one session, so the test
    // stops if the two rides were taken as one.
    ASSERT_FALSE(first.singleSession);
    history::DiagnosisRecord record = diagnosis::RecordOf(first, kStart + 86400);
    ASSERT_TRUE(store->StoreDiagnosis(record));
    history::PackDescription description;
    description.serialNumber = "SIM0000000001";
    // Values that can be told from the simulated pack: 15000 mAh against cells of 14000. If they
    // turn up later, they came through the description.
    description.chemistry = history::Chemistry::Lfp;
    description.ratedCapacity = 15000;
    ASSERT_TRUE(store->SetPackDescription(description));

    const auto resistances = store->FirstResistances("SIM0000000001");
    ASSERT_TRUE(resistances) << resistances.error();
    const auto found = store->FindPackDescription("SIM0000000001");
    ASSERT_TRUE(found) << found.error();
    // Joins the two answers of the store into the form Diagnose takes, translating the store's
    // chemistry type into the one of the diagnosis.
    const diagnosis::PackFacts facts = diagnosis::FactsFromHistory(*found, *resistances, {});
    ASSERT_TRUE(facts.firstResistance.has_value());
    for (std::size_t c = 0; c < diagnosis::kCells; ++c) {
        // The tolerance is far below any measuring error: the resistances must come back from the
        // store practically unchanged, and in the order of the cells.
        EXPECT_NEAR((*facts.firstResistance)[c], *first.cells[c].resistance, 1e-9);
    }
    EXPECT_EQ(facts.chemistry, diagnosis::Chemistry::Lfp);
    EXPECT_EQ(facts.ratedCapacityMah, 15000);

    const Diagnosis next = diagnosis::Diagnose(run.series, "SIM0000000001", facts);
    EXPECT_EQ(next.chemistry, diagnosis::Chemistry::Lfp);
    EXPECT_EQ(next.ratedCapacitySource, diagnosis::RatedSource::Set);
    const auto verdict = store->LastVerdict("SIM0000000001");
    // Two checks in one: the first that the query worked, the second that it found a verdict.
    ASSERT_TRUE(verdict && *verdict);
    // The second diagnosis was not stored, so the last verdict is still that of the first, kept
    // under its name.
    EXPECT_EQ((*verdict)->verdict, diagnosis::VerdictName(first.verdict));
    std::filesystem::remove(path);
}

// A pack that never reaches empty (solar storage): its capacity from two long rests far apart
// in state of charge, marked as an estimate.
TEST(DiagnosisTest, PartialCycleGivesAnEstimate) {
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        packsim::PackDescription d = Pack(seed, 0.85);
        LoadStep discharge;
        discharge.kind = LoadStep::Kind::Discharge;
        discharge.amps = 5;
        discharge.seconds = 2 * 3600;
        d.steps = {Rest(3 * 3600), discharge, Rest(3 * 3600)};
        const PlantedRun run = RunPack(d, 9 * 3600);
        const Diagnosis result = DiagnoseRun(run);
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        ASSERT_EQ(result.capacityTests.size(), 1u);
        const diagnosis::CapacityTest& test = result.capacityTests[0];
        EXPECT_TRUE(test.estimate);
        // A copy, because sorting would otherwise lose which capacity belongs to which cell; the
        // median of ten is the mean of the fifth and sixth.
        std::array<double, packsim::kCells> sorted = run.capacity;
        std::sort(sorted.begin(), sorted.end());
        const double median = (sorted[4] + sorted[5]) / 2;
        std::printf("partial cycle seed %u: %.0f +- %.0f mAh, median cell %.0f mAh (%+.1f %%)\n",
                    seed, test.capacity, test.uncertainty, median,
                    (test.capacity / median - 1) * 100);
        EXPECT_NEAR(test.capacity, median, 0.10 * median);
        // The estimate's own uncertainty has to cover the median cell, with 5 % to spare.
        EXPECT_LE(std::abs(test.capacity - median), test.uncertainty + 0.05 * median);
    }
}

// An LFP pack rests below 3.50 V after a full charge: its chemistry is found from that rest.
// Its capacity test is found from the board's lamps, and the groups' capacities come from the
// rests at the knees of its OCV curve (near full and near empty), where a voltage still tells
// the state of charge.
TEST(DiagnosisTest, LfpCapacityFromTheKnees) {
    // As in the other capacity tests, but with the voltage limits of LFP, 3.6 V and 2.5 V, and
    // three hours of rest at each end instead of one.
    packsim::PackDescription d = Pack(6, 0.9);
    d.chemistry = packsim::Chemistry::Lfp;
    d.steps = {ChargeFull(7, 3.6, 0.5), Rest(3 * 3600), DischargeTo(7, 2.5), Rest(3 * 3600)};
    packsim::CellFault fault;
    fault.cell = 9;
    fault.capacityFactor = 0.85;
    d.faults = {fault};
    const PlantedRun run = RunPack(d, kRunHours * 3600);
    // The run is diagnosed once with the chemistry left to be found and once with it given. Both
    // have to lead to the same results.
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "set to lfp" : "inferred");
        diagnosis::PackFacts facts;
        if (set) {
            facts.chemistry = diagnosis::Chemistry::Lfp;
        }
        const Diagnosis result = diagnosis::Diagnose(run.series, "SIM0000000001", facts);
        SCOPED_TRACE(diagnosis::DiagnosisReport(result));
        EXPECT_EQ(result.chemistry, diagnosis::Chemistry::Lfp);
        ASSERT_EQ(result.capacityTests.size(), 1u);
        const diagnosis::CapacityTest& test = result.capacityTests[0];
        EXPECT_TRUE(test.complete);
        EXPECT_EQ(test.limitingCell, 9);
        EXPECT_EQ(test.kind, diagnosis::TestKind::FullToEmpty);
        const double truth = run.DischargedMah(test.start, test.end);
        // No current error is planted here, so 1 % is the whole allowance.
        EXPECT_NEAR(test.capacity, truth, 0.01 * truth);
        ASSERT_TRUE(result.cells[8].relativeCapacity.has_value());
        EXPECT_NEAR(*result.cells[8].relativeCapacity, run.RelativeCapacity(9), 0.03);
        for (const diagnosis::CellFigures& cell : result.cells) {
            // Checks that no leak is claimed for any cell of an LFP pack, although both rests last
            // three hours.
            EXPECT_FALSE(cell.leak) << cell.cell;
        }
        // LFP's knees: first to the top and first to the bottom is less capacity, never a
        // group to charge on its own. Without the chemistry there is no knee to judge by, and
        // no group is charged on its own.
        const diagnosis::Finding* imbalance = FindingOf(result, FindingKind::Imbalance, 9);
        if (result.chemistry == diagnosis::Chemistry::Lfp) {
            EXPECT_EQ(imbalance, nullptr);
        } else if (imbalance) {
            EXPECT_EQ(imbalance->action.find("on its own"), std::string::npos);
        }
        // Tied both ways to the chemistry found: with LFP the small cell must be named for low
        // capacity, without it the finding must be absent.
        EXPECT_EQ(FindingOf(result, FindingKind::LowCapacity, 9) != nullptr,
                  result.chemistry == diagnosis::Chemistry::Lfp);
    }
}

}  // namespace
}  // namespace bms::test
