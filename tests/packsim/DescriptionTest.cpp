/*
 * Checks the parser that turns the key = value text of a simulated pack into a PackDescription.
 * One test feeds it a text with the keys set and compares the fields, others cover rejected lines,
 * durations and loading from disk. Parsing reports failure by returning false and filling error
 * with the place and the cause, so the tests check both.
 */
#include <fstream>

#include "PackModelTestSupport.h"

namespace bms::packsim {
namespace {

// Some values change unit on the way in: percentages of charge become fractions (75 to 0.75) and
// durations become seconds (2m to 120). Others, such as current_gain_pct, stay as written.
TEST(Description, ReadsEveryKey) {
    const PackDescription d = Describe(R"(# a workshop pack
base = model
chemistry = lfp
cell_capacity_mah = 20000
resistance_mohm = 12.5
temperature_c = 5
start_soc = 75
seed = 42
interval_s = 5
cell_skew_s = 1.2
current_offset_ma = -50
current_gain_pct = 2
current_noise_ma = 15
voltage_noise_mv = 1.5
drop_fraction = 0.1
holes_per_hour = 0.5
hole_length = 2m
serial_number = LF20K0001
device_name = SBS-BMS-10S
battery_code = CODE1
board_full_charge_mah = 18000
board_state_of_health = 90
cycle_count = 300
step = rest 30m
step = discharge 5A until 2.8V
step = charge 4A cv 3.55V until 0.2A
step = repeat 2
step = ride 1.5h peak 25A
step = charge 2A until 3.6V
step = discharge 1A 10m
cell3.impedance = 1.5
cell3.capacity = 0.8
cell7.leak_ma = 2
cell7.soc_offset = -3
cell9.sense_mv = 12
)");
    EXPECT_EQ(d.chemistry, Chemistry::Lfp);
    EXPECT_EQ(d.cellCapacityMah, 20000);
    EXPECT_EQ(d.resistanceMohm, 12.5);
    EXPECT_EQ(d.temperatureC, 5);
    EXPECT_EQ(d.startSoc, 0.75);
    EXPECT_EQ(d.seed, 42u);
    EXPECT_EQ(d.intervalSeconds, 5);
    EXPECT_EQ(d.cellSkewSeconds, 1.2);
    EXPECT_EQ(d.currentOffsetMa, -50);
    EXPECT_EQ(d.currentGainPercent, 2);
    EXPECT_EQ(d.currentNoiseMa, 15);
    EXPECT_EQ(d.voltageNoiseMv, 1.5);
    EXPECT_EQ(d.dropFraction, 0.1);
    EXPECT_EQ(d.holesPerHour, 0.5);
    EXPECT_EQ(d.holeSeconds, 120);
    EXPECT_EQ(d.serialNumber, "LF20K0001");
    EXPECT_EQ(d.deviceName, "SBS-BMS-10S");
    EXPECT_EQ(d.batteryCode, "CODE1");
    EXPECT_EQ(d.boardFullChargeMah, 18000);
    EXPECT_EQ(d.boardStateOfHealth, 90);
    EXPECT_EQ(d.cycleCount, 300);

    // A repeat is unrolled while parsing and leaves no step of its own. The number is the total of
    // passes, not of extra ones: the three steps before it become six.
    ASSERT_EQ(d.steps.size(), 9u);  // three, three again, three more
    using K = LoadStep::Kind;
    EXPECT_EQ(d.steps[0].kind, K::Rest);
    EXPECT_EQ(d.steps[0].seconds, 1800);
    EXPECT_EQ(d.steps[1].kind, K::Discharge);
    EXPECT_EQ(d.steps[1].amps, 5);
    EXPECT_EQ(d.steps[1].untilVolts, 2.8);
    EXPECT_EQ(d.steps[2].kind, K::Charge);
    EXPECT_EQ(d.steps[2].cvVolts, 3.55);
    EXPECT_EQ(d.steps[2].untilAmps, 0.2);
    // The second copy of the cv charge at index 2.
    EXPECT_EQ(d.steps[5].kind, K::Charge);
    EXPECT_EQ(d.steps[6].kind, K::Ride);
    EXPECT_EQ(d.steps[6].seconds, 5400);
    // For a ride, amps holds the peak current.
    EXPECT_EQ(d.steps[6].amps, 25);
    EXPECT_EQ(d.steps[7].untilVolts, 3.6);
    // A charge without cv ends on a voltage, so untilVolts is set and cvVolts stays empty.
    EXPECT_FALSE(d.steps[7].cvVolts.has_value());
    EXPECT_EQ(d.steps[8].seconds, 600);

    // Five cell lines give three entries, because keys for the same cell are gathered into one.
    // Cell numbers stay as written in the text.
    ASSERT_EQ(d.faults.size(), 3u);
    EXPECT_EQ(d.faults[0].cell, 3);
    EXPECT_EQ(d.faults[0].impedanceFactor, 1.5);
    EXPECT_EQ(d.faults[0].capacityFactor, 0.8);
    EXPECT_EQ(d.faults[1].cell, 7);
    EXPECT_EQ(d.faults[1].leakMa, 2);
    // Points of charge in percent: -3 becomes -0.03, as with start_soc.
    EXPECT_EQ(d.faults[1].socOffset, -0.03);
    EXPECT_EQ(d.faults[2].cell, 9);
    EXPECT_EQ(d.faults[2].senseMv, 12);
}

TEST(Description, BadLinesAreNamed) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"chemistry = nmc\nvoltage\n", "line 2: expected key = value"},
        {"\n# x\ncolour = red\n", "line 3: unknown key 'colour'"},
        {"chemistry = lto\n", "line 1: bad value for chemistry: 'lto'"},
        {"start_soc = 101\n", "line 1: bad value for start_soc"},
        {"seed = 1.5\n", "line 1: bad value for seed"},
        {"cell_capacity_mah = 14000 mAh\n", "line 1: bad value for cell_capacity_mah"},
        {"seed = 3\nbase = model\n", "line 2: base = model may only be the first key"},
        {"base = extended\n", "line 1: base = model may only be the first key"},
        {"step = walk 3m\n", "line 1: unknown step 'walk'"},
        {"step = rest\n", "line 1: rest needs a duration"},
        {"step = rest 30x\n", "line 1: unexpected '30x' in rest step"},
        {"step = discharge until 3.0V\n", "line 1: expected a current such as 5A"},
        {"step = discharge 5A until 3.0\n", "line 1: expected until VOLTS"},
        {"step = charge 4A cv 4.15V\n", "line 1: a cv charge needs until AMPS"},
        {"step = charge 4A cv 4.15V until 4.2V\n", "line 1: a cv charge ends on a current"},
        {"step = ride 10m peak\n", "line 1: unexpected 'peak' in ride step"},
        {"step = repeat 2\n", "line 1: repeat with no steps before it"},
        {"step = rest 1m\nstep = repeat 0\n", "line 2: expected repeat N"},
        {"cell11.impedance = 2\n", "line 1: unknown key 'cell11.impedance'"},
        {"cell2.weight = 2\n", "line 1: unknown key 'cell2.weight'"},
        {"cell2.impedance = 0\n", "line 1: bad value for cell2.impedance"},
        {"cell10.sense_mv = 5\n", "line 1: cell10.sense_mv"},
        {"serial_number = \n", "line 1: bad value for serial_number"},
        {"interval_s = 1\n", "line 1: cell_skew_s is longer than interval_s"},
    };
    for (const Case& c : cases) {
        PackDescription d;
        std::string error;
        EXPECT_FALSE(ParsePackDescription(c.text, d, error)) << c.text;
        // rfind with position 0 matches only at the very start, so the expected text is a prefix
        // and the message may go on after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave: " << error;
    }
}

// A duration is a positive number directly followed by s, m, h or d, for example 3d = 3 * 86400 =
// 259200 s. Zero, a sign, a space, an exponent or a missing unit is refused, which is why 0 can
// mark the refused rows.
TEST(Description, Durations) {
    struct Case {
        const char* text;
        double seconds;  // 0: refused
    };
    for (const Case& c : {Case{"30s", 30}, Case{"30m", 1800}, Case{"8h", 28800}, Case{"3d", 259200},
                          Case{"1.5h", 5400}, Case{"0m", 0}, Case{"-1h", 0}, Case{"8", 0},
                          Case{"h", 0}, Case{"8 h", 0}, Case{"1e3s", 0}, Case{"8w", 0}}) {
        double seconds = 0;
        EXPECT_EQ(ParseDuration(c.text, seconds), c.seconds > 0) << c.text;
        // The output value is checked only after a success; what a refused text leaves in it is
        // not laid down here.
        if (c.seconds > 0) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST(Description, FileErrorsNameThePath) {
    const std::string path = testing::TempDir() + "/packsim_bad.pack";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path) << "base = model\n\nstep = rest 5q\n";
    PackDescription d;
    std::string error;
    EXPECT_FALSE(LoadPackDescription(path, d, error));
    EXPECT_EQ(error, path + ":3: unexpected '5q' in rest step");
    EXPECT_FALSE(LoadPackDescription(path + ".missing", d, error));
    EXPECT_NE(error.find("cannot read pack file"), std::string::npos);
}

// Reads the example packs from the source tree, so a change to the format that breaks them shows
// up here. The names are listed by hand: a new example is covered only once it is added.
TEST(Description, CommittedExamplesParse) {
    for (const char* name : {"model-healthy.pack", "model-weak-cell.pack"}) {
        const std::string path = std::string(BMS_TEST_SOURCE_DIR) + "/src/sim/packs/" + name;
        PackDescription d;
        std::string error;
        EXPECT_TRUE(LoadPackDescription(path, d, error)) << error;
        // A description without steps would parse but give the simulator no load to run, so an
        // example must have at least one.
        EXPECT_FALSE(d.steps.empty()) << name;
    }
}

}  // namespace
}  // namespace bms::packsim
