// The guided bench test against the pack model: planted faults found from one session, the
// capacity step against the model's truth, and every stop ending with the load's input off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ModelBench.h"
#include "benchtest/Procedure.h"

namespace bms::benchtest {
namespace {

using model::BenchPack;
using model::ModelBench;

// 14 A is exactly 1 C of 14000 mAh, so the technician's limit and the rated one coincide.
BenchSetup ShopSetup() {
    BenchSetup s;
    s.ratedMah = 14000;
    s.maxAmps = 14;
    return s;
}

// The typical resistance of the other cells, taken from the model itself. Leaving out the planted
// cell keeps the fault from shifting its own reference. With one of the ten left out, nine values
// remain and index 4 is the true middle.
double MedianR0(const packsim::Simulation& sim, int except) {
    std::vector<double> r;
    for (int c = 1; c <= 10; ++c) {
        if (c != except) {
            r.push_back(sim.CellR0Ohm(c));
        }
    }
    std::sort(r.begin(), r.end());
    return r[r.size() / 2];
}

// The healthy run goes through the same code with a factor of 1.0, so it shows that the finding
// comes from the planted fault and not from the procedure.
TEST(BenchProcedure, OneGuidedSessionFindsAGroupOfHighImpedance) {
    struct Case {
        const char* name;
        double factor;  // cell 4's impedance
    } cases[] = {{"healthy", 1.0}, {"group 4 at 2x", 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        packsim::PackDescription d = BenchPack(0.6);
        d.faults.push_back({4, c.factor, 1.0, 0.0, 0.0, 0.0});
        ModelBench bench(d);
        ASSERT_TRUE(bench.connected);
        Procedure procedure(bench, *bench.control, bench, ShopSetup());
        const BenchReport report = procedure.Run();
        ASSERT_TRUE(report.finished) << report.stopReason;
        EXPECT_TRUE(report.loadOffConfirmed);
        // Asked of the simulated load directly, so it does not rest on what the report claims.
        EXPECT_FALSE(bench.load.inputOn());
        EXPECT_EQ(bench.load.resets(), 0);
        const diagnosis::Diagnosis& dg = report.diagnosis;
        EXPECT_TRUE(dg.fromBenchTest);
        EXPECT_GE(dg.acceptedSteps, 20);
        const auto high = std::find_if(dg.findings.begin(), dg.findings.end(), [](const auto& f) {
            return f.kind == diagnosis::FindingKind::HighResistance;
        });
        const auto& cell4 = dg.cells[3];
        ASSERT_TRUE(cell4.relativeResistance && cell4.relativeResistanceUncertainty);
        EXPECT_LE(*cell4.relativeResistanceUncertainty, 0.05);
        // The expected ratio comes from the model's resistances rather than from the planted
        // factor, as the other cells need not be identical. For a ratio of 2 the tolerance accepts
        // 1.8 to 2.2.
        const double truth = bench.sim.CellR0Ohm(4) / MedianR0(bench.sim, 4);
        EXPECT_NEAR(*cell4.relativeResistance, truth, 0.10 * truth);
        if (c.factor > 1.5) {
            ASSERT_NE(high, dg.findings.end());
            EXPECT_EQ(high->cell, 4);
            EXPECT_EQ(high->severity, diagnosis::Severity::Fault) << high->rule;
        } else {
            // The message is only built when the check fails, and then high points to a real
            // finding, so the dereference is never made on end().
            EXPECT_EQ(high, dg.findings.end()) << high->rule;
        }
        // The absolute figure, the board's gain taken out, against the model's R0: the
        // 2-10 s figure holds some of the fast polarisation too, so it reads above R0.
        ASSERT_TRUE(cell4.resistance);
        // The model gives ohms and the diagnosis milliohms, hence the factor of 1000.
        EXPECT_GT(*cell4.resistance, bench.sim.CellR0Ohm(4) * 1000.0 * 0.95);
        EXPECT_LT(*cell4.resistance, bench.sim.CellR0Ohm(4) * 1000.0 * 1.6);
        EXPECT_FALSE(report.settleEstimate);
        EXPECT_NE(report.protections.find("undervoltage stop"), std::string::npos);
    }
}

TEST(BenchProcedure, CapacityStepMatchesTheModelAndFindsTheLimitingCell) {
    packsim::PackDescription d = BenchPack(1.0);
    // Group 7 keeps its normal impedance; the 0.92 is what makes it the one expected to end the
    // discharge.
    d.faults.push_back({7, 1.0, 0.92, 0.0, 0.0, 0.0});
    d.currentGainPercent = 1.5;
    d.currentOffsetMa = 30;
    ModelBench bench(d);
    BenchSetup setup = ShopSetup();
    setup.capacity = true;
    setup.confirmedFull = true;
    Plan plan;
    plan.capacityRestS = 120;
    Procedure procedure(bench, *bench.control, bench, setup, plan);
    const BenchReport report = procedure.Run();
    ASSERT_TRUE(report.finished) << report.stopReason;
    EXPECT_NE(report.notes.find("pulses skipped"), std::string::npos) << report.notes;
    ASSERT_TRUE(report.capacity);
    // The model counts charge taken out as negative, so the sign is turned to compare it with the
    // delivered figure, which may differ by 2 percent.
    const double truth = -bench.sim.ChargeMah();
    EXPECT_NEAR(report.capacity->deliveredMah, truth, 0.02 * truth);
    EXPECT_EQ(report.capacity->limitingCell, 7);
    // The board's sense against the load's: the planted gain and offset.
    ASSERT_TRUE(report.sense);
    // The planted 1.5 percent must come back as a gain of 1.015, and the 30 mA as an offset
    // between 15 and 45.
    EXPECT_NEAR(report.sense->gain, 1.015, 0.003);
    EXPECT_NEAR(report.sense->offsetMa, 30, 15);
    EXPECT_FALSE(bench.load.inputOn());
}

// A case has either a tamper, which alters what the procedure reads, or a fault, which acts on the
// bench itself. Both are held back until the input is on, so that each stop has a live load to
// switch off.
TEST(BenchProcedure, EveryStopSwitchesTheInputOffAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(history::Reading&)> tamper;
        std::function<void(ModelBench&)> fault;
        const char* says;
        // Whether the load could still answer that its input is off. It is false only for the
        // silent load, even though the input is expected to be off there too.
        bool offConfirmed;
    } cases[] = {
        {"lamp", [](history::Reading& r) { r.flags[9] = true; }, nullptr,
         "Over Current Discharge lamp", true},
        {"cell near cut-off", [](history::Reading& r) { r.cells[2] = 3040; }, nullptr,
         "cell 3 at 3040 mV", true},
        {"hot", [](history::Reading& r) { r.temperatureTenths = 461; }, nullptr, "above 45 C",
         true},
        {"cold", [](history::Reading& r) { r.temperatureTenths = -5; }, nullptr, "below 0 C", true},
        {"board silent", nullptr, [](ModelBench& b) { b.silent = true; },
         "the board stopped answering", true},
        {"load silent", nullptr,
         [](ModelBench& b) {
             b.load.SetFaults({0, "", true, 1});
         },
         "the load stopped answering", false},
        {"load refuses the current", nullptr,
         [](ModelBench& b) {
             // Only the setting of the current is refused, so the load can still be switched off
             // and read back.
             b.load.SetFaults({0, ":SOURce:CURR", false, 1});
         },
         "the load refused the current", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBench bench(BenchPack(0.6));
        bool struck = false;
        // Once the pulses run with the input on: the fault comes while the pack is loaded.
        bench.beforeCycle = [&](ModelBench& b) {
            // Strikes once, at cycle 91 or later, which is about 150 s of model time at 1.65 s a
            // cycle. As this hook runs before the reading is taken, the same cycle's reading is
            // already tampered with.
            if (!struck && b.cycles > 90 && b.load.inputOn()) {
                struck = true;
                if (c.fault) {
                    c.fault(b);
                }
            }
        };
        if (c.tamper) {
            bench.tamper = [&](history::Reading& r) {
                if (struck) {
                    c.tamper(r);
                }
            };
        }
        Procedure procedure(bench, *bench.control, bench, ShopSetup());
        const BenchReport report = procedure.Run();
        // Guards the rest: a run that ended before the fault was planted would prove nothing about
        // it.
        ASSERT_TRUE(struck);
        EXPECT_FALSE(report.finished);
        EXPECT_NE(report.stopReason.find(c.says), std::string::npos) << report.stopReason;
        EXPECT_FALSE(bench.load.inputOn());
        EXPECT_EQ(report.loadOffConfirmed, c.offConfirmed) << report.loadOff;
        EXPECT_NE(report.loadOff.find(c.offConfirmed ? "is off (read back)" : "not be confirmed"),
                  std::string::npos)
            << report.loadOff;
    }
}

// The flag is raised from inside a read cycle with the input on, so the procedure has to notice it
// in the middle of its work. The reason given to StopWhen must reach the report word for word.
TEST(BenchProcedure, AStopRequestEndsTheTestWithTheInputOff) {
    ModelBench bench(BenchPack(0.6));
    // Handed over by address, so it must outlive the run.
    std::atomic<bool> stop{false};
    bench.beforeCycle = [&](ModelBench& b) {
        if (b.cycles > 95 && b.load.inputOn()) {
            stop = true;
        }
    };
    Procedure procedure(bench, *bench.control, bench, ShopSetup());
    procedure.StopWhen(&stop, "stopped by SIGTERM");
    const BenchReport report = procedure.Run();
    EXPECT_EQ(report.stopReason, "stopped by SIGTERM");
    EXPECT_TRUE(report.loadOffConfirmed);
    EXPECT_FALSE(bench.load.inputOn());
}

TEST(BenchProcedure, ManualModeFindsTheStepsInTheReadings) {
    packsim::PackDescription d = BenchPack(0.6);
    d.faults.push_back({4, 2.0, 1.0, 0.0, 0.0, 0.0});
    ModelBench bench(d);
    std::vector<std::string> prompts;
    // The technician switches at the prompt.
    ManualLoad manual([&](const std::string& text) {
        prompts.push_back(text);
        // rfind with position 0 tests for a prefix. Any other prompt, "off now" among them, takes
        // the load off the pack.
        bench.sim.SetExternalLoad(text.rfind("switch the load on now", 0) == 0
                                      ? std::optional<double>(2.8)
                                      : std::nullopt);
    });
    // The manual load takes the place of the SCPI control, so the current steps reach the
    // procedure only through the board's readings.
    Procedure procedure(bench, manual, bench, ShopSetup());
    const BenchReport report = procedure.Run();
    ASSERT_TRUE(report.finished) << report.stopReason;
    ASSERT_FALSE(prompts.empty());
    // The last thing the technician is told must be to switch off, since the procedure cannot do
    // it for them.
    EXPECT_EQ(prompts.back(), "off now");
    EXPECT_NE(report.loadOff.find("by hand"), std::string::npos);
    ASSERT_TRUE(report.diagnosis.cells[3].relativeResistance);
    // Only a lower bound, for an impedance planted at twice the normal.
    EXPECT_GT(*report.diagnosis.cells[3].relativeResistance, 1.8);
}

}  // namespace
}  // namespace bms::benchtest
