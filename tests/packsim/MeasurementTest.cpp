/*
 * Runs scripted packs through the model and checks the figures the simulated board reports. A test
 * writes a pack description as text, parses it with Describe and collects readings from kStart
 * over a span in seconds with RunReadings. The checks compare these with hand-worked values or
 * with a second run that differs in one planted error. Readings come every 3 s by default, from
 * the start second on, so index k stands for 3k seconds as long as nothing is dropped.
 */
#include <cmath>
#include <string>

#include "PackModelTestSupport.h"

namespace bms::packsim {
namespace {

TEST(Measurement, CurrentOffsetGainAndTenMilliampSteps) {
    struct Case {
        const char* errors;
        int expectedMa;  // -5 A as the board reports it
    };
    // Gain works before offset, and the result goes to the nearest 10 mA. The last case tells the
    // order apart: -5000 x 0.985 - 20 = -4945, a tie that rounds away from zero to -4950, while
    // offset first would give -4944.7 and so -4940.
    const Case cases[] = {
        {"", -5000},
        {"current_offset_ma = 43\n", -4960},  // -4957 to 10 mA steps
        {"current_gain_pct = 2\n", -5100},
        {"current_gain_pct = -1.5\ncurrent_offset_ma = -20\n", -4950},  // -4925 - 20
    };
    for (const Case& c : cases) {
        const auto readings = RunReadings(
            Describe(std::string("start_soc = 80\nstep = discharge 5A 1h\n") + c.errors), kStart,
            600);
        ASSERT_EQ(readings.size(), 200u);
        for (const auto& r : readings) {
            // The field is optional, and comparing it whole makes a reading without a current fail
            // here instead of being dereferenced.
            ASSERT_EQ(r.current, c.expectedMa) << c.errors;
        }
    }
}

TEST(Measurement, NoiseStaysOnTheSteps) {
    const auto readings =
        RunReadings(Describe("start_soc = 80\nstep = discharge 5A 1h\ncurrent_noise_ma = 30\n"
                             "voltage_noise_mv = 2\n"),
                    kStart, 600);
    int differentCurrents = 0;
    for (const auto& r : readings) {
        // Rounding has to come after the noise is added, or values such as -4987 would appear.
        EXPECT_EQ(*r.current % 10, 0);
        EXPECT_EQ(*r.packVoltage % 10, 0);
        EXPECT_NEAR(*r.current, -5000, 150);
        differentCurrents += *r.current != -5000 ? 1 : 0;
    }
    // Noise that was parsed but not applied would leave all 200 readings at -5000 and still pass
    // the checks in the loop.
    EXPECT_GT(differentCurrents, 50);
}

TEST(Measurement, ReadingsFollowTheIntervalWithDropsAndHoles) {
    // 3 s apart for 8 h: 9600 readings when nothing is lost.
    const auto all = RunReadings(Describe("step = rest 8h\n"), kStart, 8 * 3600);
    ASSERT_EQ(all.size(), 9600u);
    for (std::size_t k = 0; k < all.size(); ++k) {
        ASSERT_EQ(all[k].time, kStart + 3 * static_cast<std::int64_t>(k));
    }

    const auto dropped =
        RunReadings(Describe("step = rest 8h\ndrop_fraction = 0.1\n"), kStart, 8 * 3600);
    // 10 % of 9600, within four standard deviations (29).
    EXPECT_NEAR(static_cast<double>(dropped.size()), 8640, 120);

    const auto holed = RunReadings(
        Describe("step = rest 8h\nholes_per_hour = 2\nhole_length = 60s\n"), kStart, 8 * 3600);
    // Lost readings do not shift the rest, so a gap stays a multiple of 3 s. Two holes an hour
    // over 8 h make 16 on average; the limits of 6 and 30 leave room for chance.
    int holes = 0;
    for (std::size_t k = 1; k < holed.size(); ++k) {
        const auto gap = holed[k].time - holed[k - 1].time;
        EXPECT_EQ(gap % 3, 0);
        holes += gap >= 60 ? 1 : 0;
    }
    EXPECT_GE(holes, 6);
    EXPECT_LE(holes, 30);

    const auto interval = RunReadings(Describe("step = rest 1h\ninterval_s = 5\n"), kStart, 3600);
    EXPECT_EQ(interval.size(), 720u);
}

// A load switched on at 601 s: the reading at 600 s has no current yet, but its cells are read
// up to 1.6 s later and some catch the load.
TEST(Measurement, CellsAreReadAfterTheCurrent) {
    for (const char* skew : {"cell_skew_s = 1.6\n", "cell_skew_s = 0\n"}) {
        int caught = 0;
        for (unsigned seed = 1; seed <= 40; ++seed) {
            const auto readings = RunReadings(
                Describe(std::string("start_soc = 60\nstep = rest 601s\nstep = discharge 10A "
                                     "1m\nseed = ") +
                         std::to_string(seed) + "\n" + skew),
                kStart, 606);
            const auto& at600 = readings[200];
            ASSERT_EQ(at600.current, 0);
            // Reading 199 is at 597 s, in the rest. The load pulls a cell down by roughly 200 mV
            // (10 A through about 20 mOhm), so 100 mV separates it from noise.
            caught += *at600.cells[9] < *readings[199].cells[9] - 100 ? 1 : 0;
        }
        if (std::string(skew) == "cell_skew_s = 0\n") {
            EXPECT_EQ(caught, 0);
        } else {
            // Cells 8..10 come at the full skew: beyond 1 s in about a third of the readings.
            EXPECT_GT(caught, 3);
            EXPECT_LT(caught, 30);
        }
    }
}

TEST(Measurement, SenseLeadFaultShowsOnBothNeighbours) {
    const std::string base = "start_soc = 60\nstep = rest 1m\n";
    const auto clean = RunReadings(Describe(base), kStart, 60);
    const auto faulty = RunReadings(Describe(base + "cell6.sense_mv = 25\n"), kStart, 60);
    for (std::size_t k = 0; k < clean.size(); ++k) {
        // Both runs share the default seed, so their noise cancels and the differences are exact.
        // Cell 6 gains what cell 7 loses, which leaves the pack voltage alone.
        EXPECT_EQ(*faulty[k].cells[5] - *clean[k].cells[5], 25);
        EXPECT_EQ(*faulty[k].cells[6] - *clean[k].cells[6], -25);
        EXPECT_EQ(faulty[k].cells[4], clean[k].cells[4]);
        EXPECT_EQ(faulty[k].packVoltage, clean[k].packVoltage);
    }
}

TEST(Measurement, BoardFiguresAndIdentity) {
    const auto readings = RunReadings(
        Describe("serial_number = WS123\ndevice_name = Tavrin1.5V-BMS\nbattery_code = B7\n"
                 "start_soc = 50\nboard_full_charge_mah = 15000\nboard_state_of_health = 93\n"
                 "cycle_count = 41\ntemperature_c = 18.5\nstep = discharge 10A 30m\n"),
        kStart, 1800);
    const auto& first = readings.front();
    EXPECT_EQ(first.serialNumber, "WS123");
    EXPECT_EQ(first.deviceName, "Tavrin1.5V-BMS");
    EXPECT_EQ(first.batteryCode, "B7");
    EXPECT_EQ(first.extended, true);
    EXPECT_TRUE(first.complete);
    EXPECT_EQ(first.fullChargeCapacity, 15000);
    EXPECT_EQ(first.capacityLeft, 7500);
    EXPECT_EQ(first.stateOfCharge, 50);
    EXPECT_EQ(first.stateOfHealth, 93);
    EXPECT_EQ(first.cycleCount, 41);
    EXPECT_NEAR(*first.temperatureTenths, 185, 4);  // 0.1 degree of noise
    for (const auto& flag : first.flags) {
        EXPECT_EQ(flag, false);
    }
    // 10 A for 30 min off the board's counter: 5000 mAh, a third of 15000.
    const auto& last = readings.back();
    // The last reading is at 1797 s: 4992 mAh are gone and 2508 remain, hence the tolerance; 2508
    // / 15000 rounds to 17 %.
    EXPECT_NEAR(*last.capacityLeft, 2500, 20);
    EXPECT_EQ(last.stateOfCharge, 17);
    int sum = 0;
    for (const auto& mv : last.cells) {
        sum += *mv;
    }
    EXPECT_NEAR(*last.packVoltage, sum, 30);
    EXPECT_EQ(last.cellDelta, *last.cellMax - *last.cellMin);

    // The device name picks the kind of board. On a basic one, unsupported figures stay empty
    // instead of reading as zero or false.
    const auto basic =
        RunReadings(Describe("device_name = SBS-BMS-10S\nstep = rest 1m\n"), kStart, 10);
    EXPECT_EQ(basic.front().extended, false);
    EXPECT_FALSE(basic.front().stateOfHealth.has_value());
    EXPECT_FALSE(basic.front().flags[0].has_value());
    EXPECT_EQ(basic.front().flags[6], false);
}

TEST(Measurement, CycleCountFollowsTheDischargedCharge) {
    const auto readings = RunReadings(
        Describe("cell_capacity_mah = 2000\nstart_soc = 100\ncycle_count = 5\n"
                 "step = discharge 2A until 3.0V\nstep = charge 2A cv 4.15V until 0.1A\n"
                 "step = repeat 3\n"),
        kStart, 12 * 3600);
    EXPECT_EQ(readings.back().cycleCount, 7);  // two full charges' worth, and most of a third
}

}  // namespace
}  // namespace bms::packsim
