/*
 * Checks the source that lets a board answer from the running pack model. Its second argument
 * multiplies real time, so 0 freezes the model and 1e4 runs hours in a second; one Read returns
 * the figures, flags and cell voltages of that moment. The last test covers recognising and
 * loading pack files.
 */
#include <chrono>
#include <fstream>

#include "PackModelTestSupport.h"
#include "link/Frame.h"
#include "packsim/ModelPackSource.h"

namespace bms::packsim {
namespace {

TEST(ModelPackSource, AnswersWithTheModelAtTheStart) {
    PackDescription d = Describe(
        "start_soc = 50\nserial_number = MODEL1\nboard_full_charge_mah = 12000\n"
        "step = discharge 10A 1h\n");
    ModelPackSource source(d, 0.0);  // the clock stands still
    const sim::PackProfile p = source.Read(cmd::kCellVoltages1To7);
    EXPECT_EQ(p.serialNumber, "MODEL1");
    EXPECT_EQ(p.deviceName, "Tavrin1.5V-BMS");
    EXPECT_EQ(p.currentMa, -10000);
    EXPECT_EQ(p.fullChargeCapacityMah, 12000);
    // Half of the board's own 12000 mAh.
    EXPECT_EQ(p.remainingCapacityMah, 6000);
    EXPECT_EQ(p.stateOfCharge, 50);
    EXPECT_EQ(p.cellCount, 10);
    EXPECT_EQ(p.protectionFlags, 0);
    unsigned sum = 0;
    for (const auto mv : p.cellMv) {
        // 3.697 V at rest, less 10 A through about 20 mOhm.
        EXPECT_GT(mv, 3450);
        EXPECT_LT(mv, 3697);
        sum += mv;
    }
    EXPECT_NEAR(p.packVoltageMv, sum, 20);
}

// Sped up ten thousand times the 25 min discharge reaches the cut-off in about 0.15 s: the
// board then answers with the Under Voltage bit and no current.
TEST(ModelPackSource, StepsWithTheClock) {
    PackDescription d = Describe("start_soc = 30\nstep = discharge 10A until 3.0V\n");
    ModelPackSource source(d, 1e4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    sim::PackProfile p = source.Read(cmd::kCellVoltages1To7);
    // The deadline turns a model that never reaches the cut-off into a failed check below rather
    // than an endless loop.
    while ((p.protectionFlags & 0x02) == 0 && std::chrono::steady_clock::now() < deadline) {
        p = source.Read(cmd::kCellVoltages1To7);
    }
    EXPECT_EQ(p.protectionFlags, 0x02);
    EXPECT_EQ(p.currentMa, 0);
    EXPECT_EQ(p.remainingCapacityMah, 0);
}

TEST(ModelPackSource, FilesOfEitherKind) {
    const std::string dir = BMS_TEST_SOURCE_DIR "/src/sim/packs/";
    EXPECT_TRUE(IsModelPackFile(dir + "model-healthy.pack"));
    EXPECT_FALSE(IsModelPackFile(dir + "extended.pack"));
    EXPECT_FALSE(IsModelPackFile(dir + "missing.pack"));
    std::string error;
    EXPECT_NE(LoadModelPackSource(dir + "model-weak-cell.pack", 1.0, error), nullptr) << error;
    const std::string bad = testing::TempDir() + "/packsim_bad_source.pack";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. The bad seed is on its second line, which is where the :2: in the message comes
    // from.
    std::ofstream(bad) << "base = model\nseed = x\n";
    EXPECT_EQ(LoadModelPackSource(bad, 1.0, error), nullptr);
    EXPECT_EQ(error, bad + ":2: bad value for seed: 'x'");
}

}  // namespace
}  // namespace bms::packsim
