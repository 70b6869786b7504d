#include <algorithm>
#include <cmath>
#include <vector>

#include "PackModelTestSupport.h"

namespace bms::packsim {
namespace {

// Trapezoids between neighbouring readings, mAh (positive: charge in).
double IntegratedMah(const std::vector<history::Reading>& readings) {
    double mas = 0;
    for (std::size_t k = 1; k < readings.size(); ++k) {
        const double dt = static_cast<double>(readings[k].time - readings[k - 1].time);
        mas += 0.5 * (*readings[k].current + *readings[k - 1].current) * dt;
    }
    return mas / 3600.0;
}

TEST(PackModel, ConstantCurrentDischargeFromFullToCutOff) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        PackDescription d = Describe(
            "chemistry = nmc\ncell_capacity_mah = 14000\nstart_soc = 100\n"
            "step = rest 10m\nstep = discharge 2.8A until 3.0V\nstep = rest 30m\n");
        d.seed = seed;
        Simulation sim(d, kStart);
        std::vector<history::Reading> readings;
        history::Reading r;
        while (sim.Next(kStart + 8 * 3600, r)) {
            readings.push_back(r);
        }
        ASSERT_EQ(readings.size(), 8u * 1200u);
        EXPECT_TRUE(sim.ProfileDone());

        // The lowest cell falls steadily from near full to the cut-off under load.
        std::vector<const history::Reading*> loaded;
        for (const auto& x : readings) {
            if (*x.current < -1000) {
                loaded.push_back(&x);
            }
        }
        ASSERT_GT(loaded.size(), 100u);
        EXPECT_GT(*loaded.front()->cellMin, 4000);
        EXPECT_LT(*loaded.front()->cellMin, 4187);
        EXPECT_GE(*loaded.back()->cellMin, 2980);
        EXPECT_LE(*loaded.back()->cellMin, 3010);
        int rises = 0;
        for (std::size_t k = 1; k < loaded.size(); ++k) {
            rises += *loaded[k]->cellMin > *loaded[k - 1]->cellMin + 1 ? 1 : 0;
        }
        EXPECT_EQ(rises, 0);
        // Mid-discharge a cell sits below its rested voltage by I x R plus the RC pairs.
        const auto& mid = *loaded[loaded.size() / 2];
        const double restMv = OcvFromSoc(Chemistry::Nmc, sim.TrueCellSoc(1)) * 1000;
        EXPECT_LT(*mid.cells[0], 3768 + 10);
        EXPECT_LT(*readings.back().cells[0], restMv + 20);

        // The board cut the discharge: Under Voltage lamp, no current, empty counter.
        EXPECT_EQ(readings.back().current, 0);
        EXPECT_EQ(readings.back().flags[7], true);
        EXPECT_EQ(readings.back().flags[6], false);
        EXPECT_EQ(readings.back().capacityLeft, 0);

        // What the readings integrate is what the model delivered, within 1 %.
        const double delivered = -sim.ChargeMah();
        EXPECT_NEAR(-IntegratedMah(readings), delivered, delivered * 0.01);
        // The weakest cell ends at empty: at C/5 the pack gives its weakest cell's capacity
        // within 1 % (the knee below the table's 0 % takes the I x R drop).
        double weakest = 1e9;
        double weakestEndSoc = 0;
        for (int c = 1; c <= kCells; ++c) {
            if (sim.CellCapacityMah(c) < weakest) {
                weakest = sim.CellCapacityMah(c);
                weakestEndSoc = sim.TrueCellSoc(c);
            }
        }
        EXPECT_NEAR(weakestEndSoc, 0.0, 0.01);
        EXPECT_NEAR(delivered, weakest, weakest * 0.01);
    }
}

TEST(PackModel, CellAtEightyPercentCapacityLimitsTheDischarge) {
    PackDescription d =
        Describe("start_soc = 100\nstep = discharge 1A until 3.0V\ncell4.capacity = 0.8\n");
    Simulation sim(d, kStart);
    history::Reading r;
    history::Reading last;
    while (sim.Next(kStart + 20 * 3600, r)) {
        last = r;
    }
    EXPECT_EQ(last.cellMin, last.cells[3]);
    EXPECT_NEAR(-sim.ChargeMah(), 0.8 * 14000, 0.8 * 14000 * 0.03);
    EXPECT_NEAR(sim.CellCapacityMah(4), 0.8 * 14000, 0.8 * 14000 * 0.05);
}

TEST(PackModel, ConstantCurrentConstantVoltageChargeEndsFull) {
    PackDescription d =
        Describe("start_soc = 20\nstep = charge 7A cv 4.15V until 0.7A\nstep = rest 10m\n");
    Simulation sim(d, kStart);
    std::vector<history::Reading> readings;
    history::Reading r;
    while (sim.Next(kStart + 5 * 3600, r)) {
        readings.push_back(r);
    }
    EXPECT_TRUE(sim.ProfileDone());
    int maxCell = 0;
    bool tapered = false;
    for (const auto& x : readings) {
        maxCell = std::max(maxCell, *x.cellMax);
        tapered = tapered || (*x.current > 700 && *x.current < 6000);
    }
    EXPECT_TRUE(tapered);  // the current fell while the top cell held 4.15 V
    EXPECT_LE(maxCell, 4155);
    EXPECT_GE(maxCell, 4145);
    const history::Reading& end = readings.back();
    EXPECT_EQ(end.current, 0);
    EXPECT_EQ(end.flags[6], true);  // Over Voltage at the end of the charge
    EXPECT_EQ(end.flags[7], false);
    EXPECT_EQ(end.stateOfCharge, 100);
    EXPECT_EQ(end.capacityLeft, end.fullChargeCapacity);
    for (int c = 1; c <= kCells; ++c) {
        EXPECT_GT(sim.TrueCellSoc(c), 0.9) << c;
    }
}

// The step from rest to a 10 A load, on cell 3 against the same pack without the fault: all
// three resistances scale, so the step scales by k at any delay.
TEST(PackModel, ImpedanceFactorScalesTheVoltageStep) {
    const std::string base = "start_soc = 60\nstep = rest 10m\nstep = discharge 10A 2m\n";
    for (const double k : {1.5, 2.0, 3.0}) {
        const auto clean = RunReadings(Describe(base), kStart, 700);
        const auto faulty = RunReadings(
            Describe(base + "cell3.impedance = " + std::to_string(k) + "\n"), kStart, 700);
        ASSERT_EQ(clean.size(), faulty.size());
        // Reading 199 (t = 597) rests; reading 201 (t = 603) carries the load.
        ASSERT_EQ(*clean[199].current, 0);
        ASSERT_EQ(*clean[201].current, -10000);
        const double stepClean = *clean[199].cells[2] - *clean[201].cells[2];
        const double stepFaulty = *faulty[199].cells[2] - *faulty[201].cells[2];
        EXPECT_GT(stepClean, 200);
        EXPECT_NEAR(stepFaulty / stepClean, k, k * 0.01) << k;
        // Its neighbours do not change.
        EXPECT_EQ(*clean[201].cells[1], *faulty[201].cells[1]);
        // Against the pack's other cells (3 % spread) it stands out by about k.
        std::vector<double> others;
        for (std::size_t c = 0; c < 10; ++c) {
            if (c != 2) {
                others.push_back(*faulty[199].cells[c] - *faulty[201].cells[c]);
            }
        }
        std::sort(others.begin(), others.end());
        EXPECT_NEAR(stepFaulty / others[others.size() / 2], k, k * 0.1);
    }
}

TEST(PackModel, LeakDrawsARestingCellDown) {
    const std::string base = "start_soc = 60\ncell_capacity_mah = 14000\nstep = rest 3d\n";
    Simulation leaky(Describe(base + "cell5.leak_ma = 2\n"), kStart);
    Simulation clean(Describe(base), kStart);
    history::Reading first;
    ASSERT_TRUE(leaky.Next(kStart + 1, first));
    const double end = static_cast<double>(kStart + 3 * 86400);
    leaky.AdvanceTo(end);
    clean.AdvanceTo(end);
    // 2 mA for 72 h out of 14 Ah: 1.03 % of state of charge more than its twin lost.
    const double drift = clean.TrueCellSoc(5) - leaky.TrueCellSoc(5);
    EXPECT_NEAR(drift, 0.002 * 72 / 14.0, 0.0005);
    EXPECT_NEAR(clean.TrueCellSoc(4) - leaky.TrueCellSoc(4), 0.0, 1e-12);
    // Measured: it falls against its neighbours by about slope x drift (~9 mV at 60 %).
    const history::Reading last = leaky.MeasureNow();
    const double before = *first.cells[4] - *first.cells[3];
    const double after = *last.cells[4] - *last.cells[3];
    const double expected = OcvSlope(Chemistry::Nmc, 0.59) * drift * 1000;
    EXPECT_NEAR(before - after, expected, 2.5);
    EXPECT_GT(before - after, 6);
}

TEST(PackModel, ColdRaisesTheResistance) {
    const std::string base = "start_soc = 60\nstep = rest 10m\nstep = discharge 10A 2m\n";
    const auto warm = RunReadings(Describe(base + "temperature_c = 25\n"), kStart, 700);
    const auto cold = RunReadings(Describe(base + "temperature_c = 0\n"), kStart, 700);
    const double stepWarm = *warm[199].cells[0] - *warm[201].cells[0];
    const double stepCold = *cold[199].cells[0] - *cold[201].cells[0];
    // Arrhenius with 20 kJ/mol: exp(20000 / 8.314 x (1/273.15 - 1/298.15)) = 2.09.
    EXPECT_NEAR(stepCold / stepWarm, 2.09, 0.03);
}

TEST(PackModel, RideIsSeededAndStaysInRange) {
    const std::string text = "start_soc = 90\nstep = ride 30m peak 20A\nseed = 7\n";
    const auto a = RunReadings(Describe(text), kStart, 1800);
    const auto b = RunReadings(Describe(text), kStart, 1800);
    EXPECT_EQ(a, b);
    int changes = 0, regen = 0, idle = 0;
    for (std::size_t k = 1; k < a.size(); ++k) {
        EXPECT_GE(*a[k].current, -20000);
        EXPECT_LE(*a[k].current, 4000);
        changes += *a[k].current != *a[k - 1].current ? 1 : 0;
        regen += *a[k].current > 0 ? 1 : 0;
        idle += *a[k].current == 0 ? 1 : 0;
    }
    // Levels held for 3 to 30 s: some tens of changes in half an hour, some of them steps.
    EXPECT_GT(changes, 60);
    EXPECT_LT(changes, 600);
    EXPECT_GT(regen, 0);
    EXPECT_GT(idle, 0);
    const auto other = RunReadings(Describe(text + "seed = 8\n"), kStart, 1800);
    EXPECT_NE(a, other);
}

}  // namespace
}  // namespace bms::packsim

namespace bms::packsim {
namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The readings of a ride carry a planted impedance through the board's skew, offset, gain and
// noise: steps compared across the reading between them (steady on both sides) show cell 3
// at the planted ratio to the median cell.
TEST(PackModel, RideStepsShowThePlantedImpedance) {
    for (const double k : {1.5, 2.0}) {
        for (const unsigned seed : {3u, 4u}) {
            const auto readings = RunReadings(
                Describe("start_soc = 80\ncurrent_offset_ma = 50\ncurrent_gain_pct = 2\n"
                         "current_noise_ma = 10\nvoltage_noise_mv = 1\nstep = ride 30m\n"
                         "cell3.impedance = " +
                         std::to_string(k) + "\nseed = " + std::to_string(seed) + "\n"),
                kStart, 1800);
            std::vector<double> ratios;
            for (std::size_t i = 2; i + 2 < readings.size(); ++i) {
                const auto& a = readings[i - 1];
                const auto& b = readings[i + 1];
                const double di = *b.current - *a.current;
                const bool steady =
                    std::abs(*a.current - *readings[i - 2].current) <= 0.1 * std::abs(di) &&
                    std::abs(*readings[i + 2].current - *b.current) <= 0.1 * std::abs(di);
                if (std::abs(di) < 1000 || !steady) {
                    continue;
                }
                std::vector<double> dv;
                for (std::size_t c = 0; c < 10; ++c) {
                    dv.push_back(*b.cells[c] - *a.cells[c]);
                }
                ratios.push_back(dv[2] / Median(dv));
            }
            ASSERT_GE(ratios.size(), 20u) << k << " " << seed;
            EXPECT_NEAR(Median(ratios), k, k * 0.1) << k << " " << seed;
        }
    }
}

}  // namespace
}  // namespace bms::packsim
